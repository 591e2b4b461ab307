#include "platform/qt/QtClipboard.h"

#include "platform/BackgroundWork.h"
#include "platform/qt/XcbSelection.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
bool IsBitmapFormat(const std::string& f) {
    return f == "CF_DIBV5" || f == "CF_DIB" || f == "CF_BITMAP";
}

// Other names programs give the same picture types.
std::vector<std::string> MimeAliasesOf(const std::string& format) {
    if (format == "JPEG") return {"image/jpeg", "image/jpg", "image/pjpeg"};
    if (format == "BMP") return {"image/bmp", "image/x-bmp", "image/x-ms-bmp", "image/x-MS-bmp"};
    return {QtClipboard::MimeTypeOf(format)};
}

// Content this program offered, each type's bytes read from its payload
// when a reader asks (the toolkit asks on the interface thread).
class OfferedData : public QMimeData {
public:
    struct Type {
        QString name;
        std::shared_ptr<ClipboardPayload> payload;
    };
    OfferedData(std::vector<Type> types, uint64_t offer) : types_(std::move(types)), offer_(offer) {}
    uint64_t Offer() const { return offer_; }

    QStringList formats() const override {
        QStringList names;
        for (const Type& t : types_) names << t.name;
        return names;
    }
    bool hasFormat(const QString& type) const override { return Find(type) != nullptr; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        const Type* offered = Find(type);
        if (!offered) return {};
        const std::vector<uint8_t>* bytes = offered->payload->Bytes();
        if (!bytes) return {};
        // A copy for each reader, so that no block outlives this content
        // while the toolkit still hands it over piece by piece.
        return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
    }

private:
    const Type* Find(const QString& name) const {
        for (const Type& t : types_)
            if (t.name == name) return &t;
        return nullptr;
    }

    std::vector<Type> types_;
    uint64_t offer_;
};

// The first of the format's MIME types the data offers; empty when none.
QString OfferedType(const QMimeData& data, const std::string& format) {
    if (IsBitmapFormat(format)) return {};
    for (const std::string& mime : MimeAliasesOf(format)) {
        const QString type = QString::fromStdString(mime);
        if (data.hasFormat(type)) return type;
    }
    return {};
}

// The MIME types the clipboard offers, read once per pass of the event loop.
// Each read asks the X server who owns the clipboard, a round trip; the
// command states ask a dozen times per update (Paste is enabled by any of
// several formats), and on a busy machine every round trip waits for the
// server to get a core. The list is read again when the loop comes round,
// when the clipboard reports a change, and after this program's own copies.
struct FormatsThisPass {
    QStringList formats;
    bool valid = false;
    QPointer<QClipboard> watched;
};
FormatsThisPass& Formats() {
    static FormatsThisPass state;
    return state;
}
void ForgetFormats() { Formats().valid = false; }
const QStringList& OfferedFormats(QClipboard& cb) {
    FormatsThisPass& state = Formats();
    if (state.watched != &cb) {
        state.watched = &cb;
        state.valid = false;
        QObject::connect(&cb, &QClipboard::changed, &cb, [] { ForgetFormats(); });
    }
    if (!state.valid) {
        const QMimeData* data = cb.mimeData();
        state.formats = data ? data->formats() : QStringList();
        state.valid = true;
        QTimer::singleShot(0, &cb, [] { ForgetFormats(); });
    }
    return state.formats;
}
}  // namespace

std::string QtClipboard::MimeTypeOf(const std::string& format) {
    if (format == "PNG") return "image/png";
    if (format == "JPEG") return "image/jpeg";
    if (format == "BMP") return "image/bmp";
    if (IsBitmapFormat(format)) return {};
    return format;
}

bool QtClipboard::Empty() {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return false;
    ForgetFormats();
    cb->clear();
    return true;
}

bool QtClipboard::SetData(const std::string& format, const std::vector<uint8_t>& bytes) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb || format.empty()) return false;
    ForgetFormats();
    auto* data = new QMimeData;
    const std::string mime = MimeTypeOf(format);
    if (mime.empty()) {
        QImage image;
        // The image reader takes an int length: a larger buffer is refused, not cut short.
        if (bytes.size() > size_t(INT32_MAX) || !image.loadFromData(bytes.data(), int(bytes.size()))) {
            delete data;
            return false;
        }
        data->setImageData(image);
    } else {
        data->setData(QString::fromStdString(mime),
                      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    cb->setMimeData(data);  // takes ownership and replaces everything offered before
    return true;
}

uint64_t QtClipboard::Offer(const std::string& format, std::shared_ptr<ClipboardPayload> payload,
                            std::vector<ClipboardFormatPayload> also) {
    QClipboard* cb = QGuiApplication::clipboard();
    const std::string mime = MimeTypeOf(format);
    if (!cb || !payload || mime.empty()) return 0;
    std::vector<OfferedData::Type> types{{QString::fromStdString(mime), std::move(payload)}};
    for (ClipboardFormatPayload& f : also) {
        const std::string type = MimeTypeOf(f.format);
        if (!type.empty() && f.payload) types.push_back({QString::fromStdString(type), std::move(f.payload)});
    }
    static uint64_t offers = 0;
    const uint64_t offer = ++offers;
    ForgetFormats();
    cb->setMimeData(new OfferedData(std::move(types), offer));
    return offer;
}

bool QtClipboard::Holds(uint64_t offer) const {
    const QClipboard* cb = QGuiApplication::clipboard();
    if (!cb || offer == 0) return false;
    // The toolkit hands back the data this program set only while it still
    // owns the clipboard; another program's content is another object.
    const auto* data = dynamic_cast<const OfferedData*>(cb->mimeData());
    return data && data->Offer() == offer;
}

bool QtClipboard::GetData(const std::string& format, std::vector<uint8_t>& out) const {
    ClipboardBytes bytes;
    if (!GetShared(format, bytes)) return false;
    out.assign(bytes.data, bytes.data + bytes.size);
    return true;
}

bool QtClipboard::GetShared(const std::string& format, ClipboardBytes& out) const {
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* data = cb ? cb->mimeData() : nullptr;
    if (!data) return false;
    const QString type = OfferedType(*data, format);
    if (type.isEmpty()) return false;
    // Another program's bytes are fetched here, on the interface thread,
    // which the toolkit's clipboard needs; the buffer it fills is handed on
    // as it is. Its count is atomic, so it may be let go on a worker.
    auto bytes = std::make_shared<const QByteArray>(data->data(type));
    out.data = reinterpret_cast<const uint8_t*>(bytes->constData());
    out.size = size_t(bytes->size());
    out.owner = std::move(bytes);
    return true;
}

namespace {
bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Another client's content on a connection of the reader's own.
class XcbTransfer : public ClipboardTransfer {
public:
    // offerStallMs: how long the owner may take to say what it offers.
    explicit XcbTransfer(std::shared_ptr<XcbSelectionReader> reader, int offerStallMs = SelectionLimits().stallMs)
        : reader_(std::move(reader)), offerStallMs_(offerStallMs) {}

    bool ReadOffer(const CancelFlag* cancel, ClipboardOffer& offer, std::string& why) override {
        offer = {};
        SelectionLimits limits;
        limits.maxBytes = uint64_t(kMaxSelectionTargets) * 4;
        limits.stallMs = offerStallMs_;
        const SelectionResult result = reader_->ReadTargets(limits, cancel, types_);
        // An owner that refuses the question (or no owner at all) offers
        // nothing anyone can ask for.
        if (result == SelectionResult::Refused) {
            types_.clear();
            return true;
        }
        if (result == SelectionResult::TooLarge) {
            why = "the program that holds it offers more kinds of content than a paste reads";
            return false;
        }
        if (result != SelectionResult::Ok) {
            why = SelectionResultText(result, limits);
            return false;
        }
        offer = QtClipboard::OfferOf(types_);
        return true;
    }

    bool Fetch(const std::string& format, const CancelFlag* cancel, uint64_t maxBytes, ClipboardBytes& out,
               std::string& why) override {
        // The toolkit asks for a MIME type by the atom of the same name and
        // hands over the property's bytes as they are: reading them so
        // gives the same bytes.
        std::string target;
        if (!IsBitmapFormat(format))
            for (const std::string& mime : MimeAliasesOf(format))
                if (std::find(types_.begin(), types_.end(), mime) != types_.end()) {
                    target = mime;
                    break;
                }
        if (target.empty()) return false;
        SelectionLimits limits;
        limits.maxBytes = maxBytes;
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        const SelectionResult result = reader_->Read(target, limits, cancel, *bytes);
        if (result != SelectionResult::Ok) {
            why = SelectionResultText(result, limits);
            return false;
        }
        out.data = bytes->data();
        out.size = bytes->size();
        out.owner = std::move(bytes);
        return true;
    }

private:
    std::shared_ptr<XcbSelectionReader> reader_;
    int offerStallMs_;
    std::vector<std::string> types_;
};

// A healthy owner says what it offers in milliseconds; one that has not
// after this long holds a worker (of a small pool) no longer for a menu's
// sake, and its content counts as possibly offering anything.
constexpr int kOfferCheckStallMs = 1000;

// What another client's content offers is learnt under a key of its own: a
// newer content's question supersedes an older one, and nothing waits for it.
const JobKey kOfferJobKey{JobKind::ClipboardOffer};
}  // namespace

struct QtClipboard::OfferState {
    ClipboardOfferCache cache;
    std::function<void()> listener;
};

QtClipboard::QtClipboard() : offers_(std::make_shared<OfferState>()) {
    QClipboard* cb = QCoreApplication::instance() ? QGuiApplication::clipboard() : nullptr;
    if (!cb) return;
    // The toolkit hears of every new owner without asking it anything.
    changed_ = QObject::connect(cb, &QClipboard::changed, cb, [state = offers_](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) state->cache.Changed();
    });
}

QtClipboard::~QtClipboard() {
    QObject::disconnect(changed_);
    offers_->listener = nullptr;
}

void QtClipboard::SetOfferListener(std::function<void()> listener) { offers_->listener = std::move(listener); }

ClipboardOffer QtClipboard::OfferOf(const std::vector<std::string>& types) {
    ClipboardOffer offer;
    const auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (const char* picture : {"PNG", "JPEG", "BMP"})
        for (const std::string& mime : MimeAliasesOf(picture))
            if (has(types, mime)) {
                offer.formats.push_back(picture);
                break;
            }
    for (const std::string& type : types) {
        // The toolkit names the X11 pixmap type so.
        const std::string named = type == "PIXMAP" ? "image/ppm" : type;
        if (named.rfind("image/", 0) == 0) {
            if (!has(offer.imageTypes, named)) offer.imageTypes.push_back(named);
        } else if (MimeTypeOf(type) == type && !has(offer.formats, type)) {
            // The program's own formats travel under their own names; the
            // picture formats' names are no MIME type of theirs.
            offer.formats.push_back(type);
        }
    }
    return offer;
}

const ClipboardOffer* QtClipboard::OtherClientsOffer(bool& other) const {
    other = false;
    const QClipboard* cb = QGuiApplication::clipboard();
    if (!cb || !OnX11() || cb->ownsClipboard()) return nullptr;
    other = true;
    return offers_->cache.Known([state = offers_](uint64_t content) {
        auto offer = std::make_shared<ClipboardOffer>();
        auto said = std::make_shared<bool>(false);
        BackgroundWork::Get().Submit(
            kOfferJobKey,
            [offer, said](const CancelFlag& cancel) {
                std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect();
                if (!reader || cancel.Cancelled()) return;
                std::string why;
                *said = XcbTransfer(std::move(reader), kOfferCheckStallMs).ReadOffer(&cancel, *offer, why);
            },
            [state, content, offer, said](JobOutcome outcome) {
                if (outcome != JobOutcome::Current) return;
                if (state->cache.Land(content, *said, std::move(*offer)) && state->listener) state->listener();
            },
            {}, JobCurrency{content, [state] { return state->cache.Content(); }});
    });
}

std::shared_ptr<ClipboardTransfer> QtClipboard::BeginTransfer() const {
    const QClipboard* cb = QGuiApplication::clipboard();
    // What this program offers itself is handed over in memory by the toolkit.
    if (!cb || !OnX11() || cb->ownsClipboard()) return nullptr;
    // Connecting is quick and tells at once whether the toolkit must read instead.
    std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect();
    if (!reader) return nullptr;
    return std::make_shared<XcbTransfer>(std::move(reader));
}

bool QtClipboard::HandedOverAtExit() {
    const QClipboard* cb = QGuiApplication::clipboard();
    if (!cb || !OnX11()) return true;
    return cb->ownsClipboard() && XcbSelectionOwned("CLIPBOARD_MANAGER");
}

bool QtClipboard::OtherClientHoldsSelection() const {
    const QClipboard* cb = QGuiApplication::clipboard();
    return cb && OnX11() && cb->supportsSelection() && !cb->ownsSelection();
}

std::shared_ptr<ClipboardTransfer> QtClipboard::BeginSelectionTransfer() const {
    if (!OtherClientHoldsSelection()) return nullptr;
    std::shared_ptr<XcbSelectionReader> reader = XcbSelectionReader::Connect(XcbSelectionReader::Selection::Primary);
    if (!reader) return nullptr;
    return std::make_shared<XcbTransfer>(std::move(reader));
}

bool QtClipboard::HasFormat(const std::string& format) const {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb || IsBitmapFormat(format)) return false;
    bool other = false;
    if (const ClipboardOffer* offer = OtherClientsOffer(other)) return offer->Has(format);
    // Not known (yet): nothing is ruled out, so that Paste is there to say
    // what came of it.
    if (other) return true;
    const QStringList& offered = OfferedFormats(*cb);
    for (const std::string& mime : MimeAliasesOf(format))
        if (offered.contains(QString::fromStdString(mime))) return true;
    return false;
}

// Decoded pictures would come from the toolkit's plug-ins: none is taken.
BitmapPtr QtClipboard::GetImage() const { return nullptr; }

std::vector<std::string> QtClipboard::ImageTypes() const {
    bool other = false;
    if (const ClipboardOffer* offer = OtherClientsOffer(other)) return offer->imageTypes;
    if (other) return {};
    QClipboard* cb = QGuiApplication::clipboard();
    std::vector<std::string> types;
    if (!cb) return types;
    for (const QString& f : OfferedFormats(*cb))
        if (f.startsWith(QLatin1String("image/"))) types.push_back(f.toStdString());
    return types;
}
