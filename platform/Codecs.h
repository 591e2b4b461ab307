#pragma once
// Image decoding and PNG encoding. Decoded images are 8-bit straight BGRA
// whatever the file held (grey, palette, 16-bit, 3-channel). No colour
// management and no EXIF rotation.
#include "platform/Bitmap.h"
#include "platform/DecodeError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ArchiveSource;

// The largest image file the decoder takes (its buffer length is an int).
// Readers of image files check it before reading a byte.
constexpr uint64_t kMaxImageFileBytes = 0x7FFFFFFF;

// A sentence for the user, e.g. "The image data is truncated or damaged.".
std::string DecodeErrorText(DecodeError error);
// Whether the error says the picture is of a kind that is not supported.
bool IsUnsupportedKind(DecodeError error);

// Decodes PNG (libpng), JPEG (libjpeg-turbo) or BMP (own reader) bytes, each
// recognised by its whole signature, straight into the returned bitmap. Null
// for bytes that do not decode completely (a truncated or corrupt file is never
// returned as a picture; a file whose end marker alone is missing, every pixel
// read from its own data, is whole) or whose size exceeds the bitmap caps or maxPixels,
// checked from the header before the bitmap is allocated; the reason goes to
// why (when given). Never throws.
BitmapPtr DecodeImage(const uint8_t* bytes, size_t size, DecodeError* why = nullptr,
                      int64_t maxPixels = kMaxBitmapPixels);
inline BitmapPtr DecodeImage(const std::vector<uint8_t>& bytes, DecodeError* why = nullptr,
                             int64_t maxPixels = kMaxBitmapPixels) {
    return DecodeImage(bytes.data(), bytes.size(), why, maxPixels);
}

// DecodeImage of a copy the caller lets it rewrite (and then drops), which
// spares a PNG's image data being copied once more to join its chunks.
BitmapPtr DecodeImageInPlace(uint8_t* bytes, size_t size, DecodeError* why = nullptr,
                             int64_t maxPixels = kMaxBitmapPixels);

// The most a decode of bytes in a source reads from it at once.
constexpr size_t kDecodePieceBytes = size_t(1) << 20;

// DecodeImage of the size bytes at offset of source, read from it a piece
// at a time as the decoder needs them (`piece` bytes; a PNG's chunk framing
// through 64 KiB, a BMP's header, and a BMP row longer than a piece, whole):
// the decode holds its bitmap and a piece, never a copy of the file. The same pixels and verdicts as DecodeImage; bytes that
// cannot be read count as damaged. PNG data is inflated a row at a time
// here, slower than DecodeImage's whole-buffer way, so this suits large
// files left where they are.
BitmapPtr DecodeImageFromSource(ArchiveSource& source, uint64_t offset, size_t size, DecodeError* why = nullptr,
                                int64_t maxPixels = kMaxBitmapPixels, size_t piece = kDecodePieceBytes);

// The picture size a PNG, JPEG or BMP header declares, read without decoding
// the pixels. False (reason in why) when DecodeImage would refuse the header.
bool ReadImageSize(const uint8_t* bytes, size_t size, int& width, int& height, DecodeError* why = nullptr);

// Encodes a straight BGRA bitmap as a 32-bit PNG with alpha. The output holds
// exactly the encoder's bytes. False when encoding fails.
bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>& out);
