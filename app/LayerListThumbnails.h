#pragma once
// The layer list's pictures of an object, kept in the object's render caches
// so that the list renders them only after an edit dropped the caches: a
// 90 x 90 thumbnail on a checkerboard (black behind a light cone), its
// dimmed grey form for hidden rows, and the mask as opaque grey.
#include "scene/CanvasObject.h"

#include <functional>

class CanvasDocument;

struct ThumbnailSessionSource {
    // The paint session's canvas-sized surface (straight B, G, R, A), when a
    // session paints this object's pixels; null otherwise.
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int64_t stride = 0;
    // The session's reduced picture of the object's rectangle as shown
    // (DocumentEditSession::ShownObjectPicture); when set, the thumbnail is
    // made from it and the surface is not read.
    BitmapPtr picture;
};

// Builds the two thumbnails unless they are valid and side x side pixels.
// side is 90 client pixels in device pixels (DevicePixels(90, ratio)), so a
// dense screen shows them sharp; the checkerboard keeps 6-client-pixel cells.
void UpdateObjectThumbnails(CanvasObject& object, const ThumbnailSessionSource& session = {}, int side = 90);
// The same without a session, for the layer list: where the object's image
// must first be made (decoded, composed), that is done by a background job,
// whose thumbnails are taken when it lands (then `ready` runs); until then
// the object keeps what it had. Jobs run inline where BackgroundWork does.
void RequestObjectThumbnails(CanvasDocument& scene, CanvasObject& object, int side,
                             const std::function<void()>& ready);
// The mask thumbnail from the object's mask plane, its longer side about
// `side` pixels (the plane's own size when smaller), built when missing;
// null without a mask.
BitmapPtr MaskThumbnail(CanvasObject& object, int side = 48);
// The same for the layer list: a thumbnail that must be made again is made
// by a background job (then `ready` runs); the one the object had is
// returned meanwhile (null when it had none).
BitmapPtr RequestMaskThumbnail(CanvasDocument& scene, CanvasObject& object, int side,
                               const std::function<void()>& ready);
