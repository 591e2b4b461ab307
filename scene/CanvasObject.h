#pragma once
// One object of a layer and the records embedded in it. Copying an object
// copies its records and shares its render caches and its images' file bytes
// (which are never written in place), so a copy is cheap and draws at once;
// dropping one object's caches never touches another's bitmaps.
#include "scene/SharedPlane.h"
#include "filters/EffectInstance.h"
#include "filters/FilterCancel.h"
#include "platform/Bitmap.h"
#include "scene/ImagePart.h"
#include "scene/ReducedCopies.h"
#include "scene/PosableRecords.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum CanvasObjectKind : uint8_t {
    kObjectBitmap = 0,
    kObjectPosable = 1,
    kObjectLightCone = 2,
};

// The warp's corners as fractions of the object's size: top-left, top-right,
// bottom-right, bottom-left.
struct Quad {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 0, x2 = 1, y2 = 1, x3 = 0, y3 = 1;
    // Bit-for-bit comparison with the identity: -0 counts as a warp.
    bool IsIdentity() const;
    bool BitEquals(const Quad& o) const;
};

struct PhotoBashParams {
    float bgRadius = 50;
    float fgRadius = 60;
    float mix = 0.75f;
};

struct LightConeParams {
    float height = 200;
    float coneAngle = 25;
    float amount = 1.0f;
    float ambient = 0.5f;
    float falloff = 1.0f;
    float lightX = 0, lightY = 0;    // fractions of the object's size from its centre
    float targetX = 0, targetY = 0;  // same units
    uint32_t tint = 0xFFFFFFFF;
    // Floats compared as floats (0 == -0, NaN never equal), the tint as bits.
    bool operator==(const LightConeParams& o) const;
    bool operator!=(const LightConeParams& o) const { return !(*this == o); }
};

// Render caches of an object: shared bitmaps with their keys and valid flags.
struct ObjectRenderCaches {
    // Base image: the composed parts at the object's rounded pixel size.
    BitmapPtr base;
    // A light cone's render, kept apart from the composed-parts image.
    BitmapPtr light;
    // Base image warped through warpQuad; its top-left at (warpOriginX, warpOriginY)
    // from the object's top-left.
    BitmapPtr warp;
    Quad warpQuad;
    float warpOriginX = 0, warpOriginY = 0;
    BitmapPtr warpSource;
    // The image with the mask plane applied, keyed on the bitmap it was made from.
    BitmapPtr masked;
    BitmapPtr maskedSource;
    // The same for a preview's reduced copy, in a slot of its own: a preview
    // drawn between two full-size draws must not make the next one mask the
    // whole image again. Keyed on that copy.
    ReducedCopies maskedPreview{ReducedCopies::Held::Strongly, ReducedCopies::Sizes::OneAtFactor};
    // The filter stack's result, keyed on the input bitmap and the generation.
    BitmapPtr effect;
    float effectOffsetX = 0, effectOffsetY = 0;
    uint64_t effectGeneration = 0;
    BitmapPtr effectSource;
    // A whole-factor reduction of one of the images above, for a preview
    // drawn at the view's zoom; keyed on the image and the factor.
    ReducedCopies preview{ReducedCopies::Held::Strongly, ReducedCopies::Sizes::OneAtFactor};
    // The image the object is drawn from last (base, warp, masked or filter
    // result) through a shrinking draw's prefilter, whole, at each size a
    // draw at a reduced scale asked for (see ShrunkLevels): a picture of the
    // canvas at the view's scale reads these rather than the full image.
    // Made on a worker by the canvas' background compose; keyed on the image,
    // held weakly so that an image let go is not kept alive for them.
    ReducedCopies levels{ReducedCopies::Held::Weakly, ReducedCopies::Sizes::EachSize};
    // The same for a masked image drawn without filters, made straight from
    // the image it masks (the base or its warp) and the plane, a band at a
    // time: a view at a reduced scale then never needs the masked image
    // whole (a camera's photo again in memory). Keyed on that image and
    // dropped with the other masked images.
    ReducedCopies maskedLevels{ReducedCopies::Held::Weakly, ReducedCopies::Sizes::EachSize};
    // The picture the last preview drew of the object and its rectangle as
    // fractions of the object's box: drawn again, fitted to the box, while
    // the object's images are being made again. Edits leave it in place.
    // Not a ReducedCopies: it stands in for whatever image the object draws,
    // so it is keyed on none and no image's change makes it stale.
    BitmapPtr shown;
    float shownX = 0, shownY = 0, shownW = 1, shownH = 1;
    // The filters the cached result had to pass over (see ApplyEffectStack).
    std::string effectSkipped;
    // Layer-list thumbnails (90 x 90): the picture, its dimmed form, the mask.
    BitmapPtr thumb, thumbDimmed, maskThumb;
    // Whether each image above is made for the object as it is. The flags
    // sit together rather than each beside its image: every compose copies
    // each object into its snapshot, and a flag beside a pointer costs a
    // word of padding. An object of at most about a kilobyte is allocated
    // from the allocator's per-thread cache; past it, a one-object layer's
    // copy took microseconds more on the interface thread.
    bool baseValid = false, lightValid = false, warpValid = false, maskedValid = false, effectValid = false;
    bool thumbsValid = false;
    // The mask thumbnail shows the mask plane as it is (an edit that leaves
    // the mask as it was keeps showing it until a new one is made).
    bool maskThumbValid = false;
};

// --- Geometry and rendering types (object geometry, quad warp, rendering) ---
// A point in canvas or object units.
struct ScenePoint {
    float x = 0, y = 0;
};
// An axis-aligned box: top-left corner and size.
struct SceneRect {
    float x = 0, y = 0, width = 0, height = 0;
};
struct FloatImage;
// --- end geometry and rendering types ---

// A number no object revision had before (one counter for all objects).
uint64_t NewObjectRevision();

struct CanvasObject {
    // Changes with every edit of the object (recorded edits, their undo and
    // redo, filter edits) and is kept by copies: two copies of one object
    // with the same revision hold the same content. A new revision says an
    // edit happened, which may still have left the content as it was.
    uint64_t revision = NewObjectRevision();
    std::string id;  // "object_%d", unique over the scene
    std::string name;
    float x = 0, y = 0;
    float width = 0, height = 0;
    float rotation = 0;  // degrees about the centre, clockwise on screen
    float opacity = 1.0f;
    uint8_t kind = kObjectBitmap;
    std::vector<ImagePart> parts;
    std::vector<Bone> bones;
    bool visible = true;
    bool locked = false;
    int32_t z = 0;
    bool hasPosableScene = false;
    PosableScene posableScene;
    bool hasPose = false;
    std::vector<PartPose> partPoses;
    Quad warp;
    uint8_t blendMode = 0;
    PhotoBashParams photoBash;
    bool clipToLayerBelow = false;
    LightConeParams lightCone;
    std::vector<EffectInstance> effects;
    uint64_t generation = 0;
    // maskWidth x maskHeight, 255 shown, 0 hidden; copies of the object share it.
    SharedPlane maskPixels;
    int32_t maskWidth = 0, maskHeight = 0;
    bool maskEnabled = false;
    ObjectRenderCaches caches;

    // True when the mask plane is in force for drawing and saving: enabled,
    // both sides positive and exactly maskWidth x maskHeight bytes.
    bool HasUsableMask() const;
    // A light cone, a filter stack or a warp: images that are slow to remake,
    // so a resize drag stretches the frozen ones and defers dropping them.
    bool HasCostlyRender() const;

    // Marks the object as edited (a new revision).
    void Touch() { revision = NewObjectRevision(); }

    // Cache operations; each lets go of this object's references only.
    void InvalidateEffectCache();
    void ReleaseMaskCaches();
    void BumpGeneration();
    // keepThumbs (the scene's resize drag) leaves the layer-list thumbnails
    // in place, marked stale, until the drag has ended.
    void InvalidateCaches(bool keepThumbs = false);
    // Drops the decoded parts and every image made from them (base, light,
    // warp, masked, filter result), as if never made; the thumbnails stay.
    void LetGoOfImages();
    void ClearMask();
    void NormalizePartZ();

    // --- Identifiers (SceneStructure.cpp) ---
    // First "image_%d" (1..99999) no part of this object uses, else "image".
    std::string MakeImagePartId() const;

    // --- Geometry, hit testing and rendering (ObjectGeometry.cpp, ObjectRender.cpp,
    // LightCone.cpp, SceneCompose.cpp) ---
    // Local frame: (0, 0) the unrotated top-left corner, object units, y down.
    ScenePoint LocalToCanvas(ScenePoint local) const;
    ScenePoint CanvasToLocal(ScenePoint canvas) const;
    // Axis-aligned box around the warped and rotated outline.
    SceneRect GetBounds() const;
    // Inside the (warped) outline, edges included.
    bool ContainsPoint(ScenePoint canvas) const;
    // Inside the outline and over a pixel of alpha 10 or more (objects without
    // parts, or whose image cannot be made, count as hit inside their outline;
    // so do objects whose image a worker is still to make, where it is large).
    // scaleDrag: the scene's resize drag (an image kept at any size is read).
    bool HitTestPixel(ScenePoint canvas, bool scaleDrag = false);
    // The image parts composed at the object's rounded pixel size, cached.
    // With scaleDrag (the scene's resize drag, CanvasDocument::scaleDragActive,
    // as the caller was asked for it) an object with a costly render keeps
    // the image it has at any size; so do the two below.
    BitmapPtr ComposeBitmap(bool scaleDrag = false);
    // A light cone's render at the object's rounded pixel size, cached in its
    // own slot; null for other kinds. With scaleDrag the render it has, at any size.
    BitmapPtr GetLightConeBitmap(bool scaleDrag = false);
    // The base image a draw starts from: the light render or the composed parts.
    BitmapPtr GetBaseBitmap(bool scaleDrag = false);
    // GetBaseBitmap without waiting for a job still writing the pixels of
    // a picture of one whole part: that picture, with the job in `pending`;
    // whoever reads its pixels completes the job, then takes
    // WholePartBase of it. Anything else is GetBaseBitmap, with no job.
    BitmapPtr BaseBitmapBeingMade(std::shared_ptr<PixelsBeingMade>& pending);
    // The bitmap with the mask plane stretched over it, or the input itself.
    BitmapPtr ApplyMaskPlane(const BitmapPtr& bitmap);
    // The same in place, in the pixels [x0, x1) x [y0, y1) of a bitmap that
    // nothing else holds (a preview's bent window): the mask is still
    // stretched over the whole bitmap. False when the mask does not apply.
    bool ApplyMaskPlaneInPlace(Bitmap& bitmap, int x0, int y0, int x1, int y1) const;
    // The nw x nh area shrink of ApplyMaskPlane(bitmap), the same bytes as
    // ShrinkPremultipliedArea gives of it, made a band of rows at a time
    // without the masked image whole. Null when the mask does not apply or
    // memory is short.
    BitmapPtr ShrinkMasked(const Bitmap& bitmap, int nw, int nh) const;
    // The filter stack's result and its offset, or the input with (0, 0);
    // skipped (when given) names the filters that could not be drawn. The
    // filters run for `job` (ApplyEffectStack).
    BitmapPtr GetEffectBitmap(const BitmapPtr& bitmap, float& offsetX, float& offsetY, const FilterJob& job,
                              std::string* skipped = nullptr);
    // True when the filter stack's result for this very image is kept, as
    // GetEffectBitmap would return it without running the filters.
    bool KeepsEffectBitmapOf(const BitmapPtr& bitmap) const;
    // The same for a picture drawn once, given the image to hold: a kept
    // result for this very image is used; otherwise the object lets go of its
    // images (LetGoOfImages), the stack lets go of the given one as soon as
    // its first filter has read it, and the result is not kept. Null when
    // the job was cancelled.
    BitmapPtr TakeEffectBitmap(BitmapPtr bitmap, float& offsetX, float& offsetY, const FilterJob& job,
                               std::string* skipped = nullptr);
    // The base image as straight float RGBA for the software compositor.
    bool RenderToFloat(FloatImage& out, bool scaleDrag = false);
    // --- end geometry, hit testing and rendering ---

    // --- Parts bounds (document/ClipboardFormats.cpp) ---
    // Union of the parts' stored rectangles (offset, display size), visible
    // or not; false for an object without parts.
    bool GetPartsBounds(SceneRect& out) const;
    // --- end parts bounds ---
};
