#include "platform/ScratchPages.h"

#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr size_t kScratchRoomLeft = size_t(2) << 30;

// The moved blocks and their files, kept open to drop the files' pages from
// the system's cache too. Made once and never destroyed: a block unmapped
// while the process ends must still find it.
struct Moved {
    std::mutex m;
    std::unordered_map<const void*, int> blocks;
    std::atomic<size_t> count{0};
};

Moved& TheMoved() {
    static Moved* moved = new Moved();
    return *moved;
}

// The file of a moved block, or -1.
int FileOf(const void* block) {
    Moved& moved = TheMoved();
    if (moved.count.load(std::memory_order_relaxed) == 0) return -1;
    const std::lock_guard<std::mutex> lock(moved.m);
    const auto it = moved.blocks.find(block);
    return it == moved.blocks.end() ? -1 : it->second;
}

// File systems that write a page of a file where it lies: once the whole
// file was written, a write through the mapping takes no new room on the
// disk and cannot fail for want of it (which the system reports as a fault
// the program cannot answer). Copy-on-write file systems (Btrfs, even for a
// file told not to) take room at such a write. Memory-backed ones (tmpfs)
// would gain nothing, and network ones can fail any read.
bool ServesAsScratch(int fd) {
    struct statfs s {};
    if (fstatfs(fd, &s) != 0) return false;
    switch (static_cast<uint64_t>(s.f_type)) {
        case 0xef53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
            return true;
        default:
            return false;
    }
}

// An unlinked file of its own in `dir`; -1 when none can be made there.
int OpenUnlinked(const char* dir) {
    if (!dir || !*dir) return -1;
    int fd = -1;
#ifdef O_TMPFILE
    fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string path = std::string(dir) + "/scratch-XXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    unlink(path.c_str());
    return fd;
}

int OpenScratch(const char* directory) {
    const char* const candidates[] = {getenv("TMPDIR"), "/var/tmp", "/tmp"};
    if (directory) {
        const int fd = OpenUnlinked(directory);
        if (fd >= 0 && ServesAsScratch(fd)) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    for (const char* dir : candidates) {
        const int fd = OpenUnlinked(dir);
        if (fd < 0) continue;
        if (ServesAsScratch(fd)) return fd;
        close(fd);
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t* from, size_t bytes) {
    constexpr size_t kPiece = size_t(8) << 20;
    size_t done = 0;
    while (done < bytes) {
        const size_t n = bytes - done < kPiece ? bytes - done : kPiece;
        const ssize_t w = pwrite(fd, from + done, n, off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// The block's mapping replaced by the file failed, and the system may have
// let go of the block's old pages on the way: its bytes are brought back
// from the file into fresh memory at the same addresses.
void Restore(void* block, size_t bytes, int fd) {
    void* again = mmap(block, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    size_t done = 0;
    while (again == block && done < bytes) {
        const ssize_t r = pread(fd, static_cast<uint8_t*>(block) + done, bytes - done, off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    if (done == bytes) return;
    // The pixels are gone from memory and from the file: going on would
    // show and save damaged pictures.
    LogError("A picture's memory could not be mapped back from its scratch file.");
    std::abort();
}

}  // namespace

ScratchOutcome MoveToScratchFile(void* block, size_t bytes, const char* directory) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (!block || bytes == 0 || reinterpret_cast<uintptr_t>(block) % page != 0 || bytes % page != 0)
        return ScratchOutcome::Failed;
    if (InScratchFile(block)) return DropScratchPages(block, bytes) ? ScratchOutcome::Moved : ScratchOutcome::Failed;
    const int fd = OpenScratch(directory);
    if (fd < 0) return ScratchOutcome::NoScratchDisk;
    // The disk keeps plenty of room after it: a save of the user's work to
    // the same disk must never find it filled by pages kept for speed.
    struct statvfs v {};
    if (fstatvfs(fd, &v) != 0 ||
        double(v.f_bavail) * double(v.f_frsize) < double(bytes) + std::max(double(kScratchRoomLeft),
                                                                          0.1 * double(v.f_blocks) * double(v.f_frsize))) {
        close(fd);
        return ScratchOutcome::Failed;
    }
    // The disk's room is taken first where the file system can: a full disk
    // then refuses at once instead of after most of the bytes were written.
    if (fallocate(fd, 0, 0, off_t(bytes)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        close(fd);
        return ScratchOutcome::Failed;
    }
    // Written and on the disk before the mapping changes: a write refused
    // later, through the mapping, could only be answered by a fault. Written
    // past the system's cache where the file system can (the block is page
    // aligned): the cache would only be filled to be emptied again, which
    // cost more than the copy itself.
    const int flags = fcntl(fd, F_GETFL);
    bool written = flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0 &&
                   WriteAll(fd, static_cast<const uint8_t*>(block), bytes);
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    if (!written) written = WriteAll(fd, static_cast<const uint8_t*>(block), bytes);
    // Also after writes past the cache: a file system may take those into
    // the cache all the same, and its pages must be clean to be dropped.
    if (!written || fdatasync(fd) != 0) {
        close(fd);
        return ScratchOutcome::Failed;
    }
    void* mapped = mmap(block, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (mapped != block) {
        Restore(block, bytes, fd);
        close(fd);
        return ScratchOutcome::Failed;
    }
    // The file's pages are clean and mapped nowhere yet: out of memory.
    posix_fadvise(fd, 0, off_t(bytes), POSIX_FADV_DONTNEED);
    Moved& moved = TheMoved();
    const std::lock_guard<std::mutex> lock(moved.m);
    moved.blocks[block] = fd;
    moved.count.store(moved.blocks.size(), std::memory_order_relaxed);
    return ScratchOutcome::Moved;
}

bool DropScratchPages(void* block, size_t bytes) {
    const int fd = FileOf(block);
    if (fd < 0) return false;
    if (msync(block, bytes, MS_SYNC) != 0) return false;
    // Clean now: unmapped from this process, then dropped from the system's
    // cache (pages read ahead and never mapped too), and read back from the
    // file when read.
    madvise(block, bytes, MADV_DONTNEED);
    posix_fadvise(fd, 0, off_t(bytes), POSIX_FADV_DONTNEED);
    return true;
}

void ReadScratchAhead(const void* block, size_t bytes) {
    const int fd = FileOf(block);
    if (fd < 0) return;
    // Read through, into a small buffer: the advice to read ahead reads
    // only a window of a few hundred kilobytes, and reading through the
    // mapping would map every page into this process.
    constexpr size_t kPiece = size_t(1) << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
    if (!buffer) return;
    for (size_t done = 0; done < bytes;) {
        const ssize_t r = pread(fd, buffer.get(), std::min(kPiece, bytes - done), off_t(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        done += size_t(r);
    }
}

bool InScratchFile(const void* block) { return FileOf(block) >= 0; }

void ForgetScratchBlock(const void* block) {
    Moved& moved = TheMoved();
    if (moved.count.load(std::memory_order_relaxed) == 0) return;
    const std::lock_guard<std::mutex> lock(moved.m);
    const auto it = moved.blocks.find(block);
    if (it == moved.blocks.end()) return;
    // The mapping keeps the file until it goes.
    close(it->second);
    moved.blocks.erase(it);
    moved.count.store(moved.blocks.size(), std::memory_order_relaxed);
}
