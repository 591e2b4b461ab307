// The JPEG reader (libjpeg-turbo), with the limits that keep a hostile file
// of many scans to a few seconds.
#include "platform/CodecShared.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

using namespace codec_detail;

namespace {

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
}  // namespace

void codec_detail::DecodeJpeg(ByteInput& in, int64_t maxPixels, bool headerOnly, Outcome& out, int& width,
                              int& height) {
    JpegJob job;
    job.input = &in;
    job.size = in.Size();
    job.maxPixels = maxPixels;
    job.headerOnly = headerOnly;
    RunJpeg(job);
    out.bitmap = std::move(job.bitmap);
    out.error = job.error;
    width = job.width;
    height = job.height;
}
