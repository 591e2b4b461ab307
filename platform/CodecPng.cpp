// The PNG reader (libpng), with the check of the critical chunks' CRCs that
// libpng leaves out.
#include "platform/CodecShared.h"

#include "platform/CancelFlag.h"
#include "platform/Checksum.h"
#include "platform/PngInflate.h"
#include "platform/WorkThreads.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include <png.h>

using namespace codec_detail;

namespace {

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
                    crc_ = Crc32(0, head_ + 4, 4);
                }
            } else if (left_ > 0) {
                take = size_t(std::min<uint64_t>(n, left_));
                if (critical_) crc_ = Crc32(crc_, p, take);
                left_ -= take;
            } else {
                take = std::min(n, size_t(4) - crcHave_);
                std::memcpy(stored_ + crcHave_, p, take);
                crcHave_ += take;
                if (crcHave_ == 4) {
                    if (critical_ && Be32(stored_) != crc_) match_ = false;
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
    uint32_t crc_ = 0;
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
}  // namespace

void codec_detail::DecodePng(ByteInput& in, const uint8_t* bytes, int64_t maxPixels, bool headerOnly,
                             uint8_t* scratch, Outcome& out, int& width, int& height) {
    const size_t size = in.Size();
    // The declared size is refused before libpng reads anything, even
    // when the header chunk itself is damaged.
    if (size >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) {
        const auto be32 = [&](size_t o) {
            return (int64_t(bytes[o]) << 24) | (int64_t(bytes[o + 1]) << 16) | (int64_t(bytes[o + 2]) << 8) | bytes[o + 3];
        };
        const int64_t w = be32(16), h = be32(20);
        if (w > 0 && h > 0 && (!BitmapSizeAllowed(w, h) || w * h > maxPixels)) {
            out = Failed(DecodeError::kTooLarge);
            return;
        }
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
}
