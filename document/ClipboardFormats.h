#pragma once
// The program's clipboard formats (one object, a set of objects) with their
// payload writers and readers, the reading of plain pictures another program
// put on the clipboard (PNG bytes or packed bitmap data), fresh bone ids for
// pasted objects, and the small image utilities the clipboard and the object
// commands share (PNG bytes of a bitmap, rotated bounds, transformed drawing).
// Clipboard payloads come from any program: every reader checks every count
// and length against the bytes present and refuses what it does not know.
#include "document/ProjectFile.h"
#include "platform/Bitmap.h"
#include "platform/CancelFlag.h"
#include "platform/Clipboard.h"
#include "platform/Raster.h"
#include "scene/CanvasDocument.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IClipboard;
class ClipboardPayload;
class ClipboardTransfer;
struct ClipboardBytes;
// As platform/Clipboard.h declares it.
using ClipboardFetch =
    std::function<bool(const CancelFlag* cancel, uint64_t maxBytes, ClipboardBytes& out, std::string& why)>;

// Format names as the clipboard knows them.
inline constexpr const char* kCanvasObjectClipFormat = "QuillfenEditor.CanvasObject.v1";
inline constexpr const char* kCanvasObjectSetClipFormat = "QuillfenEditor.CanvasObjectSet.v1";
inline constexpr const char* kPngClipFormat = "PNG";
// Picture files other programs offer, tried after PNG; any other kind of
// picture is refused by name rather than decoded by the toolkit.
inline constexpr const char* kJpegClipFormat = "JPEG";
inline constexpr const char* kBmpClipFormat = "BMP";
// Files another program (a file manager) copied, as a list of URIs: pasted
// as an import of those files.
inline constexpr const char* kUriListClipFormat = "text/uri-list";
// Bitmap data offered by other programs, tried in this order after PNG.
inline constexpr const char* kDibV5ClipFormat = "CF_DIBV5";
inline constexpr const char* kDibClipFormat = "CF_DIB";
inline constexpr const char* kBitmapClipFormat = "CF_BITMAP";
// The only payload version written and read. Its object records are the
// project file's, written and read at the project file's version, so the
// two change together; payloads of version 14 are on clipboards now, and a
// project version after it has to decide whether they are still read.
constexpr uint32_t kClipboardPayloadVersion = kProjectFileVersion;
static_assert(kClipboardPayloadVersion == 14, "clipboard payloads of version 14 must still be read");
// The name a picture pasted from another program gets.
inline constexpr const char* kClipboardImageName = "Clipboard Image";

std::string GetCanvasObjectClipFormat();

// --- Payloads: "QVO1", 14, one object record; "QVS1", 14, count, records ---
std::vector<uint8_t> WriteObjectPayload(const CanvasObject& object);
std::vector<uint8_t> WriteObjectSetPayload(const std::vector<CanvasObject>& objects);
// True only for the matching magic with version 14 and records that parse;
// bytes after the last record are ignored. The object's caches are empty.
// On failure out is left as it was.
bool ReadObjectPayload(const uint8_t* data, size_t size, CanvasObject& out);
// Empties out first; true only when at least one object was read.
bool ReadObjectSetPayload(const uint8_t* data, size_t size, std::vector<CanvasObject>& out);

// --- Clipboard operations. A copy empties the clipboard and leaves exactly
// its one format there.
bool CopyObjectToClipboard(IClipboard& clipboard, const CanvasObject& object);
bool CopyObjectSetToClipboard(IClipboard& clipboard, const std::vector<CanvasObject>& objects);
// The two readers parse the clipboard's bytes: the editor pastes its own
// copy through OwnClipboardCopy below while the clipboard still holds it.
bool PasteObjectFromClipboard(const IClipboard& clipboard, CanvasObject& out);
bool PasteObjectSetFromClipboard(const IClipboard& clipboard, std::vector<CanvasObject>& out);

// --- What this program put on the clipboard ---
// A copy of objects (one in its format, several as a set) whose payload is
// made on a worker. While the clipboard still holds it, Paste takes the
// records as they were read back from that payload, sharing the copied
// objects' picture bytes and mask planes where they are the same bytes, so
// that it reads and parses nothing again and decodes no picture again.
class OwnClipboardCopy {
public:
    // Offers the objects (caches let go) on the clipboard; false, and the
    // clipboard left as it was, when it cannot be opened or the payload is
    // already known to be impossible (made at once without a worker pool).
    // landed runs on the interface thread when a worker has made the
    // payload (made false when it could not).
    // also: formats offered beside it (the picture of what was copied).
    bool Offer(IClipboard& clipboard, std::vector<CanvasObject> objects, bool asSet,
               std::function<void(bool made)> landed = nullptr, std::vector<ClipboardFormatPayload> also = {});
    // True while the clipboard holds this copy (never waits).
    bool HeldBy(const IClipboard& clipboard) const;
    // True once the payload was made or could not be (never waits).
    bool Ready() const;
    // Waits until it is (any thread).
    void WaitReady() const;
    // The records of the copy (waiting for the payload while it is being
    // made), each with a new revision as a read gives; false when the
    // payload could not be made or there is no copy.
    bool Records(std::vector<CanvasObject>& out, bool& asSet) const;
    void Forget();

private:
    struct Copied {
        bool asSet = false;
        std::vector<CanvasObject> objects;  // filled when the payload is made
    };
    uint64_t offer_ = 0;
    std::shared_ptr<ClipboardPayload> payload_;
    std::shared_ptr<Copied> records_;
};

// The bytes of a format; false when it is missing, empty or above 4 GiB.
bool ReadClipboardBytes(const IClipboard& clipboard, const std::string& format, std::vector<uint8_t>& bytes);
// Where the pixels of a packed bitmap (info header, optional colour masks and
// colour table, pixels) start. False for data shorter than 40 bytes, a header
// size that is not a known one, or an offset not inside the data.
bool DibPixelOffset(const uint8_t* data, size_t size, uint64_t& offset);
// A packed bitmap decoded and re-encoded as PNG bytes, with its pixel size.
bool DibToPngBytes(const uint8_t* data, size_t size, std::vector<uint8_t>& png, float& width, float& height);
// The clipboard's decoded picture as PNG bytes.
bool ReadClipboardBitmapAsPng(const IClipboard& clipboard, std::vector<uint8_t>& png, float& width, float& height);
// A picture from "PNG", "JPEG" or "BMP" (the file's bytes unchanged, once the
// project's decoder has read them whole), else bitmap data as PNG bytes,
// named "Clipboard Image". On failure why (when given) says what the
// clipboard offered and why it cannot be pasted: a damaged or empty
// picture, or a kind other than PNG, JPEG and BMP; it is left empty when no
// picture was offered at all.
bool ReadClipboardImage(const IClipboard& clipboard, std::vector<uint8_t>& png, std::string& name, float& width,
                        float& height, std::string* why = nullptr);
// Whether the clipboard offers a picture in any form, pastable or not.
bool ClipboardOffersPicture(const IClipboard& clipboard);

// --- A paste of what another program offered, a format at a time ---
// The bytes are fetched from the clipboard where the clipboard can be read
// (the interface thread); what they give a paste is made from them alone, so
// that the parse of a payload or the decode of a picture runs on a worker.

// The formats a paste tries, in order: the program's own (a set first), the
// picture files, packed bitmap data, then files named by a list of URIs.
inline constexpr const char* kPasteFormats[] = {kCanvasObjectSetClipFormat, kCanvasObjectClipFormat, kPngClipFormat,
                                                kJpegClipFormat,            kBmpClipFormat,          kDibV5ClipFormat,
                                                kDibClipFormat,             kUriListClipFormat};

// What one format's bytes give a paste.
struct ClipboardPaste {
    std::vector<CanvasObject> objects;  // the program's own formats (caches empty)
    bool asSet = false;
    std::vector<uint8_t> picture;  // a picture file's bytes as offered; bitmap data as PNG bytes
    BitmapPtr decoded;             // the bitmap a picture file's bytes decode to
    float width = 0, height = 0;   // the picture's pixel size
    std::vector<std::string> files;  // files to import, from a list of URIs
    std::string refusal;           // why a picture file that was offered cannot be pasted
};
// The local files a text/uri-list names, in order: "file:" URIs whose host
// is empty or "localhost", their %XX escapes decoded; comment lines,
// other schemes and other hosts are left out, and so are paths that are
// not absolute or hold a NUL.
std::vector<std::string> FilesOfUriList(const uint8_t* data, size_t size);
// The bytes of a format as ReadClipboardBytes takes them, without a copy.
// refusal (when given) says so when a picture file was offered with no bytes.
bool ReadClipboardShared(const IClipboard& clipboard, const std::string& format, ClipboardBytes& bytes,
                         std::string* refusal = nullptr);
// The same through the clipboard's FetchLater, on a worker, with the same
// limits; false when nothing came, with refusal saying why when the transfer
// itself failed or a picture file came with no bytes (left empty for other
// content that was merely empty).
bool FetchClipboardShared(const ClipboardFetch& fetch, const std::string& format, const CancelFlag* cancel,
                          ClipboardBytes& bytes, std::string& refusal);
// What the bytes of one of kPasteFormats give a paste; false (with refusal
// set for a picture file the decoders refuse) when they give nothing.
bool ReadPasteFormat(const std::string& format, const uint8_t* data, size_t size, ClipboardPaste& out);
// A whole paste of another program's content through a transfer, where it
// is called (a worker): what the content offers, then each of kPasteFormats
// it offers in turn until one gives a paste. False when none does, with
// refusal set as PasteRefusal gives it, or saying why the transfer failed
// when no format was read (left empty when cancelled).
bool ReadTransferredPaste(ClipboardTransfer& transfer, const CancelFlag* cancel, ClipboardPaste& out);
// Why nothing could be pasted: the first refusal of a picture file, else the
// kind of picture offered that cannot be pasted; empty when no picture was
// offered at all.
std::string PasteRefusal(const IClipboard& clipboard, const std::string& firstRefusal);
std::string PasteRefusal(const std::vector<std::string>& imageTypes, const std::string& firstRefusal);

// --- A picture of what was copied, for other programs ---
// What a copy's picture is drawn from: a scene of the copied objects over
// transparency, moved by whole pixels so that they lie inside it, and the
// box of their outlines within it. Filters may draw past the outlines (a
// shadow, a glow): the scene leaves room for them, and the picture is cut
// to what was drawn, never inside the outlines' box.
struct CopiedPicture {
    std::shared_ptr<CanvasDocument> scene;
    int boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
};
// The scene's objects named by ids, on their layers in their drawing order
// (or the objects given, in that order, on a layer of their own), shown
// whatever their visibility and their layers'. Their pictures are shared,
// not copied. Null when there is nothing to draw or the picture would be
// larger than a bitmap may be.
std::shared_ptr<CopiedPicture> CopiedPictureOf(const CanvasDocument& scene, const std::vector<std::string>& ids);
std::shared_ptr<CopiedPicture> CopiedPictureOf(const std::vector<CanvasObject>& objects);
// The picture as an export draws it (filters, masks, warps, blend modes),
// cut as said above, as PNG bytes; false when it cannot be made whole, or
// its bytes are more than the clipboard takes.
bool DrawCopiedPicture(CopiedPicture& picture, std::vector<uint8_t>& png);

// --- Bone ids of pasted objects ---
// The first "bone_%d" (1..99999) used by no bone of the scene and not in
// issued; "bone" when all are taken.
std::string MakeUniqueBoneId(const CanvasDocument& scene, const std::vector<std::string>& issued);
// Gives the object's bones fresh ids for the scene and re-points parents
// that named a bone of the object. The object's own id stays.
void PreparePastedObject(CanvasObject& object, const CanvasDocument& scene);

// --- Image utilities ---
// PNG bytes of a straight BGRA bitmap; false when encoding fails or gives
// nothing (out is then empty).
bool SaveImageToPngBytes(const Bitmap& image, std::vector<uint8_t>& out);
// Axis-aligned bounds of the object's rectangle rotated about its centre.
SceneRect GetRotatedBounds(const CanvasObject& object);
// Draws the object's composed image parts at its place and size, rotated
// about its centre and weighted by its opacity, shifted by (dx, dy). Nothing
// for hidden objects or objects without an image.
void DrawImageTransformed(const RasterTarget& target, CanvasObject& object, float dx, float dy,
                          Interpolation interpolation = Interpolation::Bicubic);
// The same with the image composed already (reads the object only, so that
// bands of one target may be drawn at once from several threads).
void DrawImageTransformed(const RasterTarget& target, const CanvasObject& object, const Bitmap& image, double dx,
                          double dy, Interpolation interpolation = Interpolation::Bicubic);
