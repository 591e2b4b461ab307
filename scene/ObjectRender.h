#pragma once
// Drawing one object onto a composite surface: the per-object pipeline (base
// image, warp, mask plane, filters) with each stage cached on the object, the
// rotated draw with opacity, and the blended or clipped draw through a
// temporary layer bitmap. Bitmaps are straight BGRA; the surface is premultiplied.
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"
#include "platform/CompositeSurface.h"
#include "platform/JobKinds.h"
#include "platform/Raster.h"
#include "scene/CanvasObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CanvasDocument;
class ScenePaintSession;

// True when a clear pixel of b has colour bits: drawing leaves such pixels
// all zero, so a bitmap holding one is not the drawn picture byte for byte.
bool HasHiddenColour(const Bitmap& b);
// The same for n pixels of one row; the reference reads a pixel at a time.
bool HiddenColourInRow(const uint32_t* row, int n);
bool HiddenColourInRowReference(const uint32_t* row, int n);

// The base image of an object drawn from one part that covers it pixel for
// pixel: the part's picture itself, or where it hides colour, the picture
// drawn as the object draws it. Null when memory is short.
BitmapPtr WholePartBase(const BitmapPtr& picture);
// The picture such an object's base image is made from, as decoded (with
// any colour it hides under clear pixels); null for any other object or
// when it cannot be decoded.
BitmapPtr WholePartPicture(CanvasObject& object);
// Rows [y0, y0 + rows.Height()) of WholePartBase(picture) into rows (the
// picture's width): a band of the base read without the whole of it made.
bool WholePartBaseRows(const Bitmap& picture, int y0, Bitmap& rows);

// For previews drawn on the interface thread: a reduced copy that would be
// made there by reading a large image is made by a background job instead
// (keyed by PreviewCopyJobKey), and until it lands the object is drawn from
// the picture it showed last (nothing when it has shown none). The copy goes
// to the scene's object when that still has the image it was made from;
// then `ready` runs, so the view draws again.
struct OffThreadPreviewCopies {
    CanvasDocument* scene = nullptr;
    std::function<void()> ready;
    // Images of at most this many pixels are still reduced where drawn.
    int64_t readHere = int64_t(1) << 22;
};
JobKey PreviewCopyJobKey(const std::string& objectId);

// One entry of the draw list: an object and the order of its layer.
struct Drawable {
    CanvasObject* object = nullptr;
    int32_t layerOrder = 0;
};

// Draws onto one surface with a world transform, bicubic filtering and
// anti-aliased edges. A draw that fails sets `failed` and drawing goes on;
// an object left out or drawn incomplete (its image, warp, mask or blend
// layer could not be made) also leaves `failure`, a sentence naming the
// first such object, so a picture with an object missing is never taken for
// a complete one.
class CompositeRenderer {
public:
    explicit CompositeRenderer(CompositeSurface& surface);

    RasterTarget target;
    Affine world;
    Interpolation interpolation = Interpolation::Bicubic;
    bool antiAlias = true;
    // A quick picture for the screen while something is dragged: objects the
    // world transform shrinks are drawn from smaller copies of their images,
    // and a resize drag stretches every object's image instead of making it
    // again at each size.
    bool preview = false;
    // The scene's resize drag (CanvasDocument::scaleDragActive) as the
    // render was asked for it: objects with a costly render draw their
    // frozen images, stretched.
    bool scaleDrag = false;
    // Drawn on a worker: a shrinking draw of an object's image makes the
    // whole reduced copy it reads and keeps it on the object
    // (ObjectRenderCaches::levels), so later pictures at that scale read it.
    // Kept copies are read whatever this says.
    bool makeLevels = false;
    // Drawn on the interface thread from what is made already: an object
    // whose images (its base, warp, masked form, filters) are not all made
    // draws nothing, and a shrinking draw reads only a kept reduced copy
    // (drawing nothing where none has the size), so no draw reads an
    // object's whole image. `missed` says an object was left out so.
    bool keptOnly = false;
    bool missed = false;
    // With keptOnly, for a stand-in drawn until the picture it stands for
    // lands: a shrinking draw that finds no kept copy of its size reads the
    // nearest reduced copy of the image the object keeps (another size of
    // its levels, or its preview's copy), resampled, rather than nothing.
    bool nearestKept = false;
    // Set for a preview drawn on the interface thread (see OffThreadPreviewCopies).
    std::shared_ptr<const OffThreadPreviewCopies> copiesOffThread;
    // The job the drawing is for, when a background job draws: the filters
    // and blurs it runs poll its cancel flag and fill this share of its
    // progress. No job by default.
    FilterJob filterJob;
    // The object being drawn for the last time (a file rendered from a scene
    // not drawn again): its images are let go of as soon as its filters have
    // read them (CanvasObject::TakeEffectBitmap). Null by default.
    CanvasObject* letGoOf = nullptr;
    bool failed = false;
    std::string failure;
    // The first object drawn without a filter that could not be drawn (its
    // picture too large, or memory short): a sentence naming the object and
    // the filter. The picture is otherwise whole.
    std::string warning;
    // Records that the object could not be drawn whole; text says why (by
    // default ObjectRenderFailureText).
    void NoteFailure(const CanvasObject& object, const std::string& text = {});

    // Draws the object through its whole pipeline. A clipped object draws
    // only where `base` covers it, and nothing without a base.
    void DrawObject(CompositeSurface& surface, CanvasObject& object, CanvasObject* base);
    // The picture DrawObject draws of an upright object of the normal blend
    // mode, neither clipped nor warped, and where it goes (dest, under the
    // world transform at the object's turn): its image through its mask
    // plane and filters (let go of as letGoOf says), made but not drawn, for
    // a caller that draws it a band of the surface at a time. Null when the
    // object is not such an object or draws nothing; failure then says
    // whether its image could not be made.
    BitmapPtr MakeDrawnPicture(CanvasObject& object, RectF& dest);
    // Draws `picture` upright into `dest` as an upright object `o` is drawn
    // blended: through a layer of the draw's size on the surface (under the
    // world transform), blended there with o's mode and opacity. levels: the
    // picture's reduced copies, as DrawBitmapRect reads them; a draw that
    // may only read a kept one and finds none blends nothing.
    void DrawBlendedPicture(CompositeSurface& surface, const CanvasObject& o, const Bitmap& picture,
                            const RectF& dest, ShrunkLevels* levels);
    // Draws a masked object's `image` (its base or warp) into `dest` of `to`
    // as DrawBitmapRect draws it with `options`, from a reduced copy of its
    // masked form (ObjectRenderCaches::maskedLevels), making the copy where
    // the draw may (makeLevels). False, drawing nothing, where none serves
    // (a draw that does not shrink the whole image, or shrinks it by less
    // than 1.25: a preview at that scale draws the masked image whole).
    // drawFailed: the draw from a copy failed (memory, geometry).
    bool DrawMaskedFromLevel(CanvasObject& object, const BitmapPtr& image, const RasterTarget& to, const RectF& dest,
                             const ImageDrawOptions& options, bool& drawFailed);
    // Visible objects of visible layers, by layer order, then z.
    static std::vector<Drawable> CollectDrawables(CanvasDocument& scene);
    // The live composite of the whole scene, showing the session's pixels in
    // place of the object it paints.
    void RenderForSession(CompositeSurface& surface, CanvasDocument& scene, ScenePaintSession* session);
};

// Draws the whole bitmap into (x, y, w, h) under the renderer's world
// transform, its alpha scaled by the opacity clamped to [0, 1]; `levels`,
// when given, are the bitmap's reduced copies a shrinking draw reads.
void DrawBitmapWithOpacity(CompositeRenderer& renderer, const Bitmap& bitmap, float x, float y, float w, float h,
                           float opacity,
                           ShrunkLevels* levels = nullptr);
// The same into the parallelogram given by its upper-left, upper-right and lower-left corners.
void DrawBitmapToPoints(CompositeRenderer& renderer, const Bitmap& bitmap, PointF upperLeft, PointF upperRight,
                        PointF lowerLeft, float opacity);

// Scales the target's alpha by the base object's coverage under the base's
// rotation and warp; target pixel (0, 0) lies at canvas (originX, originY).
// False when the base yields no coverage at all (no image, empty image): the
// clipped object must then not be drawn.
// `scale` is the target's pixels per canvas unit (its origin then in target
// pixels too).
// `scaleDrag` asks for the base's image as a resize drag does (CanvasObject::GetBaseBitmap).
bool ApplyClipBaseAlpha(Bitmap& target, float originX, float originY, CanvasObject& base, double scale = 1,
                        bool scaleDrag = false);

// "object name" in quotes (the id when it has no name), for messages.
std::string ObjectLabel(const CanvasObject& object);
// The sentence for an object drawn without filters that could not be drawn
// (`skipped`: their names, comma-separated), naming the object and them.
std::string SkippedFilterText(const CanvasObject& object, const std::string& skipped);
// The same for the first visible object whose last drawn filters passed one
// over; empty when none did.
std::string SkippedFilterWarning(const CanvasDocument& scene);
// Why the object's image could not be made or drawn, naming the object: its
// size, an image part too large to draw, or memory.
std::string ObjectRenderFailureText(const CanvasObject& object);
// The warning for a scene with objects holding image bytes that cannot be
// decoded (damaged, or a format the program does not read); empty when there
// are none. Decodes each part not decoded yet; with keepShownImages the
// images the display shows stay decoded for it, otherwise only the verdicts
// on undecodable bytes stay.
std::string UnshowableObjectsWarning(CanvasDocument& scene, bool keepShownImages = false);

// The object's base image warped through its quad, from the warp cache when
// it was made from the same quad and base bitmap; null when the warp fails.
BitmapPtr GetWarpBitmap(CanvasObject& object, const BitmapPtr& baseBitmap);
