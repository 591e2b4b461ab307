// Feeds arbitrary bytes to the clipboard's image readers as another program
// would offer them: the first byte picks the format ("PNG", "JPEG", "BMP",
// plain "CF_DIB", or PNG and DIB holding the same bytes, each optionally
// beside a GIF), the rest is the data. A picture taken must decode to the size
// reported; a refusal leaves nothing, and one of a picture file or of a kind
// that is not taken says why.
#include "FuzzLimits.h"

#include "document/ClipboardFormats.h"
#include "platform/Clipboard.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> payload(data + 1, data + size);
    if (!WorthDecoding(payload.data(), payload.size())) return 0;
    // The same for the size a DIB header declares.
    if (payload.size() >= 12) {
        const int64_t dw = int32_t(uint32_t(payload[4]) | uint32_t(payload[5]) << 8 | uint32_t(payload[6]) << 16 | uint32_t(payload[7]) << 24);
        const int64_t dh = int32_t(uint32_t(payload[8]) | uint32_t(payload[9]) << 8 | uint32_t(payload[10]) << 16 | uint32_t(payload[11]) << 24);
        if (!WorthDecodingSize(dw, dh)) return 0;
    }
    MemoryClipboard clip;
    // A picture file (or a kind not taken) must be named when refused; an
    // empty format counts as none offered.
    const bool named = data[0] % 6 != 1 && data[0] % 6 != 2 && !payload.empty();
    switch (data[0] % 6) {
    case 0: clip.AddFormat(kPngClipFormat, payload); break;
    case 1: clip.AddFormat(kDibClipFormat, payload); break;
    case 2:
        clip.AddFormat(kPngClipFormat, payload);
        clip.AddFormat(kDibClipFormat, payload);
        break;
    case 3: clip.AddFormat(kJpegClipFormat, payload); break;
    case 4: clip.AddFormat(kBmpClipFormat, payload); break;
    default: clip.AddFormat("image/gif", payload); break;
    }
    if (data[0] & 0x80) clip.AddFormat("image/gif", {'G', 'I', 'F', '8', '9', 'a'});
    std::vector<uint8_t> png;
    std::string name, why;
    float fw = 0, fh = 0;
    if (!ReadClipboardImage(clip, png, name, fw, fh, &why)) {
        if (!png.empty()) std::abort();
        if (named && why.empty()) std::abort();
        return 0;
    }
    if (!why.empty()) std::abort();
    const BitmapPtr image = DecodeImage(png);
    if (!image || float(image->Width()) != fw || float(image->Height()) != fh) std::abort();
    return 0;
}
