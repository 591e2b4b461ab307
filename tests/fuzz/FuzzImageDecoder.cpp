// Feeds arbitrary bytes to the image decoders (PNG, JPEG, BMP). A refusal must
// say why; a picture must have the size its header declares. The decoder's
// own pixel cap is set to kFuzzPixels, so larger pictures try the refusal.
// Decoding a copy that may be rewritten, and decoding as the bytes are read
// from a file a piece at a time (pieces of a size taken from the input, so
// that reads cross every kind of boundary), give the same verdict and pixels.
#include "FuzzLimits.h"

#include "platform/Archive.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// The bytes as part of a file: the image starts at kBefore.
struct FileSource : ArchiveSource {
    static constexpr size_t kBefore = 3;
    std::vector<uint8_t> bytes;
    size_t imageSize;
    FileSource(const uint8_t* data, size_t size) : bytes(kBefore + size + 5, 0), imageSize(size) {
        if (size) std::memcpy(bytes.data() + kBefore, data, size);
    }
    bool ReadAt(uint64_t offset, void* out, size_t size) override {
        // A read outside the image's own bytes is the decoder's fault.
        if (offset < kBefore || offset - kBefore > imageSize || size > imageSize - (offset - kBefore)) std::abort();
        std::memcpy(out, bytes.data() + offset, size);
        return true;
    }
};

void SameImage(const BitmapPtr& a, DecodeError whyA, const BitmapPtr& b, DecodeError whyB) {
    if (bool(a) != bool(b) || whyA != whyB) std::abort();
    if (!a) return;
    if (a->Width() != b->Width() || a->Height() != b->Height()) std::abort();
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x)
            if (a->Pixel(x, y) != b->Pixel(x, y)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeError why = DecodeError::kNone;
    const BitmapPtr image = DecodeImage(data, size, &why, kFuzzPixels);
    std::vector<uint8_t> copy(data, data + size);
    DecodeError whyInPlace = DecodeError::kNone;
    const BitmapPtr inPlace = DecodeImageInPlace(copy.data(), copy.size(), &whyInPlace, kFuzzPixels);
    SameImage(image, why, inPlace, whyInPlace);
    FileSource file(data, size);
    const size_t piece = size ? 1 + data[size - 1] % 64 * (size % 7 + 1) : 1;
    DecodeError whyStreamed = DecodeError::kNone;
    const BitmapPtr streamed = DecodeImageFromSource(file, FileSource::kBefore, size, &whyStreamed, kFuzzPixels, piece);
    SameImage(image, why, streamed, whyStreamed);
    if (!image) {
        if (why == DecodeError::kNone) std::abort();
        return 0;
    }
    if (why != DecodeError::kNone) std::abort();
    int w = 0, h = 0;
    if (!ReadImageSize(data, size, w, h) || w != image->Width() || h != image->Height()) std::abort();
    // Every pixel was written: reading them all finds uninitialised memory.
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum += image->Pixel(x, y);
    return int(sum & 0);
}
