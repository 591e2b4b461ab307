#include "platform/Bitmap.h"

#include "platform/LargePages.h"
#include "platform/ScratchPages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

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
// Held while pixels are put aside and while mapped pixels change hands: a
// picture that takes over pixels being written out gets them once they are
// in the file (written on, they would have lost those writes to the copy).
std::mutex& AsideMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
}  // namespace

bool Bitmap::SwapPixels(Bitmap& other) {
    if (!OwnsPixels() || !other.OwnsPixels() || width_ != other.width_ || height_ != other.height_ ||
        stride_ != other.stride_)
        return false;
    std::unique_lock<std::mutex> lock(AsideMutex(), std::defer_lock);
    if (storage_.get_deleter().mapped || other.storage_.get_deleter().mapped) lock.lock();
    std::swap(storage_, other.storage_);
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    return true;
}

bool Bitmap::PutPixelsAside(const char* directory) {
    const std::lock_guard<std::mutex> lock(AsideMutex());
    if (!storage_ || storage_.get_deleter().mapped == 0) return false;
    return MoveToScratchFile(storage_.get(), storage_.get_deleter().mapped, directory) == ScratchOutcome::Moved;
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
