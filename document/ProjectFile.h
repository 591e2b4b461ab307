#pragma once
// The project file (".qvk"): the main scene as "QVK1", version 14, then the
// canvas, its layers and their objects. The object record is also the payload
// of the clipboard formats. Readers check every count and length against the
// bytes that remain and throw ArchiveError on anything malformed; the
// whole-file loader applies a file to the scene only when all of it parsed.
#include "platform/Archive.h"
#include "platform/EncodedBytes.h"
#include "scene/BoneList.h"
#include "scene/CanvasDocument.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CancelFlag;

constexpr uint32_t kProjectFileVersion = 14;
// The oldest version read: it lacks the per-object clip byte.
constexpr uint32_t kProjectFileOldestVersion = 13;
// What the user is told about a project file that cannot be read.
inline constexpr const char* kUnexpectedFileFormat = "Unexpected file format.";

// --- Records ---
// Where a write put the bytes of an image, so that bytes left in the file the
// project was read from can be pointed at the new file once it has replaced
// the old, and bytes held in memory can be let go (the writers below add one
// entry per image when given a list).
struct PlacedBytes {
    EncodedBytes bytes;
    uint64_t offset;
    size_t size;
    // The CRC-32 of what was written there.
    uint32_t crc = 0;
    // Set when the bytes' source no longer gave them and their picture was
    // written instead (as PNG): that source, so that the user can be told.
    std::shared_ptr<ArchiveSource> changedSource;
};
using PlacedBytesList = std::vector<PlacedBytes>;

// The record writers below store an image whose bytes were left in a file
// that no longer gives them (changed by another program, or unreadable) from
// its picture, as PNG, when the picture is at hand (EncodedBytes::Picture);
// without it they throw a std::runtime_error that names the image and the
// file. Bytes copied straight from their file are checked once all were
// read (EncodedBytes::StreamTo): when they were not the bytes the file held,
// what was written of them must not be kept, and this is thrown. Written
// again (WriteAgainWhereSourcesChanged), the records then hold the picture
// in their place.
class SourceChangedWhileWriting : public std::runtime_error {
public:
    SourceChangedWhileWriting() : std::runtime_error("a picture's file changed while it was copied") {}
};
// Runs write until it no longer meets SourceChangedWhileWriting: each time it
// does, one more image counts as unreadable, so this ends (a bound of tries
// lets the exception out should sources keep changing under it).
template <class Write>
auto WriteAgainWhereSourcesChanged(Write&& write) -> decltype(write()) {
    constexpr int kTries = 64;
    for (int tries = 1;; ++tries) {
        try {
            return write();
        } catch (const SourceChangedWhileWriting&) {
            if (tries >= kTries) throw;
        }
    }
}

void WriteImagePart(ArchiveWriter& ar, const ImagePart& part, PlacedBytesList* placed = nullptr);
void WriteImagePart(ArchiveWriter& ar, const ImagePartRecord& part, PlacedBytesList* placed = nullptr);
ImagePart ReadImagePart(ArchiveReader& ar);
ImagePartRecord ReadImagePartRecord(ArchiveReader& ar);

void WriteBone(ArchiveWriter& ar, const Bone& bone);
Bone ReadBone(ArchiveReader& ar);
void WriteJointLink(ArchiveWriter& ar, const JointLink& link);
JointLink ReadJointLink(ArchiveReader& ar);
void WritePosablePart(ArchiveWriter& ar, const PosablePart& part, PlacedBytesList* placed = nullptr);
PosablePart ReadPosablePart(ArchiveReader& ar, BoneList::BoneIdRenames* renames = nullptr);
void WritePosableScene(ArchiveWriter& ar, const PosableScene& scene, PlacedBytesList* placed = nullptr);
PosableScene ReadPosableScene(ArchiveReader& ar);
void WritePartPoses(ArchiveWriter& ar, const std::vector<PartPose>& poses);
std::vector<PartPose> ReadPartPoses(ArchiveReader& ar);

// version decides whether the clip byte is present (14) or not (13).
void WriteCanvasObject(ArchiveWriter& ar, const CanvasObject& object, PlacedBytesList* placed = nullptr);
CanvasObject ReadCanvasObject(ArchiveReader& ar, uint32_t version);
void WriteCanvasLayer(ArchiveWriter& ar, const Layer& layer, PlacedBytesList* placed = nullptr);
Layer ReadCanvasLayer(ArchiveReader& ar, uint32_t version);

// --- Whole files ---
// The main scene's bytes: magic, version 14, canvas, active layer, primary
// selection and layers. Nothing else of the scene is stored.
std::vector<uint8_t> WriteProjectBytes(const CanvasDocument& scene);
// Parses a whole project and, only when it parses, replaces the scene's
// canvas, layers, active layer and object selection with it and drops the
// pixel selection. On failure the scene is untouched and error (when given)
// holds kUnexpectedFileFormat.
bool ReadProjectBytes(const uint8_t* data, size_t size, CanvasDocument& scene, std::string* error = nullptr);
inline bool ReadProjectBytes(const std::vector<uint8_t>& bytes, CanvasDocument& scene, std::string* error = nullptr) {
    return ReadProjectBytes(bytes.data(), bytes.size(), scene, error);
}
// The same, streaming size bytes from a source: fields are read as the
// records need them, so bad data is refused without the rest being read.
bool ReadProject(ArchiveSource& source, uint64_t size, CanvasDocument& scene, std::string* error = nullptr);
// The same, leaving the image bytes in the source (which the scene then
// shares) until they are needed; LoadProjectFile reads files this way.
bool ReadProject(std::shared_ptr<ArchiveSource> source, uint64_t size, CanvasDocument& scene,
                 std::string* error = nullptr);
enum class ProjectLoadResult {
    kLoaded,
    kCannotOpen,  // missing, unreadable or not a regular file; error says so
    kBadFormat,   // read (or empty) but refused; error holds kUnexpectedFileFormat
};
// ReadProject on a file, of whatever size the format holds. The scene
// changes only on kLoaded.
ProjectLoadResult LoadProjectFile(const std::string& path, CanvasDocument& scene, std::string* error = nullptr);
// A project read to be opened (File > Open, a recent file, the start-up
// argument): how the read went, the scene and, once it read, which objects'
// images cannot be shown (the images that did decode stay with the scene).
// Read on a worker, then put in place by CQuillfenEditorDoc::OnOpenDocument.
struct ProjectToOpen {
    std::string path;
    CanvasDocument scene;
    ProjectLoadResult result = ProjectLoadResult::kCannotOpen;
    std::string error;
    std::string unshowable;
};
// Reads open.path into open; the images are not checked once cancel (when
// given) is raised.
void ReadProjectToOpen(ProjectToOpen& open, const CancelFlag* cancel = nullptr);
// Where a save put the images it wrote from bytes held in memory: the
// written file, open, and their places in it; and the files that no longer
// gave the bytes left in them (each once), whether the save stored their
// pictures instead or was refused for want of them.
struct SavedInFile {
    std::shared_ptr<ArchiveSource> file;
    PlacedBytesList held;
    std::vector<std::shared_ptr<ArchiveSource>> changedSources;
};
// Writes the scene atomically: on failure the previous file is left whole and
// error says why. Image bytes still in the file the scene was read from are
// copied from it and afterwards read from the new file. When that file was
// changed by someone else meanwhile (its size or time differ, or the bytes
// read fail their checksum), a picture still held is stored as PNG instead,
// and without one the save is refused with a message.
// With held, the images written from bytes in memory are listed there (the
// bytes of images still in the old file are pointed at the new one anyway).
bool SaveProjectFile(const std::string& path, const CanvasDocument& scene, std::string* error = nullptr,
                     SavedInFile* held = nullptr);
// On the interface thread after a save: lets the bytes it listed go from
// memory when no job is running (one could be reading them), to be read
// from the file it wrote from now on (EncodedBytes::LeaveInSource); empties
// the list either way (the changed sources stay for the caller to tell).
void LeaveSavedBytesInFile(SavedInFile& saved);
