#include "brushes/HostDabs.h"

#include "brushes/LaneDft.h"

#include "filters/BlurKernels.h"
#include "filters/GaussianBlurRecursive.h"
#include "platform/PixelRounding.h"
#include "platform/WorkParallel.h"
#include "scene/BlendModes.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {


}  // namespace

namespace {

// Blends of more pixels than this (a dab above about 600 px) give their
// buffers back when done rather than keeping them for the next dab.
constexpr int64_t kKeptBlendPixels = 600 * 600;

// Rows per task in the blend's parallel passes: enough to keep each
// transform call's set-up small, few enough that a busy machine's late
// thread leaves little tail behind it.
constexpr int kRun = 16;

// The blend's working planes, kept from dab to dab by the thread that runs
// the blend (a stroke's dabs share their size; up to kKeptBlendPixels, under
// 50 MB): every value is written before it is read, so nothing is cleared
// and no fresh pages are touched per dab.
struct BlendPlanes {
    cv::Mat wide[3];  // rows x (2 cols + 2) complex: odd extensions of rows
    cv::Mat tall[3];  // cols x (2 rows + 2) complex: odd extensions of columns
    cv::Mat mid[3];   // rows x cols: the forward transform over the eigenvalues
    cv::Mat mask, worn, notWorn, inside, outside;
    void Release() {
        for (int c = 0; c < 3; ++c) wide[c].release(), tall[c].release(), mid[c].release();
        mask.release(), worn.release(), notWorn.release(), inside.release(), outside.release();
    }
};

// Fills row j of a complex plane with the odd extension of n values
// (0, v0..vn-1, 0, -vn-1..-v0), imaginary parts zero.
template <class Value>
inline void OddExtension(float* out, int n, Value value) {
    out[0] = out[1] = 0.0f;
    out[2 * (n + 1)] = out[2 * (n + 1) + 1] = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float v = value(i);
        out[2 * (1 + i)] = v;
        out[2 * (1 + i) + 1] = 0.0f;
        out[2 * (2 * n + 1 - i)] = -v;
        out[2 * (2 * n + 1 - i) + 1] = 0.0f;
    }
}

}  // namespace

// The discrete sine transform here is the one cv::seamlessClone takes: each
// plane's rows are oddly extended and transformed as complex rows, the
// imaginary parts transposed, oddly extended and transformed again (the
// inverse the same with scaled inverse transforms). A row's transform never
// looks at another row, so a row's filling, its transform and the reading of
// its result run as one task, and the three channels' rows share the threads
// in four passes with a wait only where a pass reads across rows: the
// forward rows, the forward columns with the division by the eigenvalues,
// the inverse rows, the inverse columns written straight into the output.
bool PoissonCloneBgr(const cv::Mat& src, const cv::Mat& dst, const cv::Mat& maskIn, cv::Point centre,
                     cv::Mat& out) {
    if (src.type() != CV_8UC3 || dst.type() != CV_8UC3 || maskIn.type() != CV_8UC1 || src.size() != maskIn.size() ||
        src.rows < 3 || src.cols < 3)
        return false;
    // The mask with its outermost pixels cleared; the blend works on its
    // bounding box, placed on the destination around the centre.
    static thread_local BlendPlanes kept;
    BlendPlanes& p = kept;  // a thread-local name inside the passes would mean each worker's own
    cv::Mat& mask = p.mask;
    mask.create(maskIn.size(), CV_8UC1);
    mask.setTo(0);
    maskIn(cv::Rect(1, 1, maskIn.cols - 2, maskIn.rows - 2)).copyTo(mask(cv::Rect(1, 1, maskIn.cols - 2, maskIn.rows - 2)));
    dst.copyTo(out);
    const cv::Rect box = cv::boundingRect(mask);
    if (box.empty()) return true;
    const cv::Rect place(centre.x - box.width / 2, centre.y - box.height / 2, box.width, box.height);
    if (place.x < 0 || place.y < 0 || place.x + place.width > dst.cols || place.y + place.height > dst.rows)
        return false;
    const int w = box.width, h = box.height;
    if (w < 3 || h < 3) return true;
    const cv::Mat d = dst(place), srcBox = src(box);
    cv::Mat boxMask = mask(box);
    // The guidance: the source's gradients inside the mask worn down by three
    // 3 x 3 erosions (the source counts as black outside the mask), the
    // destination's elsewhere; differences of neighbours, the far neighbour
    // mirrored at the box's last row and column.
    cv::Mat &worn = p.worn, &notWorn = p.notWorn, &inside = p.inside, &outside = p.outside;
    cv::erode(boxMask, worn, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 3);
    worn.convertTo(inside, CV_32F, 1.0 / 255.0);
    cv::bitwise_not(worn, notWorn);
    notWorn.convertTo(outside, CV_32F, 1.0 / 255.0);
    auto sourceAt = [&](int y, int x, int c) -> float {
        return boxMask.at<uint8_t>(y, x) ? float(srcBox.ptr<uint8_t>(y)[x * 3 + c]) : 0.0f;
    };
    auto destAt = [&](int y, int x, int c) -> float { return float(d.ptr<uint8_t>(y)[x * 3 + c]); };
    auto gradX = [&](int y, int x, int c) -> float {
        const int xn = x + 1 < w ? x + 1 : w - 2;
        const float dgx = (destAt(y, xn, c) - destAt(y, x, c)) * outside.ptr<float>(y)[x];
        const float pgx = (sourceAt(y, xn, c) - sourceAt(y, x, c)) * inside.ptr<float>(y)[x];
        return dgx + pgx;
    };
    auto gradY = [&](int y, int x, int c) -> float {
        const int yn = y + 1 < h ? y + 1 : h - 2;
        const float dgy = (destAt(yn, x, c) - destAt(y, x, c)) * outside.ptr<float>(y)[x];
        const float pgy = (sourceAt(yn, x, c) - sourceAt(y, x, c)) * inside.ptr<float>(y)[x];
        return dgy + pgy;
    };
    // The system is solved on the inner rows x cols pixels.
    const int rows = h - 2, cols = w - 2;
    for (int c = 0; c < 3; ++c) {
        p.wide[c].create(rows, 2 * cols + 2, CV_32FC2);
        p.tall[c].create(cols, 2 * rows + 2, CV_32FC2);
        p.mid[c].create(rows, cols, CV_32F);
    }
    std::vector<float> fx(static_cast<size_t>(cols)), fy(static_cast<size_t>(rows));
    for (int i = 0; i < cols; ++i) fx[size_t(i)] = 2.0f * float(std::cos(CV_PI / (w - 1) * (i + 1)));
    for (int j = 0; j < rows; ++j) fy[size_t(j)] = 2.0f * float(std::cos(CV_PI / (h - 1) * (j + 1)));
    const bool threads = int64_t(w) * h >= 32768;
    const int rowRuns = (rows + kRun - 1) / kRun, colRuns = (cols + kRun - 1) / kRun;
    // Forward rows: the right-hand side (the divergence of the guidance by
    // backward differences, the first neighbour mirrored, less what the fixed
    // outer ring of destination pixels contributes), extended and transformed.
    ParallelFor(0, 3 * rowRuns, Split::Dynamic(1, threads), [&](int t) {
        const int c = t / rowRuns, r0 = (t % rowRuns) * kRun, r1 = std::min(rows, r0 + kRun);
        // Each guidance value is worked out once: a row's horizontal
        // gradients, and the vertical ones of the row and the row above,
        // handed on to the next row.
        std::vector<float> gx(static_cast<size_t>(w)), gyAbove(static_cast<size_t>(w)), gy(static_cast<size_t>(w));
        for (int x = 1; x < w - 1; ++x) gyAbove[size_t(x)] = gradY(r0, x, c);
        for (int j = r0; j < r1; ++j) {
            const int y = j + 1;
            for (int x = 0; x < w - 1; ++x) gx[size_t(x)] = gradX(y, x, c);
            for (int x = 1; x < w - 1; ++x) gy[size_t(x)] = gradY(y, x, c);
            OddExtension(p.wide[c].ptr<float>(j), cols, [&](int i) {
                const int x = i + 1;
                const float lx = gx[size_t(x)] - gx[size_t(x - 1)];
                const float ly = gy[size_t(x)] - gyAbove[size_t(x)];
                float ring = 0.0f;
                if (y == 1) ring += destAt(0, x, c);
                if (y == h - 2) ring += destAt(h - 1, x, c);
                if (x == 1) ring += destAt(y, 0, c);
                if (x == w - 2) ring += destAt(y, w - 1, c);
                return (lx + ly) - ring;
            });
            gyAbove.swap(gy);
        }
        cv::Mat part = p.wide[c].rowRange(r0, r1);
        LaneDftRows(part, false);
    });
    // A run of columns of channel c read out of the row transforms into their
    // odd extensions and transformed; both column passes start so.
    const auto ColumnsDft = [&](int c, int r0, int r1, bool inverse) {
        for (int j = r0; j < r1; ++j)
            OddExtension(p.tall[c].ptr<float>(j), rows, [&](int i) { return p.wide[c].ptr<float>(i)[2 * (j + 1) + 1]; });
        cv::Mat part = p.tall[c].rowRange(r0, r1);
        LaneDftRows(part, inverse);
    };
    // Forward columns, each result divided by its eigenvalue.
    ParallelFor(0, 3 * colRuns, Split::Dynamic(1, threads), [&, rows](int t) {
        const int c = t / colRuns, r0 = (t % colRuns) * kRun, r1 = std::min(cols, r0 + kRun);
        ColumnsDft(c, r0, r1, false);
        for (int j = r0; j < r1; ++j) {
            const float* in = p.tall[c].ptr<float>(j);
            for (int i = 0; i < rows; ++i) {
                float v = in[2 * (1 + i) + 1];
                v /= (fx[size_t(j)] + fy[size_t(i)] - 4);
                p.mid[c].ptr<float>(i)[j] = v;
            }
        }
    });
    // Inverse rows.
    ParallelFor(0, 3 * rowRuns, Split::Dynamic(1, threads), [&](int t) {
        const int c = t / rowRuns, r0 = (t % rowRuns) * kRun, r1 = std::min(rows, r0 + kRun);
        for (int j = r0; j < r1; ++j) {
            const float* in = p.mid[c].ptr<float>(j);
            OddExtension(p.wide[c].ptr<float>(j), cols, [&](int i) { return in[i]; });
        }
        cv::Mat part = p.wide[c].rowRange(r0, r1);
        LaneDftRows(part, true);
    });
    // Inverse columns, the solution truncated into 0..255 on the inner
    // pixels; the ring keeps the destination.
    cv::Mat o = out(place);
    ParallelFor(0, 3 * colRuns, Split::Dynamic(1, threads), [&, rows](int t) {
        const int c = t / colRuns, r0 = (t % colRuns) * kRun, r1 = std::min(cols, r0 + kRun);
        ColumnsDft(c, r0, r1, true);
        for (int j = r0; j < r1; ++j) {
            const float* in = p.tall[c].ptr<float>(j);
            for (int i = 0; i < rows; ++i) {
                const float v = in[2 * (1 + i) + 1];
                o.ptr<uint8_t>(i + 1)[(j + 1) * 3 + c] = TruncToByte(v);
            }
        }
    });
    if (int64_t(w) * h > kKeptBlendPixels) p.Release();
    return true;
}

void HealCloneDab(const HostDabRequest& q) { HealCloneDabWith(q, HealSolver::kPoisson); }

void HealCloneDabWith(const HostDabRequest& q, HealSolver solver) {
    if (!q.destination || q.width <= 0 || q.height <= 0 || !q.source || q.sourceStride <= 0 || !q.mask) return;
    const int n = q.sourceStride, w = q.width, h = q.height;
    // The destination is the dab square cut to the canvas; the source patch
    // always covers the whole square. Line them up at the cut so the healed
    // pixels come from the matching source pixels at the canvas edges too.
    const int ox = std::clamp(q.sourceOffsetX, 0, std::max(0, n - w));
    const int oy = std::clamp(q.sourceOffsetY, 0, std::max(0, n - h));
    if (ox + w > n || oy + h > n) return;
    try {
        const cv::Mat sourcePatch(n, n, CV_8UC4, const_cast<uint8_t*>(q.source), size_t(n) * 4);
        const cv::Mat destination(h, w, CV_8UC4, q.destination, size_t(w) * 4);
        // Kept from dab to dab like the blend's planes (every value is
        // written below); given back after a dab above the kept size.
        struct HealBuffers {
            cv::Mat src3, dst3, srcPad, dstPad, mask, output;
        };
        static thread_local HealBuffers kept;
        cv::Mat &src3 = kept.src3, &dst3 = kept.dst3, &srcPad = kept.srcPad, &dstPad = kept.dstPad;
        cv::Mat &mask = kept.mask, &output = kept.output;
        struct GiveBack {
            HealBuffers& b;
            bool big;
            ~GiveBack() {
                if (big) b = HealBuffers();
            }
        } giveBack{kept, int64_t(w) * h > kKeptBlendPixels};
        cv::cvtColor(sourcePatch(cv::Rect(ox, oy, w, h)), src3, cv::COLOR_BGRA2BGR);
        cv::cvtColor(destination, dst3, cv::COLOR_BGRA2BGR);
        // seamlessClone refuses masks that touch the image border and places
        // the clone centred on its mask's bounding box: pad every image by a
        // replicated margin and centre the clone on the box itself, so the
        // result stays aligned with the destination wherever the dab is cut.
        constexpr int kPad = 2;
        cv::copyMakeBorder(src3, srcPad, kPad, kPad, kPad, kPad, cv::BORDER_REPLICATE);
        cv::copyMakeBorder(dst3, dstPad, kPad, kPad, kPad, kPad, cv::BORDER_REPLICATE);
        mask.create(h + 2 * kPad, w + 2 * kPad, CV_8UC1);
        mask.setTo(0);
        for (int y = 0; y < h; ++y) {
            const uint8_t* m = q.mask + size_t(y) * w;
            uint8_t* row = mask.ptr<uint8_t>(y + kPad) + kPad;
            for (int x = 0; x < w; ++x) row[x] = m[x] ? 255 : 0;
        }
        const cv::Rect box = cv::boundingRect(mask);
        if (box.width < 3 || box.height < 3) return;  // nothing survives the solver's erosion
        const cv::Point centre(box.x + box.width / 2, box.y + box.height / 2);
        if (solver == HealSolver::kSeamlessClone) cv::seamlessClone(srcPad, dstPad, mask, centre, output, cv::NORMAL_CLONE);
        else if (!PoissonCloneBgr(srcPad, dstPad, mask, centre, output)) return;
        if (output.rows != h + 2 * kPad || output.cols != w + 2 * kPad || output.type() != CV_8UC3) return;
        ParallelFor(0, h, Split::Dynamic(16, int64_t(w) * h >= 32768), [&, w](int y) {
            const uint8_t* o = output.ptr<uint8_t>(y + kPad) + kPad * 3;
            uint8_t* d = q.destination + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                const uint8_t m = q.mask[size_t(y) * w + x];
                if (!m) continue;
                const float v = m / 255.0f * q.strength;
                if (v <= 0.0f) continue;
                for (int c = 0; c < 3; ++c)
                    d[x * 4 + c] = TruncToByte(float(o[x * 3 + c]) * v + float(d[x * 4 + c]) * (1.0f - v) + 0.5f);
            }
        });
    } catch (const cv::Exception&) {
        // The dab is abandoned; the destination goes back unchanged.
    }
}

void RecolorDab(const HostDabRequest& q) {
    if (!q.destination || q.width <= 0 || q.height <= 0 || !q.mask) return;
    const int w = q.width, h = q.height;
    try {
        const cv::Mat destination(h, w, CV_8UC4, q.destination, size_t(w) * 4);
        cv::Mat bgr, lab;
        cv::cvtColor(destination, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        cv::Mat colour(1, 1, CV_8UC3, cv::Scalar((q.colour >> 16) & 0xFF, (q.colour >> 8) & 0xFF, q.colour & 0xFF));
        cv::Mat colourLab;
        cv::cvtColor(colour, colourLab, cv::COLOR_BGR2Lab);
        const cv::Vec3b ab = colourLab.at<cv::Vec3b>(0, 0);
        for (int y = 0; y < h; ++y) {
            cv::Vec3b* row = lab.ptr<cv::Vec3b>(y);
            for (int x = 0; x < w; ++x) row[x][1] = ab[1], row[x][2] = ab[2];
        }
        cv::Mat back, result;
        cv::cvtColor(lab, back, cv::COLOR_Lab2BGR);
        cv::cvtColor(back, result, cv::COLOR_BGR2BGRA);
        if (result.rows != h || result.cols != w || result.type() != CV_8UC4) return;
        for (int y = 0; y < h; ++y) {
            const uint8_t* r = result.ptr<uint8_t>(y);
            uint8_t* d = q.destination + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                const float v = q.mask[size_t(y) * w + x] / 255.0f * q.strength;
                if (v <= 0.0f) continue;
                for (int c = 0; c < 3; ++c)
                    d[x * 4 + c] = RoundHalfEvenToByte(float(r[x * 4 + c]) * v + float(d[x * 4 + c]) * (1.0f - v));
            }
        }
    } catch (const cv::Exception&) {
    }
}

void SampleBilinearRgba(const uint8_t* pixels, int stride, int width, int height, float x, float y, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (!pixels || !(x >= -1.0f) || !(y >= -1.0f) || !(x < float(width)) || !(y < float(height))) return;
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const int x0 = int(fx0), y0 = int(fy0);
    const float fx = x - fx0, fy = y - fy0;
    const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
    for (int k = 0; k < 4; ++k) {
        if (xs[k] < 0 || ys[k] < 0 || xs[k] >= width || ys[k] >= height) continue;
        const uint8_t* p = pixels + int64_t(ys[k]) * stride + int64_t(xs[k]) * 4;
        for (int c = 0; c < 4; ++c) out[c] += weights[k] * p[c];
    }
}

void StencilImprintDab(const HostDabRequest& q, const StencilImprintInput& st) {
    if (!q.destination || q.width <= 0 || q.height <= 0 || !q.mask) return;
    const Bitmap* stencil = st.placedBitmap.get();
    if (!stencil || stencil->Width() < 1 || stencil->Height() < 1) return;
    const int w = q.width, h = q.height;
    const int sw = stencil->Width(), sh = stencil->Height();
    const bool detail = st.detailTransfer && st.detailPixels.size() == size_t(sw) * sh * 4;

    std::vector<uint8_t> lowPass;
    if (detail) {
        lowPass.assign(q.destination, q.destination + size_t(w) * h * 4);
        PremultiplyAlpha(lowPass.data(), size_t(w) * h);
        const double radius = std::max(1.0, double(st.detailRadius));
        GaussianBlurRecursive(lowPass.data(), w, h, radius, radius, 4, FilterJob());
        UnpremultiplyAlpha(lowPass.data(), size_t(w) * h);
    }

    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint8_t m = q.mask[size_t(j) * w + i];
            if (!m) continue;
            float s[4];
            const float sx = float(q.originX + i) - st.placedOriginX, sy = float(q.originY + j) - st.placedOriginY;
            SampleBilinearRgba(stencil->Data(), stencil->Stride(), sw, sh, sx, sy, s);
            if (s[3] <= 0.5f) continue;
            float c = m / 255.0f * (s[3] / 255.0f) * q.strength;
            if (c <= 0.0f) continue;
            uint8_t* d = q.destination + (size_t(j) * w + i) * 4;
            const float a = d[3] / 255.0f;
            if (st.eraseMode) {
                const float lum = (0.299f * s[2] + 0.587f * s[1] + 0.114f * s[0]) / 255.0f;
                const float target = (st.lockTransparency && a < lum) ? a : lum;
                d[3] = TruncToByte((a + (target - a) * c) * 255.0f + 0.5f);
                continue;
            }
            if (detail) {
                float k[4];
                SampleBilinearRgba(st.detailPixels.data(), sw * 4, sw, sh, sx, sy, k);
                const uint8_t* lp = lowPass.data() + (size_t(j) * w + i) * 4;
                if (st.lockTransparency) {
                    c *= a;
                    if (a <= 0.0f) continue;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    const float nv = std::clamp(s[ch] - k[ch] + float(lp[ch]), 0.0f, 255.0f);
                    d[ch] = TruncToByte(float(d[ch]) * (1.0f - c) + nv * c + 0.5f);
                }
                if (!st.lockTransparency) d[3] = TruncToByte((a * (1.0f - c) + c) * 255.0f + 0.5f);
                continue;
            }
            if (st.lockTransparency) {
                if (d[3] == 0) continue;
                c *= a;
            }
            float r, g, b, ao;
            CompositePixelWithBlend(r, g, b, ao, d[2] / 255.0f, d[1] / 255.0f, d[0] / 255.0f, a, s[2] / 255.0f,
                                    s[1] / 255.0f, s[0] / 255.0f, c, st.blendMode);
            d[0] = TruncToByte(b * 255.0f + 0.5f);
            d[1] = TruncToByte(g * 255.0f + 0.5f);
            d[2] = TruncToByte(r * 255.0f + 0.5f);
            if (!st.lockTransparency) d[3] = TruncToByte(ao * 255.0f + 0.5f);
        }
}
