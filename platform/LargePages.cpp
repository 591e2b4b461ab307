#include "platform/LargePages.h"
#include "platform/ScratchPages.h"
#include "platform/WorkParallel.h"

#include "platform/WorkThreads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

thread_local bool tDeferUnmaps = false;

// Returns a block to the system a few megabytes at a time. Unmapping holds the
// process's address-space lock for as long as it takes to free the pages, and
// every thread that grows the heap, maps memory or starts a thread waits for it
// meanwhile, the interface thread's next allocation included: no thread may
// hold that lock for a whole camera-size plane. In pieces, a waiting thread
// gets in between two of them.
void UnmapInPieces(void* block, size_t bytes) {
    constexpr size_t kPiece = 4 * kLargePageBytes;
    auto* p = static_cast<uint8_t*>(block);
    while (bytes > 0) {
        const size_t n = bytes < kPiece ? bytes : kPiece;
        munmap(p, n);
        p += n;
        bytes -= n;
    }
}

// What the reclaim lane has been handed and not returned yet. Made once and
// never destroyed: blocks still queued when the process ends go with it.
class Reclaimer {
public:
    // False when the lane is already kDeferredUnmapLimit behind (or has no
    // thread to give).
    bool Hand(void* block, size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pendingBytes_ + bytes > kDeferredUnmapLimit) return false;
            pendingBytes_ += bytes;
            ++handed_;
        }
        try {
            ReclaimLane().Run([this, block, bytes] {
                UnmapInPieces(block, bytes);
                std::lock_guard<std::mutex> lock(mutex_);
                pendingBytes_ -= bytes;
                ++returned_;
                done_.notify_all();
            });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(mutex_);
            pendingBytes_ -= bytes;
            --handed_;
            return false;
        }
        return true;
    }

    void WaitAll() {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t target = handed_;
        done_.wait(lock, [&] { return returned_ >= target; });
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    size_t pendingBytes_ = 0;
    uint64_t handed_ = 0, returned_ = 0;
};

Reclaimer& TheReclaimer() {
    static Reclaimer* r = new Reclaimer();
    return *r;
}

// The blocks of at most kKeptBlockBytes a deferring thread let go of last, up
// to kKeptBytes in all, oldest first.
thread_local std::deque<std::pair<void*, size_t>> tKept;
thread_local size_t tKeptBytes = 0;

void GiveBack(void* block, size_t bytes) {
    if (!(tDeferUnmaps && TheReclaimer().Hand(block, bytes))) UnmapInPieces(block, bytes);
}

}  // namespace

void* MapLargePages(size_t bytes, size_t& mapped, MapOptions options) {
    mapped = 0;
    if (bytes > SIZE_MAX - 2 * kLargePageBytes) return nullptr;
    const size_t size = LargePagesMappedSize(bytes);
    for (auto it = tKept.rbegin(); it != tKept.rend(); ++it) {
        if (it->second != size) continue;
        void* block = it->first;
        tKept.erase(std::next(it).base());
        tKeptBytes -= size;
        // Only what was asked for: the rest of the block may never have been
        // touched, and touching it would fault its pages in for nothing.
        std::memset(block, 0, bytes);
        mapped = size;
        return block;
    }
    const size_t total = size + kLargePageBytes;
    void* raw = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = aligned + size, rawEnd = start + total;
    if (rawEnd > end) munmap(reinterpret_cast<void*>(end), rawEnd - end);
    // Large pages for the whole ones the caller fills; a partly used last
    // page stays in small pages, so that no more is faulted in than is
    // written. A kernel without them refuses the advice (EINVAL): the block
    // then works as it is.
    const size_t whole = bytes / kLargePageBytes * kLargePageBytes;
    if (whole > 0 && options.largePages) madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    if (options.presentNow) PrefaultForWriting(reinterpret_cast<void*>(aligned), bytes, kPrefaultOverEveryCore);
    mapped = size;
    return reinterpret_cast<void*>(aligned);
}

void UnmapLargePages(void* block, size_t mapped) {
    if (!block) return;
    // A block whose pages sit in a scratch file is never reused as fresh memory.
    const bool scratch = InScratchFile(block);
    if (scratch) ForgetScratchBlock(block);
    if (tDeferUnmaps && mapped <= kKeptBlockBytes && !scratch) {
        tKept.emplace_back(block, mapped);
        tKeptBytes += mapped;
        while (tKeptBytes > kKeptBytes) {
            const auto [oldest, bytes] = tKept.front();
            tKept.pop_front();
            tKeptBytes -= bytes;
            GiveBack(oldest, bytes);
        }
        return;
    }
    GiveBack(block, mapped);
}

void ReturnLargePages(void* block, size_t mapped) {
    if (!block) return;
    ForgetScratchBlock(block);
    GiveBack(block, mapped);
}

WorkBytes::WorkBytes(size_t bytes) {
    if (bytes >= kMappedBlockBytes) {
        data_ = static_cast<uint8_t*>(MapLargePages(bytes, mapped_));
        if (!data_) throw std::bad_alloc();
    } else {
        data_ = new uint8_t[bytes];
    }
}

WorkBytes::~WorkBytes() {
    if (mapped_) UnmapLargePages(data_, mapped_);
    else delete[] data_;
}

void DiscardPages(void* from, size_t bytes) {
    if (!from || bytes == 0) return;
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
    const uintptr_t b = (reinterpret_cast<uintptr_t>(from) + bytes) / page * page;
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

void DeferLargeUnmapsOnThisThread() { tDeferUnmaps = true; }

void StopDeferringLargeUnmapsOnThisThread() {
    WaitForDeferredUnmaps();
    tDeferUnmaps = false;
}

bool LargeUnmapsDeferredOnThisThread() { return tDeferUnmaps; }

size_t KeptBytesOnThisThread() { return tKeptBytes; }

void WaitForDeferredUnmaps() {
    while (!tKept.empty()) {
        const auto [block, bytes] = tKept.front();
        tKept.pop_front();
        GiveBack(block, bytes);
    }
    tKeptBytes = 0;
    TheReclaimer().WaitAll();
}

void PrefaultForWriting(void* block, size_t bytes, unsigned flags) {
    if (!block || bytes == 0) return;
    constexpr size_t kPage = size_t(4) << 10, kLargePiece = size_t(8) << 20;
    // Shared over every core: about an eighth of the block a piece (a pane's
    // buffer of a megabyte or two over a few cores). Otherwise in 8 MiB
    // pieces: a filter prefaults its windows while its other work runs, and
    // smaller pieces there only wake more threads to wait on each other.
    const size_t kPiece = (flags & kPrefaultOverEveryCore)
                              ? std::clamp<size_t>((bytes / 8 + kPage - 1) & ~(kPage - 1), size_t(256) << 10, kLargePiece)
                              : kLargePiece;
    const bool keepContents = (flags & kPrefaultKeepContents) != 0;
    auto* begin = static_cast<uint8_t*>(block);
    const int64_t pieces = int64_t((bytes + kPiece - 1) / kPiece);
    ParallelFor<int64_t>(0, pieces, Split::Dynamic(1, pieces > 1), [&](int64_t i) {
        uint8_t* p = begin + size_t(i) * kPiece;
        const size_t n = std::min(kPiece, bytes - size_t(i) * kPiece);
        // The system fills whole pages. Without the advice, or where a piece
        // does not start on a page, a zero is written into each page instead
        // (the memory is zero already), never read first.
        const auto first = reinterpret_cast<uintptr_t>(p), aligned = (first + kPage - 1) & ~uintptr_t(kPage - 1);
        const size_t skip = aligned - first;
        const auto touch = [keepContents](uint8_t* at) {
            volatile uint8_t* q = at;
            *q = keepContents ? *q : 0;
        };
        if (skip > 0) touch(p);
        if (skip >= n || madvise(reinterpret_cast<void*>(aligned), n - skip, MADV_POPULATE_WRITE) == 0) return;
        for (size_t o = skip; o < n; o += kPage) touch(p + o);
    });
}

std::vector<uint8_t> FreshBytes(size_t n, uint8_t value) {
    std::vector<uint8_t> bytes;
    bytes.reserve(n);
    FillFreshBytes(bytes, n, value);
    return bytes;
}

void FillFreshBytes(std::vector<uint8_t>& bytes, size_t n, uint8_t value) {
    bytes.reserve(n);
    if (n >= kMappedBlockBytes && bytes.empty()) {
        const auto first = reinterpret_cast<uintptr_t>(bytes.data());
        const uintptr_t from = (first + kLargePageBytes - 1) & ~uintptr_t(kLargePageBytes - 1);
        const uintptr_t to = (first + n) & ~uintptr_t(kLargePageBytes - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
        PrefaultForWriting(bytes.data(), n, kPrefaultOverEveryCore);
    }
    bytes.assign(n, value);
}
