#include "platform/EncodedBytes.h"

#include "platform/BackgroundWork.h"

#include <atomic>
#include <mutex>
#include <string>

struct EncodedBytes::State {
    // Held through an encode, so that a reader arriving meanwhile waits for
    // it instead of encoding the same picture again.
    std::mutex encodeMutex;
    // Guards the fields below; never held through an encode, so asking
    // whether the bytes are ready never waits.
    mutable std::mutex mutex;
    std::atomic<bool> done{false};
    std::vector<uint8_t> bytes;
    // Set while the bytes are still to be made from it.
    BitmapPtr source;
    Encoder encode = nullptr;
    bool failed = false;
    std::weak_ptr<Bitmap> picture;

    // Makes the bytes when they are still to be made.
    void Make() {
        if (done.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> encoding(encodeMutex);
        BitmapPtr from;
        Encoder how;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!source) return;
            from = source;
            how = encode;
        }
        std::vector<uint8_t> out;
        const bool ok = how(*from, out) && !out.empty();
        std::lock_guard<std::mutex> lock(mutex);
        if (ok) {
            bytes = std::move(out);
            failed = false;
            picture = from;
            source.reset();
            done.store(true, std::memory_order_release);
        } else {
            // The picture is kept so that a later read can try again.
            failed = true;
        }
    }
};

namespace {
const std::vector<uint8_t>& NoBytes() {
    static const std::vector<uint8_t> none;
    return none;
}
}  // namespace

EncodedBytes::EncodedBytes(std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    state_ = std::make_shared<State>();
    state_->bytes = std::move(bytes);
    state_->done = true;
}

EncodedBytes& EncodedBytes::operator=(std::vector<uint8_t> bytes) {
    *this = EncodedBytes(std::move(bytes));
    return *this;
}

EncodedBytes EncodedBytes::Later(BitmapPtr picture, Encoder encode, const char* label) {
    EncodedBytes e;
    if (!picture || !encode) return e;
    e.state_ = std::make_shared<State>();
    e.state_->source = std::move(picture);
    e.state_->encode = encode;
    static std::atomic<uint64_t> serial{0};
    std::weak_ptr<State> weak = e.state_;
    // Bytes nobody holds any more are not made at all.
    BackgroundWork::Get().Submit(
        "encode:" + std::to_string(++serial),
        [weak](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            if (std::shared_ptr<State> s = weak.lock()) s->Make();
        },
        nullptr, label ? label : "");
    return e;
}

const std::vector<uint8_t>& EncodedBytes::Bytes() const {
    if (!state_) return NoBytes();
    state_->Make();
    // Once made, the bytes never change again, so the reference stays good
    // after the lock is let go. A failed encode leaves them empty.
    if (!state_->done.load(std::memory_order_acquire)) return NoBytes();
    return state_->bytes;
}

bool EncodedBytes::Pending() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->source && !state_->failed;
}

bool EncodedBytes::Failed() const {
    if (!state_) return false;
    state_->Make();
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed;
}

bool EncodedBytes::empty() const {
    if (!state_) return true;
    // Bytes to be made from a picture are empty only when making them failed
    // (an encoder's output is never empty); this never waits.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->source) return state_->failed;
    return state_->bytes.empty();
}

size_t EncodedBytes::capacity() const {
    if (!state_) return 0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->source) return size_t(state_->source->Height()) * size_t(state_->source->Stride());
    return state_->bytes.capacity();
}

BitmapPtr EncodedBytes::Picture() const {
    if (!state_) return nullptr;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->source) return state_->source;
    return state_->picture.lock();
}

void EncodedBytes::RememberPicture(const BitmapPtr& picture) const {
    if (!state_ || !picture) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->source) state_->picture = picture;
}

bool operator==(const EncodedBytes& a, const EncodedBytes& b) {
    if (a.state_ == b.state_) return true;
    return a.Bytes() == b.Bytes();
}

bool EncodedBytes::KnownEqual(const EncodedBytes& o) const {
    if (state_ == o.state_) return true;
    if (Pending() || o.Pending()) return false;
    return Bytes() == o.Bytes();
}
