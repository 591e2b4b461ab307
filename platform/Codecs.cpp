#include "platform/Codecs.h"

#include "platform/Archive.h"
#include "platform/CpuLevel.h"
#include "platform/PngInflate.h"
#include "platform/WorkThreads.h"
#include "platform/CancelFlag.h"
#include "platform/WorkParallel.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <functional>
#include <memory>
#include <vector>

#include <immintrin.h>

#include <png.h>
#include <zlib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

// Each format is recognised by its whole signature and decoded by its own
// reader straight into the final bitmap: no general-purpose image library sees
// the bytes, and the only large allocation is the bitmap itself, made after the
// header's size has passed the caps. Bitmap storage is zeroed lazily by the
// system, so a file that declares a large picture but ends early costs only the
// rows it really held.

namespace {

enum class Format { kPng, kJpeg, kBmp, kNone };

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The BMP info header sizes this reader knows (core, info, the two
// bit-field extensions, V4 and V5). OS/2 2.x headers (16 to 64 bytes) give
// their compression codes other meanings: they are recognised, to be refused
// as a kind that is not supported.
bool KnownBmpHeader(uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}
bool Os2BmpHeader(uint32_t size) { return size == 16 || size == 64; }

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

struct Outcome {
    BitmapPtr bitmap;
    DecodeError error = DecodeError::kNone;
};

Outcome Failed(DecodeError e) {
    Outcome o;
    o.error = e;
    return o;
}

// The file's bytes as a decoder asks for them: all in memory, or read from a
// source into a window a piece at a time, so that decoding bytes left in a
// file never holds a copy of them. Every request is checked against the
// size before a byte is read.
class ByteInput {
public:
    ByteInput(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    ByteInput(ArchiveSource& source, uint64_t offset, size_t size, size_t piece)
        : source_(&source), offset_(offset), size_(size), piece_(std::max<size_t>(piece, 1)) {}

    size_t Size() const { return size_; }
    bool Streaming() const { return source_ != nullptr; }
    // The most read from the source at once (a request for more reads what it asks).
    size_t Piece() const { return piece_; }
    // Whether a request failed for memory rather than for the bytes.
    bool OutOfMemory() const { return outOfMemory_; }
    DecodeError FailureReason() const { return outOfMemory_ ? DecodeError::kOutOfMemory : DecodeError::kDamaged; }

    // count bytes at `at`, good until the next request; null when they pass
    // the end or cannot be read. Never throws.
    const uint8_t* At(size_t at, size_t count) {
        if (at > size_ || count > size_ - at) return nullptr;
        if (!source_) return bytes_ + at;
        if (held_ && at >= start_ && at - start_ <= held_ && count <= held_ - (at - start_))
            return window_.data() + (at - start_);
        // The window starts at the request and holds a piece, or the request
        // when it is larger.
        const size_t n = std::max(count, std::min(piece_, size_ - at));
        held_ = 0;
        try {
            if (window_.size() < n) window_.resize(n);
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            return nullptr;
        }
        if (!source_->ReadAt(offset_ + at, window_.data(), n)) return nullptr;
        start_ = at;
        held_ = n;
        return window_.data();
    }

    // Another input over the same bytes, reading pieces of `piece`.
    ByteInput Again(size_t piece) const {
        return source_ ? ByteInput(*source_, offset_, size_, piece) : ByteInput(bytes_, size_);
    }

    // Copies count bytes at `at` to out; false when they pass the end or
    // cannot be read. A request of a piece or more goes straight to out.
    bool Copy(size_t at, void* out, size_t count) {
        if (count == 0) return at <= size_;
        if (source_ && count >= piece_) {
            if (at > size_ || count > size_ - at) return false;
            return source_->ReadAt(offset_ + at, out, count);
        }
        const uint8_t* p = At(at, count);
        if (!p) return false;
        std::memcpy(out, p, count);
        return true;
    }

private:
    const uint8_t* bytes_ = nullptr;
    ArchiveSource* source_ = nullptr;
    uint64_t offset_ = 0;
    size_t size_ = 0;
    size_t piece_ = 0;
    std::vector<uint8_t> window_;
    size_t start_ = 0, held_ = 0;
    bool outOfMemory_ = false;
};

// --- Row conversion to B, G, R, A ---

// Three-byte pixels to four-byte ones with opaque alpha, in the order B, G, R
// when kSwap is false (BMP) or R, G, B when it is true (PNG). Each pixel is
// read before it is written, so dst may lie `count` or more bytes before src
// in the same buffer (the packed row read into the tail of its own bitmap row
// and widened forwards): the writes then never reach bytes still to be read.
template <bool kSwap>
void ThreeToBgraScalar(const uint8_t* src, uint8_t* dst, int count) {
    for (int x = 0; x < count; ++x, src += 3, dst += 4) {
        const uint32_t c0 = src[0], c1 = src[1], c2 = src[2];
        const uint32_t px = 0xFF000000u | (kSwap ? c0 << 16 | c1 << 8 | c2 : c2 << 16 | c1 << 8 | c0);
        std::memcpy(dst, &px, 4);
    }
}

// Eight pixels a step from two 12-byte groups, one per 128-bit lane. A step
// reads 28 bytes (4 past its own 24) and writes 32: stopping 10 pixels short
// of the end keeps the reads inside the row, and with dst `count` or more
// bytes before src the writes stay behind the next step's reads.
template <bool kSwap>
__attribute__((target("avx2"))) void ThreeToBgraAvx2(const uint8_t* src, uint8_t* dst, int count) {
    const __m256i order = kSwap ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4,
                                                   3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                   5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 10 <= count; x += 8) {
        const uint8_t* s = src + size_t(x) * 3;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t(x) * 4),
                            _mm256_or_si256(_mm256_shuffle_epi8(v, order), opaque));
    }
    ThreeToBgraScalar<kSwap>(src + size_t(x) * 3, dst + size_t(x) * 4, count - x);
}

using RowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);

template <bool kSwap>
RowFn ThreeToBgra() {
    return ActiveCpuLevel() >= CpuLevel::Avx2 ? ThreeToBgraAvx2<kSwap> : ThreeToBgraScalar<kSwap>;
}

// R, G, B, A to B, G, R, A in place. Plain enough for the compiler to
// vectorise at each level.
inline void SwapRedBlue(uint32_t* row, int count) {
    for (int x = 0; x < count; ++x) {
        const uint32_t p = row[x];
        row[x] = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    }
}
void SwapRedBlueScalar(uint32_t* row, int count) { SwapRedBlue(row, count); }
__attribute__((target("avx2"))) void SwapRedBlueAvx2(uint32_t* row, int count) { SwapRedBlue(row, count); }

// Pixels whose fourth byte is unused (32-bit BMP) made opaque.
inline void OpaqueCopy(const uint8_t* src, uint32_t* dst, int count) {
    for (int x = 0; x < count; ++x) {
        uint32_t p;
        std::memcpy(&p, src + size_t(x) * 4, 4);
        dst[x] = p | 0xFF000000u;
    }
}

// --- PNG (libpng) ---

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Whether each critical chunk (type starting with a capital) has the CRC of
// its type and data, for whole chunks handed over in order in pieces of any
// size: each byte is looked at once, so a file read as the decoder goes is
// checked as it passes. Ancillary chunks are not checked (libpng skips a
// damaged one).
class CriticalCrcCheck {
public:
    void Feed(const uint8_t* p, size_t n) {
        while (n > 0) {
            size_t take;
            if (headHave_ < 8) {
                take = std::min(n, size_t(8) - headHave_);
                std::memcpy(head_ + headHave_, p, take);
                headHave_ += take;
                if (headHave_ == 8) {
                    left_ = Be32(head_);
                    critical_ = !(head_[4] & 0x20);
                    crc_ = crc32_z(crc32_z(0, nullptr, 0), head_ + 4, 4);
                }
            } else if (left_ > 0) {
                take = size_t(std::min<uint64_t>(n, left_));
                if (critical_) crc_ = crc32_z(crc_, p, take);
                left_ -= take;
            } else {
                take = std::min(n, size_t(4) - crcHave_);
                std::memcpy(stored_ + crcHave_, p, take);
                crcHave_ += take;
                if (crcHave_ == 4) {
                    if (critical_ && Be32(stored_) != uint32_t(crc_)) match_ = false;
                    headHave_ = crcHave_ = 0;
                }
            }
            p += take;
            n -= take;
        }
    }
    bool Match() const { return match_; }

private:
    uint8_t head_[8] = {}, stored_[4] = {};
    size_t headHave_ = 0, crcHave_ = 0;
    uint64_t left_ = 0;
    bool critical_ = false, match_ = true;
    uLong crc_ = 0;
};

// Everything the libpng callbacks and the jump back need lives here, outside
// the frame that calls setjmp, so nothing with a destructor is skipped and no
// local changes between setjmp and longjmp.
struct PngJob {
    // The whole file in memory (bytes), or read from a source as libpng asks
    // (input set, bytes null).
    const uint8_t* bytes = nullptr;
    ByteInput* input = nullptr;
    // The same bytes when the caller lets the decode rewrite them; before
    // they are rewritten, waitForReaders lets whatever else reads them finish.
    uint8_t* scratch = nullptr;
    std::function<void()> waitForReaders;
    // The bytes libpng may read: for a decode, up to the end of the image
    // data.
    size_t size = 0;
    size_t pos = 0;
    int64_t maxPixels = 0;
    bool headerOnly = false;
    int width = 0, height = 0;
    DecodeError error = DecodeError::kNone;
    BitmapPtr bitmap;
    // The critical chunks of a file read from a source, checked as libpng
    // reads them (from the first chunk on).
    CriticalCrcCheck* crcs = nullptr;
    // Set once libpng reads the rows: from then on, a read asked for after
    // the last row is complete ends the decode instead (rowsComplete), or
    // lets libpng read the end of the image data (checkingEnd).
    bool readingRows = false;
    bool interlaced = false;
    bool rowsComplete = false;
    bool checkingEnd = false;
    // A row libpng hands over as stored (3 or 4 channels): the one read last,
    // still to be reordered, or -1.
    int packedChannels = 0;
    int pendingRow = -1;
};

// Once the last row is in the bitmap, libpng goes on to inflate whatever
// data is left in the stream, and a small file can hold a gigabyte of it.
// When no more than this much image data is left at libpng's first read
// after that row, libpng reads it: the stream's last codes and checksum, or
// a few bytes of padding, are checked (inflating them costs at most a few
// MiB). When more is left, the decode stops there: the rest adds no pixel
// and is not read.
constexpr size_t kPngEndCheckBytes = size_t(16) << 10;

// libpng has counted the rows of a plain picture up to its height, or the
// passes of an interlaced one up to seven.
bool PngRowsComplete(png_structp png, const PngJob& job) {
    return job.interlaced ? png_get_current_pass_number(png) >= 7
                          : png_get_current_row_number(png) >= png_uint_32(job.height);
}

void PngRead(png_structp png, png_bytep out, size_t length) {
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (job->readingRows && !job->checkingEnd && PngRowsComplete(png, *job)) {
        if (job->size - job->pos > kPngEndCheckBytes) {
            job->rowsComplete = true;
            png_longjmp(png, 1);
        }
        job->checkingEnd = true;
    }
    if (length > job->size - job->pos) {
        job->error = DecodeError::kDamaged;
        png_error(png, "truncated");
    }
    if (job->input) {
        if (!job->input->Copy(job->pos, out, length)) {
            job->error = job->input->FailureReason();
            png_error(png, "read failed");
        }
    } else {
        std::memcpy(out, job->bytes + job->pos, length);
    }
    if (job->crcs) {
        // After the signature.
        const size_t skip = job->pos < 8 ? std::min(length, 8 - job->pos) : 0;
        job->crcs->Feed(out + skip, length - skip);
        if (!job->crcs->Match()) {
            job->error = DecodeError::kDamaged;
            png_error(png, "CRC error");
        }
    }
    job->pos += length;
}

void PngError(png_structp png, png_const_charp message) {
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    if (job->error == DecodeError::kNone)
        job->error = (message && std::strstr(message, "memory")) ? DecodeError::kOutOfMemory : DecodeError::kDamaged;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Whether each critical chunk from `from` up to `to`, a run of whole chunks
// already known to lie within the bytes, has the CRC of its type and data.
// Stops early (with no answer that matters) once `stop` is set.
bool CriticalCrcsMatch(const uint8_t* bytes, size_t from, size_t to, const CancelFlag& stop) {
    constexpr size_t kStep = size_t(1) << 20;
    CriticalCrcCheck check;
    for (size_t at = from; at < to && check.Match() && !stop.Cancelled(); at += kStep)
        check.Feed(bytes + at, std::min(kStep, to - at));
    return check.Match();
}

// Where the picture's chunks end (`end`): after the run of image data
// chunks, which the decode never reads past. A file's picture is whole once
// its rows are: what follows its image data (ancillary chunks, the end
// chunk, either damaged, or nothing when the file was cut there) is not
// read, as a file without its end chunk always was. The chunks up to there
// must lie whole within the bytes: libpng allocates a chunk's declared
// length before it reads the chunk, so a few bytes declaring a gigabyte of
// text would cost a gigabyte before the missing data is noticed. A chunk
// running past the end of the file ends the bytes libpng is given before
// it: the picture is whole when its rows were done before that, and libpng
// finds it short otherwise. A read of the header only needs the chunks
// before the image data, and may be given just those.
bool PngPictureChunks(ByteInput& in, bool headerOnly, size_t& end) {
    const size_t size = in.Size();
    size_t at = 8;  // after the signature
    bool inData = false;
    while (at + 8 <= size) {
        const uint8_t* head = in.At(at, 8);
        if (!head) return false;
        const bool data = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (headerOnly && data) return true;
        if (inData && !data) break;
        const uint32_t length = Be32(head);
        if (length > 0x7FFFFFFFu) return false;
        if (size - at - 8 < size_t(length) + 4) {
            if (headerOnly) return false;
            break;
        }
        inData = data;
        const bool last = std::memcmp(head + 4, "IEND", 4) == 0;
        at += 12 + size_t(length);
        if (last) {  // with no image data before it: libpng refuses it
            if (headerOnly) return true;
            break;
        }
    }
    if (headerOnly) return at == size;
    end = at;
    return true;
}

// The chunks' framing of a file read from a source is looked at through a
// window this large: small chunks are passed in one read, large ones skipped.
constexpr size_t kPngFramingPiece = size_t(64) << 10;

// From this size on the chunks' CRCs are checked on a thread of their own
// while libpng decodes.
constexpr size_t kCrcThreadBytes = size_t(1) << 20;

// Runs under setjmp: only the job changes, and the job outlives the jump.
uint8_t* WaitedScratch(PngJob* job) {
    if (job->scratch && job->waitForReaders) job->waitForReaders();
    return job->scratch;
}

// A row libpng handed over as stored, in its bitmap row (RGB in the tail of
// it), made B, G, R, A.
void ReorderPackedRow(const PngJob& job, int y) {
    if (job.packedChannels == 3) {
        uint8_t* row = job.bitmap->Row(y);
        ThreeToBgra<true>()(row + job.width, row, job.width);
    } else {
        (ActiveCpuLevel() >= CpuLevel::Avx2 ? SwapRedBlueAvx2 : SwapRedBlueScalar)(job.bitmap->Row32(y), job.width);
    }
}

void PngDecodeInto(png_structp png, png_infop info, PngJob* job) {
    if (setjmp(png_jmpbuf(png))) {
        // The last row is in, and libpng stopped before its return.
        if (job->rowsComplete && job->pendingRow >= 0) ReorderPackedRow(*job, job->pendingRow);
        return;
    }
    png_set_read_fn(png, job, PngRead);
    // RunPng checks the critical chunks' CRCs itself.
    if (!job->headerOnly) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
    // Ancillary chunks are not used: skip them rather than buffer them.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (!BitmapSizeAllowed(w, h) || int64_t(w) * int64_t(h) > job->maxPixels) {
        job->error = DecodeError::kTooLarge;
        return;
    }
    job->width = int(w);
    job->height = int(h);
    if (job->headerOnly) return;
    // Eight-bit colour without a transparent colour, not interlaced (what
    // photographs are): libpng hands over the rows as stored and they are
    // reordered here a row at a time, faster than libpng's per-pixel
    // transforms. Colour rows are read into the tail of their bitmap row and
    // widened forwards in place.
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool packed = depth == 8 && interlace == PNG_INTERLACE_NONE && !trns &&
                        (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_RGBA);
    int passes = 1;
    if (!packed) {
        // Every other form becomes 8-bit B, G, R, A in libpng: palettes and
        // low bit depths expand, a transparent colour becomes alpha, 16-bit
        // samples round to 8 bits, grey is copied to the three channels and a
        // missing alpha is opaque.
        const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || trns;
        png_set_expand(png);
        if (depth == 16) png_set_scale_16(png);
        if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        png_set_bgr(png);
        if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        passes = png_set_interlace_handling(png);
    }
    png_read_update_info(png, info);
    job->interlaced = interlace != PNG_INTERLACE_NONE;
    const size_t channels = packed && colour == PNG_COLOR_TYPE_RGB ? 3 : 4;
    if (png_get_rowbytes(png, info) != size_t(w) * channels) {
        job->error = DecodeError::kDamaged;
        return;
    }
    // RGBA data, a byte a row longer than its pixels, is inflated into the
    // bitmap itself with a spare byte a row, not into a second copy.
    const bool fast = packed && !job->input;
    job->bitmap = Bitmap::Create(int(w), int(h), fast && channels == 4 ? size_t(h) : 0);
    if (!job->bitmap) {
        job->error = DecodeError::kOutOfMemory;
        return;
    }
    // Eight-bit RGB and RGBA go through the faster inflate where it takes the
    // data whole; whatever it hands back goes on through libpng below.
    // (It needs the whole file in memory: data read from a source goes
    // through libpng a row at a time.)
    if (fast && DecodePngImageData(job->bytes, job->size, int(channels), *job->bitmap, WaitedScratch(job))) return;
    job->readingRows = true;
    if (packed) {
        job->packedChannels = int(channels);
        for (int y = 0; y < int(h); ++y) {
            uint8_t* row = job->bitmap->Row(y);
            job->pendingRow = y;
            png_read_row(png, channels == 3 ? row + w : row, nullptr);
            ReorderPackedRow(*job, y);
            job->pendingRow = -1;
        }
    } else {
        // Interlaced passes merge into the rows already in the bitmap.
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < int(h); ++y) png_read_row(png, job->bitmap->Row(y), nullptr);
    }
}

// The critical chunks' CRCs (a mismatch is damage) are checked here rather
// than by libpng, which is told they are done: for a large file on a thread
// of their own, alongside the decoding, which libpng would otherwise wait for.
// libpng only ever checks a chunk after using its data, so decoding before the
// check ends risks nothing; the picture is dropped if the check fails.
// A file read from a source is checked as libpng reads it, and what libpng
// left unread of the image data once the rows were done is read for the
// check after it, so each byte is read once. Either way the same chunks are
// checked: all of them up to the end of the image data. Ancillary chunks
// before it are left to libpng's own handling.
void RunPng(PngJob& job) {
    size_t end = 0;
    // Before libpng allocates anything. The chunks' framing of a file in a
    // source is read through a small window of its own (its data is skipped).
    {
        ByteInput whole(job.bytes, job.size);
        std::unique_ptr<ByteInput> framing;
        if (job.input) framing = std::make_unique<ByteInput>(job.input->Again(kPngFramingPiece));
        if (!PngPictureChunks(job.input ? *framing : whole, job.headerOnly, end)) {
            job.error = framing && framing->OutOfMemory() ? DecodeError::kOutOfMemory : DecodeError::kDamaged;
            return;
        }
    }
    if (!job.headerOnly) job.size = end;
    CriticalCrcCheck streamedCrcs;
    if (!job.headerOnly && job.input) job.crcs = &streamedCrcs;
    bool crcsMatch = true;
    const CancelFlag decodeFailed;  // the checker's answer is then not needed
    WorkThread checker;
    if (!job.headerOnly && !job.input) {
        if (end >= kCrcThreadBytes) {
            try {
                checker = StartWorkThread(JobKind::CrcCheck,
                                          [&] { crcsMatch = CriticalCrcsMatch(job.bytes, 8, end, decodeFailed); });
            } catch (const std::system_error&) {
            }
        }
        if (!checker.Joinable() && !CriticalCrcsMatch(job.bytes, 8, end, decodeFailed)) {
            job.error = DecodeError::kDamaged;
            return;
        }
    }
    // The checker reads the chunks where they lie: a decode that rewrites
    // them waits for it first.
    job.waitForReaders = [&] {
        if (checker.Joinable()) checker.Join();
    };
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) PngDecodeInto(png, info, &job);
    else job.error = DecodeError::kOutOfMemory;
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (job.error != DecodeError::kNone) decodeFailed.Cancel();
    if (checker.Joinable()) checker.Join();
    if (job.crcs && job.error == DecodeError::kNone) {
        // The image data libpng did not need.
        while (job.pos < job.size && streamedCrcs.Match()) {
            const size_t n = std::min(job.size - job.pos, job.input->Piece());
            const uint8_t* p = job.input->At(job.pos, n);
            if (!p) {
                job.error = job.input->FailureReason();
                break;
            }
            streamedCrcs.Feed(p, n);
            job.pos += n;
        }
        crcsMatch = streamedCrcs.Match();
    }
    if (!crcsMatch && job.error == DecodeError::kNone) job.error = DecodeError::kDamaged;
    if (job.error != DecodeError::kNone) job.bitmap.reset();
}

// --- JPEG (libjpeg-turbo) ---

// More scans than any encoder writes: a file with thousands of tiny scans would
// otherwise make the decoder sweep the whole picture once per scan.
constexpr int kMaxJpegScans = 500;
// The work of all scans together, in blocks visited: each scan walks every
// block of the components it names however few bytes it holds, so a small
// file of many near-empty scans over a large picture would take minutes. The
// usual progressions visit the frame's blocks 4 to 6 times on the whole (the
// standard script: 6 times for luma, 4 for chroma); eight times, plus an
// allowance that lets small pictures have any number of scans up to the cap,
// keeps every file to a few seconds (a 16384-square grey picture is refused
// after its 9th sweep).
constexpr uint64_t kJpegSweeps = 8;
constexpr uint64_t kJpegFreeBlockVisits = uint64_t(1) << 22;
// The decoder's buffers besides the coefficients (rows being upsampled and
// converted, tables): a few rows of the widest picture, well within this.
constexpr int64_t kJpegWorkingBytes = int64_t(64) << 20;

struct JpegJob {
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    // The file, in memory or read from a source a piece at a time, handed to
    // libjpeg through source in slices (sourcePos is the next byte to hand).
    ByteInput* input = nullptr;
    jpeg_source_mgr source{};
    size_t sourcePos = 0;
    size_t size = 0;
    int64_t maxPixels = 0;
    bool headerOnly = false;
    int width = 0, height = 0;
    DecodeError error = DecodeError::kNone;
    BitmapPtr bitmap;
    // The input ran out (libjpeg then supplies an end marker). Whether that
    // cost any pixels is judged once decoding is done.
    bool reachedEndOfData = false;
    // Scans seen so far, the blocks they visit, the most allowed, and which
    // components any scan carried (bit per component index).
    int scansSeen = 0;
    uint64_t blockVisits = 0, blockVisitBudget = 0;
    uint32_t componentsScanned = 0;
};

JpegJob* JobOf(j_common_ptr cinfo) { return static_cast<JpegJob*>(cinfo->client_data); }

void JpegFail(j_common_ptr cinfo, DecodeError error) {
    JpegJob* job = JobOf(cinfo);
    if (job->error == DecodeError::kNone) job->error = error;
    std::longjmp(job->jump, 1);
}

void JpegErrorExit(j_common_ptr cinfo) {
    switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: JpegFail(cinfo, DecodeError::kOutOfMemory); break;
    // Well-formed files of kinds this build of libjpeg does not decode.
    case JERR_BAD_PRECISION: JpegFail(cinfo, DecodeError::kJpegPrecision); break;
    case JERR_SOF_UNSUPPORTED: JpegFail(cinfo, DecodeError::kJpegProcess); break;
    default: JpegFail(cinfo, DecodeError::kDamaged); break;
    }
}

bool JpegWholeWithoutEnd(const jpeg_decompress_struct* cinfo, const JpegJob& job);

// Warnings about the entropy-coded data mean the decoder is filling in pixels
// it never read (a marker or the end of the data cut a segment short, a code
// was invalid): the picture would be partly made up, so it is a failure.
// Running out of data is not by itself: the Huffman decoder reads ahead, so a
// complete file without its end marker runs out after the last bits it needs;
// JWRN_HIT_MARKER says when bits really were missing. Scans left out are
// known as soon as the data ends (all scans of a multi-scan file are read
// before the first row is made), so such a file stops there, before its
// pixels are worked out. Arithmetic decoding pads silently, so there running
// out is damage. Other warnings (stray bytes between markers, an unknown JFIF
// revision) leave the pixels intact.
void JpegMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF: {
        if (!cinfo->is_decompressor) JpegFail(cinfo, DecodeError::kDamaged);
        const auto d = reinterpret_cast<j_decompress_ptr>(cinfo);
        JpegJob* job = JobOf(cinfo);
        if (d->arith_code || (job->scansSeen > 0 && !JpegWholeWithoutEnd(d, *job))) JpegFail(cinfo, DecodeError::kDamaged);
        job->reachedEndOfData = true;
        break;
    }
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        JpegFail(cinfo, DecodeError::kDamaged);
        break;
    default: break;
    }
}

// Called before each piece of input is consumed. A new scan is counted as
// soon as its header has been read, before any of its data is decoded, and
// its blocks are charged against the budget.
void JpegProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto d = reinterpret_cast<j_decompress_ptr>(cinfo);
    JpegJob* job = JobOf(cinfo);
    if (d->input_scan_number == job->scansSeen || d->comps_in_scan <= 0) return;
    job->scansSeen = d->input_scan_number;
    if (job->scansSeen > kMaxJpegScans) JpegFail(cinfo, DecodeError::kJpegScans);
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* c = d->cur_comp_info[i];
        if (!c) continue;
        job->blockVisits += uint64_t(c->width_in_blocks) * c->height_in_blocks;
        if (c->component_index >= 0 && c->component_index < 32) job->componentsScanned |= 1u << c->component_index;
    }
    if (job->blockVisits > job->blockVisitBudget) JpegFail(cinfo, DecodeError::kJpegScans);
}

// After the input ran out without an end marker: whether the scans carried
// every pixel all the same. A progressive file must have brought every bit
// of every coefficient of every component (a file cut between scans lacks
// the later refinements); a sequential one must have scanned every component.
bool JpegWholeWithoutEnd(const jpeg_decompress_struct* cinfo, const JpegJob& job) {
    if (cinfo->progressive_mode) {
        if (!cinfo->coef_bits) return false;
        for (int c = 0; c < cinfo->num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0) return false;
        return true;
    }
    for (int c = 0; c < cinfo->num_components; ++c)
        if (c >= 32 || !(job.componentsScanned & (1u << c))) return false;
    return true;
}

// A source manager over a ByteInput, behaving as libjpeg's memory source
// does: past the end it supplies an end marker with the end-of-file warning,
// each time it is asked. The bytes go to libjpeg in slices shorter than 512
// bytes, in memory as from a source: libjpeg-turbo's faster Huffman decoder,
// which it takes for a block only while its buffer holds 512 bytes or more
// for each block of the MCU, decodes an invalid code silently (as a zero)
// where the careful one warns of it. With every block on the careful one a
// damaged file is refused wherever its buffers happen to end, the same in
// memory and read from a file a piece at a time, for little time.
constexpr size_t kJpegSliceBytes = 511;
void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFillInput(j_decompress_ptr cinfo) {
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    const auto common = reinterpret_cast<j_common_ptr>(cinfo);
    JpegJob* job = JobOf(common);
    const size_t left = job->input->Size() - job->sourcePos;
    if (left == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        job->source.next_input_byte = kEnd;
        job->source.bytes_in_buffer = 2;
        return TRUE;
    }
    const size_t n = std::min({left, job->input->Streaming() ? job->input->Piece() : left, kJpegSliceBytes});
    const uint8_t* p = job->input->At(job->sourcePos, n);
    if (!p) JpegFail(common, job->input->FailureReason());
    job->sourcePos += n;
    job->source.next_input_byte = p;
    job->source.bytes_in_buffer = n;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& src = *cinfo->src;
    while (size_t(count) > src.bytes_in_buffer) {
        count -= long(src.bytes_in_buffer);
        src.fill_input_buffer(cinfo);
    }
    src.next_input_byte += size_t(count);
    src.bytes_in_buffer -= size_t(count);
}

// Adobe CMYK (stored inverted, as the programs that write CMYK JPEGs do):
// each colour channel is k - (255 - c) * k / 256. Works in place.
void CmykRowToBgra(uint8_t* row, int width) {
    for (int x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 4;
        const int c = p[0], m = p[1], y = p[2], k = p[3];
        p[0] = uint8_t(k - (((255 - y) * k) >> 8));
        p[1] = uint8_t(k - (((255 - m) * k) >> 8));
        p[2] = uint8_t(k - (((255 - c) * k) >> 8));
        p[3] = 0xFF;
    }
}

// Runs under setjmp: only the job and libjpeg's own state change.
void JpegDecodeInto(jpeg_decompress_struct* cinfo, JpegJob* job) {
    if (setjmp(job->jump)) return;
    jpeg_create_decompress(cinfo);
    cinfo->progress = &job->progress;
    job->source.init_source = JpegInitSource;
    job->source.fill_input_buffer = JpegFillInput;
    job->source.skip_input_data = JpegSkipInput;
    job->source.resync_to_restart = jpeg_resync_to_restart;
    job->source.term_source = JpegTermSource;
    job->source.next_input_byte = nullptr;
    job->source.bytes_in_buffer = 0;
    cinfo->src = &job->source;
    jpeg_read_header(cinfo, TRUE);
    const int64_t w = cinfo->image_width, h = cinfo->image_height;
    if (!BitmapSizeAllowed(w, h) || w * h > job->maxPixels) {
        job->error = DecodeError::kTooLarge;
        return;
    }
    job->width = int(w);
    job->height = int(h);
    if (job->headerOnly) return;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;  // BGRA fills alpha with 255
    // The decoder's own memory is what this picture needs: a progressive or
    // multi-scan file keeps every coefficient (two bytes a sample, each
    // component padded to whole blocks of its sampling), plus working rows.
    // Every picture the size caps admit therefore decodes, whatever its
    // sampling; beyond that libjpeg stops with an error instead of growing.
    // The same blocks size the scans' work budget.
    int64_t coefficientBytes = 0;
    uint64_t frameBlocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        const int64_t hs = std::max(1, comp.h_samp_factor), vs = std::max(1, comp.v_samp_factor);
        const int64_t bw = (int64_t(comp.width_in_blocks) + hs - 1) / hs * hs;
        const int64_t bh = (int64_t(comp.height_in_blocks) + vs - 1) / vs * vs;
        coefficientBytes += bw * bh * int64_t(sizeof(JBLOCK));
        frameBlocks += uint64_t(comp.width_in_blocks) * comp.height_in_blocks;
    }
    cinfo->mem->max_memory_to_use = long(coefficientBytes + kJpegWorkingBytes);
    job->blockVisitBudget = kJpegSweeps * frameBlocks + kJpegFreeBlockVisits;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != w || cinfo->output_height != h || cinfo->output_components != 4) {
        job->error = DecodeError::kDamaged;
        return;
    }
    job->bitmap = Bitmap::Create(int(w), int(h));
    if (!job->bitmap) {
        job->error = DecodeError::kOutOfMemory;
        return;
    }
    JSAMPROW rows[16];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = job->bitmap->Row(int(first + i));
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
        if (got == 0) {  // suspended: neither source ever suspends
            job->error = DecodeError::kDamaged;
            return;
        }
        if (cmyk)
            for (JDIMENSION i = 0; i < got; ++i) CmykRowToBgra(rows[i], int(w));
    }
    // Every row has been read; what follows the last scan is not needed. A
    // file that ended without its end marker is whole only when nothing was
    // left out.
    if (job->reachedEndOfData && !JpegWholeWithoutEnd(cinfo, *job)) job->error = DecodeError::kDamaged;
}

void RunJpeg(JpegJob& job) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.client_data = &job;  // kept by jpeg_create_decompress
    cinfo.err = jpeg_std_error(&job.err);
    job.err.error_exit = JpegErrorExit;
    job.err.emit_message = JpegMessage;
    job.err.output_message = [](j_common_ptr) {};
    job.progress.progress_monitor = JpegProgress;
    JpegDecodeInto(&cinfo, &job);
    jpeg_destroy_decompress(&cinfo);
    if (job.error != DecodeError::kNone) job.bitmap.reset();
}

// --- BMP (own reader) ---

// One channel of a bit-field pixel: where its mask starts and how many bits
// it has, scaled to 8 bits. Channels narrower than 8 bits are widened by a
// table made once per file; a mask with gaps can give values past the table,
// which take the same formula directly.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    uint8_t widened[256] = {};
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (!m) return;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
        if (bits < 8)
            for (uint32_t v = 0; v < 256; ++v) widened[v] = Widen(v);
    }
    uint8_t Widen(uint32_t v) const { return uint8_t((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1)); }
    uint8_t Get(uint32_t px) const {
        const uint32_t v = (px & mask) >> shift;
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        return v < 256 ? widened[v] : Widen(v);  // a channel without bits reads 0
    }
};

// Palette indices of kBits bits, packed from the high bits of each byte.
template <int kBits>
void PaletteRow(const uint8_t* src, uint32_t* dst, int width, const uint32_t* colours) {
    constexpr int kPerByte = 8 / kBits;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    for (int x = 0; x < width; ++x)
        dst[x] = colours[(src[x / kPerByte] >> (8 - kBits * (x % kPerByte + 1))) & kMask];
}

struct BmpHeader {
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bits = 0, compression = 0;
    uint64_t pixelOffset = 0;
    uint64_t paletteOffset = 0;
    uint32_t paletteEntries = 0, paletteEntrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
};

// Everything the header reader looks at (file and info headers, masks and
// the largest palette) lies within the file's first this many bytes.
constexpr size_t kBmpHeadBytes = 2048;

// p: the file's first `head` bytes, all of them when the file is shorter
// than kBmpHeadBytes; n: the file's size.
DecodeError ReadBmpHeader(const uint8_t* p, size_t head, size_t n, BmpHeader& h) {
    if (head < 18) return DecodeError::kDamaged;
    const uint32_t headerSize = Le32(p + 14);
    if (Os2BmpHeader(headerSize)) return DecodeError::kBmpOs2;
    if (!KnownBmpHeader(headerSize)) return DecodeError::kNotAnImage;
    if (head < 14 + uint64_t(headerSize)) return DecodeError::kDamaged;
    h.pixelOffset = Le32(p + 10);
    const uint8_t* ih = p + 14;
    uint64_t afterHeader = 14 + uint64_t(headerSize);
    if (headerSize == 12) {
        h.width = Le16(ih + 4);
        h.height = Le16(ih + 6);
        h.bits = Le16(ih + 10);
        h.paletteEntrySize = 3;
    } else {
        h.width = int32_t(Le32(ih + 4));
        const int32_t rawHeight = int32_t(Le32(ih + 8));
        if (rawHeight == INT32_MIN) return DecodeError::kDamaged;
        h.topDown = rawHeight < 0;
        h.height = rawHeight < 0 ? -int64_t(rawHeight) : rawHeight;
        h.bits = Le16(ih + 14);
        h.compression = Le32(ih + 16);
        h.paletteEntries = Le32(ih + 32);
        if (h.compression == 3 || h.compression == 6) {
            const uint32_t count = h.compression == 6 ? 4 : 3;
            if (headerSize == 40) {
                // The masks follow the header.
                if (head < afterHeader + 4 * count) return DecodeError::kDamaged;
                for (uint32_t i = 0; i < count; ++i) h.masks[i] = Le32(p + afterHeader + 4 * i);
                afterHeader += 4 * count;
            } else {
                for (uint32_t i = 0; i < 4 && 40 + 4 * i + 4 <= headerSize; ++i) h.masks[i] = Le32(ih + 40 + 4 * i);
            }
        }
    }
    if (h.width <= 0 || h.height <= 0) return DecodeError::kDamaged;
    const uint32_t c = h.compression, b = h.bits;
    const bool supported = (c == 0 && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) ||
                           (c == 1 && b == 8) || (c == 2 && b == 4) ||
                           ((c == 3 || c == 6) && (b == 16 || b == 32));
    if (!supported) {
        // Valid kinds this reader does not decode are named; other
        // combinations of depth and compression are no valid file.
        if (c == 4 || c == 5) return DecodeError::kBmpEmbedded;
        if ((c == 0 && (b == 2 || b == 64)) || (c == 3 && b == 64)) return DecodeError::kBmpDepth;
        return DecodeError::kDamaged;
    }
    if (h.bits > 8) {
        h.paletteEntries = 0;  // a colour table of a true-colour file is not used
    } else {
        const uint32_t most = 1u << h.bits;
        if (h.paletteEntries == 0 || h.paletteEntries > most) h.paletteEntries = most;
        h.paletteOffset = afterHeader;
        // A palette cut short keeps the entries that are there; missing ones are black.
        if (h.paletteOffset >= head) h.paletteEntries = 0;
        else h.paletteEntries = uint32_t(std::min<uint64_t>(h.paletteEntries, (head - h.paletteOffset) / h.paletteEntrySize));
    }
    if (h.pixelOffset >= n) return DecodeError::kDamaged;
    return DecodeError::kNone;
}

struct BmpPalette {
    uint32_t colours[256];
    explicit BmpPalette(const uint8_t* p, const BmpHeader& h) {
        for (uint32_t i = 0; i < 256; ++i) colours[i] = 0xFF000000u;
        for (uint32_t i = 0; i < h.paletteEntries; ++i) {
            const uint8_t* e = p + h.paletteOffset + size_t(i) * h.paletteEntrySize;
            colours[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
        }
    }
};

// Run-length coded 8- or 4-bit data. Pixels the codes skip (by a delta, an
// early end of line or of the bitmap) take palette entry 0. Data that ends
// before the end-of-bitmap code is damaged.
bool DecodeBmpRle(ByteInput& in, const BmpHeader& h, const BmpPalette& pal, Bitmap& out) {
    const int w = int(h.width), height = int(h.height);
    out.Clear(pal.colours[0]);
    auto put = [&](int x, int y, uint32_t index) {
        if (x < w && y < height) out.Row32(h.topDown ? y : height - 1 - y)[x] = pal.colours[index & 0xFF];
    };
    const bool four = h.compression == 2;
    size_t i = size_t(h.pixelOffset);
    int x = 0, y = 0;
    while (true) {
        const uint8_t* code = in.At(i, 2);
        if (!code) return false;
        const uint8_t count = code[0], value = code[1];
        i += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k, ++x)
                put(x, y, four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            if (++y >= height) return true;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            const uint8_t* delta = in.At(i, 2);
            if (!delta) return false;
            x += delta[0];
            y += delta[1];
            i += 2;
            if (y >= height) return true;
        } else {  // a literal run of value pixels, padded to a whole word
            const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            const size_t padded = (bytes + 1) & ~size_t(1);
            const uint8_t* run = in.At(i, padded);
            if (!run) return false;
            for (int k = 0; k < value; ++k, ++x) {
                const uint8_t b = run[four ? size_t(k) / 2 : size_t(k)];
                put(x, y, four ? ((k & 1) ? (b & 0x0F) : (b >> 4)) : b);
            }
            i += padded;
        }
        if (x > 0xFFFF) x = 0xFFFF;  // a long run past the edge writes nothing more
    }
}

void DecodeBmp(ByteInput& in, int64_t maxPixels, bool headerOnly, Outcome& out, int& width, int& height) {
    const size_t n = in.Size();
    const size_t head = std::min(n, kBmpHeadBytes);
    const uint8_t* p = in.At(0, head);
    if (!p) {
        out.error = in.FailureReason();
        return;
    }
    BmpHeader h;
    if (DecodeError e = ReadBmpHeader(p, head, n, h); e != DecodeError::kNone) {
        out.error = e;
        return;
    }
    if (!BitmapSizeAllowed(h.width, h.height) || h.width * h.height > maxPixels) {
        out.error = DecodeError::kTooLarge;
        return;
    }
    width = int(h.width);
    height = int(h.height);
    if (headerOnly) return;
    const BmpPalette pal(p, h);
    const bool rle = h.compression == 1 || h.compression == 2;
    const uint64_t stride = (uint64_t(h.width) * h.bits + 31) / 32 * 4;
    // Uncompressed pixels must all be there before anything is allocated.
    if (!rle && stride * uint64_t(h.height) > n - h.pixelOffset) {
        out.error = DecodeError::kDamaged;
        return;
    }
    BitmapPtr bmp = Bitmap::Create(width, height);
    if (!bmp) {
        out.error = DecodeError::kOutOfMemory;
        return;
    }
    if (rle) {
        if (!DecodeBmpRle(in, h, pal, *bmp)) {
            out.error = in.FailureReason();
            return;
        }
        out.bitmap = std::move(bmp);
        return;
    }
    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    if (h.compression == 0 && h.bits == 16) {  // 5-5-5
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        masks[3] = 0;
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    const RowFn widen = ThreeToBgra<false>();
    // Rows in the order they are stored, all at once from memory, or as many
    // as a piece holds (at least one) from a source.
    const int batch = in.Streaming() ? int(std::clamp<uint64_t>(in.Piece() / stride, 1, uint64_t(height))) : height;
    for (int first = 0; first < height; first += batch) {
        const int count = std::min(batch, height - first);
        const uint8_t* rows = in.At(size_t(h.pixelOffset + stride * uint64_t(first)), size_t(stride * uint64_t(count)));
        if (!rows) {
            out.error = in.FailureReason();
            return;
        }
    ParallelFor(first, first + count, Split::Static(int64_t(width) * count >= (int64_t(1) << 18)), [&, width](int r) {
        const int y = h.topDown ? r : height - 1 - r;
        const uint8_t* src = rows + stride * uint64_t(r - first);
        uint32_t* dst = bmp->Row32(y);
        if (h.bits == 1) {
            PaletteRow<1>(src, dst, width, pal.colours);
        } else if (h.bits == 4) {
            PaletteRow<4>(src, dst, width, pal.colours);
        } else if (h.bits == 8) {
            PaletteRow<8>(src, dst, width, pal.colours);
        } else if (h.bits == 24) {
            widen(src, bmp->Row(y), width);
        } else if (h.bits == 32 && h.compression == 0) {  // the fourth byte is unused: opaque
            OpaqueCopy(src, dst, width);
        } else {
            for (int x = 0; x < width; ++x) {
                const uint32_t px = h.bits == 16 ? Le16(src + size_t(x) * 2) : Le32(src + size_t(x) * 4);
                const uint32_t a = alpha.bits ? alpha.Get(px) : 0xFF;
                dst[x] = (a << 24) | (uint32_t(red.Get(px)) << 16) | (uint32_t(green.Get(px)) << 8) | blue.Get(px);
            }
        }
    });
    }
    out.bitmap = std::move(bmp);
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
        case Format::kPng: {
            // The declared size is refused before libpng reads anything, even
            // when the header chunk itself is damaged.
            if (size >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
                const auto be32 = [&](size_t o) {
                    return (int64_t(bytes[o]) << 24) | (int64_t(bytes[o + 1]) << 16) | (int64_t(bytes[o + 2]) << 8) | bytes[o + 3];
                };
                const int64_t w = be32(16), h = be32(20);
                if (w > 0 && h > 0 && (!BitmapSizeAllowed(w, h) || w * h > maxPixels))
                    return Failed(DecodeError::kTooLarge);
            }
            PngJob job;
            if (in.Streaming()) job.input = &in;
            else job.bytes = bytes;
            job.scratch = scratch;
            job.size = size;
            job.maxPixels = maxPixels;
            job.headerOnly = headerOnly;
            RunPng(job);
            out.bitmap = std::move(job.bitmap);
            out.error = job.error;
            width = job.width;
            height = job.height;
            break;
        }
        case Format::kJpeg: {
            JpegJob job;
            job.input = &in;
            job.size = size;
            job.maxPixels = maxPixels;
            job.headerOnly = headerOnly;
            RunJpeg(job);
            out.bitmap = std::move(job.bitmap);
            out.error = job.error;
            width = job.width;
            height = job.height;
            break;
        }
        case Format::kBmp:
            if (shortHeader) return Failed(DecodeError::kDamaged);
            DecodeBmp(in, maxPixels, headerOnly, out, width, height);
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
