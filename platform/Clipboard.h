#pragma once
// The system clipboard as the document sees it: named formats of raw bytes,
// plus a decoded picture for pastes from other programs. The Qt half maps the
// program's own format names to MIME types of the same name.
#include "platform/Bitmap.h"
#include "platform/CancelFlag.h"
#include "platform/ClipboardOffer.h"
#include "platform/JobKinds.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The key the clipboard's background work runs under (BackgroundWork): the
// program waits for it before it ends, so that what it offered can still be
// handed over.
inline const JobKey kClipboardJobKey{JobKind::Clipboard};

// The bytes of one clipboard format, possibly still being made on a worker
// (a large copy). Whoever reads them waits for them, or makes them on the
// spot when no worker has started yet, so what is read never depends on
// timing. Without a worker pool (tests, the command-line tool) they are made
// when the payload is.
class ClipboardPayload {
public:
    using Maker = std::function<bool(std::vector<uint8_t>& out)>;
    // Runs on the interface thread once a worker made the bytes (made false
    // when it could not); not when the payload was dropped or replaced first.
    using Landed = std::function<void(bool made)>;

    // The bytes made by make on a worker, under kClipboardJobKey (a newer
    // payload's job supersedes this one's: nobody waits for its bytes then
    // but a reader, which makes them itself). Bytes nobody holds any more
    // are not made at all.
    static std::shared_ptr<ClipboardPayload> Later(Maker make, Landed landed = nullptr,
                                                   const std::string& label = "Copying…");
    // Bytes made by make only once a reader asks for them: nothing is made
    // for a content nobody reads in that form. The first Bytes() starts the
    // make on a worker, under a key of its own (it supersedes no other
    // payload), and waits for it, making it on the spot while no worker has
    // taken it. Read on the interface thread, where landed runs (made false
    // when the bytes could not be made).
    static std::shared_ptr<ClipboardPayload> WhenAsked(Maker make, Landed landed = nullptr,
                                                       const std::string& label = "Copying…");

    // The bytes, waiting for them while they are being made; null when they
    // could not be made (memory, a picture that cannot be read any more).
    const std::vector<uint8_t>* Bytes();
    // True once the bytes were made or could not be (never waits).
    bool Done() const { return done_.load(std::memory_order_acquire); }

    ClipboardPayload() = default;
    ClipboardPayload(const ClipboardPayload&) = delete;
    ClipboardPayload& operator=(const ClipboardPayload&) = delete;

private:
    void Make();

    // Set for a payload made when asked: how its make is started.
    std::function<void()> ask_;
    std::mutex makeMutex_;  // held through the make
    std::atomic<bool> done_{false};
    bool made_ = false;
    std::vector<uint8_t> bytes_;
    Maker make_;
};

// A format's bytes as the clipboard handed them over, held by their owner
// (the toolkit's buffer) rather than copied, so that a worker can read them.
struct ClipboardBytes {
    std::shared_ptr<const void> owner;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads one format's bytes where it is called (a worker), at most maxBytes of
// them, looking at cancel while it waits: true with the bytes in out, else
// false with why (the end of a sentence: "it is larger than ...") set.
using ClipboardFetch =
    std::function<bool(const CancelFlag* cancel, uint64_t maxBytes, ClipboardBytes& out, std::string& why)>;

// Another program's content read where it is called (a worker), from what it
// offers to the bytes of a format, each step looking at cancel while it
// waits. One thread at a time.
class ClipboardTransfer {
public:
    virtual ~ClipboardTransfer() = default;
    // What the content offers; false with why set (as for a fetch) when its
    // holder did not say.
    virtual bool ReadOffer(const CancelFlag* cancel, ClipboardOffer& offer, std::string& why) = 0;
    // One offered format's bytes, as a ClipboardFetch reads them.
    virtual bool Fetch(const std::string& format, const CancelFlag* cancel, uint64_t maxBytes,
                       ClipboardBytes& out, std::string& why) = 0;
};

// A format offered beside the program's own, with the payload of its bytes.
struct ClipboardFormatPayload {
    std::string format;
    std::shared_ptr<ClipboardPayload> payload;
};

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // Removes every format; false when the clipboard cannot be opened.
    virtual bool Empty() = 0;
    // Replaces the clipboard's content with one format.
    virtual bool SetData(const std::string& format, const std::vector<uint8_t>& bytes) = 0;
    // Replaces the clipboard's content with one of the program's own formats,
    // whose bytes are read from the payload only when someone asks for them,
    // and the formats in `also` beside it (a picture of it for other
    // programs), read the same way from theirs.
    // Returns a number naming this content (never 0); 0 when the clipboard
    // cannot be opened.
    virtual uint64_t Offer(const std::string& format, std::shared_ptr<ClipboardPayload> payload,
                           std::vector<ClipboardFormatPayload> also = {}) = 0;
    // True while the clipboard still holds the content Offer numbered so:
    // neither this program nor another one replaced it since.
    virtual bool Holds(uint64_t offer) const = 0;
    virtual bool GetData(const std::string& format, std::vector<uint8_t>& out) const = 0;
    // The same bytes without a copy where the clipboard can hand them so.
    virtual bool GetShared(const std::string& format, ClipboardBytes& out) const {
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (!GetData(format, *bytes)) return false;
        out.data = bytes->data();
        out.size = bytes->size();
        out.owner = std::move(bytes);
        return true;
    }
    // For content another program holds, where the window system can hand
    // it over off the interface thread: a way to read what it offers and its
    // bytes on a worker. Null where they are read with HasFormat and
    // GetShared, on the interface thread: this program's own content, window
    // systems without such a transfer.
    virtual std::shared_ptr<ClipboardTransfer> BeginTransfer() const { return nullptr; }
    // Never waits for another program: where only it can say (see
    // BeginTransfer), this answers from what it said, and true for any
    // format while that is not known.
    virtual bool HasFormat(const std::string& format) const = 0;
    // A picture offered as image data by another program (straight BGRA), or null.
    virtual BitmapPtr GetImage() const = 0;
    // The picture types (MIME types such as "image/gif") another program
    // offers, so that one that cannot be pasted can be named; none while
    // that is not known.
    virtual std::vector<std::string> ImageTypes() const = 0;
};

// A clipboard held in memory, for tests and for running without a display.
class MemoryClipboard : public IClipboard {
public:
    bool Empty() override {
        formats_.clear();
        image_.reset();
        offered_.reset();
        offerFormat_.clear();
        also_.clear();
        offer_ = 0;
        return true;
    }
    bool SetData(const std::string& format, const std::vector<uint8_t>& bytes) override {
        Empty();
        formats_[format] = std::make_shared<const std::vector<uint8_t>>(bytes);
        return true;
    }
    uint64_t Offer(const std::string& format, std::shared_ptr<ClipboardPayload> payload,
                   std::vector<ClipboardFormatPayload> also = {}) override {
        if (format.empty() || !payload) return 0;
        Empty();
        offerFormat_ = format;
        offered_ = std::move(payload);
        for (ClipboardFormatPayload& f : also)
            if (!f.format.empty() && f.payload) also_[f.format] = std::move(f.payload);
        offer_ = ++offers_;
        return offer_;
    }
    bool Holds(uint64_t offer) const override { return offer != 0 && offer == offer_; }
    bool GetData(const std::string& format, std::vector<uint8_t>& out) const override {
        if (const std::shared_ptr<ClipboardPayload>& offered = OfferedAs(format)) {
            const std::vector<uint8_t>* bytes = offered->Bytes();
            if (!bytes) return false;
            out = *bytes;
            return true;
        }
        auto it = formats_.find(format);
        if (it == formats_.end()) return false;
        out = *it->second;
        return true;
    }
    // What is held is handed over as it is, as the toolkit hands over its buffer.
    bool GetShared(const std::string& format, ClipboardBytes& out) const override {
        if (const std::shared_ptr<ClipboardPayload>& offered = OfferedAs(format)) {
            const std::vector<uint8_t>* bytes = offered->Bytes();
            if (!bytes) return false;
            out = {offered, bytes->data(), bytes->size()};
            return true;
        }
        auto it = formats_.find(format);
        if (it == formats_.end()) return false;
        out = {it->second, it->second->data(), it->second->size()};
        return true;
    }
    std::shared_ptr<ClipboardTransfer> BeginTransfer() const override {
        if (!transferLater_ || offered_) return nullptr;
        return std::make_shared<Transfer>(*this);
    }
    bool HasFormat(const std::string& format) const override {
        return formats_.count(format) != 0 || OfferedAs(format) != nullptr;
    }
    BitmapPtr GetImage() const override { return image_; }
    std::vector<std::string> ImageTypes() const override {
        std::vector<std::string> types;
        for (const auto& [format, bytes] : formats_)
            if (format.rfind("image/", 0) == 0) types.push_back(format);
        return types;
    }

    // Test hooks standing for what another program put on the clipboard:
    // it replaces what this program offered.
    void AddFormat(const std::string& format, const std::vector<uint8_t>& bytes) {
        if (offered_) Empty();
        formats_[format] = std::make_shared<const std::vector<uint8_t>>(bytes);
    }
    void SetImage(BitmapPtr image) { image_ = std::move(image); }
    // Test hook standing for a window system whose transfer runs on a
    // worker: another program's formats are read through BeginTransfer,
    // and such a read fails with `failure` when it is set (only the read of
    // `failing` when that is named).
    void TransferLater(bool later, std::string failure = {}, std::string failing = {}) {
        transferLater_ = later;
        transferFailure_ = std::move(failure);
        transferFailing_ = std::move(failing);
    }
    // Such a transfer learns nothing of what is offered, for `why`.
    void OfferUnsaid(std::string why) { offerFailure_ = std::move(why); }

private:
    // The payload this program offered the format's bytes in; null when none.
    const std::shared_ptr<ClipboardPayload>& OfferedAs(const std::string& format) const {
        static const std::shared_ptr<ClipboardPayload> none;
        if (!offered_) return none;
        if (format == offerFormat_) return offered_;
        auto it = also_.find(format);
        return it == also_.end() ? none : it->second;
    }

    // What the clipboard held when the transfer began.
    class Transfer : public ClipboardTransfer {
    public:
        explicit Transfer(const MemoryClipboard& from)
            : formats_(from.formats_), failure_(from.transferFailure_), failing_(from.transferFailing_),
              offerFailure_(from.offerFailure_) {}
        bool ReadOffer(const CancelFlag*, ClipboardOffer& offer, std::string& why) override {
            offer = {};
            why = offerFailure_;
            if (!why.empty()) return false;
            for (const auto& [format, bytes] : formats_) {
                offer.formats.push_back(format);
                if (format.rfind("image/", 0) == 0) offer.imageTypes.push_back(format);
            }
            return true;
        }
        bool Fetch(const std::string& format, const CancelFlag*, uint64_t maxBytes, ClipboardBytes& out,
                   std::string& why) override {
            auto it = formats_.find(format);
            if (it == formats_.end()) return false;
            why = failing_.empty() || failing_ == format ? failure_ : std::string();
            if (why.empty() && uint64_t(it->second->size()) > maxBytes) why = "it is larger than a paste takes";
            if (!why.empty()) return false;
            out = {it->second, it->second->data(), it->second->size()};
            return true;
        }

    private:
        std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> formats_;
        std::string failure_, failing_, offerFailure_;
    };

    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> formats_;
    BitmapPtr image_;
    std::string offerFormat_;
    std::shared_ptr<ClipboardPayload> offered_;
    std::map<std::string, std::shared_ptr<ClipboardPayload>> also_;
    uint64_t offer_ = 0, offers_ = 0;
    bool transferLater_ = false;
    std::string transferFailure_, transferFailing_, offerFailure_;
};
