/*
 * Turns canvas objects into clipboard payloads and back, and reads pasted pictures, packed bitmaps
 * and file lists into a ClipboardPaste with text telling the user why a paste was refused. A copy
 * writes a "QVO1" (one object) or "QVS1" (a set) archive tagged with kClipboardPayloadVersion,
 * either at once through PutOnClipboard or later through OwnClipboardCopy, which reads its own
 * payload back and keeps those records for pasting from memory. A paste reads capped bytes
 * (ReadClipboardBytes, ReadClipboardShared or FetchClipboardShared) and hands them to
 * ReadPasteFormat, which picks a reader by format. Every read and every encoding is held to
 * kMaxClipboardBytes. Copied objects can also be drawn to a PNG cropped to what they draw, and
 * pasted objects get fresh bone ids before they join the scene.
 */
#include "document/ClipboardFormats.h"

#include "document/ProjectFile.h"
#include "platform/Archive.h"
#include "platform/Clipboard.h"
#include "platform/Codecs.h"
#include "platform/MathConstants.h"
#include "scene/SceneRender.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

namespace {

// The smallest object record the project reader accepts; a set count larger
// than the payload could hold is refused before anything is reserved.
constexpr size_t kMinObjectRecordBytes = 105;
// The largest 32-bit value; it caps every clipboard byte count, and it keeps the 32-bit size field
// of a bitmap file header that DibToPngBytes writes from overflowing.
constexpr uint64_t kMaxClipboardBytes = 0xFFFFFFFFull;

// Little-endian: byte 0 is lowest, so bytes 28 00 00 00 load as 40.
uint32_t LoadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// The bytes are promoted to int before the shift, so p[1] << 8 is not lost before the cast.
uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Writes v little-endian, the byte order of the bitmap file header fields it fills.
void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool IsCancelled(const CancelFlag* cancel) { return Cancelled(cancel); }

// Only the three picture-file formats; packed bitmaps and the platform bitmap are not named in
// refusals as picture files.
bool IsPictureFileFormat(const std::string& format) {
    return format == kPngClipFormat || format == kJpegClipFormat || format == kBmpClipFormat;
}

// A transfer of the content (format empty: learning what it offers) that
// failed for `why`, as the user is told.
std::string TransferRefusal(const std::string& format, const std::string& why) {
    // A picture-file format gives "The clipboard's <format> picture could not be read: <why>."; an
    // empty or other format falls back to "The clipboard's content".
    return (IsPictureFileFormat(format) ? "The clipboard's " + format + " picture"
                                        : std::string("The clipboard's content")) +
           " could not be read: " + why + ".";
}

// A format offered with no bytes at all. A picture file so offered is named
// as empty: it would otherwise fall through to the picture types offered and
// be refused as a kind that cannot be pasted, which it is not.
std::string EmptyOfferRefusal(const std::string& format) {
    // For a non-picture format this returns empty text, so the caller keeps looking and a later
    // format's refusal, or the picture-type message, can be the one shown.
    if (!IsPictureFileFormat(format)) return {};
    return "The clipboard's " + format + " picture is empty (0 bytes): there is nothing to paste.";
}

}  // namespace

std::string GetCanvasObjectClipFormat() { return kCanvasObjectClipFormat; }

// --- Payloads ---

// A picture whose bytes turn out changed in their file as they are copied
// is written again from its pixels (WriteAgainWhereSourcesChanged).
std::vector<uint8_t> WriteObjectPayload(const CanvasObject& object) {
    // The writer is passed as a lambda so WriteAgainWhereSourcesChanged can run it more than once;
    // each run builds the whole payload again from the start.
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
        // The count comes before the records, and ReadObjectSetPayload reads it before reserving.
        ar.WriteU32(uint32_t(objects.size()));
        for (const CanvasObject& o : objects) WriteCanvasObject(ar, o);
        return ar.TakeBytes();
    });
}

// Only the exact magic and version are accepted, so a payload of any other version is refused
// rather than read. out is assigned only after the whole record has been read, so any failure
// leaves it as it was.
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
        // Archive errors and any other standard exception, such as a failed allocation, both end
        // as false: a malformed clipboard never throws into the caller.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadObjectSetPayload(const uint8_t* data, size_t size, std::vector<CanvasObject>& out) {
    // Cleared first, so every failing return leaves out empty.
    out.clear();
    if (!data || size == 0) return false;
    try {
        ArchiveReader ar(data, size);
        if (!ar.ReadMagic("QVS1") || ar.ReadU32() != kClipboardPayloadVersion) return false;
        const uint32_t count = ar.ReadCount(kMinObjectRecordBytes);
        std::vector<CanvasObject> objects;
        // The reserve relies on ReadCount having bounded count by the bytes left.
        objects.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            objects.push_back(ReadCanvasObject(ar, kClipboardPayloadVersion));
            objects.back().InvalidateCaches();
        }
        out = std::move(objects);
        // A well-formed set holding zero objects still reads as a failure.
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
    // Empty() is called first, and if it fails the copy stops before any data is set.
    if (!clipboard.Empty()) return false;
    return clipboard.SetData(format, bytes);
}

}  // namespace

// A payload that cannot be made (memory, a picture whose bytes could not be
// encoded or read) leaves the clipboard as it was.
bool CopyObjectToClipboard(IClipboard& clipboard, const CanvasObject& object) {
    try {
        // The payload is built as the argument, before PutOnClipboard runs, so an exception while
        // building it is thrown before Empty() is called.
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
    // The read refuses an absent format, no bytes, or more than kMaxClipboardBytes before any
    // parsing.
    if (!ReadClipboardBytes(clipboard, kCanvasObjectClipFormat, bytes)) return false;
    return ReadObjectPayload(bytes.data(), bytes.size(), out);
}

bool PasteObjectSetFromClipboard(const IClipboard& clipboard, std::vector<CanvasObject>& out) {
    // Cleared here as well, so a missing format leaves out empty just as a bad payload does.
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
            // Sizes are compared first; memcmp is skipped for size 0, where either pointer may be
            // null.
            same = mySize == size && (size == 0 || std::memcmp(mine, data, size) == 0);
        });
    });
    return same;
}

template <class Part>
void ShareParts(std::vector<Part>& read, const std::vector<Part>& source) {
    // Parts are paired by index, part i with part i; when the counts differ, nothing is shared.
    if (read.size() != source.size()) return;
    for (size_t i = 0; i < read.size(); ++i)
        if (SameBytes(source[i].encoded, read[i].encoded)) read[i].encoded = source[i].encoded;
}

// A record read back from a payload takes the source's picture bytes and
// mask plane where they are the same bytes: a paste then shares the copied
// object's blocks (and its decoded picture) instead of holding its own.
void ShareBlocks(CanvasObject& read, const CanvasObject& source) {
    ShareParts(read.parts, source.parts);
    // Posable parts are shared only when both objects have a posable scene with the same number of
    // parts, again paired by index.
    if (read.hasPosableScene && source.hasPosableScene &&
        read.posableScene.parts.size() == source.posableScene.parts.size())
        for (size_t i = 0; i < read.posableScene.parts.size(); ++i)
            ShareParts(read.posableScene.parts[i].parts, source.posableScene.parts[i].parts);
    if (!read.maskPixels.empty() && read.maskPixels == source.maskPixels) read.maskPixels = source.maskPixels;
}

}  // namespace

bool OwnClipboardCopy::Offer(IClipboard& clipboard, std::vector<CanvasObject> objects, bool asSet,
                             std::function<void(bool made)> landed, std::vector<ClipboardFormatPayload> also) {
    // A single copy needs exactly one object; a set needs at least one. Any refusal returns false
    // before anything is built.
    if (objects.empty() || (!asSet && objects.size() != 1)) return false;
    // The objects are the caller's copies, taken by value; their caches are cleared before they
    // are captured by the worker.
    for (CanvasObject& o : objects) o.InvalidateCaches();
    // The records are shared between the worker lambda and records_, so what the worker reads back
    // is what Records later returns.
    auto records = std::make_shared<Copied>();
    records->asSet = asSet;
    // The worker writes the payload exactly as a copy always wrote it, then
    // reads it back as a paste would, so that the records a paste takes from
    // memory are the records it would parse.
    auto make = [records, objects = std::move(objects), asSet](std::vector<uint8_t>& out) {
        out = asSet ? WriteObjectSetPayload(objects) : WriteObjectPayload(objects.front());
        std::vector<CanvasObject> read;
        if (asSet) {
            // The read-back set must have as many objects as were copied, since ShareBlocks below
            // pairs read[i] with objects[i].
            if (!ReadObjectSetPayload(out.data(), out.size(), read) || read.size() != objects.size()) return false;
        } else {
            read.resize(1);
            if (!ReadObjectPayload(out.data(), out.size(), read.front())) return false;
        }
        for (size_t i = 0; i < read.size(); ++i) ShareBlocks(read[i], objects[i]);
        records->objects = std::move(read);
        return true;
    };
    // make runs later; landed is handed to the payload together with it.
    std::shared_ptr<ClipboardPayload> payload = ClipboardPayload::Later(std::move(make), std::move(landed));
    // Made at once (no workers): a payload that could not be made leaves the
    // clipboard as it was.
    if (payload->Done() && !payload->Bytes()) return false;
    const uint64_t offer =
        clipboard.Offer(asSet ? kCanvasObjectSetClipFormat : kCanvasObjectClipFormat, payload, std::move(also));
    // An offer id of 0 means the clipboard refused. HeldBy also uses 0 to mean nothing offered.
    if (offer == 0) return false;
    // The members change only after a successful offer, so a failed Offer leaves the previous
    // copy's state in place.
    offer_ = offer;
    payload_ = std::move(payload);
    records_ = std::move(records);
    return true;
}

// With nothing offered there is nothing to wait for, so this counts as ready.
bool OwnClipboardCopy::Ready() const { return !payload_ || payload_->Done(); }

void OwnClipboardCopy::WaitReady() const {
    // Bytes() is called only for what it does; its result is dropped. Records() makes the same
    // call and tests the result.
    if (payload_) payload_->Bytes();
}

bool OwnClipboardCopy::Records(std::vector<CanvasObject>& out, bool& asSet) const {
    // A null Bytes() means the worker's make failed (write or read-back), so there are no records
    // to paste.
    if (!payload_ || !payload_->Bytes()) return false;
    out = records_->objects;
    // Each handed-out object is a copy of the stored records, touched before it is returned; the
    // stored records stay as they were read.
    for (CanvasObject& o : out) o.Touch();
    asSet = records_->asSet;
    return !out.empty();
}

// Both checks are needed: after Forget, or before any Offer, offer_ is 0 and the clipboard is not
// asked.
bool OwnClipboardCopy::HeldBy(const IClipboard& clipboard) const { return offer_ != 0 && clipboard.Holds(offer_); }

void OwnClipboardCopy::Forget() {
    // Drops the offer and the shared payload and records; HeldBy and Records are then false and
    // Ready is true.
    offer_ = 0;
    payload_.reset();
    records_.reset();
}

// --- A picture of what was copied ---

namespace {

// Room a filter stack may need past an object's outline: a shadow's or a
// glow's reach is a share of the larger side of the object's image, at most
// about 0.6 of it per filter.
constexpr double kFilterReachPerFilter = 0.6;
// The room is made smaller, down to none, until the picture holds at most
// twice the outlines' box, or 16 million pixels: a large object's filters
// are cut at that.
constexpr double kMostRoomFactor = 2;
// 16 * 1024 * 1024 = 16,777,216 pixels, accepted whatever the outlines' box is.
constexpr double kRoomAlwaysTaken = 16.0 * 1024 * 1024;

// Moves the picture's objects so that their outlines' box, with room around
// each object for what its filters draw, starts at whole pixel 0, 0 (whole
// pixels: each is drawn exactly as on the canvas) and sizes the scene to it;
// false when there is nothing to draw or the picture would be too large.
bool FitToObjects(CopiedPicture& picture) {
    // picture.scene must be set; CopiedPictureOf sets it before calling.
    CanvasDocument& scene = *picture.scene;
    double box[4] = {0, 0, 0, 0};  // min x, min y, max x, max y
    bool any = false;
    // The first call sets the box from the rectangle; each later call only widens it.
    const auto grow = [](double* b, double x0, double y0, double x1, double y1, bool first) {
        b[0] = first ? x0 : std::min(b[0], x0);
        b[1] = first ? y0 : std::min(b[1], y0);
        b[2] = first ? x1 : std::max(b[2], x1);
        b[3] = first ? y1 : std::max(b[3], y1);
    };
    for (const Layer& layer : scene.layers)
        for (const CanvasObject& o : layer.objects) {
            const SceneRect r = o.GetBounds();
            // A single non-finite bound refuses the whole picture, since no box could hold it.
            if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
                return false;
            grow(box, r.x, r.y, double(r.x) + r.width, double(r.y) + r.height, !any);
            any = true;
        }
    if (!any) return false;
    // The box with room around each object for its filters, the room's share given.
    const auto withRoom = [&scene, &grow](double share, double* room) {
        bool first = true;
        for (const Layer& layer : scene.layers)
            for (const CanvasObject& o : layer.objects) {
                const SceneRect r = o.GetBounds();
                const int filters = int(std::count_if(o.effects.begin(), o.effects.end(),
                                                      [](const EffectInstance& e) { return e.enabled; }));
                const double reach =
                    share * kFilterReachPerFilter * filters * std::max(double(r.width), double(r.height));
                grow(room, r.x - reach, r.y - reach, double(r.x) + r.width + reach, double(r.y) + r.height + reach,
                     first);
                first = false;
            }
    };
    // Snaps outward to whole pixels: x from 10.3 to 20.7 gives x = 10 and w = ceil(20.7) − 10 =
    // 11. It also fails when either side is below 1, above the largest bitmap side, or refused by
    // BitmapSizeAllowed.
    const auto whole = [](const double* b, double& x, double& y, double& w, double& h) {
        x = std::floor(b[0]);
        y = std::floor(b[1]);
        w = std::ceil(b[2]) - x;
        h = std::ceil(b[3]) - y;
        return w >= 1 && h >= 1 && w <= kMaxBitmapSide && h <= kMaxBitmapSide && BitmapSizeAllowed(int64_t(w), int64_t(h));
    };
    double bx = 0, by = 0, bw = 0, bh = 0, rx = 0, ry = 0, rw = 0, rh = 0;
    // When even the bare outlines' box cannot be a bitmap, there is no picture.
    if (!whole(box, bx, by, bw, bh)) return false;
    // If no share below fits, the picture is the bare box, with no room for filters.
    rx = bx, ry = by, rw = bw, rh = bh;
    // Tries shares 1, 1/2, 1/4, 1/8 and 1/16: five tries. In the example above, 340 × 280 = 95,200
    // is more than twice the 4,000-pixel box but under 16,777,216, so share 1 is taken.
    for (double share = 1; share >= 1.0 / 16; share /= 2) {
        double room[4] = {0, 0, 0, 0};
        withRoom(share, room);
        double x = 0, y = 0, w = 0, h = 0;
        if (whole(room, x, y, w, h) && (w * h <= kMostRoomFactor * bw * bh || w * h <= kRoomAlwaysTaken)) {
            rx = x, ry = y, rw = w, rh = h;
            break;
        }
    }
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects) {
            // Moves every object by −rx, −ry so the chosen area's top-left lands at pixel 0, 0.
            // The math is done in double, and the result is rounded to float once.
            o.x = float(double(o.x) - rx);
            o.y = float(double(o.y) - ry);
        }
    scene.width = float(rw);
    scene.height = float(rh);
    scene.canvasColour = 0;  // transparent
    // Where the outlines' box sits inside the picture: a box at x 10 with room starting at x −110
    // gives boxX = 120. DrawCopiedPicture never crops inside this box.
    picture.boxX = int(bx - rx);
    picture.boxY = int(by - ry);
    picture.boxWidth = int(bw);
    picture.boxHeight = int(bh);
    return true;
}

}  // namespace

std::shared_ptr<CopiedPicture> CopiedPictureOf(const CanvasDocument& scene, const std::vector<std::string>& ids) {
    auto picture = std::make_shared<CopiedPicture>();
    // The picture draws a snapshot, so removing and showing objects below never touches the
    // caller's scene.
    picture->scene = MakeRenderSnapshot(scene);
    CanvasDocument& drawn = *picture->scene;
    const std::unordered_set<std::string> copied(ids.begin(), ids.end());
    for (Layer& layer : drawn.layers) {
        // Keeps only the copied ids; duplicate ids in the list collapse in the set.
        std::erase_if(layer.objects, [&copied](const CanvasObject& o) { return copied.count(o.id) == 0; });
        // Hidden layers and objects are made visible, so each copied object appears in the
        // picture.
        layer.visible = true;
        for (CanvasObject& o : layer.objects) o.visible = true;
    }
    // Layers left with no object are dropped.
    std::erase_if(drawn.layers, [](const Layer& l) { return l.objects.empty(); });
    if (!FitToObjects(*picture)) return nullptr;
    return picture;
}

std::shared_ptr<CopiedPicture> CopiedPictureOf(const std::vector<CanvasObject>& objects) {
    CanvasDocument own;
    // The default layers are cleared first, so the scene holds only the one layer made here.
    own.layers.clear();
    own.layers.emplace_back();
    Layer& layer = own.layers.back();
    layer.id = "layer_1";
    std::vector<std::string> ids;
    for (const CanvasObject& o : objects) {
        layer.objects.push_back(o);
        // Ids and places of their own: an object made for a copy has no id.
        ids.push_back("object_" + std::to_string(ids.size() + 1));
        layer.objects.back().id = ids.back();
        // z follows the order of the vector, so object_1 is at 1 and the last object is on top.
        layer.objects.back().z = int32_t(ids.size());
    }
    return CopiedPictureOf(own, ids);
}

bool DrawCopiedPicture(CopiedPicture& picture, std::vector<uint8_t>& png) {
    png.clear();
    if (!picture.scene) return false;
    CanvasDocument& scene = *picture.scene;
    // Renders at the full size FitToObjects chose, filter room included.
    BitmapPtr image = Bitmap::Create(int(scene.width), int(scene.height));
    if (!image) return false;
    ComposeOutput out;
    out.pixels = image->Data();
    out.width = image->Width();
    out.height = image->Height();
    out.rowPitch = image->Stride();
    if (!RenderSceneImage(scene, out)) return false;
    // Cut to what was drawn, never inside the outlines' box.
    int x0 = picture.boxX, y0 = picture.boxY, x1 = x0 + picture.boxWidth, y1 = y0 + picture.boxHeight;
    // room is false when the picture is exactly the outlines' box; the pixel scan is then skipped.
    const bool room = x0 != 0 || y0 != 0 || x1 != image->Width() || y1 != image->Height();
    for (int y = 0; room && y < image->Height(); ++y) {
        const uint32_t* row = image->Row32(y);
        for (int x = 0; x < image->Width(); ++x)
            if (row[x] >> 24) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
    }
    // Copies rows only when the crop differs from the whole image.
    if (x0 != 0 || y0 != 0 || x1 != image->Width() || y1 != image->Height()) {
        BitmapPtr cut = Bitmap::Create(x1 - x0, y1 - y0);
        if (!cut) return false;
        for (int y = y0; y < y1; ++y)
            std::memcpy(cut->Row(y - y0), image->Row(y) + size_t(x0) * 4, size_t(x1 - x0) * 4);
        image = std::move(cut);
    }
    // An empty encoding, or one over the clipboard cap, counts as failure and leaves png empty.
    if (!EncodePng(*image, png) || png.empty() || uint64_t(png.size()) > kMaxClipboardBytes) {
        png.clear();
        return false;
    }
    return true;
}

bool ReadClipboardBytes(const IClipboard& clipboard, const std::string& format, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // An empty format name is refused before the clipboard is asked.
    if (format.empty() || !clipboard.HasFormat(format)) return false;
    // No bytes, or more than the cap, counts as nothing offered; bytes is cleared so a failure
    // never leaves partial data.
    if (!clipboard.GetData(format, bytes) || bytes.empty() || uint64_t(bytes.size()) > kMaxClipboardBytes) {
        bytes.clear();
        return false;
    }
    return true;
}

bool DibPixelOffset(const uint8_t* data, size_t size, uint64_t& offset) {
    // Forty bytes are needed to read every field used below, up to the colour count at offset 32.
    if (!data || size < 40) return false;
    const uint32_t headerSize = LoadU32(data);
    // BITMAPINFOHEADER and its V2 to V5 successors; anything else is not a
    // packed bitmap this reader understands.
    if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return false;
    // The bit count is read at offset 14 and the compression at offset 16 of the info header.
    const uint16_t bitCount = LoadU16(data + 14);
    const uint32_t compression = LoadU32(data + 16);
    uint64_t at = headerSize;
    // Only a 40-byte header is followed by separate colour masks; the larger headers hold their
    // masks inside themselves.
    if (headerSize <= 40) {
        if (compression == 3) at += 12;       // three colour masks
        else if (compression == 6) at += 16;  // four colour masks
    }
    if (bitCount <= 8) {
        const uint32_t used = LoadU32(data + 32);
        // Palette entries are 4 bytes each; a used count of 0 means 2^bitCount entries. An 8-bit
        // image with a 40-byte header and used 0 has its pixels at 40 + 4 × 256 = 1064.
        at += 4 * (used != 0 ? uint64_t(used) : (uint64_t(1) << bitCount));
    }
    // The pixels must start inside the data, or there is nothing to decode.
    if (at >= uint64_t(size)) return false;
    offset = at;
    return true;
}

bool DibToPngBytes(const uint8_t* data, size_t size, std::vector<uint8_t>& png, float& width, float& height) {
    png.clear();
    uint64_t offset = 0;
    if (!DibPixelOffset(data, size, offset)) return false;
    // Checked before allocating, so the 32-bit size written below cannot overflow.
    if (uint64_t(size) + 14 > kMaxClipboardBytes) return false;
    // A bitmap file is the packed bitmap behind a 14-byte file header.
    std::vector<uint8_t> file;
    try {
        // A failed allocation is turned into false here instead of throwing out.
        file.resize(size + 14);
    } catch (const std::exception&) {
        return false;
    }
    file[0] = 'B';
    file[1] = 'M';
    // The total file size goes at offset 2 and the pixel offset at offset 10, moved by the 14-byte
    // header: 1064 becomes 1078. The bytes between them stay zero from resize.
    StoreU32(&file[2], uint32_t(size + 14));
    StoreU32(&file[10], uint32_t(offset + 14));
    std::memcpy(file.data() + 14, data, size);
    // The built file goes through the same decoder as pasted picture files, and the result is
    // encoded again as PNG.
    BitmapPtr image = DecodeImage(file);
    if (!image || image->Width() <= 0 || image->Height() <= 0) return false;
    width = float(image->Width());
    height = float(image->Height());
    return SaveImageToPngBytes(*image, png);
}

bool ReadClipboardBitmapAsPng(const IClipboard& clipboard, std::vector<uint8_t>& png, float& width, float& height) {
    png.clear();
    // Used only when the platform bitmap format is offered; its pixels come from GetImage, not
    // from raw bytes.
    if (!clipboard.HasFormat(kBitmapClipFormat)) return false;
    BitmapPtr image = clipboard.GetImage();
    if (!image || image->Width() <= 0 || image->Height() <= 0) return false;
    width = float(image->Width());
    height = float(image->Height());
    return SaveImageToPngBytes(*image, png);
}

bool ReadClipboardImage(const IClipboard& clipboard, std::vector<uint8_t>& png, std::string& name, float& width,
                        float& height, std::string* why) {
    // The name and the zeroed outputs are set before anything is read, so they hold on every
    // return.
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
            // For PNG, JPEG and BMP this is the pasted file's own bytes, which ReadPasteFormat
            // keeps as they were. A packed bitmap comes back already converted to PNG.
            png = std::move(read.picture);
            return true;
        }
        if (refusal.empty()) refusal = read.refusal;
    }
    // The platform bitmap is the last resort; only when it also fails is why filled in.
    if (ReadClipboardBitmapAsPng(clipboard, png, width, height)) return true;
    png.clear();
    width = height = 0;
    if (why) *why = PasteRefusal(clipboard, refusal);
    return false;
}

bool ReadClipboardShared(const IClipboard& clipboard, const std::string& format, ClipboardBytes& bytes,
                         std::string* refusal) {
    bytes = {};
    // refusal is set only for a picture file offered with no bytes; every other failure leaves it
    // empty.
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
        // The fetch is given the cap, so it can stop early. An exception from it is reported as
        // lack of memory.
        fetched = fetch(cancel, kMaxClipboardBytes, bytes, why);
    } catch (const std::exception&) {
        why = "there is not enough memory for it";
    }
    if (!fetched || !bytes.data || bytes.size == 0 || uint64_t(bytes.size) > kMaxClipboardBytes) {
        // A cancelled fetch gives no refusal, since nothing should be reported to the user.
        if (!fetched && !why.empty() && !IsCancelled(cancel)) refusal = TransferRefusal(format, why);
        // Fetched but empty takes precedence and names an empty picture file; for other formats
        // this empties the refusal again.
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
        // The offer states which formats the source has. Failing to learn it ends the paste with a
        // refusal that names no format.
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
        // Cancellation is checked before each format, so a cancelled paste stops without fetching
        // any further formats.
        if (IsCancelled(cancel)) return false;
        if (!offer.Has(format)) continue;
        // The lambda captures transfer by reference; it is used only within this loop, while
        // transfer is alive.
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
            // A format that fetched but would not read gives its reader's refusal instead.
            refusal = read.refusal;
        }
        if (firstRefusal.empty()) firstRefusal = refusal;
    }
    if (IsCancelled(cancel)) return false;
    // With no format read, the first refusal wins; otherwise the message names the first image
    // type offered, or is empty.
    out.refusal = PasteRefusal(offer.imageTypes, firstRefusal);
    return false;
}

namespace {
// Returns -1 for anything that is not a hex digit, which the decoder below treats as a literal
// '%'.
int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of one "file:" URI; empty when it names no local file.
std::string FileOfUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file:";
    // The scheme is matched without regard to case, so "FILE:" is accepted as well.
    if (uri.size() < kScheme.size()) return {};
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return {};
    std::string_view rest = uri.substr(kScheme.size());
    // With an authority, only an empty host or "localhost" names a file here. "file:/tmp/x", with
    // no authority, is taken as is.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return {};
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") return {};
        rest.remove_prefix(slash);
    }
    // A query or fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const auto c = static_cast<uint8_t>(rest[i]);
        if (c == '%' && i + 2 < rest.size() && HexDigit(uint8_t(rest[i + 1])) >= 0 &&
            HexDigit(uint8_t(rest[i + 2])) >= 0) {
            path.push_back(char(HexDigit(uint8_t(rest[i + 1])) * 16 + HexDigit(uint8_t(rest[i + 2]))));
            i += 2;
        } else {
            path.push_back(char(c));
        }
    }
    // The path must be absolute, and a decoded NUL byte refuses it.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
    return path;
}
}  // namespace

std::vector<std::string> FilesOfUriList(const uint8_t* data, size_t size) {
    std::vector<std::string> files;
    if (!data) return files;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < text.size()) {
        // The last line may have no newline; at then passes the end and the loop stops.
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Blank lines and lines starting with '#' carry no file. URIs that name no local file are
        // skipped without a message.
        if (line.empty() || line.front() == '#') continue;
        std::string path = FileOfUri(line);
        if (!path.empty()) files.push_back(std::move(path));
    }
    return files;
}

bool ReadPasteFormat(const std::string& format, const uint8_t* data, size_t size, ClipboardPaste& out) {
    // Reset first, so a failing read never leaves an earlier paste's data in out.
    out = ClipboardPaste{};
    if (!data || size == 0) return false;
    if (format == kCanvasObjectSetClipFormat) {
        out.asSet = true;
        return ReadObjectSetPayload(data, size, out.objects);
    }
    if (format == kCanvasObjectClipFormat) {
        out.objects.resize(1);
        // On failure the placeholder object is removed, so out.objects is empty again.
        if (ReadObjectPayload(data, size, out.objects.front())) return true;
        out.objects.clear();
        return false;
    }
    if (format == kPngClipFormat || format == kJpegClipFormat || format == kBmpClipFormat) {
        DecodeError error = DecodeError::kNone;
        // Decoded only to check the bytes and learn the size; the pasted picture keeps the
        // original file bytes, and the decoded image is kept beside it.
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
    if (format == kUriListClipFormat) {
        out.files = FilesOfUriList(data, size);
        if (!out.files.empty()) return true;
        out.refusal = "The files on the clipboard cannot be pasted: only files on this computer can be imported.";
        return false;
    }
    // An unknown format fails with no refusal, leaving the message to the caller.
    return false;
}

std::string PasteRefusal(const IClipboard& clipboard, const std::string& firstRefusal) {
    if (!firstRefusal.empty()) return firstRefusal;
    // The clipboard's own picture types supply the message when no format gave one.
    return PasteRefusal(clipboard.ImageTypes(), {});
}

std::string PasteRefusal(const std::vector<std::string>& types, const std::string& firstRefusal) {
    if (!firstRefusal.empty()) return firstRefusal;
    // No types and no refusal give empty text: nothing picture-like was offered.
    if (types.empty()) return {};
    return "The clipboard holds a picture of a kind that cannot be pasted (" + types.front() +
           "). Only PNG, JPEG and BMP pictures can be pasted.";
}

bool ClipboardOffersPicture(const IClipboard& clipboard) {
    for (const char* format : {kPngClipFormat, kJpegClipFormat, kBmpClipFormat, kDibV5ClipFormat, kDibClipFormat,
                               kBitmapClipFormat})
        if (clipboard.HasFormat(format)) return true;
    // Any listed format counts, and so does any image type the clipboard names, even one that
    // cannot be pasted.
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
    // Tries bone_1 up to bone_99999, skipping ids in the scene or already issued. With bone_1 and
    // bone_3 used, the first call gives bone_2; with bone_2 issued, the next gives bone_4. If all
    // are taken, it returns plain "bone".
    for (int n = 1; n <= 99999; ++n) {
        std::string candidate = "bone_" + std::to_string(n);
        if (used.count(candidate)) continue;
        if (std::find(issued.begin(), issued.end(), candidate) != issued.end()) continue;
        return candidate;
    }
    return "bone";
}

}  // namespace

// One id per call; issued holds ids already handed out but not yet in the scene.
std::string MakeUniqueBoneId(const CanvasDocument& scene, const std::vector<std::string>& issued) {
    return FirstFreeBoneId(SceneBoneIds(scene), issued);
}

void PreparePastedObject(CanvasObject& object, const CanvasDocument& scene) {
    const std::unordered_set<std::string> used = SceneBoneIds(scene);
    std::vector<std::string> issued;
    std::vector<std::pair<std::string, std::string>> renamed;
    // Every bone is renamed, even one whose id is free, and each new id is recorded so later bones
    // in this object never get the same one.
    for (Bone& bone : object.bones) {
        std::string fresh = FirstFreeBoneId(used, issued);
        renamed.emplace_back(bone.id, fresh);
        bone.id = fresh;
        issued.push_back(std::move(fresh));
    }
    // A second pass, so a parent listed after its child is still renamed. A parent id not found
    // among this object's old ids is left as it was; with duplicate old ids, the first rename
    // wins.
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
    // out is cleared first and filled only on success, so a failure always leaves it empty.
    out.clear();
    std::vector<uint8_t> bytes;
    if (!EncodePng(image, bytes) || bytes.empty() || uint64_t(bytes.size()) > kMaxClipboardBytes) return false;
    out = std::move(bytes);
    return true;
}

SceneRect GetRotatedBounds(const CanvasObject& object) {
    // The corners turn about the object's centre by rotation degrees, and the axis-aligned box of
    // the turned corners is returned. A 100 × 40 object at 0, 0 turned 90 degrees gives centre 50,
    // 20 and the box {30, −30, 40, 100}.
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
    // With no parts, out is left untouched and false is returned.
    if (parts.empty()) return false;
    float minX = parts[0].offsetX, minY = parts[0].offsetY;
    float maxX = minX + parts[0].displayWidth, maxY = minY + parts[0].displayHeight;
    // The union of the parts' display rectangles, in the same offsets the parts use.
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
    // Draws the object's composed bitmap; when composing gives none, nothing is drawn.
    BitmapPtr image = object.ComposeBitmap();
    if (image) DrawImageTransformed(target, object, *image, dx, dy, interpolation);
}

void DrawImageTransformed(const RasterTarget& target, const CanvasObject& object, const Bitmap& image, double dx,
                          double dy, Interpolation interpolation) {
    if (!object.visible || image.Width() <= 0 || image.Height() <= 0) return;
    const double w = object.width, h = object.height;
    // Composes a shift by −w/2, −h/2, a rotation about the origin and a shift to the object's
    // centre plus dx, dy, so the image turns about its centre, the same pivot GetRotatedBounds
    // uses.
    const Affine world = Affine::Translation(object.x + w / 2 + dx, object.y + h / 2 + dy)
                             .After(Affine::RotationAbout(object.rotation, 0, 0))
                             .After(Affine::Translation(-w / 2, -h / 2));
    ImageDrawOptions options;
    options.interpolation = interpolation;
    options.compositing = Compositing::SourceOver;
    options.antiAlias = true;
    // The object's opacity is applied at draw time, over the target, with source-over compositing.
    options.opacity = object.opacity;
    options.world = &world;
    DrawBitmapRect(target, image, RectF{0, 0, float(w), float(h)}, options);
}
