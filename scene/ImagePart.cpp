#include "scene/ImagePart.h"

void ImagePart::InvalidateCache() {
    argb.reset();
    argbValid = false;
}

void ImagePart::InvalidateDecoded() {
    decoded.reset();
    decodeTried = false;
    decodeError = DecodeError::kNone;
    InvalidateCache();
}

BitmapPtr ImagePart::GetBitmap() {
    if (!decodeTried) {
        // A copy of these bytes decoded them already, or they were made from
        // a picture someone still draws: that bitmap is the decode.
        if (BitmapPtr same = encoded.WaitPicture()) {
            decoded = std::move(same);
            decodeTried = true;
            decodeError = DecodeError::kNone;
            return decoded;
        }
        // Bytes left in the project file are read for the decode only.
        decodeError = DecodeError::kNone;
        decoded = encoded.Decode(&decodeError);
        encoded.RememberPicture(decoded);
        // Memory that ran out may be there next time, and so may a file put
        // back as it was: only a verdict on the bytes themselves is kept.
        decodeTried = decoded || (decodeError != DecodeError::kOutOfMemory && decodeError != DecodeError::kSourceChanged);
        if (decoded) decodeError = DecodeError::kNone;
    }
    return decoded;
}

bool ImagePart::CannotBeShown() {
    if (encoded.empty() || GetBitmap()) return false;
    return decodeError == DecodeError::kNotAnImage || decodeError == DecodeError::kDamaged ||
           IsUnsupportedKind(decodeError);
}

bool ImagePart::DecodeFailedToFit() const {
    return !decoded && (decodeError == DecodeError::kTooLarge || decodeError == DecodeError::kOutOfMemory ||
                        decodeError == DecodeError::kSourceChanged);
}

BitmapPtr ImagePart::GetBitmapSized() {
    if (argbValid) return argb;
    BitmapPtr d = GetBitmap();
    if (!d) return nullptr;
    // The decoded bitmap is never written, so the drawable copy can share it.
    argb = d;
    argbValid = true;
    return argb;
}
