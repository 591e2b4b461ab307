#include "document/ClipboardFormats.h"

#include "document/ProjectFile.h"
#include "platform/Archive.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// The smallest object record the project reader accepts; a set count larger
// than the payload could hold is refused before anything is reserved.
constexpr size_t kMinObjectRecordBytes = 105;
constexpr uint64_t kMaxClipboardBytes = 0xFFFFFFFFull;

uint32_t LoadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsCancelled(const CancelFlag* cancel) { return Cancelled(cancel); }

bool IsPictureFileFormat(const std::string& format) {
    return format == kPngClipFormat || format == kJpegClipFormat || format == kBmpClipFormat;
}

// A transfer of the content (format empty: learning what it offers) that
// failed for `why`, as the user is told.
std::string TransferRefusal(const std::string& format, const std::string& why) {
    return (IsPictureFileFormat(format) ? "The clipboard's " + format + " picture"
                                        : std::string("The clipboard's content")) +
           " could not be read: " + why + ".";
}

// A format offered with no bytes at all. A picture file so offered is named
// as empty: it would otherwise fall through to the picture types offered and
// be refused as a kind that cannot be pasted, which it is not.
std::string EmptyOfferRefusal(const std::string& format) {
    if (!IsPictureFileFormat(format)) return {};
    return "The clipboard's " + format + " picture is empty (0 bytes): there is nothing to paste.";
}

}  // namespace

std::string GetCanvasObjectClipFormat() { return kCanvasObjectClipFormat; }
std::string GetCanvasObjectSetClipFormat() { return kCanvasObjectSetClipFormat; }
std::string GetPngClipFormat() { return kPngClipFormat; }

// --- Payloads ---

// A picture whose bytes turn out changed in their file as they are copied
// is written again from its pixels (WriteAgainWhereSourcesChanged).
std::vector<uint8_t> WriteObjectPayload(const CanvasObject& object) {
    return WriteAgainWhereSourcesChanged([&] {
        ArchiveWriter ar;
        ar.WriteMagic("QVO1");
        ar.WriteU32(kClipboardPayloadVersion);
        WriteCanvasObject(ar, object);
        return ar.TakeBytes();
    });
}

std::vector<uint8_t> WriteObjectSetPayload(const std::vector<CanvasObject>& objects) {
    return WriteAgainWhereSourcesChanged([&] {
        ArchiveWriter ar;
        ar.WriteMagic("QVS1");
        ar.WriteU32(kClipboardPayloadVersion);
        ar.WriteU32(uint32_t(objects.size()));
        for (const CanvasObject& o : objects) WriteCanvasObject(ar, o);
        return ar.TakeBytes();
    });
}

bool ReadObjectPayload(const uint8_t* data, size_t size, CanvasObject& out) {
    if (!data || size == 0) return false;
    try {
        ArchiveReader ar(data, size);
        if (!ar.ReadMagic("QVO1") || ar.ReadU32() != kClipboardPayloadVersion) return false;
        CanvasObject object = ReadCanvasObject(ar, kClipboardPayloadVersion);
        object.InvalidateCaches();
        out = std::move(object);
        return true;
    } catch (const ArchiveError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadObjectSetPayload(const uint8_t* data, size_t size, std::vector<CanvasObject>& out) {
    out.clear();
    if (!data || size == 0) return false;
    try {
        ArchiveReader ar(data, size);
        if (!ar.ReadMagic("QVS1") || ar.ReadU32() != kClipboardPayloadVersion) return false;
        const uint32_t count = ar.ReadCount(kMinObjectRecordBytes);
        std::vector<CanvasObject> objects;
        objects.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            objects.push_back(ReadCanvasObject(ar, kClipboardPayloadVersion));
            objects.back().InvalidateCaches();
        }
        out = std::move(objects);
        return !out.empty();
    } catch (const ArchiveError&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// --- Clipboard operations ---

namespace {

bool PutOnClipboard(IClipboard& clipboard, const char* format, const std::vector<uint8_t>& bytes) {
    if (!clipboard.Empty()) return false;
    return clipboard.SetData(format, bytes);
}

}  // namespace

// A payload that cannot be made (memory, a picture whose bytes could not be
// encoded or read) leaves the clipboard as it was.
bool CopyObjectToClipboard(IClipboard& clipboard, const CanvasObject& object) {
    try {
        return PutOnClipboard(clipboard, kCanvasObjectClipFormat, WriteObjectPayload(object));
    } catch (const std::exception&) {
        return false;
    }
}

bool CopyObjectSetToClipboard(IClipboard& clipboard, const std::vector<CanvasObject>& objects) {
    try {
        return PutOnClipboard(clipboard, kCanvasObjectSetClipFormat, WriteObjectSetPayload(objects));
    } catch (const std::exception&) {
        return false;
    }
}

bool PasteObjectFromClipboard(const IClipboard& clipboard, CanvasObject& out) {
    std::vector<uint8_t> bytes;
    if (!ReadClipboardBytes(clipboard, kCanvasObjectClipFormat, bytes)) return false;
    return ReadObjectPayload(bytes.data(), bytes.size(), out);
}

bool PasteObjectSetFromClipboard(const IClipboard& clipboard, std::vector<CanvasObject>& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    if (!ReadClipboardBytes(clipboard, kCanvasObjectSetClipFormat, bytes)) return false;
    return ReadObjectSetPayload(bytes.data(), bytes.size(), out);
}

// --- What this program put on the clipboard ---

namespace {

// True when encoded holds exactly the bytes at data (read without keeping
// them when they are still in their file).
bool SameBytes(const EncodedBytes& encoded, const EncodedBytes& read) {
    bool same = false;
    read.View([&](const uint8_t* data, size_t size) {
        encoded.View([&](const uint8_t* mine, size_t mySize) {
            same = mySize == size && (size == 0 || std::memcmp(mine, data, size) == 0);
        });
    });
    return same;
}

template <class Part>
void ShareParts(std::vector<Part>& read, const std::vector<Part>& source) {
    if (read.size() != source.size()) return;
    for (size_t i = 0; i < read.size(); ++i)
        if (SameBytes(source[i].encoded, read[i].encoded)) read[i].encoded = source[i].encoded;
}

// A record read back from a payload takes the source's picture bytes and
// mask plane where they are the same bytes: a paste then shares the copied
// object's blocks (and its decoded picture) instead of holding its own.
void ShareBlocks(CanvasObject& read, const CanvasObject& source) {
    ShareParts(read.parts, source.parts);
    if (read.hasPosableScene && source.hasPosableScene &&
        read.posableScene.parts.size() == source.posableScene.parts.size())
        for (size_t i = 0; i < read.posableScene.parts.size(); ++i)
            ShareParts(read.posableScene.parts[i].parts, source.posableScene.parts[i].parts);
    if (!read.maskPixels.empty() && read.maskPixels == source.maskPixels) read.maskPixels = source.maskPixels;
}

}  // namespace

bool OwnClipboardCopy::Offer(IClipboard& clipboard, std::vector<CanvasObject> objects, bool asSet,
                             std::function<void(bool made)> landed) {
    if (objects.empty() || (!asSet && objects.size() != 1)) return false;
    for (CanvasObject& o : objects) o.InvalidateCaches();
    auto records = std::make_shared<Copied>();
    records->asSet = asSet;
    // The worker writes the payload exactly as a copy always wrote it, then
    // reads it back as a paste would, so that the records a paste takes from
    // memory are the records it would parse.
    auto make = [records, objects = std::move(objects), asSet](std::vector<uint8_t>& out) {
        out = asSet ? WriteObjectSetPayload(objects) : WriteObjectPayload(objects.front());
        std::vector<CanvasObject> read;
        if (asSet) {
            if (!ReadObjectSetPayload(out.data(), out.size(), read) || read.size() != objects.size()) return false;
        } else {
            read.resize(1);
            if (!ReadObjectPayload(out.data(), out.size(), read.front())) return false;
        }
        for (size_t i = 0; i < read.size(); ++i) ShareBlocks(read[i], objects[i]);
        records->objects = std::move(read);
        return true;
    };
    std::shared_ptr<ClipboardPayload> payload = ClipboardPayload::Later(std::move(make), std::move(landed));
    // Made at once (no workers): a payload that could not be made leaves the
    // clipboard as it was.
    if (payload->Done() && !payload->Bytes()) return false;
    const uint64_t offer = clipboard.Offer(asSet ? kCanvasObjectSetClipFormat : kCanvasObjectClipFormat, payload);
    if (offer == 0) return false;
    offer_ = offer;
    payload_ = std::move(payload);
    records_ = std::move(records);
    return true;
}

bool OwnClipboardCopy::Ready() const { return !payload_ || payload_->Done(); }

void OwnClipboardCopy::WaitReady() const {
    if (payload_) payload_->Bytes();
}

bool OwnClipboardCopy::Records(std::vector<CanvasObject>& out, bool& asSet) const {
    if (!payload_ || !payload_->Bytes()) return false;
    out = records_->objects;
    for (CanvasObject& o : out) o.Touch();
    asSet = records_->asSet;
    return !out.empty();
}

bool OwnClipboardCopy::HeldBy(const IClipboard& clipboard) const { return offer_ != 0 && clipboard.Holds(offer_); }

void OwnClipboardCopy::Forget() {
    offer_ = 0;
    payload_.reset();
    records_.reset();
}

bool ReadClipboardBytes(const IClipboard& clipboard, const std::string& format, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (format.empty() || !clipboard.HasFormat(format)) return false;
    if (!clipboard.GetData(format, bytes) || bytes.empty() || uint64_t(bytes.size()) > kMaxClipboardBytes) {
        bytes.clear();
        return false;
    }
    return true;
}

bool DibPixelOffset(const uint8_t* data, size_t size, uint64_t& offset) {
    if (!data || size < 40) return false;
    const uint32_t headerSize = LoadU32(data);
    // BITMAPINFOHEADER and its V2 to V5 successors; anything else is not a
    // packed bitmap this reader understands.
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return false;
    const uint16_t bitCount = LoadU16(data + 14);
    const uint32_t compression = LoadU32(data + 16);
    uint64_t at = headerSize;
    if (headerSize <= 40) {
        if (compression == 3) at += 12;       // three colour masks
        else if (compression == 6) at += 16;  // four colour masks
    }
    if (bitCount <= 8) {
        const uint32_t used = LoadU32(data + 32);
        at += 4 * (used != 0 ? uint64_t(used) : (uint64_t(1) << bitCount));
    }
    if (at >= uint64_t(size)) return false;
    offset = at;
    return true;
}

bool DibToPngBytes(const uint8_t* data, size_t size, std::vector<uint8_t>& png, float& width, float& height) {
    png.clear();
    uint64_t offset = 0;
    if (!DibPixelOffset(data, size, offset)) return false;
    if (uint64_t(size) + 14 > kMaxClipboardBytes) return false;
    // A bitmap file is the packed bitmap behind a 14-byte file header.
    std::vector<uint8_t> file;
    try {
        file.resize(size + 14);
    } catch (const std::exception&) {
        return false;
    }
    file[0] = 'B';
    file[1] = 'M';
    StoreU32(&file[2], uint32_t(size + 14));
    StoreU32(&file[10], uint32_t(offset + 14));
    std::memcpy(file.data() + 14, data, size);
    BitmapPtr image = DecodeImage(file);
    if (!image || image->Width() <= 0 || image->Height() <= 0) return false;
    width = float(image->Width());
    height = float(image->Height());
    return SaveImageToPngBytes(*image, png);
}

bool ReadClipboardBitmapAsPng(const IClipboard& clipboard, std::vector<uint8_t>& png, float& width, float& height) {
    png.clear();
    if (!clipboard.HasFormat(kBitmapClipFormat)) return false;
    BitmapPtr image = clipboard.GetImage();
    if (!image || image->Width() <= 0 || image->Height() <= 0) return false;
    width = float(image->Width());
    height = float(image->Height());
    return SaveImageToPngBytes(*image, png);
}

bool ReadClipboardImage(const IClipboard& clipboard, std::vector<uint8_t>& png, std::string& name, float& width,
                        float& height, std::string* why) {
    name = kClipboardImageName;
    png.clear();
    width = height = 0;
    if (why) why->clear();
    std::string refusal;
    // Picture files go through the project's own decoders, which refuse a
    // truncated or damaged file instead of making up its missing part.
    for (const char* format : {kPngClipFormat, kJpegClipFormat, kBmpClipFormat, kDibV5ClipFormat, kDibClipFormat}) {
        ClipboardBytes bytes;
        std::string empty;
        if (!ReadClipboardShared(clipboard, format, bytes, &empty)) {
            if (refusal.empty()) refusal = empty;
            continue;
        }
        ClipboardPaste read;
        if (ReadPasteFormat(format, bytes.data, bytes.size, read)) {
            width = read.width;
            height = read.height;
            png = std::move(read.picture);
            return true;
        }
        if (refusal.empty()) refusal = read.refusal;
    }
    if (ReadClipboardBitmapAsPng(clipboard, png, width, height)) return true;
    png.clear();
    width = height = 0;
    if (why) *why = PasteRefusal(clipboard, refusal);
    return false;
}

bool ReadClipboardShared(const IClipboard& clipboard, const std::string& format, ClipboardBytes& bytes,
                         std::string* refusal) {
    bytes = {};
    if (refusal) refusal->clear();
    if (format.empty() || !clipboard.HasFormat(format)) return false;
    const bool got = clipboard.GetShared(format, bytes);
    if (!got || !bytes.data || bytes.size == 0 || uint64_t(bytes.size) > kMaxClipboardBytes) {
        if (got && bytes.size == 0 && refusal) *refusal = EmptyOfferRefusal(format);
        bytes = {};
        return false;
    }
    return true;
}

bool FetchClipboardShared(const ClipboardFetch& fetch, const std::string& format, const CancelFlag* cancel,
                          ClipboardBytes& bytes, std::string& refusal) {
    bytes = {};
    refusal.clear();
    if (!fetch) return false;
    std::string why;
    bool fetched = false;
    try {
        fetched = fetch(cancel, kMaxClipboardBytes, bytes, why);
    } catch (const std::exception&) {
        why = "there is not enough memory for it";
    }
    if (!fetched || !bytes.data || bytes.size == 0 || uint64_t(bytes.size) > kMaxClipboardBytes) {
        if (!fetched && !why.empty() && !IsCancelled(cancel)) refusal = TransferRefusal(format, why);
        if (fetched && bytes.size == 0) refusal = EmptyOfferRefusal(format);
        bytes = {};
        return false;
    }
    return true;
}

bool ReadTransferredPaste(ClipboardTransfer& transfer, const CancelFlag* cancel, ClipboardPaste& out) {
    out = ClipboardPaste{};
    ClipboardOffer offer;
    std::string why;
    bool said = false;
    try {
        said = transfer.ReadOffer(cancel, offer, why);
    } catch (const std::exception&) {
        why = "there is not enough memory for it";
    }
    if (!said) {
        if (!why.empty() && !IsCancelled(cancel)) out.refusal = TransferRefusal({}, why);
        return false;
    }
    std::string firstRefusal;
    for (const char* format : kPasteFormats) {
        if (IsCancelled(cancel)) return false;
        if (!offer.Has(format)) continue;
        const ClipboardFetch fetch = [&transfer, format](const CancelFlag* flag, uint64_t maxBytes,
                                                         ClipboardBytes& bytes, std::string& failed) {
            return transfer.Fetch(format, flag, maxBytes, bytes, failed);
        };
        ClipboardBytes bytes;
        std::string refusal;
        if (FetchClipboardShared(fetch, format, cancel, bytes, refusal)) {
            ClipboardPaste read;
            if (ReadPasteFormat(format, bytes.data, bytes.size, read)) {
                out = std::move(read);
                return true;
            }
            refusal = read.refusal;
        }
        if (firstRefusal.empty()) firstRefusal = refusal;
    }
    if (IsCancelled(cancel)) return false;
    out.refusal = PasteRefusal(offer.imageTypes, firstRefusal);
    return false;
}

bool ReadPasteFormat(const std::string& format, const uint8_t* data, size_t size, ClipboardPaste& out) {
    out = ClipboardPaste{};
    if (!data || size == 0) return false;
    if (format == kCanvasObjectSetClipFormat) {
        out.asSet = true;
        return ReadObjectSetPayload(data, size, out.objects);
    }
    if (format == kCanvasObjectClipFormat) {
        out.objects.resize(1);
        if (ReadObjectPayload(data, size, out.objects.front())) return true;
        out.objects.clear();
        return false;
    }
    if (format == kPngClipFormat || format == kJpegClipFormat || format == kBmpClipFormat) {
        DecodeError error = DecodeError::kNone;
        BitmapPtr image = DecodeImage(data, size, &error);
        if (image && image->Width() > 0 && image->Height() > 0) {
            try {
                out.picture.assign(data, data + size);
            } catch (const std::exception&) {
                out.refusal = "The clipboard's " + format + " picture cannot be pasted. " +
                              DecodeErrorText(DecodeError::kOutOfMemory);
                return false;
            }
            out.width = float(image->Width());
            out.height = float(image->Height());
            out.decoded = std::move(image);
            return true;
        }
        out.refusal = "The clipboard's " + format + " picture cannot be pasted. " + DecodeErrorText(error);
        return false;
    }
    if (format == kDibV5ClipFormat || format == kDibClipFormat)
        return DibToPngBytes(data, size, out.picture, out.width, out.height);
    return false;
}

std::string PasteRefusal(const IClipboard& clipboard, const std::string& firstRefusal) {
    if (!firstRefusal.empty()) return firstRefusal;
    return PasteRefusal(clipboard.ImageTypes(), {});
}

std::string PasteRefusal(const std::vector<std::string>& types, const std::string& firstRefusal) {
    if (!firstRefusal.empty()) return firstRefusal;
    if (types.empty()) return {};
    return "The clipboard holds a picture of a kind that cannot be pasted (" + types.front() +
           "). Only PNG, JPEG and BMP pictures can be pasted.";
}

bool ClipboardOffersPicture(const IClipboard& clipboard) {
    for (const char* format : {kPngClipFormat, kJpegClipFormat, kBmpClipFormat, kDibV5ClipFormat, kDibClipFormat,
                               kBitmapClipFormat})
        if (clipboard.HasFormat(format)) return true;
    return !clipboard.ImageTypes().empty();
}

// --- Bone ids of pasted objects ---

namespace {

std::unordered_set<std::string> SceneBoneIds(const CanvasDocument& scene) {
    std::unordered_set<std::string> ids;
    for (const Layer& layer : scene.layers)
        for (const CanvasObject& o : layer.objects)
            for (const Bone& b : o.bones) ids.insert(b.id);
    return ids;
}

std::string FirstFreeBoneId(const std::unordered_set<std::string>& used, const std::vector<std::string>& issued) {
    for (int n = 1; n <= 99999; ++n) {
        std::string candidate = "bone_" + std::to_string(n);
        if (used.count(candidate)) continue;
        if (std::find(issued.begin(), issued.end(), candidate) != issued.end()) continue;
        return candidate;
    }
    return "bone";
}

}  // namespace

std::string MakeUniqueBoneId(const CanvasDocument& scene, const std::vector<std::string>& issued) {
    return FirstFreeBoneId(SceneBoneIds(scene), issued);
}

void PreparePastedObject(CanvasObject& object, const CanvasDocument& scene) {
    const std::unordered_set<std::string> used = SceneBoneIds(scene);
    std::vector<std::string> issued;
    std::vector<std::pair<std::string, std::string>> renamed;
    for (Bone& bone : object.bones) {
        std::string fresh = FirstFreeBoneId(used, issued);
        renamed.emplace_back(bone.id, fresh);
        bone.id = fresh;
        issued.push_back(std::move(fresh));
    }
    for (Bone& bone : object.bones) {
        if (!bone.hasParent) continue;
        for (const auto& [oldId, newId] : renamed)
            if (oldId == bone.parentId) {
                bone.parentId = newId;
                break;
            }
    }
}

// --- Image utilities ---

bool SaveImageToPngBytes(const Bitmap& image, std::vector<uint8_t>& out) {
    out.clear();
    std::vector<uint8_t> bytes;
    if (!EncodePng(image, bytes) || bytes.empty() || uint64_t(bytes.size()) > kMaxClipboardBytes) return false;
    out = std::move(bytes);
    return true;
}

SceneRect GetRotatedBounds(const CanvasObject& object) {
    const float cx = object.x + object.width / 2;
    const float cy = object.y + object.height / 2;
    const float a = object.rotation * kPiF / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float px[4] = {object.x, object.x + object.width, object.x + object.width, object.x};
    const float py[4] = {object.y, object.y, object.y + object.height, object.y + object.height};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        const float X = cx + (px[i] - cx) * c - (py[i] - cy) * s;
        const float Y = cy + (px[i] - cx) * s + (py[i] - cy) * c;
        if (i == 0 || X < minX) minX = X;
        if (i == 0 || Y < minY) minY = Y;
        if (i == 0 || X > maxX) maxX = X;
        if (i == 0 || Y > maxY) maxY = Y;
    }
    return SceneRect{minX, minY, maxX - minX, maxY - minY};
}

bool CanvasObject::GetPartsBounds(SceneRect& out) const {
    if (parts.empty()) return false;
    float minX = parts[0].offsetX, minY = parts[0].offsetY;
    float maxX = minX + parts[0].displayWidth, maxY = minY + parts[0].displayHeight;
    for (const ImagePart& p : parts) {
        minX = std::min(minX, p.offsetX);
        minY = std::min(minY, p.offsetY);
        maxX = std::max(maxX, p.offsetX + p.displayWidth);
        maxY = std::max(maxY, p.offsetY + p.displayHeight);
    }
    out = SceneRect{minX, minY, maxX - minX, maxY - minY};
    return true;
}

void DrawImageTransformed(const RasterTarget& target, CanvasObject& object, float dx, float dy,
                          Interpolation interpolation) {
    if (!object.visible) return;
    BitmapPtr image = object.ComposeBitmap();
    if (image) DrawImageTransformed(target, object, *image, dx, dy, interpolation);
}

void DrawImageTransformed(const RasterTarget& target, const CanvasObject& object, const Bitmap& image, double dx,
                          double dy, Interpolation interpolation) {
    if (!object.visible || image.Width() <= 0 || image.Height() <= 0) return;
    const double w = object.width, h = object.height;
    const Affine world = Affine::Translation(object.x + w / 2 + dx, object.y + h / 2 + dy)
                             .After(Affine::RotationAbout(object.rotation, 0, 0))
                             .After(Affine::Translation(-w / 2, -h / 2));
    ImageDrawOptions options;
    options.interpolation = interpolation;
    options.compositing = Compositing::SourceOver;
    options.antiAlias = true;
    options.opacity = object.opacity;
    options.world = &world;
    DrawBitmapRect(target, image, RectF{0, 0, float(w), float(h)}, options);
}
