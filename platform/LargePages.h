#pragma once
// Memory for large images and working planes mapped straight from the system:
// zeroed by it, costing memory only as it is written, and given back whole
// when freed. Blocks start on large-page boundaries and ask for large pages
// over the whole ones they fill: a fresh 64 MiB block then takes 32 faults
// instead of 16384, and systems in the common mode that gives large pages
// only where asked would otherwise give none.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kLargePageBytes = size_t(2) << 20;

// Blocks from this size on are worth a mapping of their own; smaller ones come
// from the heap, where a mapping would cost more than it saves (a system call
// to map, another to unmap, and a whole large page faulted in for a few
// kilobytes). Under AddressSanitizer everything comes from the heap: its
// checks cover heap blocks only.
// On the interface thread, view-size surfaces are mapped from kViewBlockBytes
// on, for the blocks it keeps (see DeferLargeUnmapsOnThisThread).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedBlockBytes = SIZE_MAX;
constexpr size_t kViewBlockBytes = SIZE_MAX;
#else
constexpr size_t kMappedBlockBytes = size_t(4) << 20;
constexpr size_t kViewBlockBytes = size_t(1) << 20;
#endif

// A mapping of at least `bytes`, zeroed in those bytes, starting and ending
// on a large-page boundary (the unaligned head and tail of a larger mapping
// are returned); `mapped` gets its size, `bytes` rounded up to whole large
// pages. Null when the system refuses or the size cannot be rounded up.
struct MapOptions {
    // A fresh mapping has its pages made present over the cores
    // (PrefaultForWriting) before it is returned: for a block about to be
    // written whole on a thread that must not wait a page fault per 4 KiB.
    bool presentNow = false;
    // Large pages asked for over the whole ones the block fills. Without,
    // the block has the small pages a system gives where nobody asks (what
    // a benchmark times the large ones against).
    bool largePages = true;
};
void* MapLargePages(size_t bytes, size_t& mapped, MapOptions options = {});
// A working plane's bytes, contents undefined: from kMappedBlockBytes on a
// mapping of its own with large pages (a fresh 64 MiB plane written once
// then faults 32 times, not 16384: with every core writing its part of it,
// the small pages' faults cost an update of a large filter a tenth of its
// time), smaller ones from the heap. Throws std::bad_alloc when refused.
class WorkBytes {
public:
    WorkBytes() = default;
    explicit WorkBytes(size_t bytes);
    WorkBytes(const WorkBytes&) = delete;
    WorkBytes& operator=(const WorkBytes&) = delete;
    ~WorkBytes();
    uint8_t* get() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};
// The size MapLargePages maps for `bytes` (for bytes it can map).
constexpr size_t LargePagesMappedSize(size_t bytes) {
    return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}
// Returns a block from MapLargePages with the size it gave. On a thread that
// asked for it with DeferLargeUnmapsOnThisThread, the block goes to a
// reclaiming thread instead, which returns it to the system.
void UnmapLargePages(void* block, size_t mapped);
// The same, but never kept for this thread's next blocks.
void ReturnLargePages(void* block, size_t mapped);

// The whole pages of [from, from + bytes), inside a block from MapLargePages,
// given back to the system while the block stays mapped: they read as zero
// again and cost no memory until written. For the part of a block its
// owner has stopped using (a picture repacked into fewer bytes).
void DiscardPages(void* from, size_t bytes);

// Returning a block to the system takes time in proportion to its size, and
// the interface thread drops camera-size pictures whenever a job's result
// replaces the last one: that thread calls this once, so that its blocks are
// returned by a thread of their own. Should the reclaiming thread fall more
// than kDeferredUnmapLimit behind, a block is returned on the spot.
//
// Such a thread also keeps the view-size blocks it lets go of last (up to
// kKeptBlockBytes each, kKeptBytes in all) for its next blocks of the same
// size, cleared: a new view's buffers then have their pages at hand, where
// fresh ones would wait behind the other threads' mappings and fault every
// page in again during the first frame back from another workspace.
void DeferLargeUnmapsOnThisThread();
bool LargeUnmapsDeferredOnThisThread();
constexpr size_t kDeferredUnmapLimit = size_t(1) << 30;
constexpr size_t kKeptBlockBytes = size_t(32) << 20;
constexpr size_t kKeptBytes = size_t(96) << 20;
// Gives back the blocks this thread keeps, then waits until every block
// handed over so far is back with the system.
void WaitForDeferredUnmaps();
// The same, then this thread returns its blocks itself again (a benchmark
// that times one path as the interface thread runs it).
void StopDeferringLargeUnmapsOnThisThread();
// The bytes of the blocks this thread keeps for its next ones.
size_t KeptBytesOnThisThread();

// Makes every page of [block, block + bytes) this process's own, writable,
// before anything reads it, the work shared out over the cores. A fresh page
// that is read first is mapped to the system's shared zero page, and the
// first write to it then has the system interrupt every core to forget that
// mapping: a large filter that reads its whole output before writing it
// (premultiplying, scanning for empty lines) spent half its time so, far more
// in a virtual machine. For fresh memory (all zero) about to be written
// whole: where the advice is missing, a zero is written into each page.
// The work is shared out in pieces of 8 MiB (a filter's output, made while
// the filter's other work runs beside it).
enum PrefaultFlags : unsigned {
    // Memory that holds something already (a toolkit's window image) keeps
    // it: each page's first byte is written back instead of a zero.
    kPrefaultKeepContents = 1,
    // A thread that waits for the block with nothing else to do (the
    // interface thread growing a view's buffers) shares it out over every
    // core: a view-size block (15 MB at 2560 x 1440) would be two pieces.
    kPrefaultOverEveryCore = 2,
};
void PrefaultForWriting(void* block, size_t bytes, unsigned flags = 0);

// n bytes of `value` in a fresh vector whose pages were made present over the
// cores first, with large pages asked for the whole ones it spans: a
// camera-size byte plane (a mask) costs its caller a few milliseconds instead
// of a page fault per 4 KiB on one thread. Throws std::bad_alloc as a vector
// does.
std::vector<uint8_t> FreshBytes(size_t n, uint8_t value);
// The same into `bytes`, fresh and empty with room for n reserved already
// (the block asked for where the plane is recorded, its pages made present
// and filled where the work can wait).
void FillFreshBytes(std::vector<uint8_t>& bytes, size_t n, uint8_t value);
