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
        // Bytes made for a payload nobody holds any more land for no one.
        label, JobCurrency::While([weak] { return !weak.expired(); }));
    return payload;
}

std::shared_ptr<ClipboardPayload> ClipboardPayload::WhenAsked(Maker make, Landed landed, const std::string& label) {
    auto payload = std::make_shared<ClipboardPayload>();
    payload->make_ = std::move(make);
    std::weak_ptr<ClipboardPayload> weak = payload;
    ClipboardPayload* self = payload.get();
    payload->ask_ = [weak, self, landed = std::move(landed), label] {
        // Keyed by the payload: a copy made meanwhile supersedes nothing of it.
        const JobKey key(JobKind::Clipboard, self);
        BackgroundWork& work = BackgroundWork::Get();
        work.Submit(
            key,
            [weak](const CancelFlag& cancel) {
                if (cancel.Cancelled()) return;
                if (std::shared_ptr<ClipboardPayload> p = weak.lock()) p->Make();
            },
            [weak, landed](JobOutcome) {
                if (!landed) return;
                if (std::shared_ptr<ClipboardPayload> p = weak.lock(); p && p->Done()) landed(p->made_);
            },
            label);
        // The reader waits: the make runs here if no worker has taken it yet.
        work.Wait(key);
    };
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
    if (ask_ && !Done()) {
        std::function<void()> ask = std::move(ask_);
        ask_ = nullptr;
        ask();
    }
    Make();
    return made_ ? &bytes_ : nullptr;
}
