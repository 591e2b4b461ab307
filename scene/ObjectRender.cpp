#include "scene/ObjectRender.h"

#include "filters/EffectRegistry.h"
#include "platform/WorkParallel.h"
#include "scene/BlendModes.h"
#include "scene/CanvasDocument.h"
#include "scene/LayerBlend.h"
#include "scene/ObjectGeometry.h"
#include "scene/QuadWarp.h"
#include "platform/BackgroundWork.h"
#include "platform/Reduce.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <emmintrin.h>
#include <mutex>

BitmapPtr CanvasObject::GetBaseBitmap(bool scaleDrag) {
    return kind == kObjectLightCone ? GetLightConeBitmap(scaleDrag) : ComposeBitmap(scaleDrag);
}

namespace {

// The part covers the base image exactly, pixel for pixel, at full opacity:
// its draw would copy it.
bool PartIsWholeBase(const ImagePart& p, int W, int H) {
    const float dw = p.displayWidth > 0 ? p.displayWidth : p.pixelWidth;
    const float dh = p.displayHeight > 0 ? p.displayHeight : p.pixelHeight;
    return p.offsetX == 0 && p.offsetY == 0 && p.pixelWidth == float(W) && p.pixelHeight == float(H) &&
           dw == float(W) && dh == float(H) && (std::isnan(p.opacity) || p.opacity >= 1.0f);
}

}  // namespace

bool HiddenColourInRowReference(const uint32_t* row, int n) {
    bool any = false;
    for (int x = 0; x < n; ++x) any |= row[x] != 0 && (row[x] >> 24) == 0;
    return any;
}

bool HiddenColourInRow(const uint32_t* row, int n) {
    // Eight pixels a step: a pixel hides colour where its alpha byte is
    // zero and the whole pixel is not (a camera's photo is read whole
    // each time its picture changes).
    const __m128i alphaMask = _mm_set1_epi32(int32_t(0xFF000000u)), zero = _mm_setzero_si128();
    __m128i hidden = zero;
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + 4));
        const __m128i clearA = _mm_cmpeq_epi32(_mm_and_si128(a, alphaMask), zero);
        const __m128i clearB = _mm_cmpeq_epi32(_mm_and_si128(b, alphaMask), zero);
        hidden = _mm_or_si128(hidden, _mm_andnot_si128(_mm_cmpeq_epi32(a, zero), clearA));
        hidden = _mm_or_si128(hidden, _mm_andnot_si128(_mm_cmpeq_epi32(b, zero), clearB));
    }
    return _mm_movemask_epi8(hidden) != 0 || HiddenColourInRowReference(row + x, n - x);
}

bool HasHiddenColour(const Bitmap& b) {
    return ParallelReduce(0, b.Height(), Split::Static(int64_t(b.Width()) * b.Height() > 262144), false,
                          [&](int y, bool& found) { found = found || HiddenColourInRow(b.Row32(y), b.Width()); },
                          JoinAny());
}

namespace {

void DrawPart(const RasterTarget& target, const Bitmap& src, RectF dest, float opacity) {
    ImageDrawOptions opt;
    opt.interpolation = Interpolation::Bicubic;
    opt.compositing = Compositing::SourceOver;
    const ColorMatrix alpha = ColorMatrix::AlphaScale(std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f));
    opt.colorMatrix = &alpha;
    DrawBitmapRect(target, src, dest, opt);
}

// The layer a blended or clipped draw goes through, in surface pixels: the
// canvas box [x0, x1] x [y0, y1] through the world transform, and a pixel
// more each side, limited to the surface so that an object far larger than
// the canvas costs no more than the canvas. Photo-Bash Blend blurs the layer
// itself, so it keeps the layer beyond the surface edge that its largest
// radius can reach. False when nothing of it is left.
struct BlendLayer {
    double left = 0, top = 0;
    int64_t width = 0, height = 0;
};
bool BlendLayerOf(const Affine& world, double x0, double y0, double x1, double y1, const CompositeSurface& surface,
                  int mode, double worldScale, BlendLayer& out) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (double px : {x0, x1})
        for (double py : {y0, y1}) {
            const double qx = world.a * px + world.c * py + world.tx, qy = world.b * px + world.d * py + world.ty;
            minX = std::min(minX, qx), maxX = std::max(maxX, qx);
            minY = std::min(minY, qy), maxY = std::max(maxY, qy);
        }
    if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY)) return false;
    const double L = std::floor(minX) - 1, T = std::floor(minY) - 1;
    const double R = std::ceil(maxX) + 1, B = std::ceil(maxY) + 1;
    if (R - L <= 0 || B - T <= 0) return false;
    const double margin = mode == kBlendPhotoBash ? 256 * worldScale : 0;
    const double cl = std::max(L, -margin), ctop = std::max(T, -margin);
    const double cr = std::min(R, surface.width + margin), cb = std::min(B, surface.height + margin);
    if (cr - cl <= 0 || cb - ctop <= 0) return false;
    out = {cl, ctop, int64_t(cr - cl), int64_t(cb - ctop)};
    return true;
}

// Photo-Bash Blend's radii are canvas pixels: a zoomed draw scales them.
PhotoBashParams BashAtScale(PhotoBashParams bash, double worldScale) {
    if (worldScale != 1) {
        bash.bgRadius = float(bash.bgRadius * worldScale);
        bash.fgRadius = float(bash.fgRadius * worldScale);
    }
    return bash;
}

// The one part drawn whole at its own size over the whole object.
const ImagePart* WholeBasePart(const CanvasObject& o, int64_t W, int64_t H) {
    const ImagePart* whole = nullptr;
    for (const ImagePart& p : o.parts) {
        if (!p.visible) continue;
        if (whole) return nullptr;
        whole = &p;
    }
    return whole && PartIsWholeBase(*whole, int(W), int(H)) ? whole : nullptr;
}

}  // namespace

BitmapPtr WholePartBase(const BitmapPtr& picture) {
    // Drawing leaves a clear pixel all zero: only a picture hiding colour
    // there differs from its own draw.
    if (!picture || !HasHiddenColour(*picture)) return picture;
    BitmapPtr bmp = Bitmap::Create(picture->Width(), picture->Height());
    if (!bmp) return nullptr;
    DrawPart(RasterTarget::Of(*bmp), *picture, RectF{0, 0, float(bmp->Width()), float(bmp->Height())}, 1.0f);
    return bmp;
}

BitmapPtr WholePartPicture(CanvasObject& o) {
    const int64_t W = RoundedPixelSide(o.width), H = RoundedPixelSide(o.height);
    if (o.kind != kObjectBitmap || !BitmapSizeAllowed(W, H)) return nullptr;
    const ImagePart* whole = WholeBasePart(o, W, H);
    if (!whole) return nullptr;
    for (ImagePart& p : o.parts)
        if (&p == whole) {
            BitmapPtr picture = p.GetBitmapSized();
            return picture && picture->Width() == W && picture->Height() == H ? picture : nullptr;
        }
    return nullptr;
}

bool WholePartBaseRows(const Bitmap& picture, int y0, Bitmap& rows) {
    if (rows.Width() != picture.Width() || y0 < 0 || y0 + rows.Height() > picture.Height()) return false;
    rows.Clear(0);
    // The rows drawn as WholePartBase draws the picture: a whole-pixel draw
    // makes each row from the same row of the picture alone.
    const BitmapPtr from = Bitmap::Wrap(const_cast<uint8_t*>(picture.Row(y0)), picture.Width(), rows.Height(),
                                        picture.Stride());
    if (!from) return false;
    DrawPart(RasterTarget::Of(rows), *from, RectF{0, 0, float(rows.Width()), float(rows.Height())}, 1.0f);
    return true;
}

BitmapPtr CanvasObject::BaseBitmapBeingMade(std::shared_ptr<PixelsBeingMade>& pending) {
    pending.reset();
    const int64_t W = RoundedPixelSide(width), H = RoundedPixelSide(height);
    const bool cached = caches.baseValid && caches.base && caches.base->Width() == W && caches.base->Height() == H;
    if (kind == kObjectBitmap && !cached && BitmapSizeAllowed(W, H)) {
        const ImagePart* whole = WholeBasePart(*this, W, H);
        if (whole && !whole->decodeTried) {
            BitmapPtr picture = whole->encoded.PictureBeingMade(pending);
            if (pending && picture && picture->Width() == W && picture->Height() == H) return picture;
            pending.reset();
        }
    }
    return GetBaseBitmap();
}

BitmapPtr CanvasObject::ComposeBitmap(bool scaleDrag) {
    ObjectRenderCaches& c = caches;
    // A light cone's render lives in its own slot: this slot only ever holds
    // composed parts.
    if (scaleDrag && c.baseValid && c.base && HasCostlyRender()) return c.base;
    const int64_t W = RoundedPixelSide(width), H = RoundedPixelSide(height);
    if (c.baseValid && c.base && c.base->Width() == W && c.base->Height() == H) return c.base;
    if (!BitmapSizeAllowed(W, H)) return nullptr;
    std::vector<ImagePart*> order;
    for (ImagePart& p : parts)
        if (p.visible) order.push_back(&p);
    // One part drawn whole at its own size over the whole object is the base
    // image itself: sharing its decoded bitmap keeps a single copy of a large
    // picture in memory.
    if (WholeBasePart(*this, W, H)) {
        BitmapPtr src = order.front()->GetBitmapSized();
        if (src && src->Width() == W && src->Height() == H) {
            BitmapPtr base = WholePartBase(src);
            if (!base) return nullptr;
            c.base = base;
            c.baseValid = true;
            return base;
        }
    }
    BitmapPtr bmp = Bitmap::Create(int(W), int(H));
    if (!bmp) return nullptr;
    c.base = bmp;

    std::stable_sort(order.begin(), order.end(), [](const ImagePart* a, const ImagePart* b) { return a->z < b->z; });
    const RasterTarget target = RasterTarget::Of(*bmp);
    // An image that exists but cannot be drawn (its size, memory) fails the
    // whole base image, so no picture is ever made with it silently missing;
    // bytes that are no image this program reads just draw nothing.
    auto fail = [&c] {
        c.base.reset();
        c.baseValid = false;
        return nullptr;
    };
    for (ImagePart* p : order) {
        BitmapPtr src = p->GetBitmapSized();
        if (!src) {
            if (p->DecodeFailedToFit()) return fail();
            continue;
        }
        const float sx = float(W) / std::max(p->pixelWidth, 1.0f);
        const float sy = float(H) / std::max(p->pixelHeight, 1.0f);
        const float dw = p->displayWidth > 0 ? p->displayWidth : p->pixelWidth;
        const float dh = p->displayHeight > 0 ? p->displayHeight : p->pixelHeight;
        DrawPart(target, *src, RectF{sx * p->offsetX, sy * p->offsetY, sx * dw, sy * dh}, p->opacity);
    }
    c.baseValid = true;
    return bmp;
}

namespace {

// Straight alpha: only the alpha byte changes, (mask * alpha + 127) / 255,
// the mask stretched over the whole of `from` (which `to` may be). Row i
// goes to row i - toTop of `to`.
void MaskPixels(const Bitmap& from, Bitmap& to, const uint8_t* mask, int mw, int mh, int x0, int y0, int x1, int y1,
                int toTop = 0) {
    const int W = from.Width(), H = from.Height();
    const double sy = double(mh) / H, sx = double(mw) / W;
    ParallelFor(y0, y1, Split::Static(), [&, x1](int i) {
        const uint32_t* src = from.Row32(i);
        uint32_t* dst = to.Row32(i - toTop);
        const int my = std::clamp(int((i + 0.5) * sy), 0, mh - 1);
        const uint8_t* mrow = mask + size_t(my) * size_t(mw);
        for (int j = x0; j < x1; ++j) {
            const int mx = std::clamp(int((j + 0.5) * sx), 0, mw - 1);
            const uint32_t p = src[j];
            const uint32_t a = (uint32_t(mrow[mx]) * (p >> 24) + 127) / 255;
            dst[j] = (p & 0x00FFFFFFu) | (a << 24);
        }
    });
}

}  // namespace

BitmapPtr CanvasObject::ApplyMaskPlane(const BitmapPtr& bitmap) {
    if (!bitmap) return nullptr;
    if (kind != kObjectBitmap || !HasUsableMask()) return bitmap;
    const int W = bitmap->Width(), H = bitmap->Height();
    if (W <= 0 || H <= 0) return bitmap;
    ObjectRenderCaches& c = caches;
    // Keyed on the very bitmap it was made from, so a re-warp of the same box
    // size never shows the previous warp's mask.
    if (c.maskedValid && c.masked && c.maskedSource == bitmap && c.masked->Width() == W && c.masked->Height() == H)
        return c.masked;
    const bool reduced = bitmap == c.preview.Copy();
    if (reduced) {
        if (const BitmapPtr& kept = c.maskedPreview.CopyOf(bitmap)) return kept;
    }
    BitmapPtr out = Bitmap::Create(W, H);
    if (!out) return bitmap;
    MaskPixels(*bitmap, *out, maskPixels.data(), maskWidth, maskHeight, 0, 0, W, H);
    if (reduced) {
        c.maskedPreview.Keep(bitmap, out);
        return out;
    }
    c.masked = out;
    c.maskedSource = bitmap;
    c.maskedValid = true;
    return out;
}

BitmapPtr CanvasObject::ShrinkMasked(const Bitmap& bitmap, int nw, int nh) const {
    if (kind != kObjectBitmap || !HasUsableMask()) return nullptr;
    const int W = bitmap.Width(), H = bitmap.Height();
    if (W <= 0 || H <= 0 || nw <= 0 || nh <= 0 || nw > W || nh > H) return nullptr;
    BitmapPtr out = Bitmap::Create(nw, nh);
    if (!out) return nullptr;
    // Bands of the result's rows, each from the masked rows it reads only.
    const int band = std::max(1, int((int64_t(1) << 21) / std::max<int64_t>(1, int64_t(W) * H / nh)));
    BitmapPtr rows;
    for (int oy = 0; oy < nh; oy += band) {
        const RectI window{0, oy, nw, std::min(nh, oy + band)};
        const RectI reads = ShrinkReads(window, W, H, nw, nh);
        if (reads.IsEmpty()) return nullptr;
        if (!rows || rows->Height() < reads.Height()) {
            rows = Bitmap::Create(W, reads.Height());
            if (!rows) return nullptr;
        }
        MaskPixels(bitmap, *rows, maskPixels.data(), maskWidth, maskHeight, 0, reads.top, W, reads.bottom, reads.top);
        if (!ShrinkPremultipliedAreaPart(rows->Data(), rows->Stride(), RectI{0, reads.top, W, reads.bottom}, W, H, nw,
                                         nh, window, out->Row(window.top), out->Stride()))
            return nullptr;
    }
    return out;
}

bool CanvasObject::ApplyMaskPlaneInPlace(Bitmap& bitmap, int x0, int y0, int x1, int y1) const {
    if (kind != kObjectBitmap || !HasUsableMask()) return false;
    const int W = bitmap.Width(), H = bitmap.Height();
    if (W <= 0 || H <= 0) return false;
    x0 = std::clamp(x0, 0, W), x1 = std::clamp(x1, x0, W);
    y0 = std::clamp(y0, 0, H), y1 = std::clamp(y1, y0, H);
    MaskPixels(bitmap, bitmap, maskPixels.data(), maskWidth, maskHeight, x0, y0, x1, y1);
    return true;
}

BitmapPtr CanvasObject::GetEffectBitmap(const BitmapPtr& bitmap, float& offsetX, float& offsetY, const FilterJob& job,
                                        std::string* skipped) {
    offsetX = offsetY = 0;
    if (skipped) skipped->clear();
    if (!bitmap) return nullptr;
    if (!EffectStackHasActiveFilter(effects)) return bitmap;
    ObjectRenderCaches& c = caches;
    if (c.effectValid && c.effect && c.effectGeneration == generation && c.effectSource == bitmap) {
        offsetX = c.effectOffsetX;
        offsetY = c.effectOffsetY;
        if (skipped) *skipped = c.effectSkipped;
        return c.effect;
    }
    float ox = 0, oy = 0;
    std::string passedOver;
    BitmapPtr out = ApplyEffectStack(bitmap, effects, ox, oy, job, &passedOver);
    if (skipped) *skipped = passedOver;
    // Kept even when no filter drew anything (the image itself comes back):
    // a filter that cannot be drawn is then not tried again at every frame,
    // and what was passed over stays known for the status bar.
    if (!out) return bitmap;
    c.effectSkipped = std::move(passedOver);
    c.effect = out;
    c.effectSource = bitmap;
    c.effectOffsetX = ox;
    c.effectOffsetY = oy;
    c.effectGeneration = generation;
    c.effectValid = true;
    offsetX = ox;
    offsetY = oy;
    return out;
}

bool CanvasObject::KeepsEffectBitmapOf(const BitmapPtr& bitmap) const {
    const ObjectRenderCaches& c = caches;
    return bitmap && c.effectValid && c.effect && c.effectGeneration == generation && c.effectSource == bitmap;
}

BitmapPtr CanvasObject::TakeEffectBitmap(BitmapPtr bitmap, float& offsetX, float& offsetY, const FilterJob& job,
                                         std::string* skipped) {
    offsetX = offsetY = 0;
    if (skipped) skipped->clear();
    if (!bitmap) return nullptr;
    if (!EffectStackHasActiveFilter(effects)) return bitmap;
    const ObjectRenderCaches& c = caches;
    if (c.effectValid && c.effect && c.effectGeneration == generation && c.effectSource == bitmap) {
        offsetX = c.effectOffsetX;
        offsetY = c.effectOffsetY;
        if (skipped) *skipped = c.effectSkipped;
        return c.effect;
    }
    LetGoOfImages();
    return ApplyEffectStackTakingSource(std::move(bitmap), effects, offsetX, offsetY, job, skipped);
}

BitmapPtr GetWarpBitmap(CanvasObject& o, const BitmapPtr& baseBitmap) {
    ObjectRenderCaches& c = o.caches;
    // Keyed on the quad and on the base image it was made from.
    if (c.warpValid && c.warp && c.warpQuad.BitEquals(o.warp) && c.warpSource == baseBitmap) return c.warp;
    float ox = 0, oy = 0;
    BitmapPtr w = baseBitmap ? WarpBitmapToQuad(baseBitmap, o.warp, ox, oy) : nullptr;
    if (!w) {
        // A stale warp of another quad must not be shown in its place.
        c.warp.reset();
        c.warpSource.reset();
        c.warpValid = false;
        return nullptr;
    }
    c.warp = w;
    c.warpQuad = o.warp;
    c.warpSource = baseBitmap;
    c.warpOriginX = ox;
    c.warpOriginY = oy;
    c.warpValid = true;
    return w;
}

std::string ObjectLabel(const CanvasObject& o) { return "\"" + (o.name.empty() ? o.id : o.name) + "\""; }

std::string ObjectRenderFailureText(const CanvasObject& o) {
    if (!BitmapSizeAllowed(RoundedPixelSide(o.width), RoundedPixelSide(o.height)))
        return "The object " + ObjectLabel(o) + " is too large to render.";
    for (const ImagePart& p : o.parts)
        if (p.visible && p.DecodeFailedToFit() && p.decodeError == DecodeError::kTooLarge)
            return "An image of the object " + ObjectLabel(o) + " is too large to draw. " +
                   DecodeErrorText(DecodeError::kTooLarge);
    for (const ImagePart& p : o.parts)
        if (p.visible && p.DecodeFailedToFit() && p.decodeError == DecodeError::kSourceChanged) {
            const std::string file = p.encoded.SourceName();
            return "An image of the object " + ObjectLabel(o) + " can no longer be read: " +
                   (file.empty() ? std::string("its file") : file) +
                   " was changed by another program, or cannot be read, and the picture is not held in memory.";
        }
    return "Not enough memory to render the object " + ObjectLabel(o) + ".";
}

std::string UnshowableObjectsWarning(CanvasDocument& scene, bool keepShownImages) {
    // The images are decoded several at a time on the worker threads (each
    // decode touches only its own part), then looked at in order.
    std::vector<ImagePart*> parts;
    std::vector<char> had, shown;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects)
            for (ImagePart& p : o.parts) {
                parts.push_back(&p);
                had.push_back(p.decodeTried);
                shown.push_back(keepShownImages && layer.visible && o.visible && p.visible);
            }
    // Decodes run at the same time only while the pictures they make fit a
    // budget of the largest one plus a quarter (at least 256 MiB): a project
    // of several large pictures is checked without holding several at once.
    std::vector<uint64_t> bytes(parts.size(), 0);
    uint64_t largest = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i]->decodeTried) continue;
        int w = 0, h = 0;
        const auto& e = parts[i]->encoded;
        // The size is in the file's first bytes (a JPEG's may follow long
        // metadata): bytes left in the project file are read only that far.
        bool sized = false;
        for (const size_t limit : {size_t(1) << 20, SIZE_MAX}) {
            if (sized || e.empty()) break;
            e.View([&](const uint8_t* data, size_t size) { sized = ReadImageSize(data, size, w, h); }, limit);
            if (limit >= e.WaitSize()) break;
        }
        if (sized) bytes[i] = uint64_t(w) * uint64_t(h) * 4;
        largest = std::max(largest, bytes[i]);
    }
    const uint64_t budget = std::max(largest + largest / 4, uint64_t(256) << 20);
    std::mutex lock;
    std::condition_variable freed;
    uint64_t inFlight = 0;
    std::vector<char> cannot(parts.size());
    ParallelFor(0, int(parts.size()), Split::Dynamic(1, parts.size() > 1), [&](int i) {
        const uint64_t need = bytes[size_t(i)];
        {
            std::unique_lock<std::mutex> hold(lock);
            freed.wait(hold, [&] { return inFlight == 0 || inFlight + need <= budget; });
            inFlight += need;
        }
        ImagePart& p = *parts[size_t(i)];
        cannot[size_t(i)] = p.CannotBeShown();
        // A decoded image is let go at once unless the display is about to
        // decode it anyway (a failed decode is remembered).
        if (!had[size_t(i)] && p.decoded && !shown[size_t(i)]) p.InvalidateDecoded();
        {
            std::lock_guard<std::mutex> hold(lock);
            inFlight -= need;
        }
        freed.notify_all();
    });

    std::vector<std::string> labels, kinds;
    size_t next = 0;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects) {
            bool unshowable = false;
            // A well-formed picture of a kind that is not supported is named,
            // so that the user knows it is not damaged.
            std::string kind;
            for (ImagePart& p : o.parts) {
                const size_t i = next++;
                if (cannot[i] && kind.empty() && IsUnsupportedKind(p.decodeError)) kind = DecodeErrorText(p.decodeError);
                unshowable = cannot[i] || unshowable;
            }
            if (unshowable) {
                labels.push_back(ObjectLabel(o));
                kinds.push_back(kind);
            }
        }
    if (labels.empty()) return {};
    if (labels.size() == 1) {
        if (!kinds.front().empty())
            return "The object " + labels.front() + " holds an image that cannot be shown. " + kinds.front() +
                   " It is kept in the project as it is and draws nothing.";
        return "The object " + labels.front() +
               " holds an image that cannot be shown (damaged, or not a PNG, JPEG or BMP image). It is kept in the "
               "project as it is and draws nothing.";
    }
    return "These objects hold images that cannot be shown (damaged, or not a PNG, JPEG or BMP images). They are "
           "kept in the project as they are and draw nothing:" +
           [&] {
               std::string names;
               for (size_t i = 0; i < labels.size(); ++i)
                   names += "\n" + labels[i] + (kinds[i].empty() ? "" : " (" + kinds[i] + ")");
               return names;
           }();
}

std::string SkippedFilterText(const CanvasObject& o, const std::string& skipped) {
    return "The object " + ObjectLabel(o) + " is drawn without its " + skipped +
           " filter: the filter's picture would be too large (more than " + std::to_string(kMaxBitmapSide) +
           " pixels a side or " + std::to_string(kMaxBitmapPixels) + " pixels in all) or memory ran out.";
}

std::string SkippedFilterWarning(const CanvasDocument& scene) {
    for (const Layer& layer : scene.layers) {
        if (!layer.visible) continue;
        for (const CanvasObject& o : layer.objects) {
            const ObjectRenderCaches& c = o.caches;
            if (o.visible && c.effectValid && c.effectGeneration == o.generation && !c.effectSkipped.empty())
                return SkippedFilterText(o, c.effectSkipped);
        }
    }
    return {};
}

void CompositeRenderer::NoteFailure(const CanvasObject& o, const std::string& text) {
    failed = true;
    if (failure.empty()) failure = text.empty() ? ObjectRenderFailureText(o) : text;
}

CompositeRenderer::CompositeRenderer(CompositeSurface& surface) : target(RasterTarget::Of(surface)) {}

namespace {

// The renderer's filtering, edges and world transform with the opacity
// clamped to [0, 1] (NaN draws nothing).
ImageDrawOptions RendererDrawOptions(const CompositeRenderer& r, float opacity) {
    ImageDrawOptions opt;
    opt.interpolation = r.interpolation;
    opt.antiAlias = r.antiAlias;
    opt.opacity = std::isnan(opacity) ? 0.0f : std::clamp(opacity, 0.0f, 1.0f);
    opt.world = &r.world;
    return opt;
}

// The object's reduced copies of `image` for a draw (a preview's images
// are its own, and it makes none), and whether the draw may make one.
ShrunkLevels LevelsFor(const CompositeRenderer& r, const CanvasObject& o, const BitmapPtr& image) {
    ShrunkLevels l;
    if (r.preview || !image) return l;
    const ObjectRenderCaches& c = o.caches;
    l.kept = c.levels.For(image);
    l.make = r.makeLevels;
    l.nearest = r.keptOnly && r.nearestKept;
    if (l.nearest)
        if (const BitmapPtr& copy = c.preview.CopyOf(image)) l.straight.push_back(copy);
    return l;
}

// Keeps the reduced copy a draw made, beside those of the same image.
void KeepLevel(CanvasObject& o, const BitmapPtr& image, ShrunkLevels& l) {
    if (l.made) o.caches.levels.Keep(image, std::move(l.made));
}

}  // namespace

void DrawBitmapWithOpacity(CompositeRenderer& r, const Bitmap& bitmap, float x, float y, float w, float h,
                           float opacity, ShrunkLevels* levels) {
    ImageDrawOptions opt = RendererDrawOptions(r, opacity);
    opt.levels = levels;
    if (!DrawBitmapRect(r.target, bitmap, RectF{x, y, w, h}, opt)) r.failed = true;
}

void DrawBitmapToPoints(CompositeRenderer& r, const Bitmap& bitmap, PointF upperLeft, PointF upperRight,
                        PointF lowerLeft, float opacity) {
    const ImageDrawOptions opt = RendererDrawOptions(r, opacity);
    const RectF src{0, 0, float(bitmap.Width()), float(bitmap.Height())};
    if (!DrawBitmapToPoints(r.target, bitmap, src, upperLeft, upperRight, lowerLeft, opt)) r.failed = true;
}

// Straight alpha on both sides: only the target's alpha byte is scaled,
// (t * s + 127) / 255.
bool ApplyClipBaseAlpha(Bitmap& target, float originX, float originY, CanvasObject& base, double scale,
                        bool scaleDrag) {
    if (!(scale > 0)) scale = 1;
    BitmapPtr coverage;
    double offX = 0, offY = 0, a = 0, b = 0;
    BitmapPtr baseBitmap = base.GetBaseBitmap(scaleDrag);
    if (!base.warp.IsIdentity()) {
        // The warp is made here when the base's own draw did not make it (a
        // base at opacity 0 still clips), so the clip never depends on order.
        BitmapPtr w = GetWarpBitmap(base, baseBitmap);
        if (w) {
            coverage = w;
            offX = base.caches.warpOriginX;
            offY = base.caches.warpOriginY;
            a = w->Width();
            b = w->Height();
        }
    }
    if (!coverage) {
        coverage = baseBitmap;
        a = base.width;
        b = base.height;
    }
    if (!coverage || coverage->Width() < 1 || coverage->Height() < 1 || !(a > 0) || !(b > 0)) return false;
    if (target.Width() < 1 || target.Height() < 1) return true;

    const double theta = double(DegreesToRadians(base.rotation));
    const double ct = std::cos(theta), st = std::sin(theta);
    const double bcx = double(base.x) + base.width / 2.0, bcy = double(base.y) + base.height / 2.0;
    const double hw = base.width / 2.0, hh = base.height / 2.0;
    const int cw = coverage->Width(), ch = coverage->Height();
    const int tw = target.Width(), th = target.Height();
    const Bitmap& cov = *coverage;
    ParallelFor(0, th, Split::Static(), [&, tw](int i) {  // ClipBaseAlphaRows
        uint32_t* row = target.Row32(i);
        const double dy = (double(i) + originY + 0.5) / scale - bcy;
        for (int j = 0; j < tw; ++j) {
            const uint32_t t = row[j] >> 24;
            if (t == 0) continue;
            const double dx = (double(j) + originX + 0.5) / scale - bcx;
            const double u = (dx * ct + dy * st + hw - offX) / a;
            const double v = (dy * ct - dx * st + hh - offY) / b;
            uint32_t na = 0;
            if (u >= 0 && u <= 1 && v >= 0 && v <= 1) {
                const int px = std::clamp(int(cw * u), 0, cw - 1);
                const int py = std::clamp(int(ch * v), 0, ch - 1);
                const uint32_t s = cov.Pixel(px, py) >> 24;
                na = s == 0 ? 0 : (t * s + 127) / 255;
            }
            row[j] = (row[j] & 0x00FFFFFFu) | (na << 24);
        }
    });
    return true;
}

JobKey PreviewCopyJobKey(const std::string& objectId) { return {JobKind::PreviewCopy, nullptr, objectId}; }

namespace {
// Shrinks `read` by `by` on a worker: the copy of `image` at `factor` (read
// is the image itself or a finer copy of it). A job for the object that is
// running already is left to land; the next frame asks again if it is not
// the copy wanted then.
void RequestPreviewCopy(const OffThreadPreviewCopies& to, const std::string& id, const BitmapPtr& image,
                        const BitmapPtr& read, int by, int factor) {
    BackgroundWork& work = BackgroundWork::Get();
    const JobKey key = PreviewCopyJobKey(id);
    if (work.Pending(key)) return;
    auto made = std::make_shared<BitmapPtr>();
    CanvasDocument* scene = to.scene;
    std::function<void()> ready = to.ready;
    work.Submit(
        key,
        [made, read, by](const CancelFlag& cancel) {
            if (!cancel.Cancelled()) *made = ReduceBitmap(*read, by);
        },
        [made, scene, id, image, factor, ready](JobOutcome outcome) {
            if (outcome == JobOutcome::Cancelled || !*made) return;
            // Made for an image the object no longer draws from (Stale):
            // nothing is taken, and the frame it asks for asks again.
            if (outcome == JobOutcome::Current) {
                ObjectRenderCaches& c = scene->FindObject(id)->caches;
                if (!(c.preview.Of(image) && c.preview.Factor() == factor)) c.preview.Keep(image, *made, factor);
            }
            if (ready) ready();
        },
        {}, JobCurrency::While([scene, id, image] {
            const CanvasObject* o = scene->FindObject(id);
            if (!o) return false;
            const ObjectRenderCaches& c = o->caches;
            return image == c.base || image == c.light || image == c.effect || image == c.masked || image == c.warp;
        }));
}
}  // namespace

namespace {
// The object's image shrunk by a whole factor for a preview, kept in the
// object's caches until the image or the factor changes.
// A resize drag changes the factor at every few pixels; shrinking the whole
// image again each time would hold up the drag's frames, so a copy of the same
// image made for a nearby factor is kept while it is at most twice as fine or
// a little coarser than asked, and a much finer one is shrunk further itself.
// With `elsewhere`, a large image is shrunk by a job and null is returned.
// `bent`: the copy is bent at every frame (a distort drag), which costs by its
// pixels, so a kept copy finer than asked is not used: it is made anew (a
// resize drag, whose factor changes at every few pixels, keeps reusing).
BitmapPtr PreviewCopy(CanvasObject& o, const BitmapPtr& image, int factor, const OffThreadPreviewCopies* elsewhere,
                      bool bent = false) {
    ObjectRenderCaches& c = o.caches;
    const auto large = [elsewhere](const Bitmap& read) {
        return elsewhere && elsewhere->scene && int64_t(read.Width()) * read.Height() > elsewhere->readHere &&
               !BackgroundWork::Get().RunsInline();
    };
    if (const BitmapPtr copy = c.preview.CopyOf(image)) {
        const int kept = c.preview.Factor();
        if (kept == factor || (kept < factor && factor < 2 * kept && !bent) ||
            (factor < kept && 4 * kept <= 5 * factor))
            return copy;
        if (kept > 1 && kept < factor && (!bent || factor % kept == 0)) {
            const int further = factor / kept;
            if (large(*copy)) {
                RequestPreviewCopy(*elsewhere, o.id, image, copy, further, kept * further);
                return nullptr;
            }
            if (BitmapPtr reduced = ReduceBitmap(*copy, further)) {
                c.preview.Keep(image, reduced, kept * further);
                return reduced;
            }
        }
    }
    if (large(*image)) {
        RequestPreviewCopy(*elsewhere, o.id, image, image, factor, factor);
        return nullptr;
    }
    BitmapPtr reduced = ReduceBitmap(*image, factor);
    if (!reduced) return image;
    c.preview.Keep(image, reduced, factor);
    return reduced;
}

// True when the warp, the mask and (with `filters`) the filters of the object
// are all made for this base image, so a preview reads them without making any.
bool PreviewChainReady(const CanvasObject& o, const BitmapPtr& base, bool filters = true) {
    const ObjectRenderCaches& c = o.caches;
    BitmapPtr b = base;
    if (!o.warp.IsIdentity()) {
        if (!(c.warpValid && c.warp && c.warpQuad.BitEquals(o.warp) && c.warpSource == b)) return false;
        b = c.warp;
    }
    if (o.kind == kObjectBitmap && o.HasUsableMask()) {
        if (!(c.maskedValid && c.masked && c.maskedSource == b)) return false;
        b = c.masked;
    }
    if (filters && EffectStackHasActiveFilter(o.effects))
        return c.effectValid && c.effect && c.effectGeneration == o.generation && c.effectSource == b;
    return true;
}

// The whole factor by which an image drawn `drawnPixels` wide from
// `imagePixels` is shrunk first: its reduced copy is about the drawn size or
// a little smaller, so the draw itself never shrinks it again (that would
// prefilter the copy at every frame). 1: drawn at about its size or larger.
int PreviewFactor(double drawnPixels, double imagePixels) {
    if (!(drawnPixels > 0) || !(imagePixels > 0)) return 1;
    const double k = imagePixels / drawnPixels;
    return k > 1.25 ? int(std::ceil(std::min(k, 4096.0))) : 1;
}
}  // namespace

namespace {
// True when every image a draw of the object reads is made for its base as
// it is now: its warp, its masked form (or a kept reduced copy of it, which a
// draw without filters masks from) and its filters' result.
bool ImagesMade(const CanvasObject& o) {
    const ObjectRenderCaches& c = o.caches;
    const bool light = o.kind == kObjectLightCone;
    BitmapPtr b = light ? c.light : c.base;
    if (!b || !(light ? c.lightValid : c.baseValid)) return false;
    if (!o.warp.IsIdentity()) {
        if (!(c.warpValid && c.warp && c.warpQuad.BitEquals(o.warp) && c.warpSource == b)) return false;
        b = c.warp;
    }
    const bool filters = EffectStackHasActiveFilter(o.effects);
    if (o.kind == kObjectBitmap && o.HasUsableMask()) {
        if (c.maskedValid && c.masked && c.maskedSource == b) b = c.masked;
        else if (filters || !c.maskedLevels.Of(b)) return false;
    }
    if (filters) return c.effectValid && c.effect && c.effectGeneration == o.generation && c.effectSource == b;
    return true;
}

// A draw of a w x h (target pixels) picture from a cw x ch image shrinks it.
bool ShrinksImage(double w, double h, int cw, int ch) { return w < cw - 0.5 || h < ch - 0.5; }
}  // namespace

bool CompositeRenderer::DrawMaskedFromLevel(CanvasObject& o, const BitmapPtr& image, const RasterTarget& to,
                                            const RectF& dest, const ImageDrawOptions& options, bool& drawFailed) {
    drawFailed = false;
    ObjectRenderCaches& c = o.caches;
    if (preview || !image || o.kind != kObjectBitmap || !o.HasUsableMask()) return false;
    // The image's own pixels are not read: a copy of the size the draw asks
    // for serves, or nothing is drawn.
    const auto drawKept = [&](ShrunkLevels& levels) {
        ImageDrawOptions opt = options;
        opt.levels = &levels;
        levels.keptOnly = true;
        drawFailed = !DrawBitmapRect(to, *image, dest, opt);
        return !levels.missed;
    };
    ShrunkLevels kept;
    kept.kept = c.maskedLevels.For(image);
    kept.nearest = keptOnly && nearestKept;
    // The masked form of the preview's copy of this image, where one is kept.
    if (kept.nearest && c.preview.CopyOf(image))
        if (const BitmapPtr& copy = c.maskedPreview.CopyOf(c.preview.Copy())) kept.straight.push_back(copy);
    if (drawKept(kept)) return true;
    // A copy of nearly the image's size saves little, and a preview at that
    // scale draws the masked image whole (it shrinks nothing by less than
    // 1.25): that is made here, on the compose's worker, as it was.
    if (!makeLevels || kept.askedWidth <= 0 || kept.askedHeight <= 0 ||
        4 * int64_t(image->Width()) < 5 * int64_t(kept.askedWidth))
        return false;
    BitmapPtr level = o.ShrinkMasked(*image, kept.askedWidth, kept.askedHeight);
    if (!level) return false;
    c.maskedLevels.Keep(image, std::move(level));
    ShrunkLevels made;
    made.kept = &c.maskedLevels.Copies();
    return drawKept(made);
}

namespace {
// An object's picture on its way through the draw: the image and the box it
// fills in canvas units, object units per pixel of the image, and what the
// steps before decided for those after.
struct PictureDraw {
    CanvasObject& o;
    BitmapPtr cur;
    double x, y, w, h;
    double cx, cy;          // the object's centre, which it turns about
    double worldScale;      // surface pixels per canvas unit
    double sx = 1, sy = 1;  // object units per pixel of cur
    bool drawFilters = false;
    // Drawn without its filters until their picture lands.
    bool withoutFilters = false;
    // Set when a preview bent only the part of the warp the surface shows
    // (`win`, in the bent image's pixels).
    bool windowedWarp = false;
    WarpWindow win{};
    // The image is masked at the draw (see MaskPicture).
    bool maskAtDraw = false;
    // A draw from a reduced copy of the masked image failed.
    bool copyFailed = false;

    RectF Dest() const { return RectF{float(x), float(y), float(w), float(h)}; }
};

// Picks the image the draw starts from. A preview draws only the images the
// object has already (a resize drag stretches them); where they are being
// made again it draws the picture it showed last, fitted to the object's
// box, and cur stays empty. False when the object's image could not be made.
bool StartPicture(CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    const ObjectRenderCaches& oc = o.caches;
    const bool lightKind = o.kind == kObjectLightCone;
    const Bitmap* frozen = (lightKind ? oc.light : oc.base).get();
    const bool haveFrozen = frozen && (lightKind ? oc.lightValid : oc.baseValid);
    const bool stretch = haveFrozen && (r.preview || (r.scaleDrag && o.HasCostlyRender()));
    const bool hasFilters = EffectStackHasActiveFilter(o.effects);
    const BitmapPtr& frozenPtr = lightKind ? oc.light : oc.base;
    const bool chainReady = haveFrozen && (!hasFilters || PreviewChainReady(o, frozenPtr));
    // An object never shown yet (a project just opened) whose filters are
    // still being drawn is drawn without them until their picture lands.
    p.withoutFilters = r.preview && hasFilters && haveFrozen && !chainReady && !oc.shown &&
                       PreviewChainReady(o, frozenPtr, false);
    p.drawFilters = hasFilters && !p.withoutFilters;
    if (!r.preview || chainReady || p.withoutFilters) {
        p.cur = stretch ? (lightKind ? oc.light : oc.base) : o.GetBaseBitmap(r.scaleDrag);
        if (!p.cur) {
            r.NoteFailure(o);
            return false;
        }
    }
    if (p.cur && stretch) {
        p.sx = p.w / p.cur->Width();
        p.sy = p.h / p.cur->Height();
    }
    return true;
}

// A preview shrinks the image before the warp and the mask when no filter
// reads its pixel sizes (after the filters otherwise). A copy being made on
// a worker leaves cur empty: the last picture stands in.
void ShrinkBeforeWarp(CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    int f = PreviewFactor(p.worldScale * p.w, p.cur->Width());
    // A warp changing at every frame (a distort drag) bends the whole
    // image each time: one shown a little smaller than its size is bent
    // from the half-size copy, not from the full image.
    if (f == 1 && !o.warp.IsIdentity() && p.worldScale * p.w < p.cur->Width()) f = 2;
    if (f > 1) {
        p.cur = PreviewCopy(o, p.cur, f, r.copiesOffThread.get(), !o.warp.IsIdentity() && !r.scaleDrag);
        if (p.cur) {
            p.sx = p.w / p.cur->Width();
            p.sy = p.h / p.cur->Height();
        }
    }
}

// A distort drag changes the warp at every frame and a view zoomed in shows
// part of it: only that part is bent (into p.win), and nothing is kept.
// Null where the surface shows most of the warp, or it cannot be bent so.
BitmapPtr WarpShownPart(const CompositeRenderer& r, const CompositeSurface& surface, PictureDraw& p, float& warpX,
                        float& warpY) {
    const CanvasObject& o = p.o;
    int bw = 0, bh = 0;
    float bx = 0, by = 0;
    Affine back;
    const Affine toSurface = r.world.After(Affine::RotationAbout(o.rotation, p.cx, p.cy));
    if (!WarpBox(p.cur->Width(), p.cur->Height(), o.warp, bx, by, bw, bh) || !toSurface.Invert(back)) return nullptr;
    double u0 = HUGE_VAL, v0 = HUGE_VAL, u1 = -HUGE_VAL, v1 = -HUGE_VAL;
    for (const auto& [px, py] : {std::pair{0.0f, 0.0f}, std::pair{float(surface.width), 0.0f},
                                 std::pair{0.0f, float(surface.height)},
                                 std::pair{float(surface.width), float(surface.height)}}) {
        const PointF c = back.Map({px, py});
        const double u = (c.x - (p.x + p.sx * bx)) / p.sx, v = (c.y - (p.y + p.sy * by)) / p.sy;
        u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
    // The draw's filter reach, in pixels of the bent image.
    const double reach = 3 + 4 * std::max(1.0, 1.0 / (p.worldScale * std::min(p.sx, p.sy)));
    if (!std::isfinite(u0) || !std::isfinite(v0) || !std::isfinite(u1) || !std::isfinite(v1)) return nullptr;
    WarpWindow& win = p.win;
    win.x0 = int(std::clamp(std::floor(u0 - reach), 0.0, double(bw)));
    win.y0 = int(std::clamp(std::floor(v0 - reach), 0.0, double(bh)));
    win.x1 = int(std::clamp(std::ceil(u1 + reach), 0.0, double(bw)));
    win.y1 = int(std::clamp(std::ceil(v1 + reach), 0.0, double(bh)));
    const int64_t shown = int64_t(std::max(0, win.x1 - win.x0)) * std::max(0, win.y1 - win.y0);
    if (4 * shown >= 3 * int64_t(bw) * bh) return nullptr;
    BitmapPtr warped = WarpBitmapToQuad(p.cur, o.warp, warpX, warpY, win);
    p.windowedWarp = warped != nullptr;
    return warped;
}

// Bends the image through the object's warp; the box grows to the bent
// image's.
void WarpPicture(CompositeRenderer& r, const CompositeSurface& surface, PictureDraw& p) {
    CanvasObject& o = p.o;
    BitmapPtr warped;
    float warpX = 0, warpY = 0;
    if (r.preview && !p.drawFilters) warped = WarpShownPart(r, surface, p, warpX, warpY);
    if (!p.windowedWarp) {
        warped = GetWarpBitmap(o, p.cur);
        warpX = o.caches.warpOriginX;
        warpY = o.caches.warpOriginY;
    }
    if (warped) {
        p.x += p.sx * warpX;
        p.y += p.sy * warpY;
        p.w = warped->Width() * p.sx;
        p.h = warped->Height() * p.sy;
        p.cur = warped;
    } else {
        r.NoteFailure(o, "The object " + ObjectLabel(o) +
                             " could not be warped: the warped image is too large or memory ran out.");
    }
}

// Applies the object's mask plane to the image, or leaves it to the draw.
void MaskPicture(CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    const ObjectRenderCaches& oc = o.caches;
    // A masked image drawn without filters is masked at the draw: one
    // drawn reduced is drawn from a reduced copy made from the image and
    // the plane, and the masked image is not made whole for it.
    p.maskAtDraw = !p.windowedWarp && !p.drawFilters && !r.preview && o.kind == kObjectBitmap &&
                   o.HasUsableMask() && !(oc.maskedValid && oc.masked && oc.maskedSource == p.cur);
    // A bent window is this frame's own: its shown part is masked where
    // it lies, not the whole box copied.
    if (p.windowedWarp) {
        o.ApplyMaskPlaneInPlace(*p.cur, p.win.x0, p.win.y0, p.win.x1, p.win.y1);
    } else if (BitmapPtr masked = p.maskAtDraw ? nullptr : o.ApplyMaskPlane(p.cur)) {
        // The mask plane gives its input back only when it does not apply or
        // memory ran out.
        if (masked == p.cur && o.kind == kObjectBitmap && o.HasUsableMask()) r.NoteFailure(o);
        p.cur = masked;
    }
}

// Runs the object's filters on the image (a preview then shrinks their
// result); the box grows to the filtered image's.
void FilterPicture(CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    float ex = 0, ey = 0;
    std::string skipped;
    // Held weakly: the image may be freed by the filters, and a filter's
    // output may then be made at the very address it had.
    const std::weak_ptr<Bitmap> unfiltered = p.cur;
    BitmapPtr filtered;
    if (p.drawFilters && r.letGoOf == &o && !r.preview && !p.windowedWarp && !p.maskAtDraw) {
        // Drawn once: the object's own hold on its images goes, and the
        // image the filters start from goes with the first filter's read.
        filtered = o.TakeEffectBitmap(std::move(p.cur), ex, ey, r.filterJob, &skipped);
        p.cur = filtered;
    } else {
        filtered = p.drawFilters ? o.GetEffectBitmap(p.cur, ex, ey, r.filterJob, &skipped) : p.cur;
    }
    if (!skipped.empty() && r.warning.empty()) r.warning = SkippedFilterText(o, skipped);
    if (filtered && filtered != unfiltered.lock()) {
        p.x += p.sx * ex;
        p.y += p.sy * ey;
        p.w = filtered->Width() * p.sx;
        p.h = filtered->Height() * p.sy;
        p.cur = filtered;
    }
    if (r.preview && p.drawFilters) {
        const int f = PreviewFactor(p.worldScale * p.w, p.cur->Width());
        if (f > 1) p.cur = PreviewCopy(o, p.cur, f, r.copiesOffThread.get());
    }
}

// Keeps a preview's picture as the object's last shown one, in fractions of
// its box. The picture without filters stands in only until the first
// filtered one: it is not kept.
void KeepShownPicture(const CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    if (p.cur && r.preview && o.width != 0 && o.height != 0 && !p.withoutFilters && !p.windowedWarp) {
        ObjectRenderCaches& c = o.caches;
        c.shown = p.cur;
        c.shownX = float((p.x - o.x) / o.width);
        c.shownY = float((p.y - o.y) / o.height);
        c.shownW = float(p.w / o.width);
        c.shownH = float(p.h / o.height);
    }
}

// The picture the object showed last, fitted to its box as it is now; false
// when it has shown none.
bool ShowLastPicture(PictureDraw& p) {
    const CanvasObject& o = p.o;
    const ObjectRenderCaches& oc = o.caches;
    if (!oc.shown) return false;
    p.cur = oc.shown;
    p.x = o.x + double(oc.shownX) * o.width;
    p.y = o.y + double(oc.shownY) * o.height;
    p.w = double(oc.shownW) * o.width;
    p.h = double(oc.shownH) * o.height;
    return true;
}

// Whether the image is still to be drawn: one masked at the draw is drawn
// from a reduced copy of its masked form where one serves, else masked
// whole first.
bool StillToDraw(CompositeRenderer& r, PictureDraw& p, const RasterTarget& to, const ImageDrawOptions& opt) {
    if (!p.maskAtDraw) return true;
    if (r.DrawMaskedFromLevel(p.o, p.cur, to, p.Dest(), opt, p.copyFailed)) {
        if (p.copyFailed) r.failed = true;
        return false;
    }
    if (r.keptOnly) {
        r.missed = true;
        return false;
    }
    BitmapPtr whole = p.o.ApplyMaskPlane(p.cur);
    // The mask plane gives its input back only when memory ran out.
    if (whole == p.cur) r.NoteFailure(p.o);
    p.cur = whole;
    return true;
}

// Draws the picture straight onto the renderer's target, turned about the
// object's centre.
void DrawUpright(CompositeRenderer& r, PictureDraw& p) {
    CanvasObject& o = p.o;
    const Affine saved = r.world;
    r.world = saved.After(Affine::RotationAbout(o.rotation, p.cx, p.cy));
    ImageDrawOptions opt = RendererDrawOptions(r, o.opacity);
    if (StillToDraw(r, p, r.target, opt)) {
        ShrunkLevels levels = LevelsFor(r, o, p.cur);
        levels.keptOnly = r.keptOnly && ShrinksImage(p.worldScale * p.w, p.worldScale * p.h, p.cur->Width(),
                                                     p.cur->Height());
        opt.levels = &levels;
        if (!DrawBitmapRect(r.target, *p.cur, p.Dest(), opt)) r.failed = true;
        if (levels.missed) r.missed = true;
        KeepLevel(o, p.cur, levels);
    }
    r.world = saved;
}

// Blended or clipped: the rotated object goes into a temporary layer
// bitmap covering its bounds plus one pixel in surface pixels (the world
// transform is the identity on the canvas-sized surfaces, a zoom on a
// view's preview), limited to the surface so an object far larger than
// the canvas costs no more than the canvas.
void DrawThroughLayer(CompositeRenderer& r, CompositeSurface& surface, PictureDraw& p, CanvasObject* base) {
    CanvasObject& o = p.o;
    const Affine toSurface = r.world.After(Affine::RotationAbout(o.rotation, p.cx, p.cy));
    const double theta = double(DegreesToRadians(o.rotation));
    const RotatedBox box = RotatedRectBox(p.x, p.y, p.w, p.h, p.cx, p.cy, std::cos(theta), std::sin(theta));
    if (!box.IsFinite()) return;
    BlendLayer onSurface;
    if (!BlendLayerOf(r.world, box.minX, box.minY, box.maxX, box.maxY, surface, o.blendMode, p.worldScale,
                      onSurface))
        return;
    const double cl = onSurface.left, ctop = onSurface.top;
    const int64_t tw = onSurface.width, th = onSurface.height;
    if (!BitmapSizeAllowed(tw, th)) {
        r.NoteFailure(o);
        return;
    }
    BitmapPtr layer = Bitmap::Create(int(tw), int(th));
    if (!layer) {
        r.NoteFailure(o);
        return;
    }
    const Affine place = Affine::Translation(-cl, -ctop).After(toSurface);
    ImageDrawOptions opt;
    opt.interpolation = Interpolation::Bicubic;
    opt.antiAlias = true;
    opt.world = &place;
    const bool missedBefore = r.missed;
    const bool whole = StillToDraw(r, p, RasterTarget::Of(*layer), opt);
    if (p.copyFailed || r.missed != missedBefore) return;
    if (whole) {
        ShrunkLevels levels = LevelsFor(r, o, p.cur);
        levels.keptOnly = r.keptOnly && ShrinksImage(p.worldScale * p.w, p.worldScale * p.h, p.cur->Width(),
                                                     p.cur->Height());
        opt.levels = &levels;
        if (!DrawBitmapRect(RasterTarget::Of(*layer), *p.cur, p.Dest(), opt)) {
            r.failed = true;
            return;
        }
        if (levels.missed) {
            r.missed = true;
            return;
        }
        KeepLevel(o, p.cur, levels);
    }
    // The world is a zoom and a shift wherever a clip base is read.
    if (o.clipToLayerBelow && !ApplyClipBaseAlpha(*layer, float(cl - r.world.tx), float(ctop - r.world.ty), *base,
                                                  p.worldScale, r.scaleDrag)) {
        if (!base->GetBaseBitmap(r.scaleDrag)) r.NoteFailure(*base);
        return;
    }
    DrawLayerWithBlend(surface, *layer, float(cl), float(ctop), o.blendMode, o.opacity,
                       BashAtScale(o.photoBash, p.worldScale), r.filterJob);
}
}  // namespace

void CompositeRenderer::DrawObject(CompositeSurface& surface, CanvasObject& o, CanvasObject* base) {
    if (!o.visible || !(o.opacity > 0) || (o.clipToLayerBelow && !base)) return;
    if (keptOnly && !preview && !ImagesMade(o)) {
        missed = true;
        return;
    }
    const double x = o.x, y = o.y, w = o.width, h = o.height;
    // Surface pixels per canvas unit.
    const double worldScale = std::sqrt(std::fabs(world.a * world.d - world.b * world.c));
    PictureDraw p{o, nullptr, x, y, w, h, x + w / 2, y + h / 2, worldScale};
    if (!StartPicture(*this, p)) return;
    if (p.cur && preview && !p.drawFilters) ShrinkBeforeWarp(*this, p);
    if (p.cur) {
        if (!o.warp.IsIdentity()) WarpPicture(*this, surface, p);
        MaskPicture(*this, p);
        FilterPicture(*this, p);
        KeepShownPicture(*this, p);
    }
    if (!p.cur && !ShowLastPicture(p)) return;
    if (o.blendMode == 0 && !o.clipToLayerBelow) {
        DrawUpright(*this, p);
        return;
    }
    DrawThroughLayer(*this, surface, p, base);
}

BitmapPtr CompositeRenderer::MakeDrawnPicture(CanvasObject& o, RectF& dest) {
    dest = {};
    if (!o.visible || !(o.opacity > 0) || preview || keptOnly || o.blendMode != 0 || o.clipToLayerBelow ||
        !o.warp.IsIdentity())
        return nullptr;
    const double x = o.x, y = o.y, w = o.width, h = o.height;
    const double worldScale = std::sqrt(std::fabs(world.a * world.d - world.b * world.c));
    PictureDraw p{o, nullptr, x, y, w, h, x + w / 2, y + h / 2, worldScale};
    if (!StartPicture(*this, p) || !p.cur) return nullptr;
    MaskPicture(*this, p);
    FilterPicture(*this, p);
    // Masked at the draw: masked whole here, as a draw that finds no
    // reduced copy to read masks it.
    if (p.maskAtDraw) {
        BitmapPtr whole = o.ApplyMaskPlane(p.cur);
        if (whole == p.cur) NoteFailure(o);
        p.cur = whole;
    }
    if (!p.cur) return nullptr;
    dest = p.Dest();
    return p.cur;
}

void CompositeRenderer::DrawBlendedPicture(CompositeSurface& surface, const CanvasObject& o, const Bitmap& picture,
                                           const RectF& dest, ShrunkLevels* levels) {
    if (!surface.pixels || surface.width <= 0 || surface.height <= 0) return;
    const double worldScale = std::sqrt(std::fabs(world.a * world.d - world.b * world.c));
    BlendLayer box;
    if (!BlendLayerOf(world, dest.x, dest.y, double(dest.x) + dest.width, double(dest.y) + dest.height, surface,
                      o.blendMode, worldScale, box))
        return;
    BitmapPtr layer = BitmapSizeAllowed(box.width, box.height) ? Bitmap::Create(int(box.width), int(box.height)) : nullptr;
    if (!layer) {
        failed = true;
        return;
    }
    const Affine place = Affine::Translation(-box.left, -box.top).After(world);
    ImageDrawOptions opt;
    opt.interpolation = Interpolation::Bicubic;
    opt.antiAlias = true;
    opt.world = &place;
    opt.levels = levels;
    if (!DrawBitmapRect(RasterTarget::Of(*layer), picture, dest, opt)) {
        failed = true;
        return;
    }
    // A draw that may only read a kept copy and found none drew nothing.
    if (levels && levels->keptOnly && levels->missed) return;
    DrawLayerWithBlend(surface, *layer, float(box.left), float(box.top), o.blendMode, o.opacity,
                       BashAtScale(o.photoBash, worldScale), filterJob);
}
