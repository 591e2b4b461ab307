#include "brushes/BitmapPaintSessionCommit.h"
#include "platform/WorkParallel.h"

// ------------------------------------------- the mask edited in mask mode

// Where the pixels of the mask plane (mw x mh, stretched over the object's
// box turned about its centre) fall on the canvas, and the window of them
// that can fall where the layer was written.
struct MaskPlaneOnCanvas {
    int32_t mw = 0, mh = 0;
    PaintRect reach;  // where the layer was written
    float w = 0, h = 0, cx = 0, cy = 0, ct = 1, st = 0;
    int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    // A camera-size plane is read back over the cores, in bands of rows.
    static constexpr int32_t kBand = 32;
    int32_t Bands() const { return (j1 - j0 + kBand - 1) / kBand; }
    Split::StaticSplit Sharing() const { return Split::Static(int64_t(i1 - i0) * (j1 - j0) >= (int64_t(1) << 20)); }
    // Where the plane pixel (i, j) falls on the canvas.
    std::pair<float, float> Spot(int32_t i, int32_t j) const {
        const float u = (float(i) + 0.5f) * w / float(mw) - w * 0.5f;
        const float v = (float(j) + 0.5f) * h / float(mh) - h * 0.5f;
        return std::pair{std::floor(u * ct - v * st + cx), std::floor(u * st + v * ct + cy)};
    }
    // Whether the canvas pixel lies where the layer was written.
    bool Written(float fx, float fy) const {
        return fx >= float(reach.left) && fy >= float(reach.top) && fx < float(reach.right) &&
               fy < float(reach.bottom);
    }
};

namespace {

constexpr const char* kMaskShortOfMemory =
    "The mask could not be stored in the object (not enough memory). It stays open so that nothing is lost.";

MaskPlaneOnCanvas PlaceMaskPlane(const CanvasObject& object, int32_t mw, int32_t mh, const PaintRect& reach) {
    MaskPlaneOnCanvas on;
    on.mw = mw, on.mh = mh, on.reach = reach;
    const float w = object.width, h = object.height;
    const float cx = object.x + w * 0.5f, cy = object.y + h * 0.5f;
    const float t = object.rotation * kPi / 180.0f, ct = std::cos(t), st = std::sin(t);
    on.w = w, on.h = h, on.cx = cx, on.cy = cy, on.ct = ct, on.st = st;
    // The plane's pixels that can fall there: the written rectangle's
    // corners taken back into the plane, with a margin for the rounding.
    int32_t i0 = 0, i1 = mw, j0 = 0, j1 = mh;
    if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
        double ulo = INFINITY, uhi = -INFINITY, vlo = INFINITY, vhi = -INFINITY;
        for (int k = 0; k < 4; ++k) {
            const double dx = ((k & 1) ? reach.right : reach.left) - double(cx);
            const double dy = ((k & 2) ? reach.bottom : reach.top) - double(cy);
            const double u = (dx * ct + dy * st + w * 0.5) * mw / w - 0.5;
            const double v = (-dx * st + dy * ct + h * 0.5) * mh / h - 0.5;
            ulo = std::min(ulo, u), uhi = std::max(uhi, u), vlo = std::min(vlo, v), vhi = std::max(vhi, v);
        }
        if (std::isfinite(ulo) && std::isfinite(uhi) && std::isfinite(vlo) && std::isfinite(vhi)) {
            i0 = int32_t(std::clamp(std::floor(ulo) - 2, 0.0, double(mw)));
            i1 = int32_t(std::clamp(std::ceil(uhi) + 3, double(i0), double(mw)));
            j0 = int32_t(std::clamp(std::floor(vlo) - 2, 0.0, double(mh)));
            j1 = int32_t(std::clamp(std::ceil(vhi) + 3, double(j0), double(mh)));
        }
    }
    if (reach.Empty()) i1 = i0, j1 = j0;
    on.i0 = i0, on.i1 = i1, on.j0 = j0, on.j1 = j1;
    return on;
}

// The working layer's pixels around r (grown by the few pixels a bilinear
// read near r reaches), in a canvas-sized buffer whose other pages are never
// touched: mask mode's commit on a turned object reads the painting only
// there, and a display let go of is not made whole for it. Null when memory
// is short.
BitmapPtr LayerAround(LayerBitmapView& view, int32_t W, int32_t H, const PaintRect& r) {
    BitmapPtr out = Bitmap::Create(W, H);
    if (!out || r.Empty()) return out;
    PaintRect a;
    if (!ClipToCanvas(W, H, int64_t(r.left) - 4, int64_t(r.top) - 4, int64_t(r.right) + 4, int64_t(r.bottom) + 4, a))
        return out;
    ParallelFor(a.top, a.bottom, Split::Static(int64_t(a.right - a.left) * (a.bottom - a.top) >= (int64_t(1) << 18)),
                [&](int32_t y) { view.ReadRect(a.left, y, a.right - a.left, 1, out->Row32(y) + a.left); });
    return out;
}

// A plane all white is no mask.
bool AllWhite(const std::vector<uint8_t>& plane, int32_t mw, int32_t mh) {
    const std::vector<uint8_t> white(size_t(mw), 255);
    const bool differs = ParallelReduce(0, mh, Split::Static(int64_t(mw) * mh >= (int64_t(1) << 20)), false,
                                        [&](int32_t j, bool& differs) {
        differs = differs || std::memcmp(plane.data() + size_t(j) * mw, white.data(), size_t(mw)) != 0;
    }, JoinAny());
    return !differs;
}

}  // namespace

void SessionCommit::KeepOpen(const char* message) {
    s_.committing_ = false;
    SayKeptOpen(doc_, message);
}

void SessionCommit::StoreMask() {
    BitmapPaintSession& s = s_;
    const CanvasObject* object = object_;
    if (!object) {
        s.RestoreHiddenLayers();
        return;
    }
    int32_t mw, mh;
    MaskModePlaneSize(*object, mw, mh);
    if (!BitmapSizeAllowed(mw, mh)) {
        s.committing_ = false;
        s.UpdateSurfaceRect(0, 0, W_, H_);
        SayKeptOpen(doc_, "The mask could not be stored in the object (it would be larger than a picture may be). "
                          "It stays open so that nothing is lost.");
        return;
    }
    std::vector<uint8_t> newMask = StartingPlane(mw, mh);
    const PaintJournal* journal = s.history_.LayerJournal();
    const MaskPlaneOnCanvas on = PlaceMaskPlane(*object, mw, mh, journal ? journal->Reach() : PaintRect{0, 0, W_, H_});
    if (!(maskFromLayer_ ? ReadPlaneFromLayerUpright(on, newMask) : ReadPlaneFromDisplay(on, newMask)))
        return KeepOpen(kMaskShortOfMemory);
    if (AllWhite(newMask, mw, mh)) newMask.clear();
    // Recorded first, closed after: a step the history refuses leaves
    // the session open with every stroke.
    if (!doc_.SetObjectMask(id_, std::move(newMask), mw, mh, kRefusedKeptOpen)) {
        s.committing_ = false;
        s.UpdateSurfaceRect(0, 0, W_, H_);
        return;
    }
    s.RestoreHiddenLayers();
    doc_.RefreshAllViews();
}

// The plane the object has stays where nothing was painted over it: where
// it lies off the canvas, and where the layer was not written (read back
// through the canvas, a turned or stretched plane would come back
// resampled). The stroke lane made that copy at the start.
std::vector<uint8_t> SessionCommit::StartingPlane(int32_t mw, int32_t mh) {
    const CanvasObject* object = object_;
    std::vector<uint8_t>& maskOut = s_.maskOut_;
    std::vector<uint8_t> newMask;
    if (maskOut.size() == size_t(mw) * size_t(mh)) newMask.swap(maskOut);
    else newMask = MaskModePlane(HasValidMaskPlane(*object) ? object->maskPixels : SharedPlane{}, object->maskWidth,
                                 object->maskHeight, mw, mh, true);
    std::vector<uint8_t>().swap(maskOut);
    return newMask;
}

// Upright, a plane column falls on one canvas column and a plane row on one
// canvas row (the other term is a zero): each canvas row under the plane is
// read once, as far as the plane reaches.
bool SessionCommit::ReadPlaneFromLayerUpright(const MaskPlaneOnCanvas& plane, std::vector<uint8_t>& newMask) {
    const MaskPlaneOnCanvas on = plane;
    const int32_t mw = on.mw;
    const PaintRect reach = on.reach;
    constexpr int32_t kBand = MaskPlaneOnCanvas::kBand;
    std::vector<int32_t> column;
    try {
        column.resize(size_t(mw));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t x0 = W_, x1 = -1;
    for (int32_t i = 0; i < mw; ++i) {
        const float fx = on.Spot(i, 0).first;
        column[size_t(i)] = fx >= float(reach.left) && fx < float(reach.right) ? int32_t(fx) : -1;
        if (column[size_t(i)] >= 0) x0 = std::min(x0, column[size_t(i)]), x1 = std::max(x1, column[size_t(i)]);
    }
    // A plane of the object's own size at a whole pixel reads a run
    // of the row as it lies (the usual case, and a loop the compiler
    // makes wide).
    int32_t first = 0;
    while (first < mw && column[size_t(first)] < 0) ++first;
    int32_t last = first;
    while (last < mw && column[size_t(last)] == column[size_t(first)] + (last - first)) ++last;
    const bool straight = first < mw && std::all_of(column.begin() + last, column.end(), [](int32_t x) {
        return x < 0;
    });
    LayerBitmapView& view = *s_.layerView_;
    if (x1 >= x0)
        ParallelFor(0, on.Bands(), on.Sharing(), [&, mw](int32_t b) {
            std::vector<uint32_t> run(size_t(x1 - x0 + 1));
            for (int32_t j = on.j0 + b * kBand; j < std::min(on.j1, on.j0 + (b + 1) * kBand); ++j) {
                const float fy = on.Spot(0, j).second;
                if (!(fy >= float(reach.top) && fy < float(reach.bottom))) continue;
                view.ReadRect(x0, int32_t(fy), x1 - x0 + 1, 1, run.data());
                uint8_t* out = newMask.data() + size_t(j) * mw;
                if (straight) {
                    uint8_t* to = out + first;
                    const uint32_t* from = run.data();  // column[first] is x0
                    for (int32_t i = 0, n = last - first; i < n; ++i) to[i] = uint8_t(from[i] >> 16);
                } else {
                    for (int32_t i = 0; i < mw; ++i)
                        if (column[size_t(i)] >= 0) out[i] = uint8_t(run[size_t(column[size_t(i)] - x0)] >> 16);
                }
            }
        });
    return true;
}

// The display holds the layer's pixels where it is read; one let go of is
// read from the layer there instead.
bool SessionCommit::ReadPlaneFromDisplay(const MaskPlaneOnCanvas& plane, std::vector<uint8_t>& newMask) {
    const MaskPlaneOnCanvas on = plane;
    const int32_t mw = on.mw;
    constexpr int32_t kBand = MaskPlaneOnCanvas::kBand;
    const BitmapPtr around = aroundServes_ ? LayerAround(*s_.layerView_, W_, H_, on.reach) : nullptr;
    if (aroundServes_ && !around) return false;
    const SessionDisplay& display = s_.display_;
    const auto row = [&](int32_t y) { return around ? around->Row(y) : display.Row(y); };
    ParallelFor(0, on.Bands(), on.Sharing(), [&, mw](int32_t b) {
        for (int32_t j = on.j0 + b * kBand; j < std::min(on.j1, on.j0 + (b + 1) * kBand); ++j)
            for (int32_t i = on.i0; i < on.i1; ++i) {
                const auto [fx, fy] = on.Spot(i, j);
                if (!on.Written(fx, fy)) continue;
                newMask[size_t(j) * mw + i] = row(int32_t(fy))[size_t(fx) * 4 + 2];
            }
    });
    return true;
}
