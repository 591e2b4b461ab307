#include "platform/Codecs.h"

#include "platform/CodecShared.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

// Each format is recognised by its whole signature and decoded by its own
// reader straight into the final bitmap: no general-purpose image library sees
// the bytes, and the only large allocation is the bitmap itself, made after the
// header's size has passed the caps. Bitmap storage is zeroed lazily by the
// system, so a file that declares a large picture but ends early costs only the
// rows it really held.

using codec_detail::ByteInput;
using codec_detail::Failed;
using codec_detail::Outcome;
using codec_detail::kMaxJpegScans;

namespace {

enum class Format { kPng, kJpeg, kBmp, kNone };

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

using codec_detail::KnownBmpHeader;
using codec_detail::Le32;
using codec_detail::Os2BmpHeader;

Format Sniff(const uint8_t* p, size_t n, bool& shortHeader) {
    shortHeader = false;
    if (n >= 8 && std::memcmp(p, kPngSignature, 8) == 0) return Format::kPng;
    // SOI followed by the first marker's FF.
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Format::kJpeg;
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
        if (n < 18) {
            shortHeader = true;
            return Format::kBmp;
        }
        if (KnownBmpHeader(Le32(p + 14)) || Os2BmpHeader(Le32(p + 14))) return Format::kBmp;
    }
    return Format::kNone;
}

// in: the file in memory or in a source; scratch: the same bytes in memory,
// made writable, or null.
Outcome Decode(ByteInput& in, int64_t maxPixels, bool headerOnly, int& width, int& height, uint8_t* scratch = nullptr) {
    width = height = 0;
    const size_t size = in.Size();
    if (size == 0) return Failed(DecodeError::kNotAnImage);
    if (size > kMaxImageFileBytes) return Failed(DecodeError::kTooLarge);
    // The signatures and the PNG header's size, in the first bytes.
    const uint8_t* bytes = in.At(0, std::min<size_t>(size, 32));
    if (!bytes) return Failed(in.FailureReason());
    bool shortHeader = false;
    Outcome out;
    try {
        switch (Sniff(bytes, std::min<size_t>(size, 32), shortHeader)) {
        case Format::kNone: return Failed(DecodeError::kNotAnImage);
        case Format::kPng:
            codec_detail::DecodePng(in, bytes, maxPixels, headerOnly, scratch, out, width, height);
            break;
        case Format::kJpeg:
            codec_detail::DecodeJpeg(in, maxPixels, headerOnly, out, width, height);
            break;
        case Format::kBmp:
            if (shortHeader) return Failed(DecodeError::kDamaged);
            codec_detail::DecodeBmp(in, maxPixels, headerOnly, out, width, height);
            break;
        }
    } catch (const std::bad_alloc&) {
        return Failed(DecodeError::kOutOfMemory);
    }
    if (out.error != DecodeError::kNone) {
        out.bitmap.reset();
        width = height = 0;
    }
    return out;
}
}  // namespace

std::string DecodeErrorText(DecodeError error) {
    switch (error) {
    case DecodeError::kNone: break;
    case DecodeError::kNotAnImage: return "The file is not a PNG, JPEG or BMP image.";
    case DecodeError::kTooLarge:
        return "The image is too large (at most " + std::to_string(kMaxBitmapSide) + " pixels a side and " +
               std::to_string(kMaxBitmapPixels) + " pixels in all).";
    case DecodeError::kDamaged: return "The image data is truncated or damaged.";
    case DecodeError::kOutOfMemory: return "There is not enough memory to decode the image.";
    case DecodeError::kJpegPrecision: return "12-bit JPEG images (more than 8 bits a sample) are not supported.";
    case DecodeError::kJpegProcess: return "Lossless and hierarchical JPEG images are not supported.";
    case DecodeError::kJpegScans:
        return "Progressive JPEG images refined in this many scans are not supported (at most " +
               std::to_string(kMaxJpegScans) + " scans, fewer for large pictures).";
    case DecodeError::kBmpDepth: return "BMP images with 2 or 64 bits a pixel are not supported.";
    case DecodeError::kBmpOs2: return "OS/2 2.x BMP images are not supported.";
    case DecodeError::kBmpEmbedded: return "BMP images holding a JPEG or PNG picture are not supported.";
    case DecodeError::kSourceChanged:
        return "The file the image was kept in was changed by another program, or can no longer be read.";
    }
    return {};
}

bool IsUnsupportedKind(DecodeError error) {
    switch (error) {
    case DecodeError::kJpegPrecision:
    case DecodeError::kJpegProcess:
    case DecodeError::kJpegScans:
    case DecodeError::kBmpDepth:
    case DecodeError::kBmpOs2:
    case DecodeError::kBmpEmbedded: return true;
    default: return false;
    }
}

namespace {
BitmapPtr DecodeWhole(ByteInput& in, DecodeError* why, int64_t maxPixels, uint8_t* scratch = nullptr) {
    int w = 0, h = 0;
    Outcome out = Decode(in, maxPixels, false, w, h, scratch);
    if (!out.bitmap && out.error == DecodeError::kNone) out.error = DecodeError::kDamaged;
    if (why) *why = out.error;
    return out.bitmap;
}
}  // namespace

BitmapPtr DecodeImage(const uint8_t* bytes, size_t size, DecodeError* why, int64_t maxPixels) {
    ByteInput in(bytes, bytes ? size : 0);
    return DecodeWhole(in, why, maxPixels);
}

BitmapPtr DecodeImageInPlace(uint8_t* bytes, size_t size, DecodeError* why, int64_t maxPixels) {
    ByteInput in(bytes, bytes ? size : 0);
    return DecodeWhole(in, why, maxPixels, bytes);
}

BitmapPtr DecodeImageFromSource(ArchiveSource& source, uint64_t offset, size_t size, DecodeError* why,
                                int64_t maxPixels, size_t piece) {
    ByteInput in(source, offset, size, piece);
    return DecodeWhole(in, why, maxPixels);
}

bool ReadImageSize(const uint8_t* bytes, size_t size, int& width, int& height, DecodeError* why) {
    ByteInput in(bytes, bytes ? size : 0);
    const Outcome out = Decode(in, kMaxBitmapPixels, true, width, height);
    if (why) *why = out.error;
    return out.error == DecodeError::kNone;
}
