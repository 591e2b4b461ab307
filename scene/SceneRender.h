#pragma once
// The live display compositor: the canvas colour, then every visible object
// in drawing order onto a premultiplied composite surface.
#include "platform/CompositeSurface.h"
#include "scene/ObjectRender.h"
#include "scene/SceneCompose.h"

#include <functional>
#include <memory>
#include <string>

// What the compositor needs of an open paint session: it shows the session's
// working pixels in place of the object being painted.
class ScenePaintSession {
public:
    virtual ~ScenePaintSession() = default;
    virtual bool IsActive() const = 0;
    virtual const std::string& PaintedObjectId() const = 0;
    virtual int CanvasWidth() const = 0;
    virtual int CanvasHeight() const = 0;
    // Draws the working pixels into (x, y, w, h); `plain` draws them at full
    // opacity, otherwise with the object's blend mode and opacity.
    virtual void DrawLayer(CompositeRenderer& renderer, CompositeSurface& surface, CanvasObject& object, float x,
                           float y, float w, float h, bool plain) = 0;
    // Objects above the painted one that painting keeps out of sight; the
    // model's visible flags are never changed for it.
    virtual bool HidesObject(const std::string& id) const {
        (void)id;
        return false;
    }
    // True while the working pixels are still the object's own (nothing
    // painted since the session took it up): a quick picture may then draw
    // the object as itself, from its reduced copies, rather than reduce the
    // whole working picture on the spot.
    virtual bool HoldsObjectAsStored() const { return false; }
};

// Composes the scene onto the surface; nothing when the surface has no pixels.
// False when an object could not be drawn whole (see CompositeRenderer):
// error then names it, and the picture must not be passed off as complete.
// warning (when given) says which object was drawn without a filter that
// could not be drawn (see CompositeRenderer::warning); empty otherwise.
bool sceneRender(CompositeSurface& surface, CanvasDocument& scene, ScenePaintSession* session,
                 std::string* error = nullptr, std::string* warning = nullptr);

// The picture sceneRender draws of the whole scene (filters, warps, every
// blend mode, clips), as straight B, G, R, A in the output: what the canvas
// shows, for the files written from it. Drawn in place when the output's rows
// are tight, so it needs no canvas-sized buffer beyond the output; the render
// caches it builds are let go object by object, those there before are kept.
// False when the picture could not be made whole (an object on the output
// whose image cannot be made, memory, an unusable output); `error` then says
// why, naming the object, and the output must not be used.
// A picture made whole but for a filter that could not be drawn is still
// made: warning (when given) names the object and the filter.
// progress (when given) is told the share of the objects drawn, 0 to 1.
// letGoOfImages: the scene is not drawn again (a file rendered from a project
// just loaded): each object's images are let go of as soon as what is drawn
// from them is made (the image its filters start from once the first filter
// has read it), and the images the scene held before are not put back.
bool RenderSceneImage(CanvasDocument& scene, const ComposeOutput& out, std::string* error = nullptr,
                      std::string* warning = nullptr, const std::function<void(double)>& progress = {},
                      bool letGoOfImages = false);

// RenderSceneImage's picture of a scene drawn once (letGoOfImages) made a
// few rows at a time, for a file written as it is made, so that the picture
// is never whole: every object's picture (its filters' output, or its image)
// is made once, then each band of rows is composed from them; the output of
// a filter stack that can be made in rows (filters/FilterRows.h: a Gaussian
// Blur, a Drop Shadow) is never whole either, its rows being made as the
// bands read them. Only scenes
// whose every object is drawn upright, of the normal blend mode, unclipped,
// unwarped and unmasked at whole-pixel places and sizes, and whose images
// add up to no more than the picture, are drawn so (Prepare says kNotBanded
// for others, before any image is made, or once a filter proves to move its
// picture off whole pixels, when the images let go of are made again by
// RenderSceneImage): each row is then the same bytes as RenderSceneImage's. A band reads only its rows of an image whose clear
// pixels hide colour, cleared as it is read, so no cleared copy is made.
class SceneInBands {
public:
    enum class Prepared { kReady, kNotBanded, kFailed };
    SceneInBands();
    ~SceneInBands();
    SceneInBands(const SceneInBands&) = delete;
    SceneInBands& operator=(const SceneInBands&) = delete;

    // Makes the objects' pictures. kFailed as RenderSceneImage fails (error
    // says why); warning as RenderSceneImage gives it.
    Prepared Prepare(CanvasDocument& scene, int width, int height, std::string* error = nullptr,
                     std::string* warning = nullptr);
    // Rows [y0, y0 + rows.Height()) of the picture, straight B, G, R, A, into
    // rows (the picture's width, tight rows). False when memory ran out.
    // Several threads may make different rows at once.
    bool Rows(int y0, Bitmap& rows) const;
    // Gets rows [y0, y1) ready before they are asked for: called from one
    // thread while no rows are being made, it makes the bands of the
    // filtered pictures made in order (a Drop Shadow's) that those rows
    // read, with every thread to help. Rows makes them itself otherwise, one
    // thread at a time. False when memory ran out.
    bool Ahead(int y0, int y1);
    // The canvas colour is opaque, so the picture is likely to be.
    bool LikelyOpaque() const;
    // The picture written to path as a PNG while it is made, a few rows at a
    // time (WritePngFileFromRows, with Ahead): the file WritePngFile writes of
    // the whole picture. going (when given) is told the share of the rows
    // made so far, 0 to 1, before each group of bands is made, and gives the
    // file up (left as it was) by returning false. False with error saying
    // why when it could not be written or was given up.
    bool WritePngFile(const std::string& path, std::string* error = nullptr,
                      const std::function<bool(double)>& going = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The picture RenderSceneImage would make at width x height when that is
// one object's image as it stands: the scene draws a single plain bitmap
// object (no filter, warp, mask, blend mode, clip or rotation, at full
// opacity) placed pixel for pixel over the whole output, and its image is
// opaque, so nothing shows through it. An export then writes that image
// instead of a copy of it composed into a picture of its own. Null otherwise
// (compose as usual), also when the image cannot be made.
BitmapPtr ScenePictureAsItStands(CanvasDocument& scene, int width, int height);

// A copy of what drawing the scene reads (its size, colour and layers), for
// a render on a worker while the scene goes on being edited: the objects'
// records are copied and their render caches and images shared, so the copy
// draws at once and the renders it makes stay its own.
std::unique_ptr<CanvasDocument> MakeRenderSnapshot(const CanvasDocument& scene);
// A part as drawing reads it: an image decoded already is shared and its file
// bytes are left out unless bytesNeeded (a posable object's rig is made from
// them).
ImagePart PartForDrawing(const ImagePart& part, bool bytesNeeded);

// Hands the images a render of a snapshot made (decoded parts, composed
// base images, warps, masked images, filter results) to the live scene's
// objects that still lack them and whose records they were made from are
// unchanged, so the interface thread never makes them again.
void AdoptRenderCaches(CanvasDocument& live, CanvasDocument& rendered);
// The same for one object made from a copy of it.
void AdoptObjectRenderCaches(CanvasObject& live, CanvasObject& rendered);
// The image (its composed parts; a light cone's render) `live` has once it
// adopted what `rendered` made, asked without adopting anything.
BitmapPtr ImageAfterAdopting(const CanvasObject& live, const CanvasObject& rendered);
