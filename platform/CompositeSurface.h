#pragma once
// The off-screen target of the live compositor and the direct-write blend
// paths: rows top-down, bytes B, G, R, A, premultiplied alpha, pitch width * 4.
// The UI shows it as a premultiplied ARGB32 image over the same memory.
#include <cstddef>
#include <cstdint>
#include <vector>

class CompositeSurface {
public:
    CompositeSurface() = default;
    ~CompositeSurface() { Release(); }
    CompositeSurface(const CompositeSurface&) = delete;
    CompositeSurface& operator=(const CompositeSurface&) = delete;

    // Releases what is held, then allocates a zeroed w x h surface. False (and
    // empty) for a size that is not positive, above the caps, or out of memory.
    bool Create(int width, int height);
    // The same for a surface written only in places (a layer an outline is
    // drawn on): its pages come from the system as they are first written,
    // never made present up front, so a view-size layer costs this thread a
    // few faults where it is drawn instead of a wait for every core.
    bool CreateLazily(int width, int height);
    // How an owner of surfaces written only in places makes them: lazily, or
    // up front as Create does (the way a benchmark times the lazy one against).
    enum class Pages { AsWritten, UpFront };
    bool Create(int width, int height, Pages pages) {
        return pages == Pages::AsWritten ? CreateLazily(width, height) : Create(width, height);
    }
    // Releases what is held, then draws into caller memory of w x h pixels
    // with rows of w * 4 bytes, neither cleared, copied nor freed. False (and
    // empty) for no memory or a size that is not positive or above the caps.
    bool Attach(uint8_t* memory, int width, int height);
    // Frees the pixels and zeroes every field but the dirty flag.
    void Release();
    // The same, and a mapped block goes back to the system even on a thread
    // that keeps the view-size blocks it lets go of (see
    // DeferLargeUnmapsOnThisThread): for a surface made elsewhere, whose
    // size this thread will not ask for again.
    void ReleaseToSystem();
    // Exchanges the pixels and every field with other (no copy).
    void Swap(CompositeSurface& other);

    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Set by Create and by every direct write of the blend paths; the owner clears it.
    bool dirty = false;

    int Pitch() const { return width * 4; }
    uint8_t* Row(int y) { return pixels + size_t(y) * size_t(width) * 4; }
    const uint8_t* Row(int y) const { return pixels + size_t(y) * size_t(width) * 4; }
    // Fills every pixel with one premultiplied 0xAARRGGBB value.
    void Clear(uint32_t premultipliedArgb = 0);

private:
    bool Make(int width, int height, bool lazily);

    std::vector<uint8_t> storage_;
    // Large surfaces are a mapping of their own instead (see Create).
    uint8_t* mapped_ = nullptr;
    size_t mappedBytes_ = 0;
};
