#pragma once
// A 32-bit image: bytes B, G, R, A per pixel, straight (non-premultiplied) alpha,
// rows top-down. Owned bitmaps have rows of exactly width * 4 bytes; a bitmap
// may also wrap caller memory with any stride. Held through BitmapPtr so that
// copies of scene records share their render caches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class Bitmap;
using BitmapPtr = std::shared_ptr<Bitmap>;

// Size caps for every pixel buffer the editor allocates.
constexpr int kMaxBitmapSide = 32767;
constexpr int64_t kMaxBitmapPixels = int64_t(1) << 28;

// True when w x h is a positive size within the caps. The product is 64-bit.
bool BitmapSizeAllowed(int64_t w, int64_t h);

class Bitmap {
public:
    // A zero-filled bitmap, or null when the size is not positive, exceeds the
    // caps or memory is short. spareBytes more may be written past the last
    // row (see Capacity), for work that needs a little more room than the
    // pixels, such as a decoder's data inflated in place.
    static BitmapPtr Create(int width, int height, size_t spareBytes = 0);
    // The same for a bitmap of which only a part will be written (a window
    // of a reduced copy): its memory comes in small pages, so the rest costs
    // nothing, where a large page would be cleared whole wherever a row of
    // the part touched it.
    static BitmapPtr CreateForPart(int width, int height);
    // A view over caller memory (not copied, not freed). Null for bad sizes.
    static BitmapPtr Wrap(uint8_t* pixels, int width, int height, int stride);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }
    uint8_t* Data() { return data_; }
    const uint8_t* Data() const { return data_; }
    uint8_t* Row(int y) { return data_ + size_t(y) * size_t(stride_); }
    const uint8_t* Row(int y) const { return data_ + size_t(y) * size_t(stride_); }
    uint32_t* Row32(int y) { return reinterpret_cast<uint32_t*>(Row(y)); }
    const uint32_t* Row32(int y) const { return reinterpret_cast<const uint32_t*>(Row(y)); }
    // Pixel as 0xAARRGGBB (little-endian B, G, R, A bytes).
    uint32_t Pixel(int x, int y) const { return Row32(y)[x]; }
    void SetPixel(int x, int y, uint32_t argb) { Row32(y)[x] = argb; }
    bool OwnsPixels() const { return storage_ != nullptr; }
    // The bytes from Data() that may be written: the rows and the spare bytes
    // asked for at Create (0 for a wrapped bitmap).
    size_t Capacity() const { return capacity_; }

    // An independent owned copy with tight rows, or null when memory is short.
    BitmapPtr Clone() const;
    void Clear(uint32_t argb = 0);
    // Trades pixels with another owned bitmap of the same size and rows (a
    // picture brought up to date in a new bitmap without copying the old
    // one that nothing else holds); false, changing nothing, otherwise, and
    // while either's pixels are being put aside (PutPixelsAside).
    bool SwapPixels(Bitmap& other);
    // Moves the pixels of an owned bitmap in a mapping of its own (a large
    // one) into a scratch file on disk at the same addresses: they cost no
    // memory until read again, page by page (see ScratchPages). Nothing may
    // write them meanwhile. Again on pixels moved already, the pages read or
    // written since are dropped again. False where nothing was moved (a small
    // or wrapped bitmap, no local disk, a full one). A SwapPixels of these
    // pixels meanwhile is refused.
    bool PutPixelsAside(const char* directory = nullptr);
    // The pixels live in a scratch file (PutPixelsAside).
    bool PixelsAside() const;
    // Pixels put aside are read from the disk into the system's cache ahead
    // of a reader that will need many of them (waiting for the disk);
    // nothing for others.
    void ReadPixelsAhead() const;

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

private:
    Bitmap() = default;
    static BitmapPtr Make(int width, int height, size_t spareBytes, bool largePages);
    // Small blocks are calloc'd; large ones are mapped straight from the
    // system (zeroed, costing memory only as their rows are written, and
    // given back whole when freed).
    struct Free {
        Free() {}
        explicit Free(size_t bytes) : mapped(bytes) {}
        size_t mapped = 0;  // bytes of a mapping, 0 for a calloc'd block
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> storage_;
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
    int width_ = 0, height_ = 0, stride_ = 0;
};
