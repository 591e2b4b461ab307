#include "platform/PngEncode.h"

#include "platform/Codecs.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <csetjmp>
#include <memory>
#include <new>

#include <emmintrin.h>
#include <png.h>
#include <zlib.h>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A band holds about this many bytes of filtered rows: enough to keep the
// deflate state's set-up and the band's flush marker negligible, small enough
// that a 4096-pixel-wide picture makes dozens of bands to share out.
constexpr size_t kBandBytes = size_t(1) << 20;
constexpr int kLevel = Z_BEST_SPEED;
constexpr int kStrategy = Z_RLE;
constexpr uint8_t kFilterSub = 1;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One chunk, whole, to the sink.
bool EmitChunk(const FileSink& sink, const char* type, const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    PutBe32(head, length);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length) crc = crc32(crc, data, length);
    uint8_t tail[4];
    PutBe32(tail, uint32_t(crc));
    return sink(head, 8) && (length == 0 || sink(data, length)) && sink(tail, 4);
}

// B, G, R, A to R, G, B, A in each 32-bit lane.
inline __m128i SwapRedBlue(__m128i v) {
    const __m128i ga = _mm_set1_epi32(int(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    return _mm_or_si128(_mm_and_si128(v, ga),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
}

// One row as PNG wants it: the filter byte, then each R, G, B, A byte minus
// the same byte of the pixel to its left (Sub). Byte-wise subtraction and the
// channel swap commute, so the difference is taken on B, G, R, A and swapped.
void FilterRowSub(const uint8_t* src, uint8_t* dst, int width) {
    dst[0] = kFilterSub;
    ++dst;
    uint32_t first;
    std::memcpy(&first, src, 4);
    first = (first & 0xFF00FF00u) | ((first >> 16) & 0xFFu) | ((first & 0xFFu) << 16);
    std::memcpy(dst, &first, 4);
    int x = 1;
    for (; x + 4 <= width; x += 4) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x - 1) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 4), SwapRedBlue(_mm_sub_epi8(cur, left)));
    }
    for (; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
            static constexpr int kFrom[4] = {2, 1, 0, 3};
            dst[size_t(x) * 4 + c] = uint8_t(src[size_t(x) * 4 + kFrom[c]] - src[size_t(x - 1) * 4 + kFrom[c]]);
        }
}

// The same for an RGB file: each R, G, B byte minus the same byte of the pixel
// to its left, the alpha bytes left out. Four pixels a step: their
// differences swapped to R, G, B, A as above, then each pair's six colour
// bytes packed into the low bytes of a 64-bit word and stored whole; the two
// bytes a store writes past its six are written again by the next one, and
// stopping five pixels short of the end keeps every store inside the row.
void FilterRowSubRgb(const uint8_t* src, uint8_t* dst, int width) {
    dst[0] = kFilterSub;
    ++dst;
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    int x = 1;
    for (; x + 5 <= width; x += 4) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x - 1) * 4));
        const __m128i d = SwapRedBlue(_mm_sub_epi8(cur, left));
        const uint64_t lo = uint64_t(_mm_cvtsi128_si64(d)), hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(d, d)));
        const uint64_t first = (lo & 0xFFFFFFu) | ((lo >> 8) & 0xFFFFFF000000u);
        const uint64_t second = (hi & 0xFFFFFFu) | ((hi >> 8) & 0xFFFFFF000000u);
        std::memcpy(dst + size_t(x) * 3, &first, 8);
        std::memcpy(dst + size_t(x) * 3 + 6, &second, 8);
    }
    for (; x < width; ++x) {
        const uint8_t* s = src + size_t(x) * 4;
        uint8_t* d = dst + size_t(x) * 3;
        d[0] = uint8_t(s[2] - s[-2]);
        d[1] = uint8_t(s[1] - s[-3]);
        d[2] = uint8_t(s[0] - s[-4]);
    }
}

// Whether every pixel of rows [y0, y1) has alpha 255: a row's pixels ANDed
// together keep an alpha byte of 255 only then. Checked a row at a time, so
// that the first translucent row ends the search.
bool RowsOpaque(const Bitmap& bitmap, int y0, int y1) {
    const int width = bitmap.Width();
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = bitmap.Row(y);
        __m128i all = _mm_set1_epi32(-1);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i* p = reinterpret_cast<const __m128i*>(row + size_t(x) * 4);
            all = _mm_and_si128(all, _mm_and_si128(_mm_and_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                                   _mm_and_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3))));
        }
        for (; x + 4 <= width; x += 4)
            all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * 4)));
        uint32_t rest = 0xFFFFFFFFu;
        for (; x < width; ++x) {
            uint32_t p;
            std::memcpy(&p, row + size_t(x) * 4, 4);
            rest &= p;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xFFFF || (rest >> 24) != 0xFF)
            return false;
    }
    return true;
}

// A band of rows as one IDAT chunk whose data continues the zlib stream: the
// stream's two-byte header before the first band, a sync flush (ending on a
// byte boundary, not final) after every band but the last.
struct Band {
    std::unique_ptr<uint8_t[]> chunk;  // length, type, data, CRC
    size_t size = 0;
    uint32_t adler = 1;     // of the band's filtered bytes
    size_t filtered = 0;    // their count
};

class BandWorker {
public:
    ~BandWorker() {
        if (ready_) deflateEnd(&z_);
    }
    // Rows [y0, y1), pieceRows at a time from rowsOf(y, yEnd, top) (the
    // bitmap holding them, row y being its row `top`; null to stop), each
    // piece filtered and deflated as it comes: only a piece's filtered bytes
    // are held. deflate makes the same stream however its input is handed
    // over, as long as the flushes are the same, so the band's bytes do not
    // depend on pieceRows. False when memory ran out or rowsOf stopped.
    // channels: 3 for an RGB file, 4 for RGBA.
    template <class RowsOf>
    bool Encode(int width, int channels, int y0, int y1, int pieceRows, RowsOf&& rowsOf, bool first, bool last,
                Band& band) {
        const size_t rowBytes = size_t(width) * size_t(channels) + 1;
        const size_t raw = rowBytes * size_t(y1 - y0);
        const size_t piece = rowBytes * size_t(std::min(pieceRows, y1 - y0));
        if (!ready_) {
            std::memset(&z_, 0, sizeof z_);
            if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, kStrategy) != Z_OK) return false;
            ready_ = true;
        } else if (deflateReset(&z_) != Z_OK) {
            return false;
        }
        if (filteredSize_ < piece) {
            filteredSize_ = 0;
            filtered_.reset(new (std::nothrow) uint8_t[piece]);
            if (!filtered_) return false;
            filteredSize_ = piece;
        }
        // deflateBound covers one finishing call; the sync flush's empty
        // stored block and the bits before it fit in the margin.
        const size_t bound = deflateBound(&z_, uLong(raw)) + 64;
        const size_t head = 8 + (first ? 2 : 0);
        band.chunk.reset(new (std::nothrow) uint8_t[head + bound + 4]);
        if (!band.chunk) return false;
        uint8_t* data = band.chunk.get() + 8;
        if (first) {
            data[0] = 0x78;  // deflate, 32 KiB window
            data[1] = 0x01;  // fastest level; header check
        }
        z_.next_out = band.chunk.get() + head;
        z_.avail_out = uInt(bound);
        uint32_t adler = uint32_t(adler32_z(0, nullptr, 0));
        const auto filter = channels == 3 ? FilterRowSubRgb : FilterRowSub;
        for (int y = y0; y < y1; y += pieceRows) {
            const int n = std::min(pieceRows, y1 - y);
            int top = 0;
            const Bitmap* rows = rowsOf(y, y + n, top);
            if (!rows) return false;
            for (int i = 0; i < n; ++i) filter(rows->Row(top + i), filtered_.get() + size_t(i) * rowBytes, width);
            const size_t bytes = rowBytes * size_t(n);
            adler = uint32_t(adler32_z(adler, filtered_.get(), bytes));
            const bool end = y + n == y1;
            z_.next_in = filtered_.get();
            z_.avail_in = uInt(bytes);
            const int rc = deflate(&z_, !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
            if (z_.avail_in != 0 || (end && last ? rc != Z_STREAM_END : rc != Z_OK)) return false;
        }
        band.adler = adler;
        band.filtered = raw;
        const size_t length = head - 8 + (bound - z_.avail_out);
        PutBe32(band.chunk.get(), uint32_t(length));
        std::memcpy(band.chunk.get() + 4, "IDAT", 4);
        PutBe32(data + length, uint32_t(crc32_z(0, band.chunk.get() + 4, length + 4)));
        band.size = length + 12;
        return true;
    }

private:
    z_stream z_{};
    bool ready_ = false;
    std::unique_ptr<uint8_t[]> filtered_;  // a piece's filtered rows, reused
    size_t filteredSize_ = 0;
};

// A thread's rows for a picture made as it is encoded: a few rows at a time,
// each piece filtered and deflated before the next is made, so that no band
// of them is held, in four bytes a pixel or filtered.
constexpr int kMadeRowsAtOnce = 8;
struct RowsScratch {
    BitmapPtr block;  // kMadeRowsAtOnce rows
    BitmapPtr rows;   // the rows of the piece being made, in block
};

// Rows per deflate band for a row of `rowBytes` filtered bytes. The bands
// do not depend on how the picture reaches the encoder, so a picture made
// band by band deflates to the same bytes as a whole one.
int BandRows(size_t rowBytes, int height) { return int(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(height))); }

// Bands [first, last) of EncodeBandsOf, in parallel, each handed to the sink
// in order.
template <class RowsOf>
void EncodeBandGroup(int width, int height, int channels, const FileSink& sink, RowsOf& rowsOf, int rowsPerBand,
                     int pieceRows, int bands, int first, int last, std::atomic<bool>& failed, uint32_t& adler) {
    ParallelRegion(last - first > 1, [&](const WorkTeam& team) {
        BandWorker worker;
        RowsScratch scratch;
        team.ForInOrder(first, last, [&](int b, const WorkTeam::InOrder& inOrder) {
            Band band;
            bool ok = false;
            if (!failed.load(std::memory_order_relaxed)) {
                const int y0 = b * rowsPerBand, y1 = std::min(height, y0 + rowsPerBand);
                const auto piece = [&](int p0, int p1, int& top) { return rowsOf(p0, p1, scratch, top); };
                ok = worker.Encode(width, channels, y0, y1, pieceRows, piece, b == 0, b == bands - 1, band);
            }
            inOrder([&] {
                if (!ok || failed.load(std::memory_order_relaxed) || !sink(band.chunk.get(), band.size)) {
                    failed = true;
                } else {
                    adler = uint32_t(adler32_combine(adler, band.adler, z_off_t(band.filtered)));
                }
            });
        });
    });
}


// Encodes the bands in parallel and hands each finished band to the sink in
// order; the zlib stream's checksum follows in a chunk of its own. Each
// band's rows come pieceRows at a time (0: the whole band at once) from
// rowsOf(y0, y1, scratch, top), on the thread that deflates it: the bitmap
// holding them, row y0 being its row `top` (scratch is that thread's own,
// for a source that makes the rows); null to stop.
// With `ahead`, the bands go one for each thread at a time, each group's
// rows got ready by ahead(y0, y1) first; the bands and their bytes are the same.
template <class RowsOf>
bool EncodeBandsOf(int width, int height, int channels, const FileSink& sink, RowsOf&& rowsOf, int pieceRows = 0,
                   const PngRowsAhead* ahead = nullptr) {
    const int rowsPerBand = BandRows(size_t(width) * size_t(channels) + 1, height);
    if (pieceRows <= 0 || pieceRows > rowsPerBand) pieceRows = rowsPerBand;
    const int bands = (height + rowsPerBand - 1) / rowsPerBand;
    const int group = ahead && *ahead ? std::max(1, WorkThreads()) : bands;
    std::atomic<bool> failed{false};
    uint32_t adler = 1;
    for (int first = 0; first < bands && !failed; first += group) {
        const int last = std::min(bands, first + group);
        if (ahead && *ahead && !(*ahead)(first * rowsPerBand, std::min(height, last * rowsPerBand))) return false;
        EncodeBandGroup(width, height, channels, sink, rowsOf, rowsPerBand, pieceRows, bands, first, last, failed,
                        adler);
    }
    if (failed) return false;
    uint8_t trailer[4];
    PutBe32(trailer, adler);
    return EmitChunk(sink, "IDAT", trailer, 4);
}

bool EncodeBands(const Bitmap& bitmap, int channels, const FileSink& sink) {
    return EncodeBandsOf(bitmap.Width(), bitmap.Height(), channels, sink,
                         [&bitmap](int y0, int, RowsScratch&, int& top) {
                             top = y0;
                             return &bitmap;
                         });
}

bool EmitHeader(const FileSink& sink, int width, int height, bool rgb) {
    uint8_t ihdr[13];
    PutBe32(ihdr, uint32_t(width));
    PutBe32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;             // bits per sample
    ihdr[9] = rgb ? 2 : 6;   // RGB, or RGB with alpha
    ihdr[10] = 0;            // deflate
    ihdr[11] = 0;            // adaptive filtering
    ihdr[12] = 0;            // not interlaced
    return sink(kSignature, 8) && EmitChunk(sink, "IHDR", ihdr, 13);
}

}  // namespace

bool IsOpaque(const Bitmap& bitmap) {
    const int width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0) return true;
    const int rowsPerBand = int(std::clamp<size_t>(kBandBytes / (size_t(width) * 4), 1, size_t(height)));
    const int bands = (height + rowsPerBand - 1) / rowsPerBand;
    std::atomic<bool> translucent{false};
    ParallelFor(0, bands, Split::Dynamic(1, bands > 1), [&](int b) {
        if (translucent.load(std::memory_order_relaxed)) return;
        const int y0 = b * rowsPerBand, y1 = std::min(height, y0 + rowsPerBand);
        if (!RowsOpaque(bitmap, y0, y1)) translucent.store(true, std::memory_order_relaxed);
    });
    return !translucent.load(std::memory_order_relaxed);
}

bool EncodePngTo(const Bitmap& bitmap, const FileSink& sink, PngAlpha alpha) {
    const int width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0) return false;
    // The colour type goes in the header, before any band is written, so the
    // whole picture is looked at first.
    const bool rgb = alpha == PngAlpha::kDropIfOpaque && IsOpaque(bitmap);
    return EmitHeader(sink, width, height, rgb) && EncodeBands(bitmap, rgb ? 3 : 4, sink) &&
           EmitChunk(sink, "IEND", nullptr, 0);
}

PngRowsResult EncodePngRowsTo(int width, int height, bool rgb, const PngRows& rows, const FileSink& sink,
                              PngAlpha alpha, const PngRowsAhead& ahead) {
    if (width <= 0 || height <= 0 || !BitmapSizeAllowed(width, 1)) return PngRowsResult::kFailed;
    if (!EmitHeader(sink, width, height, rgb)) return PngRowsResult::kFailed;
    std::atomic<bool> translucent{false}, otherType{false};
    // Each band's rows are made on the thread that deflates them, a few at a
    // time into rows of that thread's own, and filtered as they come.
    const auto rowsOf = [&](int y0, int y1, RowsScratch& scratch, int& top) -> const Bitmap* {
        if (otherType.load(std::memory_order_relaxed)) return nullptr;
        if (!scratch.block) scratch.block = Bitmap::Create(width, kMadeRowsAtOnce);
        if (!scratch.block) return nullptr;
        // A band's last piece may be shorter than the others.
        if (!scratch.rows || scratch.rows->Height() != y1 - y0)
            scratch.rows = Bitmap::Wrap(scratch.block->Data(), width, y1 - y0, scratch.block->Stride());
        if (!scratch.rows || !rows(y0, *scratch.rows)) return nullptr;
        if (!translucent.load(std::memory_order_relaxed) && !IsOpaque(*scratch.rows)) {
            translucent = true;
            // An RGB file cannot hold a translucent pixel: the file is RGBA.
            if (rgb) {
                otherType = true;
                return nullptr;
            }
        }
        top = 0;
        return scratch.rows.get();
    };
    const bool written = EncodeBandsOf(width, height, rgb ? 3 : 4, sink, rowsOf, kMadeRowsAtOnce, &ahead);
    if (otherType) return PngRowsResult::kOtherType;
    if (!written) return PngRowsResult::kFailed;
    // An RGBA file of a wholly opaque picture is written as RGB instead.
    if (!rgb && !translucent && alpha == PngAlpha::kDropIfOpaque) return PngRowsResult::kOtherType;
    return EmitChunk(sink, "IEND", nullptr, 0) ? PngRowsResult::kWritten : PngRowsResult::kFailed;
}

bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>& out) { return EncodePng(bitmap, out, PngAlpha::kKeep); }

bool EncodePng(const Bitmap& bitmap, std::vector<uint8_t>& out, PngAlpha alpha) {
    out.clear();
    // The pieces are kept as they come and joined once at their final size.
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, size_t>> pieces;
    size_t total = 0;
    try {
        const auto keep = [&](const void* data, size_t size) {
            try {
                std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
                std::memcpy(copy.get(), data, size);
                pieces.emplace_back(std::move(copy), size);
                total += size;
                return true;
            } catch (const std::bad_alloc&) {
                return false;
            }
        };
        const bool ok = EncodePngTo(bitmap, keep, alpha);
        if (!ok) return false;
        // Reserved, not sized: a camera's file is not cleared before it is
        // copied in, and each piece goes as soon as it is in.
        out.reserve(total);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    for (auto& [p, n] : pieces) {
        out.insert(out.end(), p.get(), p.get() + n);
        p.reset();
    }
    return true;
}

bool WritePngFile(const Bitmap& bitmap, const std::string& path, std::string* error) {
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        if (error) *error = "The picture is empty.";
        return false;
    }
    std::string why;
    const auto encode = [&](const FileSink& sink) { return EncodePngTo(bitmap, sink, PngAlpha::kDropIfOpaque); };
    if (WriteFileAtomicWith(path, encode, &why)) return true;
    if (error) *error = why == "The data to write could not be made." ? "Not enough memory to encode the PNG." : why;
    return false;
}

bool WritePngFileFromRows(int width, int height, const PngRows& rows, bool likelyOpaque, const std::string& path,
                          std::string* error, const PngRowsAhead& ahead) {
    if (width <= 0 || height <= 0) {
        if (error) *error = "The picture is empty.";
        return false;
    }
    // The guess is written first; a picture that turns out otherwise is made
    // and written again as the type it is now known to be.
    bool rgb = likelyOpaque;
    for (int attempt = 0; attempt < 2; ++attempt, rgb = !rgb) {
        PngRowsResult result = PngRowsResult::kFailed;
        std::string why;
        const auto encode = [&](const FileSink& sink) {
            result = EncodePngRowsTo(width, height, rgb, rows, sink, PngAlpha::kDropIfOpaque, ahead);
            return result == PngRowsResult::kWritten;
        };
        if (WriteFileAtomicWith(path, encode, &why)) return true;
        if (result == PngRowsResult::kOtherType) continue;
        if (error) *error = why == "The data to write could not be made." ? "Not enough memory to encode the PNG." : why;
        return false;
    }
    if (error) *error = "The picture changed while it was written.";
    return false;
}

// --- The libpng reference ---

namespace {

void ReferenceWrite(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool grown = false;
    try {
        out->insert(out->end(), data, data + length);
        grown = true;
    } catch (const std::bad_alloc&) {
    }
    if (!grown) png_error(png, "out of memory");
}
void ReferenceFlush(png_structp) {}
void ReferenceError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ReferenceWarning(png_structp, png_const_charp) {}

// Every alpha byte looked at in turn.
bool ReferenceOpaque(const Bitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (bitmap.Row(y)[size_t(x) * 4 + 3] != 0xFF) return false;
    return true;
}

bool ReferenceEncodeInto(png_structp png, png_infop info, const Bitmap& bitmap, bool rgb, std::vector<uint8_t>* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, ReferenceWrite, ReferenceFlush);
    png_set_IHDR(png, info, png_uint_32(bitmap.Width()), png_uint_32(bitmap.Height()), 8,
                 rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, kLevel);
    png_set_compression_strategy(png, kStrategy);
    png_write_info(png, info);
    png_set_bgr(png);
    // For an RGB file the rows still hold four bytes a pixel; libpng skips
    // the fourth.
    if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < bitmap.Height(); ++y) png_write_row(png, bitmap.Row(y));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool EncodePngReference(const Bitmap& bitmap, std::vector<uint8_t>& out, PngAlpha alpha) {
    out.clear();
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
    const bool rgb = alpha == PngAlpha::kDropIfOpaque && ReferenceOpaque(bitmap);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ReferenceError, ReferenceWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && ReferenceEncodeInto(png, info, bitmap, rgb, &out);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) out.clear();
    return ok;
}
