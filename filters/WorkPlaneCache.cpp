/*
 * Hands out working memory: requests under kMappedFrom come from malloc, larger ones are rounded
 * up by LargePagesMappedSize and served either from the smallest idle mapped block that fits or
 * from a fresh mapping. Each mapped block handed out is recorded in gInUse under its mapped size.
 * ReleaseWorkPlaneBlock moves such a block to the idle list and passes any other pointer to free,
 * so both kinds go back through one call. After each release the idle list is trimmed, oldest
 * first, to gIdleLimit bytes and kMaxIdleBlocks entries. Unmapping always happens after the mutex
 * is released.
 */
#include "filters/WorkPlaneCache.h"

#include "platform/LargePages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Smaller blocks come from the heap, which recycles them well enough. Under
// AddressSanitizer every block does, so that its checks cover them.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedFrom = SIZE_MAX;
#else
// Requests of 1 MiB or more are mapped; smaller ones go to malloc.
constexpr size_t kMappedFrom = size_t(1) << 20;
#endif
// Caps the idle count whatever the byte total.
constexpr size_t kMaxIdleBlocks = 12;

struct Idle {
    void* p;
    size_t bytes;
};

std::mutex gMutex;
// Release appends and trimming erases from the front, so the front is always the oldest.
std::vector<Idle> gIdle;                     // oldest first
std::unordered_map<void*, size_t> gInUse;    // mapped blocks handed out, by their mapped size
size_t gIdleBytes = 0;
size_t gIdleLimit = kWorkPlaneIdleLimit;

void* TakeIdle(size_t wanted) {
    // The smallest idle block that is large enough.
    std::lock_guard<std::mutex> lock(gMutex);
    size_t best = gIdle.size();
    for (size_t i = 0; i < gIdle.size(); ++i)
        if (gIdle[i].bytes >= wanted && (best == gIdle.size() || gIdle[i].bytes < gIdle[best].bytes)) best = i;
    if (best == gIdle.size()) return nullptr;
    const Idle b = gIdle[best];
    gIdle.erase(gIdle.begin() + ptrdiff_t(best));
    gIdleBytes -= b.bytes;
    // Recorded under its full mapped size rather than `wanted`, so release and unmapping use the
    // real size.
    gInUse.emplace(b.p, b.bytes);
    return b.p;
}

}  // namespace

void* AcquireWorkPlaneBlock(size_t bytes) {
    // A zero request becomes 1, so a null result from malloc(0) is not mistaken for a failure.
    bytes = std::max<size_t>(bytes, 1);
    if (bytes < kMappedFrom) {
        void* p = std::malloc(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Leaves two large pages of headroom below SIZE_MAX before the size is rounded up for mapping.
    if (bytes > SIZE_MAX - 2 * kLargePageBytes) throw std::bad_alloc();
    const size_t wanted = LargePagesMappedSize(bytes);
    if (void* p = TakeIdle(wanted)) return p;
    size_t mapped = 0;
    void* p = MapLargePages(wanted, mapped);
    if (!p) {
        // Idle blocks may be what keeps the mapping from fitting.
        TrimWorkPlaneCache();
        // The mapping is retried only once, after every idle block has been unmapped.
        p = MapLargePages(wanted, mapped);
        if (!p) throw std::bad_alloc();
    }
    // The lock is taken only after mapping, so the system call runs without holding it.
    std::lock_guard<std::mutex> lock(gMutex);
    gInUse.emplace(p, mapped);
    return p;
}

void ReleaseWorkPlaneBlock(void* block) {
    if (!block) return;
    std::vector<Idle> drop;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        const auto it = gInUse.find(block);
        // An unrecorded pointer is taken to be a malloc block and freed.
        if (it == gInUse.end()) {
            std::free(block);
            return;
        }
        gIdle.push_back({block, it->second});
        gIdleBytes += it->second;
        gInUse.erase(it);
        // Example: with a 320 MiB limit, 300 MiB idle and a 64 MiB block released, the total is
        // 364 MiB, so the oldest blocks are dropped until it is within the limit.
        while (!gIdle.empty() && (gIdleBytes > gIdleLimit || gIdle.size() > kMaxIdleBlocks)) {
            drop.push_back(gIdle.front());
            gIdleBytes -= gIdle.front().bytes;
            gIdle.erase(gIdle.begin());
        }
    }
    for (const Idle& b : drop) UnmapLargePages(b.p, b.bytes);
}

size_t TrimWorkPlaneCache() {
    std::vector<Idle> drop;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        drop.swap(gIdle);
        gIdleBytes = 0;
    }
    size_t bytes = 0;
    for (const Idle& b : drop) {
        UnmapLargePages(b.p, b.bytes);
        bytes += b.bytes;
    }
    return bytes;
}

size_t IdleWorkPlaneBytes() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gIdleBytes;
}

void SetWorkPlaneIdleLimit(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gIdleLimit = bytes;
    }
    // A limit of 0 empties the cache at once; any other lower limit only takes effect at the next
    // release.
    if (bytes == 0) TrimWorkPlaneCache();
}
