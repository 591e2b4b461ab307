// Straight-alpha B, G, R, A pixels and 8-bit planes; integer arithmetic.
// A selection byte m blends as ((255 - m) * old + m * new + 127) / 255.
#include "scene/PixelOps.h"

#include "platform/Codecs.h"
#include "platform/WorkParallel.h"
#include "scene/CanvasObject.h"
#include "scene/SelectionMask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// m = 0 returns old and m = 255 returns new exactly, and the +127 rounds to nearest. Example: m =
// 128, old 0, new 255 gives (32640 + 127) / 255 = 128.
inline uint8_t Blend(int m, int oldV, int newV) { return uint8_t(((255 - m) * oldV + m * newV + 127) / 255); }

inline uint8_t ClampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The brightness step: amount limited to -100..100, times 1.27, rounded half
// away from zero. 0 when there are no parameters or the amount is not a number.
int BrightnessDelta(const void* params) {
    if (!params) return 0;
    const float amount = *static_cast<const float*>(params);
    if (!std::isfinite(amount)) return 0;
    const double v = double(std::clamp(amount, -100.0f, 100.0f)) * 1.27;
    // int() truncates toward zero, so subtracting 0.5 on the negative side rounds half away from
    // zero. Example: amount -100 gives v = -127, then -127.5, truncated to -127; amount 100 gives
    // 127.
    return int(v < 0 ? v - 0.5 : v + 0.5);
}

// clamp(c + delta, 0, 255) for every byte value.
std::array<uint8_t, 256> ShiftTable(int delta) {
    // A lookup table replaces a clamp per byte. With delta 127, every byte from 128 up maps to
    // 255.
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[size_t(c)] = ClampByte(c + delta);
    return t;
}

bool HasPixels(const SelectionMask* selection) { return selection && selection->HasSelection(); }

}  // namespace

bool GetSelectionRectOrAll(const SelectionMask* selection, int imageWidth, int imageHeight, int& x, int& y, int& w,
                           int& h) {
    if (imageWidth <= 0 || imageHeight <= 0) return false;
    if (!HasPixels(selection)) {
        x = y = 0;
        w = imageWidth;
        h = imageHeight;
        return true;
    }
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (!selection->GetBounds(bx, by, bw, bh)) return false;
    // Clipping runs in 64 bits so bx + bw cannot overflow. Example: bounds (-10, 5, 30, 20) on a
    // 16 x 16 image give x 0..16 and y 5..16, so the result is (0, 5, 16, 11).
    const int64_t x0 = std::max<int64_t>(bx, 0);
    const int64_t y0 = std::max<int64_t>(by, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(bx) + bw, imageWidth);
    const int64_t y1 = std::min<int64_t>(int64_t(by) + bh, imageHeight);
    if (x0 >= x1 || y0 >= y1) return false;
    x = int(x0);
    y = int(y0);
    w = int(x1 - x0);
    h = int(y1 - y0);
    return true;
}

const uint8_t* ObjectMaskHasPixels(const SelectionMask* selection, int x, int y, int w, int h,
                                   std::vector<uint8_t>& buffer) {
    if (!HasPixels(selection) || w <= 0 || h <= 0) return nullptr;
    // The buffer is sized to the rectangle and zeroed before ReadRect fills it. The returned
    // pointer is buffer's own storage, valid only while buffer is neither resized nor destroyed.
    buffer.assign(size_t(w) * size_t(h), 0);
    selection->ReadRect(x, y, w, h, buffer.data());
    return buffer.data();
}

void InvertPixelsMasked(uint8_t* pixels, int width, int height, int pitch, const uint8_t* selection,
                        int selectionPitch, const void*) {
    // Only bytes 0..2 of each pixel change, so alpha is left as is. Rows are pitch bytes apart, so
    // padding past width * 4 is not touched.
    if (!pixels || width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + int64_t(y) * pitch;
        if (!selection) {
            for (int x = 0; x < width; ++x, p += 4) {
                p[0] = uint8_t(255 - p[0]);
                p[1] = uint8_t(255 - p[1]);
                p[2] = uint8_t(255 - p[2]);
            }
            continue;
        }
        const uint8_t* s = selection + int64_t(y) * selectionPitch;
        for (int x = 0; x < width; ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] = Blend(s[x], p[c], 255 - p[c]);
    }
}

// The byte-wise formula over one row. With restrict-qualified rows that
// cannot overlap the compiler processes many bytes per step.
static void InvertMaskRowSelected(uint8_t* __restrict plane, const uint8_t* __restrict selection, int width) {
    for (int x = 0; x < width; ++x) {
        // (255 - b) m + (255 - m) b + 127 lies in 0..65152, so 16-bit lanes
        // hold it (intermediate wrap-around cancels out), and t / 255 equals
        // (t + 1 + (t >> 8)) >> 8 over that range.
        const uint16_t b = plane[x], m = selection[x];
        const uint16_t t = uint16_t(uint16_t(255 * (b + m)) - uint16_t(2 * b * m) + 127);
        // Example: b = 0, m = 255 gives t = 65152 and t >> 8 = 254, so (65152 + 1 + 254) >> 8 =
        // 255, the fully inverted byte.
        plane[x] = uint8_t(uint16_t(t + 1 + (t >> 8)) >> 8);
    }
}

void InvertMaskBytes(uint8_t* plane, int width, int height, const uint8_t* selection, int selectionPitch,
                     const void*) {
    if (!plane || width <= 0 || height <= 0) return;
    // Without a selection the rows are contiguous, so the plane is inverted as one run of width *
    // height bytes.
    if (!selection) {
        const size_t n = size_t(width) * size_t(height);
        for (size_t i = 0; i < n; ++i) plane[i] = uint8_t(255 - plane[i]);
        return;
    }
    // The fast row routine promises the compiler that plane and selection do not overlap, so their
    // byte ranges are compared first. The selection's range ends width bytes into its last row.
    const uintptr_t p0 = uintptr_t(plane), p1 = p0 + size_t(width) * size_t(height);
    const uintptr_t s0 = uintptr_t(selection),
                    s1 = s0 + size_t(height - 1) * size_t(int64_t(selectionPitch)) + size_t(width);
    // A negative pitch makes that range meaningless, so it is treated as overlapping. Both paths
    // compute the same rounded value, so only speed differs.
    const bool overlap = selectionPitch < 0 || (s0 < p1 && p0 < s1);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = plane + int64_t(y) * width;
        const uint8_t* s = selection + int64_t(y) * selectionPitch;
        if (!overlap) {
            InvertMaskRowSelected(p, s, width);
        } else {
            for (int x = 0; x < width; ++x) p[x] = Blend(s[x], p[x], 255 - p[x]);
        }
    }
}

void BrightnessMasked(uint8_t* pixels, int width, int height, int pitch, const uint8_t* selection,
                      int selectionPitch, const void* params) {
    const int delta = BrightnessDelta(params);
    // A zero delta, which includes missing or non-finite params, returns before any pixel is read.
    if (!pixels || width <= 0 || height <= 0 || delta == 0) return;
    const std::array<uint8_t, 256> moved = ShiftTable(delta);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = pixels + int64_t(y) * pitch;
        if (!selection) {
            for (int x = 0; x < width; ++x, p += 4) {
                p[0] = moved[p[0]];
                p[1] = moved[p[1]];
                p[2] = moved[p[2]];
            }
            continue;
        }
        const uint8_t* s = selection + int64_t(y) * selectionPitch;
        for (int x = 0; x < width; ++x, p += 4)
            for (int c = 0; c < 3; ++c) p[c] = Blend(s[x], p[c], moved[p[c]]);
    }
}

void BrightnessPlain(uint8_t* plane, int width, int height, const uint8_t* selection, int selectionPitch,
                     const void* params) {
    const int delta = BrightnessDelta(params);
    if (!plane || width <= 0 || height <= 0 || delta == 0) return;
    const std::array<uint8_t, 256> moved = ShiftTable(delta);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = plane + int64_t(y) * width;
        if (!selection) {
            for (int x = 0; x < width; ++x) p[x] = moved[p[x]];
            continue;
        }
        const uint8_t* s = selection + int64_t(y) * selectionPitch;
        for (int x = 0; x < width; ++x) p[x] = Blend(s[x], p[x], moved[p[x]]);
    }
}

void CopyAndApplyPixelOp(const uint8_t* source, int64_t sourceStride, uint8_t* target, int64_t targetStride,
                         int width, int height, int x, int y, int w, int h, PixelOp32 op, const uint8_t* selection,
                         const void* params) {
    if (!source || !target || width <= 0 || height <= 0) return;
    // Each band's copy is about 256 KiB and holds at least one row. Example: width 4000 gives
    // 16000-byte rows and 262144 / 16000 = 16 rows per band, so a 3000-row image has 188 bands.
    const int bandRows = std::max(1, int((256 << 10) / (int64_t(width) * 4)));
    const size_t rowBytes = size_t(width) * 4;
    const int bands = (height + bandRows - 1) / bandRows;
    ParallelFor(0, bands, Split::Dynamic(1, bands > 1), [&](int band) {
        const int top = band * bandRows;
        const int bottom = std::min(height, top + bandRows);
        for (int r = top; r < bottom; ++r) std::memcpy(target + r * targetStride, source + r * sourceStride, rowBytes);
        // Only the part of the rectangle inside this band goes to op, so each band writes only its
        // own rows and bands can run side by side.
        const int from = std::max(top, y), to = std::min(bottom, y + h);
        if (from >= to || !op) return;
        // The selection is advanced by (from - y) rows of w bytes so that its first row matches
        // this band's first rectangle row.
        op(target + from * targetStride + int64_t(x) * 4, w, to - from, int(targetStride),
           selection ? selection + int64_t(from - y) * w : nullptr, selection ? w : 0, params);
    });
}

BitmapPtr ApplyPixelOpToBitmap(const BitmapPtr& source, PixelOp32 op, const CanvasObject* object,
                               const SelectionMask* selection) {
    if (!op || !source || source->Width() <= 0 || source->Height() <= 0) return nullptr;
    const int w = source->Width();
    const int h = source->Height();

    // The selection is in canvas pixels: it applies only to an object that
    // covers the canvas pixel for pixel.
    bool restrict = false;
    // The size test compares against the object's width and height truncated toward zero. It is
    // skipped for non-finite sizes, which leaves the whole image processed.
    if (object && selection && std::isfinite(object->width) && std::isfinite(object->height)) {
        restrict = object->rotation == 0 && object->x == 0 && object->y == 0 &&
                   double(w) == std::trunc(double(object->width)) && double(h) == std::trunc(double(object->height));
    }

    int rx = 0, ry = 0, rw = w, rh = h;
    std::vector<uint8_t> selBuffer;
    const uint8_t* selBytes = nullptr;
    // When restrict holds but the selection is empty, the whole bitmap is processed with no mask.
    if (restrict && HasPixels(selection)) {
        int bx = 0, by = 0, bw = 0, bh = 0;
        bool any = selection->GetBounds(bx, by, bw, bh);
        if (any) {
            const int64_t x0 = std::max<int64_t>(bx, 0), y0 = std::max<int64_t>(by, 0);
            const int64_t x1 = std::min<int64_t>(int64_t(bx) + bw, w), y1 = std::min<int64_t>(int64_t(by) + bh, h);
            any = x0 < x1 && y0 < y1;
            rx = int(x0);
            ry = int(y0);
            rw = int(x1 - x0);
            rh = int(y1 - y0);
        }
        // A selection with no bounds, or none inside the bitmap, returns the source pointer
        // itself. ApplyPixelOpToObject recognises that pointer as no change.
        if (!any) return source;
        // The mask is read for the clipped rectangle only, rw bytes per row, which matches the
        // pitch CopyAndApplyPixelOp assumes.
        selBytes = ObjectMaskHasPixels(selection, rx, ry, rw, rh, selBuffer);
    }

    BitmapPtr image = Bitmap::Create(w, h);
    if (!image) return nullptr;
    // A camera's picture is inverted within a frame or two on the interface thread.
    CopyAndApplyPixelOp(source->Row(0), source->Stride(), image->Row(0), image->Stride(), w, h, rx, ry, rw, rh, op,
                        selBytes, nullptr);
    return image;
}

bool ApplyPixelOpToObject(const std::vector<uint8_t>& stored, PixelOp32 op, std::vector<uint8_t>& out,
                          const CanvasObject* object, const SelectionMask* selection) {
    if (!op) return false;
    BitmapPtr decoded = DecodePngToBitmap(stored);
    if (!decoded) return false;
    BitmapPtr image = ApplyPixelOpToBitmap(decoded, op, object, selection);
    if (!image) return false;
    // The stored bytes are copied unchanged rather than re-encoded, so their original format is
    // kept.
    if (image == decoded) {
        out = stored;
        return true;
    }
    return EncodeBitmapToPng(*image, out);
}

void ApplyPixelOpToRect(uint8_t* plane, int planeWidth, int planeHeight, int x, int y, int w, int h, PixelOp8 op,
                        const void* params, const uint8_t* selection, int selectionPitch) {
    if (!plane || !op || planeWidth <= 0 || planeHeight <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0) return;
    if (int64_t(x) + w > planeWidth || int64_t(y) + h > planeHeight) return;
    // A rectangle covering the whole plane already has rows of width bytes, so op runs in place.
    // Otherwise the rectangle is copied into a tight buffer, because PixelOp8 needs rows of
    // exactly width bytes, and then copied back.
    if (x == 0 && y == 0 && w == planeWidth && h == planeHeight) {
        op(plane, w, h, selection, selectionPitch, params);
        return;
    }
    std::vector<uint8_t> rect(size_t(w) * size_t(h), 0);
    for (int r = 0; r < h; ++r)
        std::memcpy(rect.data() + size_t(r) * w, plane + (int64_t(y) + r) * planeWidth + x, size_t(w));
    // The selection is passed through unchanged, so it addresses the rectangle, not the plane.
    // Example: plane 100 x 50, rectangle (10, 5, 20, 4): buffer row r comes from plane offset (5 +
    // r) * 100 + 10.
    op(rect.data(), w, h, selection, selectionPitch, params);
    for (int r = 0; r < h; ++r)
        std::memcpy(plane + (int64_t(y) + r) * planeWidth + x, rect.data() + size_t(r) * w, size_t(w));
}

bool EncodeBitmapToPng(const Bitmap& bitmap, std::vector<uint8_t>& out) {
    std::vector<uint8_t> png;
    // Encoding into a local vector leaves out as it was when the encoder fails.
    if (!EncodePng(bitmap, png)) return false;
    out = std::move(png);
    return true;
}

BitmapPtr DecodePngToBitmap(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    return DecodeImage(bytes);
}

BitmapPtr ResampleBitmap(const Bitmap& source) {
    if (source.Width() <= 0 || source.Height() <= 0) return nullptr;
    return source.Clone();
}

bool CopyBitmapPixels(const Bitmap& source, Bitmap& destination) {
    const int w = source.Width(), h = source.Height();
    if (w <= 0 || h <= 0 || destination.Width() != w || destination.Height() != h) return false;
    // memmove copies w * 4 bytes per row, so one bitmap may be passed as both source and
    // destination. Stride padding is not copied.
    for (int y = 0; y < h; ++y) std::memmove(destination.Row(y), source.Row(y), size_t(w) * 4);
    return true;
}
