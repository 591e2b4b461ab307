#include "platform/Bitmap.h"

#include "platform/LargePages.h"
#include "platform/ScratchPages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

bool BitmapSizeAllowed(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxBitmapSide && h <= kMaxBitmapSide && w * h <= kMaxBitmapPixels;
}

void Bitmap::Free::operator()(uint8_t* p) const {
    // Given back, not kept for the interface thread's next view-size
    // surfaces: pictures and their reduced copies are mostly made on
    // workers, at sizes no view surface has, so that kept they only stayed
    // resident and pushed the view's own blocks out (a paint session's
    // reduced display and the copies a commit replaced: tens of MB held
    // after it for nothing).
    if (mapped) ReturnLargePages(p, mapped);
    else std::free(p);
}

BitmapPtr Bitmap::Create(int width, int height, size_t spareBytes) { return Make(width, height, spareBytes, true); }

BitmapPtr Bitmap::CreateForPart(int width, int height) { return Make(width, height, 0, false); }

BitmapPtr Bitmap::Make(int width, int height, size_t spareBytes, bool largePages) {
    if (!BitmapSizeAllowed(width, height) || spareBytes > (size_t(1) << 30)) return nullptr;
    try {
        BitmapPtr b(new Bitmap());
        const size_t bytes = size_t(width) * size_t(height) * 4 + spareBytes;
        if (bytes >= kMappedBlockBytes) {
            size_t mapped = 0;
            MapOptions options;
            options.largePages = largePages;
            uint8_t* p = static_cast<uint8_t*>(MapLargePages(bytes, mapped, options));
            if (!p) return nullptr;
            b->storage_ = std::unique_ptr<uint8_t[], Free>(p, Free{mapped});
        } else {
            b->storage_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
        }
        if (!b->storage_) return nullptr;
        b->data_ = b->storage_.get();
        b->capacity_ = bytes;
        b->width_ = width;
        b->height_ = height;
        b->stride_ = width * 4;
        return b;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BitmapPtr Bitmap::Wrap(uint8_t* pixels, int width, int height, int stride) {
    if (!pixels || !BitmapSizeAllowed(width, height) || stride < width * 4) return nullptr;
    BitmapPtr b(new (std::nothrow) Bitmap());
    if (!b) return nullptr;
    b->data_ = pixels;
    b->width_ = width;
    b->height_ = height;
    b->stride_ = stride;
    return b;
}

BitmapPtr Bitmap::Clone() const {
    BitmapPtr c = Create(width_, height_);
    if (!c) return nullptr;
    for (int y = 0; y < height_; ++y) std::memcpy(c->Row(y), Row(y), size_t(width_) * 4);
    return c;
}

namespace {
// The blocks whose pixels are being put aside: they do not change hands
// meanwhile (a picture that took them over and wrote on them would lose
// those writes to the copy in the file), and the trade is refused rather
// than waited for (a slow disk takes seconds): its caller copies instead.
struct Aside {
    std::mutex m;
    std::vector<const uint8_t*> moving;
    bool Moving(const uint8_t* block) const { return std::find(moving.begin(), moving.end(), block) != moving.end(); }
};
Aside& TheAside() {
    static Aside* a = new Aside();
    return *a;
}
}  // namespace

bool Bitmap::SwapPixels(Bitmap& other) {
    if (!OwnsPixels() || !other.OwnsPixels() || width_ != other.width_ || height_ != other.height_ ||
        stride_ != other.stride_)
        return false;
    Aside& aside = TheAside();
    const std::lock_guard<std::mutex> lock(aside.m);
    if (aside.Moving(storage_.get()) || aside.Moving(other.storage_.get())) return false;
    std::swap(storage_, other.storage_);
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return true;
}

bool Bitmap::PutPixelsAside(const char* directory) {
    Aside& aside = TheAside();
    uint8_t* block = nullptr;
    size_t mapped = 0;
    {
        const std::lock_guard<std::mutex> lock(aside.m);
        if (!storage_ || storage_.get_deleter().mapped == 0 || aside.Moving(storage_.get())) return false;
        block = storage_.get();
        mapped = storage_.get_deleter().mapped;
        aside.moving.push_back(block);
    }
    // The block stays this bitmap's meanwhile (no trade takes it), and the
    // caller's hold keeps the bitmap.
    const bool moved = MoveToScratchFile(block, mapped, directory) == ScratchOutcome::Moved;
    const std::lock_guard<std::mutex> lock(aside.m);
    aside.moving.erase(std::find(aside.moving.begin(), aside.moving.end(), block));
    return moved;
}

void Bitmap::ReadPixelsAhead() const {
    if (storage_ && storage_.get_deleter().mapped) ReadScratchAhead(storage_.get(), storage_.get_deleter().mapped);
}

bool Bitmap::PixelsAside() const { return storage_ && storage_.get_deleter().mapped && InScratchFile(storage_.get()); }

void Bitmap::Clear(uint32_t argb) {
    for (int y = 0; y < height_; ++y) {
        uint32_t* r = Row32(y);
        for (int x = 0; x < width_; ++x) r[x] = argb;
    }
}
