#include "platform/ClipboardOffer.h"

#include <algorithm>
#include <utility>

bool ClipboardOffer::Has(const std::string& format) const {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

void ClipboardOfferCache::Changed() {
    ++content_;
    asked_ = known_ = false;
    offer_ = {};
}

const ClipboardOffer* ClipboardOfferCache::Known(const Ask& ask) {
    if (known_) return &offer_;
    if (!asked_) {
        asked_ = true;
        if (ask) ask(content_);
    }
    return nullptr;
}

bool ClipboardOfferCache::Land(uint64_t content, bool ok, ClipboardOffer offer) {
    if (content != content_) return false;
    // A holder that did not say is not asked again for the same content:
    // each question to one that hangs would wait just as long.
    asked_ = true;
    known_ = ok;
    offer_ = ok ? std::move(offer) : ClipboardOffer{};
    return true;
}
