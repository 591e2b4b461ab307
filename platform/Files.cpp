#include "platform/Files.h"

#include "platform/AtomicStream.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a regular file for reading. Opening a named pipe waits for a writer,
// possibly for ever: the type is checked first, and the open does not block
// in case the path changed in between. On kReadOk fd and st describe the file.
ReadFileResult OpenRegularFile(const std::string& path, int& fd, struct stat& st) {
    fd = -1;
    if (::stat(path.c_str(), &st) != 0) return kReadCannotOpen;
    if (!S_ISREG(st.st_mode)) return kReadNotAFile;
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) return kReadCannotOpen;
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return kReadNotAFile;
    }
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags >= 0) ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK);
    fd = opened;
    return kReadOk;
}

}  // namespace

ReadFileResult ReadWholeFileChecked(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    out.clear();
    struct stat st {};
    int fd = -1;
    if (const ReadFileResult opened = OpenRegularFile(path, fd, st); opened != kReadOk) return opened;
    if (st.st_size <= 0 || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return st.st_size <= 0 ? kReadEmpty : kReadTooLarge;
    }
    bool ok = true;
    try {
        out.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    size_t got = 0;
    while (ok && got < out.size()) {
        // Reads of at most 1 GiB: larger single reads are cut short anyway.
        const ssize_t r = ::read(fd, out.data() + got, std::min<size_t>(out.size() - got, size_t(1) << 30));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) ok = false;
        else got += size_t(r);
    }
    ::close(fd);
    if (!ok) {
        std::vector<uint8_t>().swap(out);
        return kReadFailed;
    }
    return kReadOk;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

ReadFileResult ReadOnlyFile::Open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    struct stat st {};
    int fd = -1;
    if (const ReadFileResult opened = OpenRegularFile(path, fd, st); opened != kReadOk) return opened;
    fd_ = fd;
    size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
    path_ = path;
    return size_ == 0 ? kReadEmpty : kReadOk;
}

bool ReadOnlyFile::Adopt(int fd, const std::string& path) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    mtimeSec_ = st.st_mtim.tv_sec;
    mtimeNsec_ = st.st_mtim.tv_nsec;
    path_ = path;
    return true;
}

bool ReadOnlyFile::Intact() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && uint64_t(st.st_size) == size_ && st.st_mtim.tv_sec == mtimeSec_ &&
           st.st_mtim.tv_nsec == mtimeNsec_;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* out, size_t size) {
    if (fd_ < 0 || offset > size_ || size > size_ - offset) return false;
    // Bytes read while someone else rewrites the file could be part of
    // either: the file is checked on both sides of the read.
    if (!Intact()) return false;
    auto* p = static_cast<uint8_t*>(out);
    size_t got = 0;
    while (got < size) {
        // Reads of at most 1 GiB: larger single reads are cut short anyway.
        const ssize_t r = ::pread(fd_, p + got, std::min<size_t>(size - got, size_t(1) << 30), off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return Intact();
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    return ReadWholeFileChecked(path, out, maxBytes) == kReadOk;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

namespace {

// Temporaries are named ".<target name>.<tag>XXXXXX", so that a later save of
// the same target can tell this program's leftovers from anything else.
constexpr const char* kTempTag = ".plindrow-save-";

std::atomic<AtomicWriteFault> gWriteFault{nullptr};

// The errno a test makes the step meet; 0 for the system's own answer.
int InjectedFault(AtomicWriteStep step) {
    const AtomicWriteFault fault = gWriteFault.load(std::memory_order_acquire);
    return fault ? fault(step) : 0;
}

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

// What a save of path that failed with err says. A read-only file system and
// a full disk name the file whatever step met them (the first is no
// permission the user could change, the second is no fault of the file);
// anything else is said as the step usually says it (usual).
std::string WriteFailureText(const std::string& path, int err, bool existed, const std::string& usual) {
    if (err == EROFS)
        return existed ? path + " is on a read-only file system; it was not replaced."
                       : path + " cannot be made: its folder is on a read-only file system.";
    if (IsDiskFull(err))
        return path + " could not be written: " + std::strerror(err) + (existed ? "; it was not replaced." : ".");
    return usual;
}

// Follows symbolic links from path to the file they finally name (which may
// not exist yet); relative links are taken from the link's own folder. False
// for a chain that does not end.
bool ResolveLinks(const std::string& path, std::string& out) {
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = cur;
            return true;
        }
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
        if (n < 0 || size_t(n) >= buf.size()) return false;
        const std::string link(buf.data(), size_t(n));
        cur = !link.empty() && link[0] == '/' ? link : JoinPath(FolderOf(cur), link);
    }
    return false;
}

// A temporary of ours for this target: the prefix and six mkstemp characters.
bool IsOurTemporary(const std::string& entry, const std::string& prefix) {
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(entry.begin() + std::ptrdiff_t(prefix.size()), entry.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes temporaries a killed save of the same target left behind.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
    ::RemoveStaleTemporaries(dir, [&](const std::string& entry) { return IsOurTemporary(entry, prefix); });
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir, const std::function<bool(const std::string&)>& ours) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d))
        if (ours(e->d_name)) stale.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& name : stale) {
        const std::string p = JoinPath(dir, name);
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(p.c_str());
        ::close(fd);
    }
}

namespace {

// Copies the whole of the file open as from over target's own contents (its
// inode and every name it has stay), then syncs it. Empty on success, else
// the reason; touched tells whether target may have been changed. Space is
// reserved first where the file system can, so that a full disk is found
// before a byte of the target is written.
std::string RewriteInPlace(int from, const std::string& target, bool& touched) {
    touched = false;
    struct stat src {};
    if (::fstat(from, &src) != 0) return std::strerror(errno);
    const int to = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) return std::strerror(errno);
    auto failed = [&](int e) {
        ::close(to);
        return std::string(std::strerror(e));
    };
    if (src.st_size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, src.st_size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return failed(errno);
    std::vector<uint8_t> buffer(size_t(1) << 20);
    off_t at = 0;
    while (at < src.st_size) {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return failed(got < 0 ? errno : EIO);
        for (ssize_t done = 0; done < got;) {
            touched = true;
            const ssize_t put = ::pwrite(to, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return failed(put < 0 ? errno : EIO);
            done += put;
        }
        at += got;
    }
    touched = true;
    if (::ftruncate(to, src.st_size) != 0 || ::fsync(to) != 0) return failed(errno);
    if (::close(to) != 0) return std::strerror(errno);
    return {};
}

// Rewrites a target that has other names (hard links) in place from the
// finished, synced temporary open as fd, which it closes. Until the rewrite is
// synced the temporary is kept, so that one of the two is always whole.
// Returns why it failed, else the empty string with readFd open on the new
// contents when wantRead (else -1).
std::string RewriteLinkedTarget(int fd, const std::string& tmp, const std::string& target, const std::string& path,
                                bool wantRead, int& readFd) {
    bool touched = false;
    // The temporary stays readable (unnamed) should the target not open afterwards.
    readFd = wantRead ? ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    const std::string why = RewriteInPlace(fd, target, touched);
    if (!why.empty()) {
        ::close(fd);
        if (readFd >= 0) ::close(readFd);
        if (!touched) {
            ::unlink(tmp.c_str());
            return "Cannot rewrite " + path + ", which has other names (hard links): " + why +
                   ". It was not changed.";
        }
        return "Cannot rewrite " + path + ", which has other names (hard links): " + why +
               ". Its new contents are kept in " + tmp + ".";
    }
    ::unlink(tmp.c_str());
    ::close(fd);
    if (wantRead) {
        const int targetFd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat got {}, made {};
        if (targetFd >= 0 && readFd >= 0 && ::fstat(targetFd, &got) == 0 && ::fstat(readFd, &made) == 0 &&
            S_ISREG(got.st_mode) && got.st_size == made.st_size) {
            ::close(readFd);
            readFd = targetFd;
        } else if (targetFd >= 0) {
            ::close(targetFd);
        }
    }
    return {};
}

// Creates the temporary beside the target, locked so that other saves take it
// for in use. Another save may have taken it for stale in the instant before:
// then it starts anew, a few times. Returns the descriptor, or -1 with
// createErrno set when it could not be made (0 when it kept being taken).
int CreateLockedTemporary(const std::string& dir, const std::string& prefix, std::string& tmp, int& createErrno) {
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::string tmpl = JoinPath(dir, prefix + "XXXXXX");
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        const int refused = InjectedFault(AtomicWriteStep::kCreateTemporary);
        fd = refused == 0 ? ::mkstemp(name.data()) : -1;
        if (fd < 0) {
            createErrno = refused != 0 ? refused : errno;
            return -1;
        }
        tmp = name.data();
        // The lock tells other saves this temporary is in use. Another save
        // may have taken it for stale in the instant before: then start anew.
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    return fd;
}

}  // namespace

bool WriteFileAtomicWith(const std::string& path, const std::function<bool(const FileSink&)>& fill,
                         std::string* error, std::shared_ptr<ReadOnlyFile>* written) {
    if (written) written->reset();
    // Hands the new file, open for reading as readFd, to the caller.
    auto handOver = [&](int readFd) {
        if (!written) {
            if (readFd >= 0) ::close(readFd);
            return;
        }
        auto file = std::make_shared<ReadOnlyFile>();
        if (file->Adopt(readFd, path)) *written = std::move(file);
    };
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (path.empty()) return fail("No file name.");
    // A symbolic link stays a link: the file it names is what is replaced.
    std::string target;
    if (!ResolveLinks(path, target)) return fail("Cannot follow the links of " + path + ".");
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return fail(path + " is not a regular file (a folder, named pipe, socket or device); it was not replaced.");
    // Replacing needs only the folder's permission: a file its owner made
    // read-only, or one this user may not write, would otherwise be swapped
    // for a new one (and its hard links parted from it) without a word. On a
    // read-only file system nothing can be written whatever the file's
    // permissions say; that is told apart, as no change of them would help.
    if (exists) {
        int refused = InjectedFault(AtomicWriteStep::kCheckTarget);
        if (refused == 0 && ::access(target.c_str(), W_OK) != 0) refused = errno;
        if (refused == 0 && (existing.st_mode & 0222) == 0) refused = EACCES;
        if (refused != 0)
            return fail(WriteFailureText(path, refused, exists, path + " is write-protected; it was not replaced."));
    }
    const std::string dir = FolderOf(target);
    const std::string prefix = "." + FileNameOf(target) + kTempTag;
    RemoveStaleTemporaries(dir, prefix);

    std::string tmp;
    int createErrno = 0;
    const int fd = CreateLockedTemporary(dir, prefix, tmp, createErrno);
    if (fd < 0 && createErrno != 0)
        return fail(WriteFailureText(path, createErrno, exists,
                                     std::string("Cannot create a file in ") + dir + ": " + std::strerror(createErrno)));
    if (fd < 0) return fail(std::string("Cannot create a file in ") + dir + ".");
    int writeErrno = 0;
    const FileSink sink = [&](const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        size_t done = 0;
        while (done < size && writeErrno == 0) {
            if ((writeErrno = InjectedFault(AtomicWriteStep::kWrite)) != 0) break;
            ssize_t w = ::write(fd, p + done, size - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) writeErrno = w < 0 ? errno : EIO;
            else done += size_t(w);
        }
        return writeErrno == 0;
    };
    if (!fill(sink)) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return fail(writeErrno ? WriteFailureText(path, writeErrno, exists,
                                                  std::string("Write failed: ") + std::strerror(writeErrno))
                               : std::string("The data to write could not be made."));
    }
    // Keep the permissions of the file being replaced, or the usual 0644.
    ::fchmod(fd, exists ? (existing.st_mode & 07777) : 0644);
    // Some file systems (network ones, delayed allocation) find the disk
    // full only here.
    int synced = InjectedFault(AtomicWriteStep::kSync);
    if (synced == 0 && ::fsync(fd) != 0) synced = errno;
    if (synced != 0) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return fail(WriteFailureText(path, synced, exists, std::string("Write failed: ") + std::strerror(synced)));
    }
    // The target is checked once more just before it is replaced: a pipe or
    // device put there meanwhile is still not replaced.
    struct stat now {};
    if (::lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return fail(path + " is not a regular file (a folder, named pipe, socket or device); it was not replaced.");
    }
    if (now.st_nlink > 1) {
        // A file with other names (hard links) would be parted from them by
        // the rename: its contents are rewritten in place instead.
        int readFd = -1;
        const std::string why = RewriteLinkedTarget(fd, tmp, target, path, written != nullptr, readFd);
        if (!why.empty()) return fail(why);
        handOver(readFd);
        return true;
    }
    // A read-only descriptor of its own, without the temporary's lock.
    const int readFd = written ? ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    int renamed = InjectedFault(AtomicWriteStep::kReplace);
    if (renamed == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) renamed = errno;
    if (renamed != 0) {
        ::unlink(tmp.c_str());
        ::close(fd);
        if (readFd >= 0) ::close(readFd);
        return fail(WriteFailureText(path, renamed, exists,
                                     std::string("Cannot replace ") + path + ": " + std::strerror(renamed)));
    }
    ::close(fd);  // releases the lock only now that the name is gone
    // The new name reaches the disk with the folder: without this a power cut
    // can bring back the old file, or no file at all.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    handOver(readFd);
    return true;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* error) {
    return WriteFileAtomicWith(path, [&](const FileSink& sink) { return sink(data, size); }, error);
}

void SetAtomicWriteFault(AtomicWriteFault fault) { gWriteFault.store(fault, std::memory_order_release); }

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return DirectoryExists(path);
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string out;
    out.reserve(a.size() + b.size() + 1);
    out.append(a);
    size_t skip = 0;
    if (out.back() == '/') {
        if (b.front() == '/') skip = 1;
    } else if (b.front() != '/') {
        out.push_back('/');
    }
    out.append(b, skip, std::string::npos);
    return out;
}

std::string FileNameOf(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}
