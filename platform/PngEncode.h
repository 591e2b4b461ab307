#pragma once
// The one PNG encoder of the program: straight BGRA bitmaps become 8-bit RGBA
// PNG files (always with an alpha channel), every row Sub-filtered and
// deflated with run-length matching at the fastest level. Large pictures are
// cut into bands of rows that worker threads filter and deflate at the same
// time, each band ending on a byte boundary so that the bands join into one
// zlib stream whose checksum is combined from theirs; the bands reach the
// file (or the caller's buffer) in order as they are done, without the whole
// file ever being held in memory.
#include "platform/Bitmap.h"
#include "platform/AtomicStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hands the encoded file to sink in order, piece by piece. False when the
// bitmap is empty, memory ran out or the sink returned false.
bool EncodePngTo(const Bitmap& bitmap, const FileSink& sink);

// Encodes and writes the file atomically (WriteFileAtomicWith), encoding
// straight into it. On failure the target is left as it was and error (when
// given) says why.
bool WritePngFile(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);

// The scalar reference: the same filter, level and strategy through libpng in
// one pass on one thread. Its file decodes to the same pixels.
bool EncodePngReference(const Bitmap& bitmap, std::vector<uint8_t>& out);
