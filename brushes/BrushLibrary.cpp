/*
 * Reads, writes and keeps the current brush library, stored as a little-endian file of the magic
 * "BLIB", a version word and a count, then for each brush a length-prefixed name, settings record
 * and preview PNG. The current library is either one registered through SetCurrentBrushLibrary or
 * this file's own, filled from disk by ReadCurrentLibrary: either on a background job that
 * BeginLoadingBrushLibrary starts, or on the spot by GetBrushLibrary after it waits out a pending
 * job. A registration counter ties each job to the library it was started for, so registering
 * another one makes older results stale. List pictures are decoded or drawn on a second job and
 * adopted only by entries that still match what they were made from.
 */
#include "brushes/BrushLibrary.h"

#include "brushes/BrushRecord.h"
#include "brushes/DabRenderer.h"
#include "platform/BackgroundWork.h"
#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MathConstants.h"
#include "platform/PixelRounding.h"
#include "platform/Profile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace {

// Lowest byte first, the order GetU32 reads back.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Callers keep pos <= size, so size - pos cannot wrap; on a short read pos stays where it was. The
// bytes 01 00 00 00 give 1.
bool GetU32(const uint8_t* data, size_t size, size_t& pos, uint32_t& v) {
    if (size - pos < 4) return false;
    v = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
        uint32_t(data[pos + 3]) << 24;
    pos += 4;
    return true;
}

BrushLibraryPlaces& Places() {
    static BrushLibraryPlaces places;
    return places;
}

// Null means the library in use is OwnLibrary().
BrushLibrary* registeredLibrary = nullptr;
// Set by PutInPlace, even when the read failed; cleared by SetCurrentBrushLibrary, so the next
// access reads the files again.
bool currentLoaded = false;
// Why the library the user chose last could not be read; empty when it was.
std::string currentProblem;

// The read of the current library on a worker: pending until its finish ran;
// the registration it was started for (a new one drops it).
const JobKey kLoadJobKey{JobKind::BrushLibraryLoad};
bool loadPending = false;
uint64_t registration = 0;
// GetBrushLibrary is completing the read on the spot (read by the read's
// worker too: the list's pictures are then left to the list's own job).
std::atomic<bool> completingHere{false};

BrushLibrary& OwnLibrary() {
    static BrushLibrary library;
    return library;
}

// An empty folder stays empty, so callers can still test it with empty(); "brushes" becomes
// "brushes/".
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The cast through unsigned char keeps std::tolower from receiving a negative value for bytes
// above 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// Every failure clears out and sets error, so a caller never sees a partial library. The header is
// 12 bytes: magic, version 1, entry count.
bool BrushLibrary::Serialize(std::vector<uint8_t>& out, std::string* error) const {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        out.clear();
        return false;
    };
    out.clear();
    if (entries.size() > kBrushLibraryMaxEntries) return fail("The library holds too many brushes.");
    // Only a capacity hint, guessed at 8 KiB per entry and never beyond the file limit.
    out.reserve(std::min<size_t>(entries.size() * 8192 + 256, size_t(kBrushLibraryMaxFileBytes)));
    for (char c : {'B', 'L', 'I', 'B'}) out.push_back(uint8_t(c));
    PutU32(out, 1);
    PutU32(out, uint32_t(entries.size()));
    for (const BrushEntry& e : entries) {
        // Only the first 40 bytes of an overlong name go into the message.
        if (e.name.size() > kBrushNameMaxBytes) return fail("The brush name \"" + e.name.substr(0, 40) + "...\" is too long.");
        if (e.preview.size() > kBrushPreviewMaxBytes) return fail("The preview of \"" + e.name + "\" is too large.");
        const std::vector<uint8_t> record = BrushRecord::Serialize(e.settings);
        if (record.empty()) return fail("The tip or grain image of \"" + e.name + "\" is too large.");
        PutU32(out, uint32_t(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        PutU32(out, uint32_t(record.size()));
        out.insert(out.end(), record.begin(), record.end());
        PutU32(out, uint32_t(e.preview.size()));
        out.insert(out.end(), e.preview.begin(), e.preview.end());
        // Checked after each entry, so an oversize library stops as soon as it crosses the limit.
        if (out.size() > kBrushLibraryMaxFileBytes) return fail("The library is too large to be saved.");
    }
    return true;
}

// An empty name fails before anything is serialized; the bytes go through WriteFileAtomic.
bool BrushLibrary::Save(const std::string& target, std::string* error) const {
    std::vector<uint8_t> bytes;
    if (target.empty()) {
        if (error) *error = "No file name.";
        return false;
    }
    if (!Serialize(bytes, error)) return false;
    return WriteFileAtomic(target, bytes, error);
}

// Builds into a local list and moves it into result only at the end, so result is untouched by any
// failure.
bool BrushLibrary::Parse(const uint8_t* data, size_t size, std::vector<BrushEntry>& result) {
    // 12 bytes is the smallest header: magic, version and count.
    if (!data || size < 12 || size > kBrushLibraryMaxFileBytes || std::memcmp(data, "BLIB", 4) != 0) return false;
    size_t pos = 4;
    uint32_t version = 0, count = 0;
    // Versions 0 and 1 are accepted.
    if (!GetU32(data, size, pos, version) || version > 1) return false;
    if (!GetU32(data, size, pos, count) || count > kBrushLibraryMaxEntries) return false;
    // Every entry takes at least 12 bytes: a count beyond that is a lie.
    if (uint64_t(count) * 12 > size - pos) return false;
    std::vector<BrushEntry> list;
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        BrushEntry e;
        uint32_t n = 0, r = 0, p = 0;
        // pos never exceeds size here, so n > size - pos rejects a name running past the end
        // without overflow.
        if (!GetU32(data, size, pos, n) || n > kBrushNameMaxBytes || n > size - pos) return false;
        e.name.assign(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        if (!GetU32(data, size, pos, r) || r > size - pos) return false;
        // The record parser is handed exactly r bytes, never the rest of the file.
        if (!BrushRecord::Deserialize(data + pos, r, e.settings)) return false;
        pos += r;
        if (!GetU32(data, size, pos, p) || p > kBrushPreviewMaxBytes || p > size - pos) return false;
        e.preview.assign(data + pos, data + pos + p);
        pos += p;
        list.push_back(std::move(e));
    }
    result = std::move(list);
    return true;
}

// entries, path and name change only on success; a failed Load leaves the library as it was.
bool BrushLibrary::Load(const std::string& file, std::string* error) {
    std::vector<uint8_t> bytes;
    const auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (file.empty()) return fail("no file was named");
    switch (ReadWholeFileChecked(file, bytes, kBrushLibraryMaxFileBytes)) {
    case kReadOk: break;
    case kReadCannotOpen: return fail("the file is missing or cannot be opened");
    case kReadNotAFile: return fail("it is not a file");
    case kReadEmpty: return fail("the file is empty");
    case kReadTooLarge: return fail("the file is too large");
    default: return fail("the file could not be read");
    }
    // Guards the parse even if the reader reported success on no bytes.
    if (bytes.empty()) return fail("the file is empty");
    std::vector<BrushEntry> list;
    if (!Parse(bytes.data(), bytes.size(), list)) return fail("the file is damaged or is not a brush library");
    entries = std::move(list);
    path = file;
    const std::string base = FileNameOf(file);
    if (!base.empty()) name = base;
    return true;
}

void SetBrushLibraryPlaces(const BrushLibraryPlaces& places) { Places() = places; }
const BrushLibraryPlaces& GetBrushLibraryPlaces() { return Places(); }

// Bumping registration makes any job started for the previous library stale, and the pending read
// is cancelled outright.
void SetCurrentBrushLibrary(BrushLibrary* library) {
    registeredLibrary = library;
    currentLoaded = false;
    ++registration;
    if (loadPending) {
        loadPending = false;
        BackgroundWork::Get().Cancel(kLoadJobKey);
    }
}

// Creates the user folder on each call, so callers can write into it directly.
std::string GetBrushesFolder() {
    const std::string& folder = Places().userFolder;
    if (!folder.empty()) CreateDirectories(folder);
    return WithSlash(folder);
}

std::string GetInstalledBrushesFolder() { return WithSlash(Places().installedFolder); }

// Empty when there is no profile or the key was never written.
std::string ReadLastSelectedBrushLibrary() {
    const Profile* profile = Places().profile;
    if (!profile) return {};
    return profile->ReadString(kBrushesProfileKey, "LastSelectedLibrary").value_or(std::string());
}

namespace {

// Lists .brs files in any letter case, sorted without regard to case; stable_sort keeps names
// equal apart from case in directory order. A directory error ends the listing quietly.
std::vector<std::string> LibrariesIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    if (folder.empty()) return names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const std::string file = it->path().filename().string();
        // size > 4 leaves out a file named just ".brs".
        if (file.size() > 4 && Lower(file.substr(file.size() - 4)) == ".brs") names.push_back(file);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    return names;
}

// Where the current library is looked for, read on the interface thread (the
// profile is kept there).
struct CurrentLibraryPlaces {
    std::string folder, last, installed;
};
// Read on the interface thread and copied into the job, which never touches the profile.
CurrentLibraryPlaces PlacesNow() {
    return {GetBrushesFolder(), ReadLastSelectedBrushLibrary(), GetInstalledBrushesFolder()};
}

// The current library as read from its files: the one the user chose last,
// else default.brs (copied in from the installed libraries when missing),
// else the first library of the folder.
struct CurrentLibraryRead {
    BrushLibrary library;
    bool loaded = false;  // false: the library in place is kept as it is
    std::string problem;
};

// Tries, in order, the library chosen last, default.brs and the first library of the folder; the
// first successful Load returns. A failure of the chosen library or of an existing default.brs is
// kept in problem, the earlier one winning; a failure of the last fallback is not reported.
CurrentLibraryRead ReadCurrentLibrary(const CurrentLibraryPlaces& at) {
    CurrentLibraryRead read;
    BrushLibrary& library = read.library;
    const std::string& folder = at.folder;
    if (folder.empty()) return read;
    const std::string& last = at.last;
    std::string why;
    // A stored name that fails IsSafeFileName is passed over without a problem being noted.
    if (!last.empty() && IsSafeFileName(last)) {
        if ((read.loaded = library.Load(folder + last, &why))) return read;
        // Said where the list of brushes shows, and kept from being written over.
        read.problem = "The brush library \"" + folder + last + "\" could not be read: " + why + ".";
        LogError(read.problem);
    }
    const std::string d = folder + "default.brs";
    const std::string& installed = at.installed;
    // Copied only when missing; skip_existing and the error code keep a failed or raced copy from
    // throwing, and the Load below then reports it.
    if (!FileExists(d) && !installed.empty() && FileExists(installed + "default.brs")) {
        std::error_code ec;
        std::filesystem::copy_file(installed + "default.brs", d, std::filesystem::copy_options::skip_existing, ec);
    }
    if ((read.loaded = library.Load(d, &why))) return read;
    if (read.problem.empty() && FileExists(d)) {
        read.problem = "The brush library \"" + d + "\" could not be read: " + why + ".";
        LogError(read.problem);
    }
    const std::vector<std::string> all = LibrariesIn(folder);
    if (!all.empty()) read.loaded = library.Load(folder + all.front());
    return read;
}

BrushLibrary& CurrentLibrary() { return registeredLibrary ? *registeredLibrary : OwnLibrary(); }

// Marks the library loaded and replaces the problem text whether or not the read succeeded, so a
// failed read is not retried until a new registration. Only entries, path and name are moved in.
void PutInPlace(CurrentLibraryRead& read) {
    BrushLibrary& library = CurrentLibrary();
    currentLoaded = true;
    currentProblem = std::move(read.problem);
    if (!read.loaded) return;
    library.entries = std::move(read.library.entries);
    library.path = std::move(read.library.path);
    library.name = std::move(read.library.name);
}

}  // namespace

std::vector<std::string> ListBrushLibraries() { return LibrariesIn(GetBrushesFolder()); }

// Does nothing while the library is loaded or a read is pending. The worker reads the files and
// draws the first kBrushPreviewsMadeWithLoad list pictures; the finish puts the result in place
// only for a Current outcome on a library not loaded meanwhile.
void BeginLoadingBrushLibrary(std::function<void()> landed) {
    if (currentLoaded || loadPending) return;
    loadPending = true;
    auto read = std::make_shared<CurrentLibraryRead>();
    BackgroundWork::Get().Submit(
        kLoadJobKey,
        [read, at = PlacesNow()](const CancelFlag& cancel) {
            *read = ReadCurrentLibrary(at);
            // Someone waiting for the library (maybe running this read on the
            // interface thread) does not wait for the pictures as well.
            std::vector<BrushEntry>& entries = read->library.entries;
            for (size_t i = 0; i < std::min(entries.size(), kBrushPreviewsMadeWithLoad); ++i) {
                // Stops drawing once GetBrushLibrary is waiting, so the wait covers only the read.
                if (cancel.Cancelled() || completingHere) break;
                EnsurePreview(entries[i]);
            }
        },
        [read, landed = std::move(landed)](JobOutcome outcome) {
            // A library registered since (Stale), or one read meanwhile, keeps its place.
            if (outcome == JobOutcome::Stale || !loadPending) return;
            loadPending = false;
            // With any other outcome the library stays unloaded, so the next GetBrushLibrary reads
            // it on the spot.
            if (outcome != JobOutcome::Current || currentLoaded) return;
            PutInPlace(*read);
            if (!landed) return;
            // Completed inside a caller of GetBrushLibrary: the windows hear of
            // it once that caller is done.
            if (!completingHere || !BackgroundWork::Get().Post(landed)) landed();
        },
        {}, JobCurrency{registration, [] { return registration; }});
}

// Null only while a read is pending and not yet in place; with none pending, GetBrushLibrary reads
// on the spot.
BrushLibrary* LoadedBrushLibrary() { return currentLoaded || !loadPending ? &GetBrushLibrary() : nullptr; }

// Returns at once when loaded; otherwise waits for a pending read, flagging completingHere so its
// worker skips the pictures and its finish posts landed. If the wait leaves the library unloaded,
// the files are read here.
BrushLibrary& GetBrushLibrary() {
    BrushLibrary& library = CurrentLibrary();
    if (currentLoaded) return library;
    if (loadPending) {
        completingHere = true;
        BackgroundWork::Get().Wait(kLoadJobKey);
        completingHere = false;
        if (currentLoaded) return library;
    }
    CurrentLibraryRead read = ReadCurrentLibrary(PlacesNow());
    PutInPlace(read);
    return library;
}

// Forces the library to be read first, so the text describes the read in place.
const std::string& BrushLibraryProblem() {
    GetBrushLibrary();
    return currentProblem;
}

// Loads straight into the current library; on failure its brushes stay and only why is set. On
// success the earlier problem is cleared and the name is stored as the last choice.
bool SelectBrushLibrary(const std::string& fileName, std::string* why) {
    const auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (fileName.empty() || !IsSafeFileName(fileName)) return fail("\"" + fileName + "\" is not a brush library's name.");
    BrushLibrary& library = GetBrushLibrary();
    const std::string folder = GetBrushesFolder();
    if (folder.empty()) return fail("There is no brushes folder.");
    std::string reason;
    if (!library.Load(folder + fileName, &reason))
        return fail("The brush library \"" + folder + fileName + "\" could not be read: " + reason + ".");
    currentProblem.clear();
    if (Profile* profile = Places().profile) profile->WriteString(kBrushesProfileKey, "LastSelectedLibrary", fileName);
    return true;
}

// kBrushPreviewMaxPixels bounds the decoded size.
BitmapPtr DecodeBrushPreview(const std::vector<uint8_t>& bytes, DecodeError* why) {
    return DecodeImage(bytes, why, kBrushPreviewMaxPixels);
}

namespace {

// A list picture: the stored PNG decoded, else a stroke drawn with the brush
// (drawn then says so: the picture depends on the brush too).
BitmapPtr MakeListPreview(const std::vector<uint8_t>& png, const BrushSettings& settings, bool& drawn) {
    drawn = false;
    if (!png.empty())
        if (BitmapPtr decoded = DecodeBrushPreview(png)) return decoded;
    // A missing or undecodable PNG falls back to a 400 by 130 drawn stroke.
    drawn = true;
    BitmapPtr rendered = Bitmap::Create(400, 130);
    if (rendered && RenderBrushPreview(*rendered, settings)) return rendered;
    return nullptr;
}

// The list pictures on their way: what each was made from, to be matched
// against the entry at its index when they land.
struct MadePreview {
    int index = -1;
    std::vector<uint8_t> png;
    BrushSettings settings;
    bool drawn = false;
    BitmapPtr bitmap;
};
const JobKey kPreviewJobKey{JobKind::BrushPreviews};
// The rows asked of the job under kPreviewJobKey (while it is pending).
std::vector<int> previewsAsked;

// The same brush as far as a drawn preview goes. The images are compared on
// their own: a record with an image too large to store comes out empty.
bool SameBrush(const BrushSettings& a, const BrushSettings& b) {
    // The images are compared directly, then the rest of the settings through their serialized
    // records with the images removed.
    if (a.tipImage != b.tipImage || a.grainImage != b.grainImage) return false;
    BrushSettings x = a, y = b;
    x.tipImage.clear(), x.grainImage.clear(), y.tipImage.clear(), y.grainImage.clear();
    return BrushRecord::Serialize(x) == BrushRecord::Serialize(y);
}

// The stored PNG must always match; the settings matter only when the picture was drawn from them.
bool MadeFrom(const BrushEntry& entry, const MadePreview& made) {
    return entry.preview == made.png && (!made.drawn || SameBrush(entry.settings, made.settings));
}

}  // namespace

// A failed draw leaves decodedPreview null, so the next call tries again; the drawn flag is not
// kept.
void EnsurePreview(BrushEntry& entry) {
    if (entry.decodedPreview) return;
    bool drawn = false;
    entry.decodedPreview = MakeListPreview(entry.preview, entry.settings, drawn);
}

// Keeps valid indices without a picture, sorted and unique, since std::includes needs sorted
// ranges. Asked {3, 1, 3}, wanted becomes {1, 3}; if a pending job was asked {1, 2, 3}, nothing is
// submitted.
void RequestBrushPreviews(const std::vector<int>& indices, std::function<void()> landed) {
    BrushLibrary* library = LoadedBrushLibrary();
    if (!library) return;
    std::vector<int> wanted;
    for (int i : indices)
        if (i >= 0 && size_t(i) < library->entries.size() && !library->entries[size_t(i)].decodedPreview)
            wanted.push_back(i);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return;
    BackgroundWork& work = BackgroundWork::Get();
    // A repaint while the rows are being made asks for them again.
    if (work.Pending(kPreviewJobKey) &&
        std::includes(previewsAsked.begin(), previewsAsked.end(), wanted.begin(), wanted.end()))
        return;
    previewsAsked = wanted;
    auto made = std::make_shared<std::vector<MadePreview>>();
    made->reserve(wanted.size());
    for (int i : wanted) {
        const BrushEntry& e = library->entries[size_t(i)];
        // Copies the preview and settings, so the worker reads nothing of the library itself.
        made->push_back({i, e.preview, e.settings, false, nullptr});
    }
    work.Submit(
        kPreviewJobKey,
        [made](const CancelFlag& cancel) {
            for (MadePreview& m : *made) {
                if (cancel.Cancelled()) return;
                m.bitmap = MakeListPreview(m.png, m.settings, m.drawn);
            }
        },
        [made, library, landed = std::move(landed)](JobOutcome outcome) {
            // Results are dropped when the job is not Current or another library is in place.
            if (outcome != JobOutcome::Current || LoadedBrushLibrary() != library) return;
            bool any = false;
            for (MadePreview& m : *made) {
                // The index is checked again, as the entries may have shrunk while the job ran.
                if (!m.bitmap || size_t(m.index) >= library->entries.size()) continue;
                BrushEntry& entry = library->entries[size_t(m.index)];
                // An entry that gained a picture meanwhile, or was changed since its copy was
                // taken, keeps what it has.
                if (entry.decodedPreview || !MadeFrom(entry, m)) continue;
                entry.decodedPreview = std::move(m.bitmap);
                any = true;
            }
            if (any && landed) landed();
        },
        {}, JobCurrency{registration, [] { return registration; }});
}

// Draws one sine period of white dabs with the brush's tip across the bitmap, alpha building up
// where dabs overlap. For W = 400 and an 11-pixel tip, half is 5.5, margin 7.5 and end 392.5, so
// one period spans 385 pixels.
bool RenderBrushPreview(Bitmap& bitmap, const BrushSettings& settings) {
    const int W = bitmap.Width(), H = bitmap.Height();
    if (W < 1 || H < 1 || !bitmap.Data()) return false;
    BrushSettings s = settings;
    // The negated test also lifts a NaN size to 3.
    if (!(s.size >= 3.0f)) s.size = 3.0f;
    const int n = TipSizeFor(s.size);
    DabRenderer renderer;
    const std::vector<float>& tip = renderer.BuildTip(s).Tip();
    if (tip.empty()) return false;
    bitmap.Clear(0);
    const float half = float(n) / 2.0f;
    const float margin = std::max(half + 2.0f, 4.0f);
    const float end = float(W) - margin;
    // Too narrow for a stroke: the bitmap is left cleared and still counts as drawn.
    if (margin >= end) return true;
    const float middle = float(H) / 2.0f;
    const float amplitude = std::max(middle - half - 4.0f, 1.0f);
    // At least half a pixel, so the loop always advances.
    const float step = std::max(SpacingFactor(s) * s.size, 0.5f);
    const float k = 2.0f * kPiF / (end - margin);
    const int c = n / 2;
    const float opacity = std::clamp(s.opacity, 0.0f, 1.0f);
    for (float x = margin; x + step <= end; x += step) {
        const float y = std::sin((x - margin) * k) * amplitude + middle;
        const int x0 = int(std::floor(x)) - c, y0 = int(std::floor(y)) - c;
        for (int i = 0; i < n; ++i) {
            const int py = y0 + i;
            if (py < 0 || py >= H) continue;
            uint8_t* row = bitmap.Row(py);
            for (int j = 0; j < n; ++j) {
                const int px = x0 + j;
                const float t = tip[size_t(i) * n + j];
                if (px < 0 || px >= W || t == 0.0f) continue;
                uint8_t* p = row + size_t(px) * 4;
                const float g = t * opacity;
                // Coverage g laid over the alpha already there: 0.5 over 0.5 gives 0.75, and the
                // result never exceeds 1.
                const float a = std::min(p[3] / 255.0f * (1.0f - g) + g, 1.0f);
                // Colour is always white; only coverage shows the brush.
                p[0] = p[1] = p[2] = 255;
                p[3] = UnitToByte(a);
            }
        }
    }
    return true;
}

// An empty vector on any failure to create, draw or encode.
std::vector<uint8_t> MakeBrushPreviewPng(const BrushSettings& settings) {
    std::vector<uint8_t> png;
    BitmapPtr bitmap = Bitmap::Create(400, 130);
    if (!bitmap || !RenderBrushPreview(*bitmap, settings) || !EncodePng(*bitmap, png)) png.clear();
    return png;
}
