#include "scene/SharedPlane.h"

#include "platform/LargePages.h"

SharedPlane SharedPlane::Filled(size_t n, uint8_t value, std::shared_ptr<PixelsBeingMade>& fill) {
    SharedPlane plane;
    if (n == 0) return plane;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->reserve(n);
    fill = std::make_shared<PixelsBeingMade>();
    // The work holds the bytes weakly: a plane let go of before it ran is
    // never filled.
    fill->SetWork([weak = std::weak_ptr<std::vector<uint8_t>>(bytes), n, value] {
        if (std::shared_ptr<std::vector<uint8_t>> held = weak.lock()) FillFreshBytes(*held, n, value);
    });
    plane.bytes_ = std::move(bytes);
    plane.pending_ = fill;
    plane.pendingSize_ = n;
    return plane;
}
