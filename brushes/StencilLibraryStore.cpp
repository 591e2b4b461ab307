/*
 * Finds stencil libraries as folders under a user root and an installed root, and lists a
 * library's PNG files, where a user file hides an installed one of the same name regardless of
 * case. It remembers the active library in the profile and decodes entries and thumbnails on
 * demand. The store is the one registered through SetCurrentStencilStore, else a static one of its
 * own; on the first Instance call it chooses the startup library. SaveStencilPng adds a stencil by
 * writing a locked temporary and hard-linking it to the first free numbered name, so no existing
 * file is replaced.
 */
#include "brushes/StencilLibraryStore.h"

#include "platform/Codecs.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Profile.h"
#include "platform/Raster.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Set whole by SetStencilPlaces. Empty roots fall back to defaults in GetUserRoot and
// GetInstalledRoot.
StencilPlaces& Places() {
    static StencilPlaces p;
    return p;
}

// When set, Instance hands this store out instead of its own.
StencilLibraryStore* registeredStore = nullptr;

std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// Folds ASCII letters only; every other byte is left as it is.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// Compares folded bytes as unsigned, so bytes of 0x80 and above sort after ASCII. A prefix sorts
// first: "ab" comes before "Abc".
bool LessNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(FoldCase(a[i])), y = static_cast<unsigned char>(FoldCase(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

const char* const kActiveLibraryValue = "ActiveLibrary";

// The folder of a library under one root: the name as given, else a folder
// whose name matches it without regard to case (the list shows one spelling
// for both roots). Empty when there is none.
std::string FindLibraryFolder(const std::string& root, const std::string& name) {
    // The exact spelling is tried first, which skips listing the root.
    const std::string exact = root + name;
    if (DirectoryExists(exact)) return exact;
    std::vector<std::string> names;
    ListStencilLibraryFolders(root, names);
    for (const std::string& n : names)
        if (EqualNoCase(n, name)) return root + n;
    return {};
}

}  // namespace

void SetStencilPlaces(const StencilPlaces& places) { Places() = places; }

std::string EmptyStencilLibraryHint(const std::string& activeName) {
    std::string folder = StencilPaths::GetUserRoot();
    // A name that is not safe leaves the hint pointing at the user root itself.
    if (IsSafeStencilLibraryName(activeName)) folder += activeName;
    return "Put PNG files into " + folder + " to fill this library.";
}

// Tries the configured root, then the app documents folder, then a relative "stencils". The folder
// is created on each call, and the result ends in a slash so names can be appended.
std::string StencilPaths::GetUserRoot() {
    std::string root = Places().userRoot;
    if (root.empty()) {
        root = GetAppDocumentsPath("", "stencils");
        if (root.empty()) root = "stencils";
    }
    CreateDirectories(root);
    return WithSlash(root);
}

// Unlike the user root, this one is never created.
std::string StencilPaths::GetInstalledRoot() {
    std::string root = Places().installedRoot;
    if (root.empty()) {
        const std::string program = GetProgramFolder();
        root = program.empty() ? std::string("stencils") : JoinPath(program, "stencils");
    }
    return WithSlash(root);
}

std::string CleanFolderName(const std::string& typed) {
    size_t b = 0, e = typed.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (b < e && blank(typed[b])) ++b;
    while (e > b && blank(typed[e - 1])) --e;
    std::string out;
    for (size_t i = b; i < e; ++i) {
        const char c = typed[i];
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) continue;
        out += c;
    }
    return out;
}

// An empty result means the name is accepted. Each refusal is judged on the cleaned name.
std::string StencilFolderNameRefusal(const std::string& typed) {
    const std::string name = CleanFolderName(typed);
    if (name.empty()) {
        // Tells a name of only blanks from one that held only forbidden characters.
        if (typed.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return "Enter a folder name.";
        return "A folder name needs characters other than \\ / : * ? \" < > |.";
    }
    if (name == "." || name == "..") return "A folder cannot be named \"" + name + "\".";
    if (EqualNoCase(name, ".thumbs")) return "The name \".thumbs\" is kept for the stencils' thumbnails.";
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return "A folder name cannot hold control characters such as tabs or line breaks.";
    return {};
}

// Needs the name to be clean already, so "x/y" or " x" are refused rather than cleaned.
bool IsSafeStencilLibraryName(const std::string& name) {
    return !name.empty() && CleanFolderName(name) == name && StencilFolderNameRefusal(name).empty();
}

std::string FileStem(const std::string& path) {
    // The last backslash is looked for first, and only when there is none is the last slash used.
    // The extension is cut at the last dot: "dir/leaf.v2.png" gives "leaf.v2".
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) cut = path.find_last_of('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

void SetCurrentStencilStore(StencilLibraryStore* store) { registeredStore = store; }

StencilLibraryStore& StencilLibraryStore::Instance() {
    static StencilLibraryStore own;
    StencilLibraryStore& store = registeredStore ? *registeredStore : own;
    // Chooses the startup library once for each store. SaveActiveLibrary also sets the flag, so a
    // choice made before the first Instance call stands.
    if (!store.initialised) {
        store.ChooseStartupLibrary();
        store.initialised = true;
    }
    return store;
}

void ListStencilLibraryFolders(const std::string& root, std::vector<std::string>& names) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Read errors end the listing quietly, with whatever was found.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        if (!it->is_directory(dirEc)) continue;
        const std::string name = it->path().filename().string();
        if (name == "." || name == ".." || name == ".thumbs") continue;
        // Names are appended, skipping any spelling already present, so the root listed first
        // decides the spelling shown.
        if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualNoCase(n, name); })) continue;
        names.push_back(name);
    }
}

std::vector<std::string> StencilLibraryStore::ListLibraries() const {
    std::vector<std::string> names;
    // The user root goes first, so its spelling of a library shared with the installed root wins.
    ListStencilLibraryFolders(StencilPaths::GetUserRoot(), names);
    ListStencilLibraryFolders(StencilPaths::GetInstalledRoot(), names);
    std::sort(names.begin(), names.end(), LessNoCase);
    return names;
}

void StencilLibraryStore::ScanFolder(const std::string& folder, std::vector<StencilEntry>& out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dirEc;
        // Only entries with a png extension, in any case, are kept. The name is the file name
        // before its last dot.
        if (it->is_directory(dirEc)) continue;
        const std::string fileName = it->path().filename().string();
        const size_t dot = fileName.find_last_of('.');
        if (dot == std::string::npos) continue;
        std::string ext = fileName.substr(dot + 1);
        for (char& c : ext) c = FoldCase(c);
        if (ext != "png") continue;
        StencilEntry e;
        e.fileName = fileName;
        e.name = fileName.substr(0, dot);
        e.path = JoinPath(folder, fileName);
        out.push_back(std::move(e));
    }
}

bool StencilLibraryStore::Activate(const std::string& name) {
    // Entries and the bitmap cache are reset before anything else. The result is always true, even
    // when nothing is found.
    activeName = name;
    entries.clear();
    cachedIndex = -1;
    cachedBitmap.reset();
    // A name that could reach outside the roots lists nothing.
    if (!IsSafeFileName(name)) return true;
    const std::string user = FindLibraryFolder(StencilPaths::GetUserRoot(), name);
    if (!user.empty()) ScanFolder(user, entries);
    const std::string installed = FindLibraryFolder(StencilPaths::GetInstalledRoot(), name);
    if (!installed.empty()) {
        std::vector<StencilEntry> more;
        ScanFolder(installed, more);
        // Only the user files are checked for shadowing, so installed files are never compared
        // with each other.
        const size_t own = entries.size();
        for (StencilEntry& e : more) {
            const bool shadowed = std::any_of(entries.begin(), entries.begin() + ptrdiff_t(own),
                                              [&](const StencilEntry& u) { return EqualNoCase(u.fileName, e.fileName); });
            if (!shadowed) entries.push_back(std::move(e));
        }
    }
    // Stable, so names that compare equal keep the order in which they were found.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StencilEntry& a, const StencilEntry& b) { return LessNoCase(a.fileName, b.fileName); });
    return true;
}

bool StencilLibraryStore::SaveActiveLibrary(const std::string& name) {
    // The choice is written to the profile before it is activated, so it is remembered even if the
    // library turns out empty.
    if (Profile* profile = Places().profile) profile->WriteString(kStencilsProfileKey, kActiveLibraryValue, name);
    const bool ok = Activate(name);
    initialised = true;
    return ok;
}

void StencilLibraryStore::ChooseStartupLibrary() {
    std::string saved;
    if (const Profile* profile = Places().profile)
        saved = profile->ReadString(kStencilsProfileKey, kActiveLibraryValue).value_or(std::string());
    std::vector<std::string> names = ListLibraries();
    // With no library under either root, a "default" folder is created under the user root and
    // chosen.
    if (names.empty()) {
        CreateDirectories(StencilPaths::GetUserRoot() + "default");
        names = {"default"};
    }
    // The saved name matches regardless of case, and the listed spelling is activated. Otherwise
    // the first name in sorted order is chosen.
    if (!saved.empty())
        for (const std::string& n : names)
            if (EqualNoCase(n, saved)) {
                Activate(n);
                return;
            }
    Activate(names.front());
}

BitmapPtr DecodeStencilBytes(const std::vector<uint8_t>& bytes) {
    // The cap is checked on the header, before the pixels are decoded.
    return DecodeImage(bytes, nullptr, kMaxStencilPixels);
}

BitmapPtr DecodeStencilFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // Files over kMaxStencilFileBytes, or ones that cannot be read, give null.
    if (!ReadWholeFile(path, bytes, kMaxStencilFileBytes)) return nullptr;
    return DecodeStencilBytes(bytes);
}

BitmapPtr StencilLibraryStore::LoadEntryBitmap(int index) {
    if (index < 0 || size_t(index) >= entries.size()) return nullptr;
    // A cache of a single bitmap: asking for another index decodes again and replaces it. A failed
    // decode leaves the cache as it was.
    if (index == cachedIndex && cachedBitmap) return cachedBitmap;
    StencilEntry& e = entries[size_t(index)];
    // Counts the decode attempts that actually read the file, including those that fail.
    ++decodeCount;
    BitmapPtr image = DecodeStencilFile(e.path);
    if (!image) return nullptr;
    e.width = image->Width();
    e.height = image->Height();
    cachedIndex = index;
    cachedBitmap = image;
    return image;
}

BitmapPtr MakeStencilThumbnail(const Bitmap& image, int thumbnailSide) {
    if (image.Width() < 1 || image.Height() < 1) return nullptr;
    BitmapPtr thumb = Bitmap::Create(thumbnailSide, thumbnailSide);
    if (!thumb) return nullptr;
    const float side = float(thumbnailSide);
    // Scales to fit the square while keeping the aspect, then centres it. Example: 200x100 into 90
    // gives s = 0.45 and a 90x45 draw at y = 22.5.
    const float s = std::min(side / float(image.Width()), side / float(image.Height()));
    const float w = s * float(image.Width()), h = s * float(image.Height());
    ImageDrawOptions o;
    o.interpolation = Interpolation::Bicubic;
    o.compositing = Compositing::SourceCopy;
    DrawBitmapRect(RasterTarget::Of(*thumb), image, RectF{(side - w) / 2, (side - h) / 2, w, h}, o);
    return thumb;
}

BitmapPtr StencilLibraryStore::GetThumbnail(int index) {
    if (index < 0 || size_t(index) >= entries.size()) return nullptr;
    StencilEntry& e = entries[size_t(index)];
    // Thumbnails are kept on the entry and do not fill the LoadEntryBitmap cache. A failed decode
    // is tried again on the next call.
    if (e.thumbnail) return e.thumbnail;
    ++decodeCount;
    BitmapPtr image = DecodeStencilFile(e.path);
    if (!image) return nullptr;
    e.width = image->Width();
    e.height = image->Height();
    e.thumbnail = MakeStencilThumbnail(*image);
    return e.thumbnail;
}

namespace {

// A temporary of a stencil save: ".stencil-<pid>-<k>.tmp".
bool IsStencilTemporary(const std::string& entry) {
    const std::string head = ".stencil-", tail = ".tmp";
    // Example: ".stencil-123-4.tmp" matches; ".stencil--4.tmp" and ".stencil-12.tmp" do not, since
    // both sides of the first dash must be digits.
    if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const size_t dash = middle.find('-');
    auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

// Writes the whole buffer to a new file and syncs it, holding an exclusive
// lock on it (which tells other saves it is in use) in lockFd, which the
// caller closes once the temporary is gone; false on any failure.
bool WriteNewFile(const std::string& path, const std::vector<uint8_t>& bytes, int& lockFd) {
    lockFd = -1;
    // O_EXCL makes an existing name fail with EEXIST, which the caller takes as a cue to try the
    // next number.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    // Another save may have taken it for stale in the instant before the lock.
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        // Reported as EEXIST so that the caller moves on to the next number instead of giving up.
        errno = EEXIST;
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. A write of zero bytes counts as failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (!ok) {
        // errno is saved across unlink and close, so the caller sees the write's own error.
        const int e = errno;
        ::unlink(path.c_str());
        ::close(fd);
        errno = e;
        return false;
    }
    lockFd = fd;
    return true;
}

}  // namespace

// Refuses unsafe names, encodes the PNG and makes sure the library folder exists. It then writes a
// temporary and links it to the first free name, and reports the name through `written` when that
// is given.
StencilSaveResult SaveStencilPng(const std::string& userRoot, const std::string& library, const std::string& base,
                                 const Bitmap& image, std::string* written) {
    if (!IsSafeStencilLibraryName(library) || base.empty() || !IsSafeFileName(base + ".png"))
        return StencilSaveResult::kBadName;
    std::vector<uint8_t> png;
    if (!EncodePng(image, png)) return StencilSaveResult::kEncodeFailed;
    const std::string folder = JoinPath(userRoot, library);
    CreateDirectories(folder);
    if (!DirectoryExists(folder)) return StencilSaveResult::kWriteFailed;

    // Temporaries of saves that were killed midway go first.
    RemoveStaleTemporaries(folder, IsStencilTemporary);
    // A temporary file of our own, then a hard link to each candidate name:
    // link() fails on an existing name, so nothing is ever replaced, even a
    // file that appears between the check and the write.
    std::string temp;
    int lockFd = -1;
    // Up to 100 temporary names are tried. Any error other than a taken name ends the save.
    for (int k = 0; k < 100 && temp.empty(); ++k) {
        const std::string candidate = JoinPath(folder, ".stencil-" + std::to_string(::getpid()) + "-" + std::to_string(k) + ".tmp");
        if (WriteNewFile(candidate, png, lockFd)) temp = candidate;
        else if (errno != EEXIST) return StencilSaveResult::kWriteFailed;
    }
    if (temp.empty()) return StencilSaveResult::kWriteFailed;
    // Stays kNoFreeName only when all 9999 names are taken.
    StencilSaveResult result = StencilSaveResult::kNoFreeName;
    for (int n = 1; n <= 9999; ++n) {
        // For base "leaf", n = 1 gives "leaf.png" and n = 2 gives "leaf 2.png".
        const std::string target = JoinPath(folder, n == 1 ? base + ".png" : base + " " + std::to_string(n) + ".png");
        if (::link(temp.c_str(), target.c_str()) == 0) {
            if (written) *written = target;
            result = StencilSaveResult::kSaved;
            break;
        }
        if (errno != EEXIST) {
            result = StencilSaveResult::kWriteFailed;
            break;
        }
    }
    ::unlink(temp.c_str());
    ::close(lockFd);  // the lock goes only once the temporary is gone
    // The folder's fsync result is not checked; the save is reported as done either way.
    if (result == StencilSaveResult::kSaved) {
        // Make the new name durable before reporting success.
        const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return result;
}
