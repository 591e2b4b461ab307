// Turning an image file into a new bitmap object: read whole, decoded from
// memory, shrunk to fit the canvas (never enlarged) and centred on it. The
// object's bytes stay in the file, which stays open, so it may vanish or be
// replaced by name afterwards.
#include "scene/CanvasDocument.h"
#include "scene/ImageLoading.h"
#include "scene/ObjectGeometry.h"
#include "platform/Checksum.h"
#include "platform/Files.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

#include <sys/resource.h>

namespace {

// Nearest integer, halves away from zero; a non-finite value becomes 0.
float RoundPosition(float v) { return std::isfinite(v) ? std::round(v) : 0.0f; }

// An imported image's file, kept open while its bytes are left in it. Each
// holds a descriptor: past a quarter of the process's allowance the bytes of
// the next imports are held in memory instead, so that saving, opening and
// the toolkit always find descriptors free.
class ImportedImageFile : public ReadOnlyFile {
public:
    ImportedImageFile() { ++open_; }
    ~ImportedImageFile() override { --open_; }
    ImportedImageFile(const ImportedImageFile&) = delete;
    ImportedImageFile& operator=(const ImportedImageFile&) = delete;

    // True while this one is within the share of descriptors imports may keep.
    static bool MayStayOpen() {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        const uint64_t allowed = limit.rlim_cur == RLIM_INFINITY ? uint64_t(1) << 20 : uint64_t(limit.rlim_cur) / 4;
        return uint64_t(open_.load()) <= allowed;
    }

private:
    static inline std::atomic<int64_t> open_{0};
};

// The bytes of a file read to be decoded and dropped. A camera's file is
// mapped in large pages, not zeroed by a pass of its own before the read
// overwrites it, and faulted in a few dozen times rather than thousands.
struct ReadBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t mapped = 0;  // bytes of a mapping, 0 for a heap block

    ReadBlock() = default;
    ReadBlock(const ReadBlock&) = delete;
    ReadBlock& operator=(const ReadBlock&) = delete;
    ~ReadBlock() {
        if (mapped) UnmapLargePages(data, mapped);
        else delete[] data;
    }
    bool Allocate(size_t bytes) {
        if (bytes >= kMappedBlockBytes) data = static_cast<uint8_t*>(MapLargePages(bytes, mapped));
        else data = new (std::nothrow) uint8_t[bytes];
        size = data ? bytes : 0;
        return data != nullptr;
    }
};

}  // namespace

std::string GetFileNamePart(const std::string& path) { return FileNameOf(path); }

bool ReadImageForImport(const std::string& path, ImportedImage& image, std::string& error) {
    auto file = std::make_shared<ImportedImageFile>();
    // One limit, the decoder's, checked before anything is read: a larger
    // file would only be read in full to be refused.
    switch (file->Open(path)) {
    case kReadOk: break;
    case kReadCannotOpen: error = "Failed to open image file."; return false;
    case kReadNotAFile: error = "Failed to open image file: it is not a regular file."; return false;
    case kReadEmpty: error = "Image file is empty or too large."; return false;
    case kReadTooLarge: error = "Image file is too large (more than 2 GiB)."; return false;
    case kReadFailed: error = "Failed to read the complete image file."; return false;
    }
    const uint64_t size = file->Size();
    if (size > kMaxImageFileBytes) {
        error = "Image file is too large (more than 2 GiB).";
        return false;
    }
    // Bytes left in the file are read into a block of their own, neither
    // zeroed first nor kept, and the decoder may rewrite them (joining a PNG's
    // image data where it lies rather than in a copy). Bytes held in memory
    // are kept as read.
    if (ImportedImageFile::MayStayOpen()) {
        ReadBlock block;
        if (!block.Allocate(size_t(size)) || !file->ReadAt(0, block.data, block.size)) {
            error = "Failed to read the complete image file.";
            return false;
        }
        // Of the bytes as they are in the file, before the decode rewrites them.
        const uint32_t crc = Crc32(0, block.data, block.size);
        DecodeError why = DecodeError::kNone;
        BitmapPtr decoded = DecodeImageInPlace(block.data, block.size, &why);
        if (!decoded) {
            error = "Failed to decode image. " + DecodeErrorText(why);
            return false;
        }
        image.name = GetFileNamePart(path);
        // Checked against what was read here whenever they are read again.
        image.encoded = EncodedBytes::InSource(std::move(file), 0, block.size, crc);
        // The picture stands in for the bytes should the file change in place.
        image.encoded.RememberPicture(decoded);
        image.decoded = std::move(decoded);
        return true;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        error = "Failed to read the complete image file.";
        return false;
    }
    // A file changed while it is read fails here, as a short read does.
    if (!file->ReadAt(0, bytes.data(), bytes.size())) {
        error = "Failed to read the complete image file.";
        return false;
    }

    DecodeError why = DecodeError::kNone;
    BitmapPtr decoded = CreateBitmapFromMemory(bytes, &why);
    if (!decoded) {
        error = "Failed to decode image. " + DecodeErrorText(why);
        return false;
    }
    image.name = GetFileNamePart(path);
    file.reset();
    image.encoded = std::move(bytes);
    // The picture stands in for the bytes should the file change in place.
    image.encoded.RememberPicture(decoded);
    image.decoded = std::move(decoded);
    return true;
}

bool CanvasDocument::ImportImageFile(const std::string& path, std::string& error, std::string* newObjectId,
                                     std::string* layerId) {
    ImportedImage image;
    if (!ReadImageForImport(path, image, error)) return false;
    return AddImportedImage(std::move(image), error, newObjectId, layerId);
}

bool CanvasDocument::AddImportedImage(ImportedImage image, std::string& error, std::string* newObjectId,
                                      std::string* layerId) {
    const float W = image.decoded ? float(image.decoded->Width()) : 0.0f;
    const float H = image.decoded ? float(image.decoded->Height()) : 0.0f;
    if (W == 0 || H == 0) {
        error = "Image has invalid dimensions.";
        return false;
    }

    float s = std::min(width / std::max(W, 1.0f), height / std::max(H, 1.0f));
    s = std::min(s, 1.0f);
    const float tw = s * W;
    const float th = s * H;

    CanvasObject o;
    o.id = MakeObjectId();
    o.name = image.name;
    o.x = RoundPosition((width - tw) * 0.5f);
    o.y = RoundPosition((height - th) * 0.5f);
    o.width = WholeObjectSide(tw);
    o.height = WholeObjectSide(th);

    ImagePart part;
    part.id = "image_1";
    part.name = o.name;
    part.source = o.name;
    part.encoded = std::move(image.encoded);
    part.pixelWidth = part.displayWidth = W;
    part.pixelHeight = part.displayHeight = H;
    // The picture just decoded is the one the canvas draws: it is not decoded again.
    part.decoded = std::move(image.decoded);
    part.decodeTried = true;

    Layer& layer = GetActiveLayer();
    o.z = layer.HighestZ() + 1;
    const std::string id = o.id;
    const std::string targetLayerId = layer.id;

    // Only an object this import added is removed again: when the id was
    // already taken, deleting it by id would destroy someone else's object.
    const bool added = AddObjectToLayer(layer, std::move(o));
    if (!added || !AddImagePart(id, part)) {
        if (added) DeleteObject(id);
        error = "Failed to create image object.";
        return false;
    }

    SelectObject(id);
    if (newObjectId) *newObjectId = id;
    if (layerId) *layerId = targetLayerId;
    return true;
}
