// The Pose Editor's per-frame work on a 4-part scene (parts 1024 square,
// turned as a pose turns them) whose selected part shows 20 bone region
// overlays: the overlays rasterised as the view does (at the view's
// resolution, planned against a 1600 x 1000 viewport), a plain draw of the
// same parts, and the whole frame with the overlays, rasterised afresh (as
// after a scroll or zoom) and from a warm cache (a repaint that changed
// nothing), at zoom 1 and 8, with the default feather and the widest one a
// user can set; the overlays' own share of a rebuilt frame; one joint drag
// step of the runtime rig (move, links, IK), alone and as a whole frame;
// and the 1024 x 1024 posed preview re-render. Whole frames are labelled
// with a hash of their bytes.
// The frames follow the view's DrawScene: the parts are queued in draw order
// on one batch kept from frame to frame (bilinear, source-over, anti-aliased
// edges, the part's opacity and its rotation about its centre); then, bone
// by bone, the bone's tint (its coverage mask drawn as a tint) and its glyph
// and joint markers. The view holds the vector work back and runs the batch
// only when a tint reaches held-back glyphs, so each pixel sees its draws in
// order; here the bones are chained, each tint reaching the glyph before it,
// so the batch runs once per bone, as the view's worst case. When several
// masks are made afresh, the view draws its bones with one team of threads
// (WorkShare): the calling thread draws bone by bone while the others make
// the later bones' masks and take rows of each batch run, as here. The
// glyphs are stand-ins for the painter's. While the parts do not change (a joint drag,
// a hover) the view puts them back from a picture it kept, as the repaint
// and joint-drag frames here do.
// The ...Rgba variants draw a tinted RGBA raster through the general
// bilinear bitmap draw instead, the way it was done before, for comparison.
// The frames take the zoom, the thread count (0: all threads) and the
// feather in percent of the part's size (1: the default, 50: the widest).
#include "platform/CompositeSurface.h"
#include "platform/Raster.h"
#include "platform/WorkShare.h"
#include "posable/BoneShape.h"
#include "posable/PosedPreview.h"
#include "posable/RuntimeRig.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kViewW = 1600, kViewH = 1000;
// The parts' turns, in degrees, as a pose leaves them.
constexpr float kTurns[4] = {17, -23, 41, -8};

struct ThreadScope {
    int saved = omp_get_max_threads();
    explicit ThreadScope(const benchmark::State& st) {
        omp_set_num_threads(st.range(1) > 0 ? int(st.range(1)) : saved);
    }
    ~ThreadScope() { omp_set_num_threads(saved); }
};

void FrameArgs(benchmark::internal::Benchmark* b) {
    for (int zoom : {1, 8})
        for (int threads : {1, 2, 0}) b->Args({zoom, threads});
    b->ArgNames({"zoom", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
void OverlayFrameArgs(benchmark::internal::Benchmark* b) {
    for (int zoom : {1, 8})
        for (int threads : {1, 2, 0})
            for (int feather : {1, 50}) b->Args({zoom, threads, feather});
    b->ArgNames({"zoom", "threads", "feather"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
// The overlay tint as 0xAARRGGBB (alpha 96 over a light red).
constexpr uint32_t kTint = 0x60FF6060u;

// A part's rectangle in view pixels at the zoom.
RectF PartRect(int part, float zoom) { return {(part % 2) * 512 * zoom, (part / 2) * 512 * zoom, 1024 * zoom, 1024 * zoom}; }

Affine PartTurn(int part, float zoom) {
    const RectF r = PartRect(part, zoom);
    return Affine::RotationAbout(kTurns[part], double(r.x) + double(r.width) / 2, double(r.y) + double(r.height) / 2);
}

// One bone's overlay as the view plans it: the head and tail's view
// positions (the view rasterises only what meets the viewport, as planned by
// PlanOverlay).
struct PlannedBone {
    PointF head, tail;
    BoneShape::OverlayPlan plan;
};

// Five bones per part in a chain along a diagonal of the part, head to
// tail, turned with the part; feather in percent of the part's size.
PlannedBone PlanBone(int part, int bone, float zoom, int featherPercent = 1) {
    const RectF r = PartRect(part, zoom);
    const Affine turn = PartTurn(part, zoom);
    const double s = 1024 * zoom, len = s / 5;
    auto at = [&](int k) { return turn.Map({float(r.x + k * len * 0.8 * 0.6), float(r.y + k * len * 0.6 * 0.6)}); };
    PlannedBone b;
    b.head = at(bone);
    b.tail = {float(b.head.x + (at(bone + 1).x - b.head.x) / 0.6), float(b.head.y + (at(bone + 1).y - b.head.y) / 0.6)};
    BoneShapeParams p;
    p.tailX = b.tail.x - b.head.x;
    p.tailY = b.tail.y - b.head.y;
    p.halfWidth = s * 0.25 / 2 / 5;
    p.headCapLength = p.tailCapLength = len * 0.12;
    p.headCapHalfWidth = p.tailCapHalfWidth = p.halfWidth;
    p.feather = std::max(s * featherPercent / 100.0, 1.0);
    b.plan = BoneShape::PlanOverlay(p, -b.head.x, -b.head.y, kViewW - b.head.x, kViewH - b.head.y);
    return b;
}

// What a cached overlay was planned for; a repaint reuses it while the plan
// still matches.
struct OverlayKey {
    BoneShapeBox box;
    bool Matches(const BoneShape::OverlayPlan& plan) const {
        return box.left == plan.box.left && box.top == plan.box.top && box.width == plan.box.width &&
               box.height == plan.box.height;
    }
};

// The four 1024-square parts and the view-sized surface they are drawn on.
struct PartsView {
    float zoom;
    BitmapPtr part = Bitmap::Create(1024, 1024);
    CompositeSurface surface;
    RasterTarget target;
    ImageDrawOptions opt;
    RasterBatch batch;
    Affine worlds[4];
    // The glyphs queued after the batch's pixel draws: drawn when it runs.
    std::vector<PlannedBone> held;

    explicit PartsView(float z) : zoom(z) {
        opt.interpolation = Interpolation::Bilinear;
        opt.compositing = Compositing::SourceOver;
        opt.antiAlias = true;
        opt.opacity = 1.0f;
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x) part->SetPixel(x, y, 0xFF000000u | uint32_t(x * 7 + y));
        surface.Create(kViewW, kViewH);
        target = RasterTarget::Of(surface);
    }
    // Starts a frame: the parts are queued, to be drawn by Finish with
    // whatever is queued after them.
    void DrawParts() {
        batch.Begin(target);
        held.clear();
        for (int i = 0; i < 4; ++i) {
            worlds[i] = PartTurn(i, zoom);
            ImageDrawOptions o = opt;
            o.world = &worlds[i];
            batch.AddBitmapRect(*part, PartRect(i, zoom), o);
        }
        queuedParts = true;
    }
    static TintMaskDraw MaskDraw(const PlannedBone& b, const BoneShapeBox& box, const ByteMaskRect& mask) {
        TintMaskDraw d{{mask.bytes.data(), mask.width, mask.height, mask.width},
                       float(b.head.x + box.left), float(b.head.y + box.top), 1, kTint};
        if (mask.rowLo.size() == size_t(mask.height) && mask.rowHi.size() == size_t(mask.height))
            d.mask.rowLo = mask.rowLo.data(), d.mask.rowHi = mask.rowHi.data();
        return d;
    }
    // A bone's glyph and joint markers, as the painter draws them over what
    // the batch has drawn: here the pixels of the glyph's box, half covered
    // by its colour (the painter's own cost is not what is measured).
    void DrawGlyph(const PlannedBone& b) {
        const int x0 = std::max(int(std::min(b.head.x, b.tail.x)) - 9, 0);
        const int x1 = std::min(int(std::max(b.head.x, b.tail.x)) + 10, target.width);
        const int y0 = std::max(int(std::min(b.head.y, b.tail.y)) - 9, 0);
        const int y1 = std::min(int(std::max(b.head.y, b.tail.y)) + 10, target.height);
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = target.pixels + int64_t(y) * target.stride;
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 4; ++c) row[x * 4 + c] = uint8_t((row[x * 4 + c] + (c == 3 ? 255 : 0xC4)) / 2);
        }
    }
    // Bone by bone: the tint, then the glyph. Each tint reaches the glyph
    // of the bone before it, so what is queued runs and that glyph is
    // drawn before the tint is queued.
    void DrawBone(const PlannedBone& b, const TintMaskDraw* tint, WorkShare* share = nullptr) {
        if (tint) {
            if (!held.empty()) Finish(share);
            batch.AddTintMasks(tint, 1);
            const double w = std::clamp(tint->x + double(tint->mask.width), 0.0, double(kViewW)) -
                             std::clamp(double(tint->x), 0.0, double(kViewW));
            const double h = std::clamp(tint->y + double(tint->mask.height), 0.0, double(kViewH)) -
                             std::clamp(double(tint->y), 0.0, double(kViewH));
            queuedTintArea += int64_t(w * h);
        }
        held.push_back(b);
    }
    // The parts stage as the view keeps it: drawn, then kept; while the
    // parts do not change (a joint drag, a hover) a frame puts it back.
    std::vector<uint32_t> kept;
    void KeepParts() {
        Finish();
        kept.assign(reinterpret_cast<const uint32_t*>(surface.pixels),
                    reinterpret_cast<const uint32_t*>(surface.pixels) + size_t(kViewW) * kViewH);
    }
    void RestoreParts() {
        batch.Begin(target);
        held.clear();
        queuedParts = false;
        queuedTintArea = 0;
        for (int y = 0; y < kViewH; ++y)
            std::memcpy(target.pixels + int64_t(y) * target.stride, kept.data() + size_t(y) * kViewW, size_t(kViewW) * 4);
    }
    // Starts a frame over the pixels as they are, with nothing queued (the
    // tints' cost does not depend on what lies under them).
    void StartOverDrawn() {
        batch.Begin(target);
        held.clear();
        queuedParts = false;
        queuedTintArea = 0;
    }
    // As the view runs its batch: by the bones' team while it is up (see
    // RebuiltOverlays), else a run of a tint or two (no parts, at most 2^17
    // pixels) on the calling thread alone.
    bool queuedParts = false;
    int64_t queuedTintArea = 0;
    void Finish(WorkShare* share = nullptr) {
        if (share) {
            batch.Run(share);
        } else {
            const bool alone = !queuedParts && queuedTintArea <= (1 << 17);
            const int threads = omp_get_max_threads();
            if (alone) omp_set_num_threads(1);
            batch.Run();
            if (alone) omp_set_num_threads(threads);
        }
        queuedParts = false;
        queuedTintArea = 0;
        for (const PlannedBone& b : held) DrawGlyph(b);
        held.clear();
    }
    void DrawRaster(const PlannedBone& b, const BoneShapeBox& box, const Bitmap& raster) {
        ImageDrawOptions overlay;
        overlay.interpolation = Interpolation::Bilinear;
        DrawBitmapRect(target, raster,
                       RectF{float(b.head.x + box.left), float(b.head.y + box.top), float(raster.Width()),
                             float(raster.Height())},
                       overlay);
    }
};

// A label naming the bytes of one more frame drawn on a clear viewport
// (the timed frames draw over the frame before, so their bytes depend on
// how many ran), FNV-1a over its pixels: runs before and after a change,
// or at two CPU levels, can be held to the same picture.
template <class DrawFrame>
std::string FrameHash(PartsView& v, DrawFrame&& draw) {
    ClearTarget(v.target, 0);
    draw();
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < v.target.height; ++y) {
        const uint8_t* row = v.target.pixels + int64_t(y) * v.target.stride;
        for (int i = 0; i < v.target.width * 4; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "frame %016llx", static_cast<unsigned long long>(h));
    return text;
}

// The overlay colour as the RGBA rasters of the old look take it.
const uint8_t kTintRgba[4] = {255, 96, 96, 96};

void OverlayFrame(benchmark::State& state) {
    const float zoom = float(state.range(0));
    for (auto _ : state) {
        for (int part = 0; part < 4; ++part)
            for (int b = 0; b < 5; ++b) {
                const PlannedBone pb = PlanBone(part, b, zoom);
                if (pb.plan.empty) continue;
                ByteMaskRect mask;
                BoneShape::RasterizeMask(pb.plan.params, pb.plan.box, mask);
                benchmark::DoNotOptimize(mask.bytes.data());
            }
    }
}
BENCHMARK(OverlayFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainPartsFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    for (auto _ : state) {
        v.DrawParts();
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
    }
}
BENCHMARK(PlainPartsFrame)->Apply(FrameArgs);

// The overlays of a rebuilt frame as the view draws them: every bone's
// overlay planned, then a team of threads (WorkShare) draws bone by bone
// on the calling thread, its tint and glyph, while the other threads make
// the later bones' masks (in buffers kept from the frame before, as the
// view's cache holds them) and take rows of each batch run; the last run
// is made while the team is up.
struct RebuiltOverlays {
    ByteMaskRect masks[20];
    void Draw(PartsView& v, int feather) {
        PlannedBone planned[20];
        for (int k = 0; k < 20; ++k) planned[k] = PlanBone(k / 5, k % 5, v.zoom, feather);
        WorkShare share;
        share.SetJobs(20, [&](int k) {
            if (!planned[k].plan.empty) BoneShape::RasterizeMask(planned[k].plan.params, planned[k].plan.box, masks[k]);
        });
        share.Run([&] {
            for (int k = 0; k < 20; ++k) {
                if (planned[k].plan.empty) {
                    v.DrawBone(planned[k], nullptr, &share);
                    continue;
                }
                share.Await(k);
                const TintMaskDraw d = PartsView::MaskDraw(planned[k], planned[k].plan.box, masks[k]);
                v.DrawBone(planned[k], &d, &share);
            }
            v.Finish(&share);
        });
    }
};

// A whole frame with overlays shown: the parts, then every bone's overlay
// planned, rasterised and drawn with its glyph, with no cache (as while
// scrolling or zooming). Compare with PlainPartsFrame.
void PartsAndOverlaysFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    RebuiltOverlays overlays;
    for (auto _ : state) {
        v.DrawParts();
        overlays.Draw(v, int(state.range(2)));
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
    }
    state.SetLabel(FrameHash(v, [&] {
        v.DrawParts();
        overlays.Draw(v, int(state.range(2)));
        v.Finish();
    }));
}
BENCHMARK(PartsAndOverlaysFrame)->Apply(OverlayFrameArgs);

// The overlays' own share of a rebuilt frame: the turned parts are drawn
// first (not timed), then every bone's overlay is planned, rasterised and
// drawn with its glyph over them (timed). In the view the parts share their
// pass over the rows with the first tints, which this leaves out.
void OverlaysOfRebuiltFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    RebuiltOverlays overlays;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        v.DrawParts();
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
        const Clock::time_point t0 = Clock::now();
        overlays.Draw(v, int(state.range(2)));
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetLabel(FrameHash(v, [&] {
        v.DrawParts();
        v.Finish();
        overlays.Draw(v, int(state.range(2)));
        v.Finish();
    }));
}
BENCHMARK(OverlaysOfRebuiltFrame)
    ->ArgsProduct({{1, 8}, {1, 2}, {1, 50}})
    ->ArgNames({"zoom", "threads", "feather"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The same frame repainted with a warm overlay cache, as the view runs it
// when nothing the overlays depend on changed (a hover, a timer tick, the
// brush cursor moving): the parts are put back from the kept picture, every
// bone is still planned, to compare its key with the cached mask's, but none
// is rasterised; the cached masks are only drawn with the glyphs. Compare
// with PlainPartsFrame (which draws the parts: more work).
void PartsAndCachedOverlaysFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    const int feather = int(state.range(2));
    struct Cached {
        OverlayKey key;
        ByteMaskRect mask;
    };
    std::vector<Cached> cache(20);
    auto rasterize = [](Cached& c, const BoneShape::OverlayPlan& plan) {
        c.key = {plan.box};
        BoneShape::RasterizeMask(plan.params, plan.box, c.mask);
    };
    // The cache as the first frame leaves it: one mask per bone on screen.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 5; ++b) {
            const PlannedBone pb = PlanBone(i, b, v.zoom, feather);
            if (!pb.plan.empty) rasterize(cache[size_t(i * 5 + b)], pb.plan);
        }
    int misses = 0;
    v.DrawParts();
    v.KeepParts();
    for (auto _ : state) {
        v.RestoreParts();
        for (int i = 0; i < 4; ++i) {
            for (int b = 0; b < 5; ++b) {
                const PlannedBone pb = PlanBone(i, b, v.zoom, feather);
                if (pb.plan.empty) {
                    v.DrawBone(pb, nullptr);
                    continue;
                }
                Cached& c = cache[size_t(i * 5 + b)];
                if (c.mask.bytes.empty() || !c.key.Matches(pb.plan)) {
                    ++misses;  // never on a repaint that changed nothing
                    rasterize(c, pb.plan);
                }
                const TintMaskDraw d = PartsView::MaskDraw(pb, c.key.box, c.mask);
                v.DrawBone(pb, &d);
            }
        }
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
    }
    state.counters["misses"] = misses;
}
BENCHMARK(PartsAndCachedOverlaysFrame)->Apply(OverlayFrameArgs);

// The overlay tint draw alone, one full-viewport mask at zoom 8, fast path
// beside the per-pixel reference.
void TintDraw(benchmark::State& state) {
    const bool reference = state.range(0) != 0;
    const PlannedBone pb = PlanBone(0, 1, 8);
    ByteMaskRect mask;
    BoneShape::RasterizeMask(pb.plan.params, pb.plan.box, mask);
    CompositeSurface surface;
    surface.Create(kViewW, kViewH);
    const RasterTarget target = RasterTarget::Of(surface);
    const RectF clip{0, 0, float(kViewW), float(kViewH)};
    const TintMask tm{mask.bytes.data(), mask.width, mask.height, mask.width};
    const float x = float(pb.head.x + pb.plan.box.left), y = float(pb.head.y + pb.plan.box.top);
    for (auto _ : state) {
        if (reference) DrawTintMaskReference(target, tm, x, y, 1, kTint, &clip);
        else DrawTintMask(target, tm, x, y, 1, kTint, &clip);
        benchmark::DoNotOptimize(surface.pixels);
    }
}
BENCHMARK(TintDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// PartsAndOverlaysFrame with the overlays as RGBA rasters drawn by the
// general bilinear bitmap draw, the way it was done before (all overlays
// over the parts, no glyphs).
void PartsAndOverlaysFrameRgba(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    for (auto _ : state) {
        v.DrawParts();
        v.Finish();
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 5; ++b) {
                const PlannedBone pb = PlanBone(i, b, v.zoom);
                if (pb.plan.empty) continue;
                const BitmapPtr raster = BoneShape::Rasterize(pb.plan.params, pb.plan.box, kTintRgba);
                v.DrawRaster(pb, pb.plan.box, *raster);
            }
        benchmark::DoNotOptimize(v.surface.pixels);
    }
}
BENCHMARK(PartsAndOverlaysFrameRgba)->Apply(FrameArgs);

// The runtime rig of a drag: 4 chains of 5 one-bone parts, linked head to
// tail, each chain cut from one object (ids "<object>__<bone>", as the
// runtime scene names its parts, so IK walks the chain).
struct DragRig {
    CanvasDocument scene;
    std::vector<JointLink> links;
    RuntimeRig rig;
    float t = 0;
    DragRig() {
        Layer& layer = scene.layers.front();
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < 5; ++b) {
                CanvasObject o;
                o.id = Part(c, b);
                o.x = float(c * 300);
                o.y = float(b * 100);
                o.width = 100;
                o.height = 100;
                Bone bone;
                bone.id = "bone_1";
                bone.headX = 0.5f;
                bone.headY = 0;
                bone.tailX = 0.5f;
                bone.tailY = 1;
                o.bones.push_back(bone);
                layer.objects.push_back(o);
                if (b > 0) {
                    JointLink l;
                    l.id = "link_" + std::to_string(c) + "_" + std::to_string(b);
                    l.ends = {{Part(c, b - 1), "bone_1", 1}, {o.id, "bone_1", 0}};
                    links.push_back(l);
                }
            }
        rig.doc = &scene;
        rig.links = &links;
        rig.CaptureRest();
    }
    static std::string Part(int chain, int bone) {
        return "object_" + std::to_string(chain + 1) + "__bone_" + std::to_string(bone + 1);
    }
    // One drag event on the last part's tail; true when IK moved the chain.
    bool Step() {
        t += 0.05f;
        const PointF target{float(50 + 40 * std::cos(t)), float(500 + 40 * std::sin(t))};
        rig.MoveJoint({Part(0, 4), "bone_1", 1}, target);
        rig.SatisfyLinks();
        return rig.SolveChainIK(Part(0, 4), target);
    }
};

// One drag event of a joint: move, links, IK.
void JointDragStep(benchmark::State& state) {
    DragRig drag;
    int solved = 0;
    for (auto _ : state) solved += drag.Step();
    state.counters["solved"] = benchmark::Counter(solved, benchmark::Counter::kAvgIterations);
}
BENCHMARK(JointDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A whole frame of a joint drag with the Select/Move Joint tool: the drag
// event (IK included), the parts put back from the kept picture (a joint
// drag does not change them), and bone by bone the primary part's
// glyphs, with the selected bone's overlay, which the drag changes, planned,
// rasterised afresh and drawn before its glyph.
void JointDragFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    DragRig drag;
    int solved = 0;
    ByteMaskRect mask;
    v.DrawParts();
    v.KeepParts();
    for (auto _ : state) {
        solved += drag.Step();
        v.RestoreParts();
        const int selected = int(drag.t * 20) % 5;
        for (int b = 0; b < 5; ++b) {
            const PlannedBone pb = PlanBone(0, b, v.zoom, int(state.range(2)));
            if (b == selected && !pb.plan.empty && BoneShape::RasterizeMask(pb.plan.params, pb.plan.box, mask)) {
                const TintMaskDraw d = PartsView::MaskDraw(pb, pb.plan.box, mask);
                v.DrawBone(pb, &d);
            } else {
                v.DrawBone(pb, nullptr);
            }
        }
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
    }
    state.counters["solved"] = benchmark::Counter(solved, benchmark::Counter::kAvgIterations);
}
BENCHMARK(JointDragFrame)->Apply(OverlayFrameArgs);

// The posed preview re-rendered at 1024 x 1024 (as when a pose is committed
// or the object is enlarged): the 20 parts of the drag rig, each a 100 x 100
// picture, drawn into the render and encoded as PNG.
void PosedPreviewRender(benchmark::State& state) {
    ThreadScope threads(state);
    DragRig drag;
    for (CanvasObject& o : drag.scene.layers.front().objects) {
        BitmapPtr b = Bitmap::Create(100, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) b->SetPixel(x, y, 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2) << 8 | 0x40);
        ImagePart part;
        part.id = "image_1";
        part.decoded = b;
        part.decodeTried = true;
        part.pixelWidth = part.displayWidth = 100;
        part.pixelHeight = part.displayHeight = 100;
        o.parts.push_back(std::move(part));
        o.rotation = float(o.x) * 0.05f;
    }
    for (auto _ : state) {
        PosePreviewImage image;
        SceneRect bounds;
        if (!RenderPosedScene(drag.scene, image, bounds, 1024, 1024)) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(image.png.Bytes().data());
    }
}
BENCHMARK(PosedPreviewRender)->ArgsProduct({{1024}, {1, 2, 0}})->ArgNames({"side", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of OverlaysOfRebuiltFrame apart: the 20 masks made side
// by side, and the tints drawn bone by bone with their glyphs from masks
// already made.
void OverlayMasksOfRebuiltFrame(benchmark::State& state) {
    ThreadScope threads(state);
    RebuiltOverlays overlays;
    PlannedBone planned[20];
    for (int k = 0; k < 20; ++k) planned[k] = PlanBone(k / 5, k % 5, float(state.range(0)), int(state.range(2)));
    for (auto _ : state) {
#pragma omp parallel for schedule(dynamic, 1)
        for (int k = 0; k < 20; ++k)
            if (!planned[k].plan.empty)
                BoneShape::RasterizeMask(planned[k].plan.params, planned[k].plan.box, overlays.masks[k]);
        benchmark::DoNotOptimize(overlays.masks[0].bytes.data());
    }
}
BENCHMARK(OverlayMasksOfRebuiltFrame)
    ->ArgsProduct({{1}, {1, 2}, {1, 50}})
    ->ArgNames({"zoom", "threads", "feather"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void OverlayTintsOfRebuiltFrame(benchmark::State& state) {
    ThreadScope threads(state);
    PartsView v(float(state.range(0)));
    RebuiltOverlays overlays;
    const int feather = int(state.range(2));
    v.DrawParts();
    overlays.Draw(v, feather);
    v.Finish();
    PlannedBone planned[20];
    for (int k = 0; k < 20; ++k) planned[k] = PlanBone(k / 5, k % 5, v.zoom, feather);
    for (auto _ : state) {
        v.StartOverDrawn();
        for (int k = 0; k < 20; ++k) {
            if (planned[k].plan.empty) {
                v.DrawBone(planned[k], nullptr);
                continue;
            }
            const TintMaskDraw d = PartsView::MaskDraw(planned[k], planned[k].plan.box, overlays.masks[k]);
            v.DrawBone(planned[k], &d);
        }
        v.Finish();
        benchmark::DoNotOptimize(v.surface.pixels);
    }
}
BENCHMARK(OverlayTintsOfRebuiltFrame)
    ->ArgsProduct({{1}, {1, 2}, {1, 50}})
    ->ArgNames({"zoom", "threads", "feather"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
