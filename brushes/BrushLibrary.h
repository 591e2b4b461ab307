#pragma once
// Brush libraries: ".brs" files ("BLIB", version 1) of named brushes with a
// preview picture each, in the user's brushes folder. One library is
// current for the whole run; it is loaded on first use, and the choice of
// library is remembered in the profile.
#include "brushes/BrushSettings.h"
#include "platform/Bitmap.h"
#include "platform/Codecs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Profile;

struct BrushEntry {
    std::string name;
    BrushSettings settings;
    std::vector<uint8_t> preview;  // PNG of a stroke; may be empty
    BitmapPtr decodedPreview;      // cache of the library list, never stored
};

// Reading and writing limits of a library file. The writer enforces the
// same limits as the reader, so a saved library always loads again.
constexpr uint64_t kBrushLibraryMaxFileBytes = 0x10000000;
constexpr uint32_t kBrushLibraryMaxEntries = 100000;
constexpr uint32_t kBrushNameMaxBytes = 1024;
constexpr uint32_t kBrushPreviewMaxBytes = 0x2000000;

class BrushLibrary {
public:
    std::string name = "default.brs";  // file name with extension
    std::string path;                   // where it was loaded from
    std::vector<BrushEntry> entries;    // index = a slot's presetIndex

    // Writes the library atomically (temporary file, checked write, fsync,
    // rename). False, touching no file, when an entry breaks a limit; error
    // (when given) then says why. The library in memory never changes.
    bool Save(const std::string& path, std::string* error = nullptr) const;
    // Replaces the entries by the file's, or changes nothing and returns false
    // (error, when given, then says why in a few words).
    bool Load(const std::string& path, std::string* error = nullptr);

    // The file's bytes, or false with a reason when a limit is broken.
    bool Serialize(std::vector<uint8_t>& out, std::string* error = nullptr) const;
    // Parses a whole file; false leaves entries untouched.
    static bool Parse(const uint8_t* data, size_t size, std::vector<BrushEntry>& entries);
};

// Where libraries live and where the choice is remembered; set once at
// start-up by the application (tests point them at folders of their own).
struct BrushLibraryPlaces {
    std::string userFolder;       // the user's brushes folder
    std::string installedFolder;  // the libraries that come with the program
    Profile* profile = nullptr;
};
void SetBrushLibraryPlaces(const BrushLibraryPlaces& places);
const BrushLibraryPlaces& GetBrushLibraryPlaces();

// The current library: the one registered by the application for the run
// (null: a library of this file's own), loaded on the first call (which
// completes a read begun on a worker, waiting for it if need be).
void SetCurrentBrushLibrary(BrushLibrary* library);
BrushLibrary& GetBrushLibrary();
// Reads the current library on a worker (the work module's job), so that
// start-up does not wait for its files. `landed` runs on the interface thread
// once it is in place, for the windows that show it; a new registration
// drops the read. Nothing when the library was loaded already.
void BeginLoadingBrushLibrary(std::function<void()> landed);
// The current library, or null while its read is on its way: what a window
// shows without waiting (with no read begun, the library is loaded here).
BrushLibrary* LoadedBrushLibrary();
// Loads the named file of the user's folder and remembers it; false for an
// empty or unsafe name or a file that does not load (why, when given, then
// names the file and the reason).
bool SelectBrushLibrary(const std::string& fileName, std::string* why = nullptr);
// Why the library the user chose could not be read when the current one was
// loaded (naming the file and the reason); empty when nothing went wrong.
const std::string& BrushLibraryProblem();
std::string ReadLastSelectedBrushLibrary();
std::string GetBrushesFolder();
std::string GetInstalledBrushesFolder();
// "*.brs" files of the user's folder, sorted without regard to case.
std::vector<std::string> ListBrushLibraries();

// A preview stroke (one sine period, white dabs of the brush's tip) drawn
// into a cleared bitmap; false for a bitmap without pixels.
bool RenderBrushPreview(Bitmap& bitmap, const BrushSettings& settings);
// The preview a new brush is stored with: 400 x 130, PNG; empty on failure.
std::vector<uint8_t> MakeBrushPreviewPng(const BrushSettings& settings);

// The library list shows a preview as a strip a few dozen pixels high, so a
// stored preview of more than this many pixels (a 2048 x 512 picture) is
// refused from its header, before any pixel is decoded; the list then draws
// a preview stroke of the brush instead.
constexpr int64_t kBrushPreviewMaxPixels = int64_t(1) << 20;
BitmapPtr DecodeBrushPreview(const std::vector<uint8_t>& bytes, DecodeError* why = nullptr);

// Makes sure the entry holds the picture the library list shows: its stored
// PNG decoded, else a drawn preview stroke of its brush.
void EnsurePreview(BrushEntry& entry);
// The read of the current library also makes the list pictures of its first
// entries on its worker, so the list's first paint decodes nothing.
constexpr size_t kBrushPreviewsMadeWithLoad = 24;
// Makes the list pictures of the current library's entries at `indices` that
// have none on a worker (the work module's job); the list shows those rows
// without one until they land. Each picture is put in place only while its
// entry still holds the bytes (and, for a drawn one, the brush) it was made
// from, so an edited or replaced library never shows one under the wrong
// brush. `landed` runs on the interface thread when some were put in place.
// Asking again for rows already on their way starts nothing.
void RequestBrushPreviews(const std::vector<int>& indices, std::function<void()> landed);
