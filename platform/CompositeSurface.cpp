#include "platform/CompositeSurface.h"

#include "platform/Bitmap.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <new>
#include <utility>

bool CompositeSurface::Create(int w, int h) { return Make(w, h, false); }

bool CompositeSurface::CreateLazily(int w, int h) { return Make(w, h, true); }

bool CompositeSurface::Make(int w, int h, bool lazily) {
    Release();
    if (!BitmapSizeAllowed(w, h)) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    // The interface thread's view-size surfaces are mapped blocks too, from
    // a megabyte on, so that a new view takes the last one's (see
    // DeferLargeUnmapsOnThisThread) instead of fresh memory.
    const size_t mapFrom = LargeUnmapsDeferredOnThisThread() ? std::min(kMappedBlockBytes, kViewBlockBytes)
                                                             : kMappedBlockBytes;
    if (bytes >= mapFrom) {
        // A canvas-sized surface comes zeroed from the system: its pages are
        // cleared as they are first written, not all at once here (a camera
        // picture's surface is 96 MB, and a paint session makes several).
        // A view-size surface on the interface thread is drawn whole at once:
        // its fresh pages are made present over the cores, not faulted in one
        // by one during the first frame after the view grew.
        const bool viewBlock = !lazily && LargeUnmapsDeferredOnThisThread() && bytes <= kKeptBlockBytes;
        MapOptions options;
        options.presentNow = viewBlock;
        size_t mapped = 0;
        void* block = MapLargePages(bytes, mapped, options);
        if (!block) return false;
        mapped_ = static_cast<uint8_t*>(block);
        mappedBytes_ = mapped;
        pixels = mapped_;
    } else {
        try {
            storage_.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        pixels = storage_.data();
    }
    width = w;
    height = h;
    dirty = true;
    return true;
}

bool CompositeSurface::Attach(uint8_t* memory, int w, int h) {
    Release();
    if (!memory || !BitmapSizeAllowed(w, h)) return false;
    pixels = memory;
    width = w;
    height = h;
    dirty = true;
    return true;
}

void CompositeSurface::Release() {
    if (!pixels && storage_.empty() && !mapped_) return;
    std::vector<uint8_t>().swap(storage_);
    if (mapped_) UnmapLargePages(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    pixels = nullptr;
    width = 0;
    height = 0;
}

void CompositeSurface::ReleaseToSystem() {
    if (mapped_) ReturnLargePages(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    Release();
}

void CompositeSurface::Swap(CompositeSurface& o) {
    storage_.swap(o.storage_);
    std::swap(mapped_, o.mapped_);
    std::swap(mappedBytes_, o.mappedBytes_);
    std::swap(pixels, o.pixels);
    std::swap(width, o.width);
    std::swap(height, o.height);
    std::swap(dirty, o.dirty);
}

void CompositeSurface::Clear(uint32_t v) {
    const size_t n = size_t(width) * size_t(height);
    uint32_t* p = reinterpret_cast<uint32_t*>(pixels);
    for (size_t i = 0; i < n; ++i) p[i] = v;
}
