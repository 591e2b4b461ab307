#pragma once
// Why image bytes did not decode: what the decoders (platform/Codecs.h) give
// and the readers of each format behind them report. The sentences for the
// user are DecodeErrorText's (platform/Codecs.h).
enum class DecodeError {
    kNone,
    kNotAnImage,   // neither PNG, JPEG nor BMP
    kTooLarge,     // the file, or the picture's size, exceeds the caps
    kDamaged,      // a known format whose data is truncated or corrupt
    kOutOfMemory,
    // A well-formed picture of a kind the readers do not decode, each named in
    // its sentence:
    kJpegPrecision,   // JPEG samples of more than 8 bits (12-bit)
    kJpegProcess,     // lossless or hierarchical JPEG
    kJpegScans,       // a JPEG refined in more scans than are decoded
    kBmpDepth,        // BMP with 2 (or 64) bits a pixel
    kBmpOs2,          // OS/2 2.x BMP
    kBmpEmbedded,     // BMP holding a JPEG or PNG picture
    // The bytes were left in a file that no longer gives them as they were
    // (changed by another program, or unreadable): no verdict on the picture.
    kSourceChanged,
};
