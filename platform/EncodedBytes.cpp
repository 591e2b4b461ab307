#include "platform/EncodedBytes.h"

#include "platform/Archive.h"
#include "platform/BackgroundWork.h"
#include "platform/Checksum.h"
#include "platform/PixelsBeingMade.h"
#include "platform/WorkThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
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
    // The pixels of the source, when a job is still writing them; set once
    // when the bytes are made. held keeps such a picture while the bytes are.
    std::shared_ptr<PixelsBeingMade> pixels;
    BitmapPtr held;

    void AwaitPixels() const {
        if (pixels) pixels->Complete();
    }
    // Bytes left in a source: where they are. Set once at the start
    // (inSource) or moved by Relocate under the mutex.
    bool inSource = false;
    std::shared_ptr<ArchiveSource> file;
    uint64_t offset = 0;
    std::atomic<size_t> length{0};
    // The CRC-32 the bytes in the source must have: taken where they last
    // passed whole (written by a save, read by an import, a decode or a
    // copy), unknown until then. A file changed in place can keep its size
    // and modification time; its bytes then fail this check.
    bool crcKnown = false;
    uint32_t crc = 0;
    // Set once the source gave other bytes than these, or failed a read
    // having changed: they are not read from it again. Relocate clears it.
    // (A read that fails on a source that did not change, a disk's error,
    // leaves it unset: the bytes count as damaged, as before.)
    bool changed = false;

    // Where the bytes lie in their source, as of now.
    struct Place {
        std::shared_ptr<ArchiveSource> file;
        uint64_t at = 0;
        size_t size = 0;
        bool crcKnown = false;
        uint32_t crc = 0;
        bool changed = false;
    };
    Place Where() {
        std::lock_guard<std::mutex> lock(mutex);
        return {file, offset, length.load(), crcKnown, crc, changed};
    }

    // The bytes at place can no longer be had from it.
    void MarkChanged(const Place& p) {
        if (p.file) p.file->NoteChanged();
        std::lock_guard<std::mutex> lock(mutex);
        // A Relocate meanwhile points the bytes elsewhere: that place is not the one found changed.
        if (file == p.file && offset == p.at) changed = true;
    }
    // After a read of place failed: marked when the source changed.
    void ReadFailed(const Place& p) {
        if (p.file && !p.file->Intact()) MarkChanged(p);
    }

    // Whether bytes of checksum got, read whole from place, are the bytes
    // these stand for; the first checksum taken is kept for later reads.
    bool Check(const Place& p, uint32_t got) {
        if (p.crcKnown) {
            if (got == p.crc) return true;
            MarkChanged(p);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (file == p.file && offset == p.at && !crcKnown) {
            crc = got;
            crcKnown = true;
        }
        return true;
    }

    // Reads bytes still in their source into out (the first limit of them),
    // checked against their checksum. A part is checked through the whole
    // bytes once their checksum is known; before that (the first look at a
    // picture's header when a project opens) there is nothing to check it
    // against.
    bool ReadFromSource(std::vector<uint8_t>& out, size_t limit = SIZE_MAX) {
        const Place p = Where();
        if (!p.file || p.changed) return false;
        const bool whole = limit >= p.size || p.crcKnown;
        const size_t n = whole ? p.size : limit;
        try {
            out.resize(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        bool ok = p.file->ReadAt(p.at, out.data(), n);
        if (!ok) ReadFailed(p);
        else if (whole) ok = Check(p, Crc32(0, out.data(), n));
        if (!ok) {
            std::vector<uint8_t>().swap(out);
            return false;
        }
        if (out.size() > limit) out.resize(limit);
        return true;
    }

    // Makes the bytes when they are still to be made.
    void Make() {
        if (done.load(std::memory_order_acquire)) return;
        AwaitPixels();
        std::lock_guard<std::mutex> encoding(encodeMutex);
        if (done.load(std::memory_order_acquire)) return;
        if (inSource) {
            std::vector<uint8_t> out;
            const bool ok = ReadFromSource(out);
            std::lock_guard<std::mutex> lock(mutex);
            if (ok) {
                bytes = std::move(out);
                failed = false;
                done.store(true, std::memory_order_release);
            } else {
                failed = true;
            }
            return;
        }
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

// A source read through by a decode, taking the checksum of the bytes
// [base, base + size) as the decoder reads them: a decode that streams a
// large picture from its file checks it without reading it twice. A read
// that skips ahead has the bytes skipped read for the checksum; Finish reads
// what the decoder left at the end.
class ChecksummedSource : public ArchiveSource {
public:
    ChecksummedSource(ArchiveSource& from, uint64_t base, size_t size) : from_(from), base_(base), size_(size) {}

    bool ReadAt(uint64_t offset, void* out, size_t size) override {
        if (!from_.ReadAt(offset, out, size)) return false;
        if (offset >= base_) Take(size_t(offset - base_), static_cast<const uint8_t*>(out), size);
        return true;
    }
    bool Intact() const override { return from_.Intact(); }
    std::string Name() const override { return from_.Name(); }

    // The checksum of all the bytes; false when some could not be read.
    bool Finish(uint32_t& crc) {
        if (covered_ < size_) Fill(size_);
        crc = crc_;
        return !failed_ && covered_ == size_;
    }

private:
    void Take(size_t at, const uint8_t* data, size_t size) {
        if (failed_ || at > size_) return;
        size = std::min(size, size_ - at);
        if (at > covered_) Fill(at);
        if (failed_ || at > covered_ || at + size <= covered_) return;
        crc_ = Crc32(crc_, data + (covered_ - at), at + size - covered_);
        covered_ = at + size;
    }
    // Reads the bytes from the covered end up to `to` for the checksum.
    void Fill(size_t to) {
        constexpr size_t kPiece = size_t(1) << 20;
        try {
            std::vector<uint8_t> piece(std::min(kPiece, to - covered_));
            while (covered_ < to) {
                const size_t n = std::min(piece.size(), to - covered_);
                if (!from_.ReadAt(base_ + covered_, piece.data(), n)) {
                    failed_ = true;
                    return;
                }
                crc_ = Crc32(crc_, piece.data(), n);
                covered_ += n;
            }
        } catch (const std::bad_alloc&) {
            failed_ = true;
        }
    }

    ArchiveSource& from_;
    uint64_t base_;
    size_t size_;
    size_t covered_ = 0;
    uint32_t crc_ = 0;
    bool failed_ = false;
};

}  // namespace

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

namespace {
thread_local EncodedBytes::StartLater* openStartLater = nullptr;
}  // namespace

EncodedBytes::StartLater::StartLater() : outer_(openStartLater) { openStartLater = this; }

EncodedBytes::StartLater::~StartLater() {
    openStartLater = outer_;
    if (starts_.empty()) return;
    // Behind the repaints the command asked for: the frame that shows its
    // result is drawn before the workers take the cores for the encodes.
    auto starts = std::make_shared<std::vector<std::function<void()>>>(std::move(starts_));
    auto run = [starts] {
        for (const std::function<void()>& start : *starts) start();
    };
    try {
        if (BackgroundWork::Get().Post(run, true)) return;
    } catch (const std::bad_alloc&) {
    }
    run();
}

void EncodedBytes::StartLater::Hold(std::function<void()> start) {
    if (openStartLater && !BackgroundWork::Get().RunsInline()) {
        try {
            openStartLater->starts_.emplace_back(start);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    start();
}

EncodedBytes EncodedBytes::Later(BitmapPtr picture, Encoder encode, const char* label) {
    return Later(std::move(picture), nullptr, encode, label);
}

EncodedBytes EncodedBytes::Later(BitmapPtr picture, std::shared_ptr<PixelsBeingMade> pixels, Encoder encode,
                                 const char* label, bool holdPicture) {
    EncodedBytes e;
    if (!picture || !encode) return e;
    e.state_ = std::make_shared<State>();
    if (pixels && holdPicture) e.state_->held = picture;
    e.state_->source = std::move(picture);
    e.state_->pixels = std::move(pixels);
    e.state_->encode = encode;
    static std::atomic<uint64_t> serial{0};
    std::weak_ptr<State> weak = e.state_;
    const uint64_t key = ++serial;
    // Bytes nobody holds any more are not made at all.
    // The label is copied: a held start runs after the caller's text may be gone.
    auto start = [weak, key, text = std::string(label ? label : "")] {
        BackgroundWork::Get().Submit(
            JobKey{JobKind::Encode, nullptr, {}, key},
            [weak](const CancelFlag& cancel) {
                if (cancel.Cancelled()) return;
                if (std::shared_ptr<State> s = weak.lock()) s->Make();
            },
            nullptr, text);
    };
    // Without workers the encode runs when the product is made, held or not.
    StartLater::Hold(std::move(start));
    return e;
}

EncodedBytes EncodedBytes::WhenRead(BitmapPtr picture, std::shared_ptr<PixelsBeingMade> pixels, Encoder encode) {
    EncodedBytes e;
    if (!picture || !encode) return e;
    e.state_ = std::make_shared<State>();
    if (pixels) e.state_->held = picture;
    e.state_->source = std::move(picture);
    e.state_->pixels = std::move(pixels);
    e.state_->encode = encode;
    if (BackgroundWork::Get().RunsInline()) e.state_->Make();
    return e;
}

EncodedBytes EncodedBytes::InSource(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                                    std::optional<uint32_t> crc) {
    EncodedBytes e;
    if (!source || size == 0) return e;
    e.state_ = std::make_shared<State>();
    e.state_->inSource = true;
    e.state_->file = std::move(source);
    e.state_->offset = offset;
    e.state_->length = size;
    e.state_->crcKnown = crc.has_value();
    e.state_->crc = crc.value_or(0);
    return e;
}

bool EncodedBytes::InSource() const {
    if (!state_ || !state_->inSource) return false;
    return !state_->done.load(std::memory_order_acquire);
}

size_t EncodedBytes::WaitSize() const {
    if (InSource()) return state_->length.load();
    return Bytes().size();
}

bool EncodedBytes::View(const std::function<void(const uint8_t* data, size_t size)>& use, size_t limit) const {
    if (InSource()) {
        std::vector<uint8_t> read;
        if (!state_->ReadFromSource(read, limit)) {
            // Bytes read meanwhile by someone else are as good.
            if (!InSource()) return View(use, limit);
            return false;
        }
        use(read.data(), read.size());
        return true;
    }
    const std::vector<uint8_t>& bytes = Bytes();
    if (bytes.empty()) return false;
    use(bytes.data(), std::min(bytes.size(), limit));
    return true;
}

bool EncodedBytes::ReadCopy(std::vector<uint8_t>& out) const {
    out.clear();
    if (InSource() && state_->ReadFromSource(out)) return true;
    try {
        return View([&](const uint8_t* data, size_t size) { out.assign(data, data + size); });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

BitmapPtr EncodedBytes::Decode(DecodeError* why) const {
    if (InSource()) {
        const State::Place p = state_->Where();
        if (p.file && !p.changed && p.size >= kStreamDecodeBytes) {
            // Checked as the decoder reads it: a picture decoded from bytes
            // other than these is not handed out.
            ChecksummedSource checked(*p.file, p.at, p.size);
            BitmapPtr picture = DecodeImageFromSource(checked, p.at, p.size, why);
            uint32_t crc = 0;
            if (!checked.Finish(crc)) state_->ReadFailed(p);
            else if (state_->Check(p, crc)) return picture;
            if (!why) return nullptr;
            // Bytes found changed give no verdict on the picture; a read that
            // failed on a source that did not change leaves them damaged.
            if (!Readable()) *why = DecodeError::kSourceChanged;
            else if (picture) *why = DecodeError::kDamaged;
            return nullptr;
        }
        std::vector<uint8_t> copy;
        if (ReadCopy(copy)) return DecodeImageInPlace(copy.data(), copy.size(), why);
        // Bytes that cannot be read from a source that did not change count
        // as damaged.
        if (why) *why = Readable() ? DecodeError::kDamaged : DecodeError::kSourceChanged;
        return nullptr;
    }
    const std::vector<uint8_t>& bytes = Bytes();
    return DecodeImage(bytes.data(), bytes.size(), why);
}

bool EncodedBytes::StreamTo(const FileSink& sink, uint32_t* crc) const {
    if (InSource()) {
        const State::Place p = state_->Where();
        if (!p.file || p.changed) return false;
        // Pieces of 1 MiB: a picture of any size costs no more than that.
        constexpr size_t kPiece = size_t(1) << 20;
        std::vector<uint8_t> piece(std::min(p.size, kPiece));
        uint32_t sum = 0;
        for (size_t done = 0; done < p.size;) {
            const size_t n = std::min(kPiece, p.size - done);
            if (!p.file->ReadAt(p.at + done, piece.data(), n)) {
                state_->ReadFailed(p);
                return false;
            }
            sum = Crc32(sum, piece.data(), n);
            if (!sink(piece.data(), n)) return false;
            done += n;
        }
        // What reached the sink is only known to be the bytes once all of it
        // was read: a writer that gets false here must not keep it.
        if (!state_->Check(p, sum)) return false;
        if (crc) *crc = sum;
        return true;
    }
    const std::vector<uint8_t>& bytes = Bytes();
    if (crc) *crc = Crc32(0, bytes.data(), bytes.size());
    // No bytes at all are written as such; bytes that could not be made fail.
    if (bytes.empty()) return !WaitFailed();
    return sink(bytes.data(), bytes.size());
}

bool EncodedBytes::Readable() const {
    if (!InSource()) return true;
    const State::Place p = state_->Where();
    return p.file && !p.changed && p.file->Intact();
}

std::shared_ptr<ArchiveSource> EncodedBytes::UnreadableSource() const {
    if (!InSource()) return nullptr;
    const State::Place p = state_->Where();
    return p.file && (p.changed || !p.file->Intact()) ? p.file : nullptr;
}

std::string EncodedBytes::SourceName() const {
    if (!state_ || !state_->inSource) return {};
    const State::Place p = state_->Where();
    return p.file ? p.file->Name() : std::string();
}

void EncodedBytes::Relocate(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                            std::optional<uint32_t> crc) {
    if (!state_ || !state_->inSource || !source || size == 0) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->file = std::move(source);
    state_->offset = offset;
    state_->length = size;
    state_->crcKnown = crc.has_value();
    state_->crc = crc.value_or(0);
    // Bytes that could not be read from the old source may be read from the new one.
    state_->failed = false;
    state_->changed = false;
}

void EncodedBytes::LeaveInSource(std::shared_ptr<ArchiveSource> source, uint64_t offset, size_t size,
                                 std::optional<uint32_t> crc) {
    if (!state_ || !source || size == 0) return;
    // The encode lock is held while the bytes are being made or read from a
    // source: such bytes are left as they are, without waiting for them.
    std::unique_lock<std::mutex> encoding(state_->encodeMutex, std::try_to_lock);
    if (!encoding.owns_lock()) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    if (!s.done.load(std::memory_order_acquire) || s.inSource || s.source || s.bytes.size() != size) return;
    s.file = std::move(source);
    s.offset = offset;
    s.length = size;
    s.crc = crc ? *crc : Crc32(0, s.bytes.data(), s.bytes.size());
    s.crcKnown = true;
    s.inSource = true;
    s.failed = false;
    s.changed = false;
    s.done.store(false, std::memory_order_release);
    std::vector<uint8_t> let = std::move(s.bytes);
    s.bytes = {};
    FreeOffThread(std::move(let));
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

bool EncodedBytes::WaitFailed() const {
    if (!state_) return false;
    // Bytes in a source are not made; whether they can be read is Readable.
    if (InSource()) return false;
    state_->Make();
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failed;
}

bool EncodedBytes::empty() const {
    if (!state_) return true;
    if (InSource()) return false;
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

BitmapPtr EncodedBytes::WaitPicture() const {
    if (!state_) return nullptr;
    state_->AwaitPixels();
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->held) return state_->held;
    if (state_->source) return state_->source;
    return state_->picture.lock();
}

BitmapPtr EncodedBytes::ReadyPicture() const {
    if (!state_) return nullptr;
    if (state_->pixels && !state_->pixels->Made()) return nullptr;
    return WaitPicture();
}

BitmapPtr EncodedBytes::PictureBeingMade(std::shared_ptr<PixelsBeingMade>& pending) const {
    pending.reset();
    if (!state_) return nullptr;
    if (!PixelsPending()) return WaitPicture();
    std::lock_guard<std::mutex> lock(state_->mutex);
    pending = state_->pixels;
    if (state_->held) return state_->held;
    if (state_->source) return state_->source;
    return state_->picture.lock();
}

bool EncodedBytes::PixelsPending() const { return state_ && state_->pixels && !state_->pixels->Made(); }

void EncodedBytes::RememberPicture(const BitmapPtr& picture) const {
    if (!state_ || !picture) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->source) state_->picture = picture;
}

bool EncodedBytes::WaitEqual(const EncodedBytes& o) const {
    if (state_ == o.state_) return true;
    return Bytes() == o.Bytes();
}

bool EncodedBytes::KnownEqual(const EncodedBytes& o) const {
    if (state_ == o.state_) return true;
    // Bytes still in a file would have to be read to be compared, and bytes
    // not made yet (still being made, or an encode that failed and would be
    // tried again by a read) would have to be made first.
    const auto made = [](const EncodedBytes& e) {
        if (!e.state_) return true;
        if (e.InSource()) return false;
        std::lock_guard<std::mutex> lock(e.state_->mutex);
        return e.state_->source == nullptr;
    };
    if (!made(*this) || !made(o)) return false;
    return Bytes() == o.Bytes();
}
