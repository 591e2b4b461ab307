#include "selection/InpaintSession.h"

#include "brushes/BitmapPaintSession.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/BackgroundWork.h"
#include "platform/Log.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasWriteViews.h"
#include "scene/SelectionMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

JobKey InpaintJobKey(const CQuillfenEditorDoc& doc) { return JobKey(JobKind::SmartFill, &doc); }

void InpaintSession::Reset() {
    active = false;
    cropX = cropY = cropWidth = cropHeight = 0;
    display.release();
    unfilled.release();
    layer.release();
    hole.release();
    source.release();
    opaque.release();
    layerX = layerY = 0;
    objectId.clear();
}

namespace {

// The crop covers the object's rotated and warped outline, so that every
// canvas pixel of the object (and so every selected pixel it holds) lies in it.
bool CropRect(const CanvasObject& object, int32_t layerW, int32_t layerH, int32_t& x0, int32_t& y0, int32_t& w,
              int32_t& h) {
    const SceneRect b = object.GetBounds();
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height))
        return false;
    const double left = std::floor(double(b.x)), top = std::floor(double(b.y));
    const double right = std::ceil(double(b.x) + b.width), bottom = std::ceil(double(b.y) + b.height);
    const double cx0 = std::max(0.0, left), cy0 = std::max(0.0, top);
    const double cx1 = std::min(double(layerW), right), cy1 = std::min(double(layerH), bottom);
    if (cx1 - cx0 < 1 || cy1 - cy0 < 1) return false;
    x0 = int32_t(cx0);
    y0 = int32_t(cy0);
    w = int32_t(cx1 - cx0);
    h = int32_t(cy1 - cy0);
    return true;
}

}  // namespace

namespace {
// Entering the workspace is mostly quick: its progress window shows only
// once the copying has run this long.
constexpr int kBeginQuietMs = 1000;
}  // namespace

void InpaintSession::Begin(CQuillfenEditorDoc& doc, std::function<void(bool began)> done, const InpaintJobView& view) {
    const auto refuse = [this, &done] {
        Reset();
        if (done) done(false);
    };
    Reset();
    DocumentEditSession* paint = doc.paintSession;
    const SelectionMask* selection = doc.mainScene.selectionMask.get();
    if (!paint || !paint->IsActive() || paint->EditsMask() || !selection || !selection->HasSelection()) return refuse();
    DocumentEditSession::WorkingSurface surface;
    if (!paint->GetWorkingSurface(surface) || !surface.pixels || surface.premultiplied || surface.width <= 0 ||
        surface.height <= 0 || surface.stride < int64_t(surface.width) * 4)
        return refuse();
    const std::string id = paint->PaintedObjectId();
    const CanvasObject* object = id.empty() ? nullptr : doc.mainScene.FindObject(id);
    if (!object) return refuse();
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    if (!CropRect(*object, surface.width, surface.height, x0, y0, w, h)) return refuse();

    try {
        unfilled.create(h, w, CV_8UC4);
        opaque.create(h, w, CV_8UC1);
        hole.create(h, w, CV_8UC1);
        source.create(h, w, CV_8UC1);
    } catch (const std::bad_alloc&) {
        return refuse();
    } catch (const cv::Exception&) {
        return refuse();
    }
    auto* bitmap = dynamic_cast<BitmapPaintSession*>(paint);
    ICanvasWriteView* layerView = bitmap ? bitmap->LayerView() : nullptr;
    // The copying, in one pass in bands of rows on several threads: at a
    // camera's size it is the bulk of entering the workspace, and each buffer
    // is first touched by the thread that fills it. Every visible pixel
    // outside the hole starts as source (Select All as Source). It reads the
    // paint session and the selection, which nothing changes while it runs
    // (the job holds the user's input), and writes only this session's
    // images, which nothing reads before it is active.
    auto copied = std::make_shared<bool>(false);
    BackgroundWork::Task copy = [this, copied, selection, surface, layerView, x0, y0, w, h](const CancelFlag& cancel) {
        *copied = [&] {
        try {
            constexpr int32_t kBand = 32;
            const int32_t bands = (h + kBand - 1) / kBand;
            std::vector<int32_t> first(size_t(bands), w), last(size_t(bands), -1), top(size_t(bands), h),
                bottom(size_t(bands), -1);
            ParallelFor(0, bands, Split::Dynamic(1, int64_t(w) * h >= (int64_t(1) << 18)), [&, w](int32_t b) {
                if (cancel.Cancelled()) return;
                const int32_t r0 = b * kBand, r1 = std::min(h, r0 + kBand);
                selection->ReadRect(x0, y0 + r0, w, r1 - r0, hole.ptr<uint8_t>(r0));
                for (int32_t r = r0; r < r1; ++r) {
                    const uint8_t* in = surface.pixels + int64_t(y0 + r) * surface.stride + int64_t(x0) * 4;
                    uint8_t* out = unfilled.ptr<uint8_t>(r);
                    uint8_t* op = opaque.ptr<uint8_t>(r);
                    uint8_t* ho = hole.ptr<uint8_t>(r);
                    uint8_t* so = source.ptr<uint8_t>(r);
                    for (int32_t c = 0; c < w; ++c) {
                        const uint8_t* p = in + c * 4;
                        if (p[3] == 0) {
                            std::memset(out + c * 4, 0, 4);
                            op[c] = 0;
                            ho[c] = 0;
                            so[c] = 0;
                        } else {
                            std::memcpy(out + c * 4, p, 4);
                            op[c] = 255;
                            so[c] = ho[c] == 0 ? 255 : 0;
                            if (ho[c]) {
                                first[size_t(b)] = std::min(first[size_t(b)], c);
                                last[size_t(b)] = std::max(last[size_t(b)], c);
                                top[size_t(b)] = std::min(top[size_t(b)], r);
                                bottom[size_t(b)] = r;
                            }
                        }
                    }
                }
            });
            if (cancel.Cancelled()) return false;
            // The result goes back into the working layer, which the object's
            // mask plane is applied over again: outside the hole it keeps the
            // layer's own pixels, so the mask never applies twice. Only the
            // pixels under the hole's bounding box can change, so only they
            // are kept.
            int32_t hx0 = w, hx1 = -1, hy0 = h, hy1 = -1;
            for (int32_t b = 0; b < bands; ++b) {
                hx0 = std::min(hx0, first[size_t(b)]);
                hx1 = std::max(hx1, last[size_t(b)]);
                hy0 = std::min(hy0, top[size_t(b)]);
                hy1 = std::max(hy1, bottom[size_t(b)]);
            }
            if (hx1 >= hx0 && layerView) {
                layer.create(hy1 - hy0 + 1, hx1 - hx0 + 1, CV_8UC4);
                layerView->ReadRect(x0 + hx0, y0 + hy0, layer.cols, layer.rows, layer.ptr<uint32_t>(0));
                layerX = hx0;
                layerY = hy0;
            }
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const cv::Exception&) {
            return false;
        }
        }();
    };
    BackgroundWork::Finish land = [this, copied, done, id, x0, y0, w, h](JobOutcome outcome) {
        if (outcome != JobOutcome::Current || !*copied) {
            Reset();
            if (done) done(false);
            return;
        }
        // The display starts as the unfilled image and nothing writes either
        // before a fill is delivered, so they share one buffer until then.
        display = unfilled;
        cropX = x0;
        cropY = y0;
        cropWidth = w;
        cropHeight = h;
        objectId = id;
        active = true;
        if (done) done(true);
    };
    const JobKey key = InpaintJobKey(doc);
    try {
        BackgroundWork::Get().Submit(key, std::move(copy), std::move(land), kInpaintJobLabel);
    } catch (const std::system_error& e) {
        LogError(std::string("Inpaint: the fill's thread could not be started: ") + e.what());
        return refuse();
    }
    if (view && BackgroundWork::Get().PendingKind(JobKind::SmartFill)) view(key, kBeginQuietMs);
}

bool InpaintSession::Begin(CQuillfenEditorDoc& doc) {
    bool began = false;
    Begin(doc, [&began](bool b) { began = b; });
    BackgroundWork::Get().Wait(InpaintJobKey(doc));
    return began;
}

void InpaintSession::ClearSource() {
    if (active && !source.empty()) source.setTo(0);
}

void InpaintSession::PaintSourceMask(int32_t x, int32_t y) {
    if (!active || source.empty() || opaque.empty()) return;
    const int64_t r = std::max<int32_t>(1, brushRadius);
    const int64_t i0 = std::max<int64_t>(0, int64_t(y) - r), i1 = std::min<int64_t>(int64_t(y) + r + 1, cropHeight);
    const int64_t j0 = std::max<int64_t>(0, int64_t(x) - r), j1 = std::min<int64_t>(int64_t(x) + r + 1, cropWidth);
    const uint8_t value = erase ? 0 : 255;
    for (int64_t i = i0; i < i1; ++i) {
        const uint8_t* op = opaque.ptr<uint8_t>(int(i));
        uint8_t* so = source.ptr<uint8_t>(int(i));
        for (int64_t j = j0; j < j1; ++j) {
            const int64_t dy = i - y, dx = j - x;
            if (dx * dx + dy * dy <= r * r && op[j] != 0) so[j] = value;
        }
    }
}

InpaintSession* GetActiveInpaintSession(CQuillfenEditorDoc& doc) {
    InpaintSession* s = doc.inpaintSession.get();
    return s && s->active ? s : nullptr;
}

std::shared_ptr<InpaintSession> InpaintSmartFillProvider::CreateSession() {
    return std::make_shared<InpaintSession>();
}

void InpaintSmartFillProvider::Begin(const std::shared_ptr<InpaintSession>& session, CQuillfenEditorDoc& doc,
                                     std::function<void(bool began)> done) {
    // The job's finish holds the session until the job has landed.
    session->Begin(doc, [session, done = std::move(done)](bool began) {
        if (done) done(began);
    }, view_);
}

bool InpaintSmartFillProvider::Access(InpaintSession& s, InpaintSourceAccess& out) {
    out = InpaintSourceAccess{};
    out.active = s.active;
    out.eraseFlag = &s.erase;
    if (!s.active) return true;
    out.cropWidth = s.cropWidth;
    out.cropHeight = s.cropHeight;
    if (!s.hole.empty()) out.hole = s.hole.data, out.holeStride = int64_t(s.hole.step[0]);
    if (!s.source.empty()) out.source = s.source.data, out.sourceStride = int64_t(s.source.step[0]);
    if (!s.opaque.empty()) out.alpha = s.opaque.data, out.alphaStride = int64_t(s.opaque.step[0]);
    return true;
}

InpaintSmartFillProvider& GetInpaintSmartFillProvider() {
    static InpaintSmartFillProvider provider;
    return provider;
}
