#pragma once
// The one PNG encoder of the program: straight BGRA bitmaps become 8-bit RGBA
// PNG files, or 8-bit RGB ones where the caller allows it and every pixel is
// opaque, every row Sub-filtered and deflated with run-length matching at the
// fastest level. Large pictures are cut into bands of rows that worker
// threads filter and deflate at the same time, each band ending on a byte
// boundary so that the bands join into one zlib stream whose checksum is
// combined from theirs; the bands reach the file (or the caller's buffer) in
// order as they are done, without the whole file ever being held in memory.
#include "platform/Bitmap.h"
#include "platform/AtomicStream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Whether the file keeps an alpha channel the picture does not need.
enum class PngAlpha {
    kKeep,          // always R, G, B, A (colour type 6)
    kDropIfOpaque,  // R, G, B (colour type 2) when every alpha is 255
};

// Hands the encoded file to sink in order, piece by piece. False when the
// bitmap is empty, memory ran out or the sink returned false.
bool EncodePngTo(const Bitmap& bitmap, const FileSink& sink, PngAlpha alpha = PngAlpha::kKeep);

// EncodePng (Codecs.h) with the choice of alpha.
bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>& out, PngAlpha alpha);

// The exported file: encodes and writes it atomically (WriteFileAtomicWith),
// encoding straight into it, without an alpha channel when every pixel is
// opaque. On failure the target is left as it was and error (when given)
// says why.
bool WritePngFile(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);

// A picture made a band of rows at a time: fills `rows` (the picture's
// width, some rows tall, tight rows) with its straight B, G, R, A rows from
// y0 on. False to give up. Called from several threads at once for
// different bands, in no set order; asked for the same rows again, it gives
// the same pixels.
using PngRows = std::function<bool(int y0, Bitmap& rows)>;
// Called from the encoding thread, while no band is being made, before the
// bands of rows [y0, y1) are asked for (a band for each thread at a time,
// top to bottom): a picture made in order gets those rows ready
// there, with every thread to help. False to give up.
using PngRowsAhead = std::function<bool(int y0, int y1)>;

enum class PngRowsResult {
    kWritten,
    kFailed,     // the rows, memory or the sink failed
    kOtherType,  // the picture is not of the colour type asked for (see below)
};

// The file EncodePngTo(picture, sink, alpha) writes, byte for byte, of a
// picture made one deflate band at a time on the thread that deflates it,
// so that the picture is never whole. The colour type goes in the header
// before the rows are made, so the caller says which: rgb for an RGB file.
// kOtherType, with part of a file handed to the sink, when the picture is
// not of that type after all: an RGB file and a translucent pixel, or an
// RGBA file of a wholly opaque picture with kDropIfOpaque.
PngRowsResult EncodePngRowsTo(int width, int height, bool rgb, const PngRows& rows, const FileSink& sink,
                              PngAlpha alpha = PngAlpha::kDropIfOpaque, const PngRowsAhead& ahead = {});

// WritePngFile of the picture `rows` makes, written while it is made: tried
// as RGB when likelyOpaque, RGBA otherwise, and made and written once more
// as the other type when it is not of the type tried.
bool WritePngFileFromRows(int width, int height, const PngRows& rows, bool likelyOpaque, const std::string& path,
                          std::string* error = nullptr, const PngRowsAhead& ahead = {});

// Whether every pixel's alpha is 255: one pass over the rows, shared out over
// the worker threads for a large picture, stopping at the first band that
// holds a translucent pixel.
bool IsOpaque(const Bitmap& bitmap);

// The scalar reference: the same choice of colour type (made by a plain loop
// over the pixels), filter, level and strategy through libpng in one pass on
// one thread. Its file decodes to the same pixels.
bool EncodePngReference(const Bitmap& bitmap, std::vector<uint8_t>& out, PngAlpha alpha = PngAlpha::kKeep);
