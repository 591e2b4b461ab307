#include "platform/Clipboard.h"

#include "platform/BackgroundWork.h"

#include <exception>

std::shared_ptr<ClipboardPayload> ClipboardPayload::Later(Maker make, Landed landed, const std::string& label) {
    auto payload = std::make_shared<ClipboardPayload>();
    payload->make_ = std::move(make);
    std::weak_ptr<ClipboardPayload> weak = payload;
    BackgroundWork::Get().Submit(
        kClipboardJobKey,
        [weak](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            if (std::shared_ptr<ClipboardPayload> p = weak.lock()) p->Make();
        },
        [weak, landed = std::move(landed)](JobOutcome outcome) {
            if (outcome != JobOutcome::Current || !landed) return;
            if (std::shared_ptr<ClipboardPayload> p = weak.lock(); p && p->Done()) landed(p->made_);
        },
        label);
    return payload;
}

void ClipboardPayload::Make() {
    if (Done()) return;
    std::lock_guard<std::mutex> lock(makeMutex_);
    if (Done()) return;
    std::vector<uint8_t> out;
    bool ok = false;
    try {
        ok = make_ && make_(out);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) bytes_ = std::move(out);
    made_ = ok;
    // What the maker held (copies of records) is let go with it.
    make_ = nullptr;
    done_.store(true, std::memory_order_release);
}

const std::vector<uint8_t>* ClipboardPayload::Bytes() {
    Make();
    return made_ ? &bytes_ : nullptr;
}
