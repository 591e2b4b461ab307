#include "platform/ZoomReadout.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

std::string ZoomReadoutText(float zoom) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d%%", int(double(zoom) * 100.0 + 0.001));
    return buf;
}

const std::vector<int>& ZoomPresets() {
    // 25 % and 33 % stand among them: a quarter and a third, the zooms a
    // large picture is looked at whole in.
    static const std::vector<int> presets{10, 25, 30, 33, 50, 80, 100, 150, 200, 400, 800};
    return presets;
}

bool ZoomPresetChecked(int preset, float zoom) {
    return preset == int(std::lround(double(zoom) * 100.0));
}

std::optional<int> ParseZoomPercent(const std::string& text) {
    // from_chars reads the dot whatever the user's locale says.
    const char* p = text.data();
    const char* end = p + text.size();
    auto skipSpace = [&] {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    };
    skipSpace();
    double v = 0;
    const std::from_chars_result r = std::from_chars(p, end, v);
    if (r.ec != std::errc() || r.ptr == p) return std::nullopt;
    p = r.ptr;
    skipSpace();
    if (p < end && *p == '%') ++p;
    skipSpace();
    if (p != end || !(v >= 0.5) || v > 1e6) return std::nullopt;
    return int(std::lround(v));
}
