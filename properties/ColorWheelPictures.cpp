#include "properties/ColorWheelPictures.h"

#include "platform/MathConstants.h"

#include <algorithm>
#include <cmath>

namespace {

float Smoothstep(float x) { return x * x * (3 - 2 * x); }

uint32_t Rgba(int r, int g, int b, int a) {
    return (uint32_t(a) & 0xFFu) << 24 | (uint32_t(r) & 0xFFu) << 16 | (uint32_t(g) & 0xFFu) << 8 |
           (uint32_t(b) & 0xFFu);
}

// Slack around the spans worked out in double precision, in client pixels:
// far more than their rounding, so every pixel the reference would set lies
// inside them.
constexpr double kSpanSlack = 2.0;

// Ring pixel (x, y): left as it is beyond the ring's soft edges.
inline void RingPixel(const ColorWheelLayout& l, float ratio, float band, int x, float dy, uint32_t* row) {
    const float dx = (x + 0.5f) / ratio - l.centreX;
    const float d = std::hypot(dx, dy);
    if (d < l.innerRadius - band || d > l.outerRadius + band) return;
    // atan2 gives at most half a turn either way: the angle plus a turn lies
    // in [180, 540], where the remainder of 360 is one exact subtraction.
    const float turned = std::atan2(dy, dx) * 180.0f / kPiF + 360.0f;
    const float hue = turned >= 360.0f ? turned - 360.0f : turned;
    const uint32_t c = HslToArgb(hue, 1, 0.5f);
    const float a = Smoothstep(std::clamp((d - l.innerRadius + band) / (2 * band), 0.0f, 1.0f)) *
                    Smoothstep(std::clamp((l.outerRadius + band - d) / (2 * band), 0.0f, 1.0f)) * 255;
    row[x] = (uint32_t(a) << 24) | (c & 0xFFFFFF);
}

// The triangle's bounding box in device pixels, two pixels wider each way,
// inside the picture.
struct PixelBox {
    int x0, x1, y0, y1;
};
PixelBox TriangleBox(const ColorWheelLayout& l, float ratio, int W, int H) {
    const ColorWheelPoint* v = l.vertex;
    return {std::max(0, int(std::floor(std::min({v[0].x, v[1].x, v[2].x}) * ratio)) - 2),
            std::min(W - 1, int(std::ceil(std::max({v[0].x, v[1].x, v[2].x}) * ratio)) + 2),
            std::max(0, int(std::floor(std::min({v[0].y, v[1].y, v[2].y}) * ratio)) - 2),
            std::min(H - 1, int(std::ceil(std::max({v[0].y, v[1].y, v[2].y}) * ratio)) + 2)};
}

// The colour of a triangle pixel at (px, py) whose nearest edge is m away
// (negative outside), as its pure-hue, white and black weights give it.
inline uint32_t TrianglePixel(const ColorWheelLayout& l, float band, float px, float py, float m, float pr, float pg,
                              float pb) {
    const float a = Smoothstep(std::clamp((m + band) / band, 0.0f, 1.0f)) * 255;
    float w[3];
    TriangleWeights(l, {px, py}, w);
    for (float& k : w) k = std::max(k, 0.0f);
    const float sum = w[0] + w[1] + w[2];
    if (sum > 0)
        for (float& k : w) k /= sum;
    const int r = std::min(255, int(w[0] * pr + w[1] * 255));
    const int g = std::min(255, int(w[0] * pg + w[1] * 255));
    const int b = std::min(255, int(w[0] * pb + w[1] * 255));
    return Rgba(r, g, b, int(a));
}

// An edge from a to b, its distance positive on the side of the third vertex.
struct Edge {
    float ax = 0, ay = 0, ex = 0, ey = 0, len = 0;
    bool flip = false;
    Edge(ColorWheelPoint a, ColorWheelPoint b, ColorWheelPoint c)
        : ax(a.x), ay(a.y), ex(b.x - a.x), ey(b.y - a.y), len(std::hypot(b.x - a.x, b.y - a.y)),
          flip((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) {}
    bool Degenerate() const { return len < 1e-6f; }
    float Distance(float px, float py) const {
        const float d = (ex * (py - ay) - ey * (px - ax)) / len;
        return flip ? -d : d;
    }
    // Narrows [lo, hi] to the px of row py whose distance may reach -reach;
    // false when none does.
    bool Clip(double py, double reach, double& lo, double& hi) const {
        const double s = flip ? -1.0 : 1.0;
        const double slope = -s * double(ey) / double(len);
        const double at0 = s * (double(ex) * (py - double(ay)) + double(ey) * double(ax)) / double(len);
        const double bound = -reach - at0;
        if (std::fabs(slope) < 1e-12) return at0 >= -reach;
        if (slope > 0) lo = std::max(lo, bound / slope);
        else hi = std::min(hi, bound / slope);
        return lo <= hi;
    }
};

}  // namespace

void RenderColorWheelRingReference(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio) {
    const float R = l.outerRadius, inner = l.innerRadius, band = 1.5f / ratio;
    for (int y = 0; y < picture.height; ++y) {
        uint32_t* row = picture.pixels + size_t(y) * picture.stride;
        for (int x = 0; x < picture.width; ++x) {
            const float dx = (x + 0.5f) / ratio - l.centreX, dy = (y + 0.5f) / ratio - l.centreY;
            const float d = std::hypot(dx, dy);
            if (d < inner - band || d > R + band) continue;
            const float hue = std::fmod(std::atan2(dy, dx) * 180.0f / kPiF + 360.0f, 360.0f);
            const uint32_t c = HslToArgb(hue, 1, 0.5f);
            const float a = Smoothstep(std::clamp((d - inner + band) / (2 * band), 0.0f, 1.0f)) *
                            Smoothstep(std::clamp((R + band - d) / (2 * band), 0.0f, 1.0f)) * 255;
            row[x] = (uint32_t(a) << 24) | (c & 0xFFFFFF);
        }
    }
}

void RenderColorWheelRing(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio) {
    const int W = picture.width, H = picture.height;
    const float band = 1.5f / ratio;
    const double outer = double(l.outerRadius) + band + kSpanSlack, inner = double(l.innerRadius) - band - kSpanSlack;
    // Device columns whose centres lie from dx0 to dx1 from the centre, a
    // column wider each way, inside the picture.
    auto columns = [&](double dx0, double dx1, int& x0, int& x1) {
        x0 = int(std::max(0.0, std::floor((double(l.centreX) + dx0) * ratio - 0.5) - 1));
        x1 = int(std::min(double(W - 1), std::ceil((double(l.centreX) + dx1) * ratio - 0.5) + 1));
    };
    for (int y = 0; y < H; ++y) {
        uint32_t* row = picture.pixels + size_t(y) * picture.stride;
        const float dy = (y + 0.5f) / ratio - l.centreY;
        const double dy2 = double(dy) * dy;
        if (dy2 > outer * outer) continue;
        // Beyond the outer reach, and inside the inner one (the hole), no
        // pixel is set.
        const double out = std::sqrt(outer * outer - dy2);
        const double in = inner > 0 && dy2 < inner * inner ? std::sqrt(inner * inner - dy2) : -1.0;
        int x0, x1;
        if (in < 0) {
            columns(-out, out, x0, x1);
            for (int x = x0; x <= x1; ++x) RingPixel(l, ratio, band, x, dy, row);
            continue;
        }
        columns(-out, -in, x0, x1);
        const int leftEnd = x1;
        for (int x = x0; x <= x1; ++x) RingPixel(l, ratio, band, x, dy, row);
        columns(in, out, x0, x1);
        for (int x = std::max(x0, leftEnd + 1); x <= x1; ++x) RingPixel(l, ratio, band, x, dy, row);
    }
}

void RenderColorWheelTriangleReference(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio,
                                       float hue) {
    const ColorWheelPoint* v = l.vertex;
    const float band = 1.2f / ratio;
    const PixelBox box = TriangleBox(l, ratio, picture.width, picture.height);
    const uint32_t pure = HslToArgb(hue, 1, 0.5f);
    const float pr = float((pure >> 16) & 0xFF), pg = float((pure >> 8) & 0xFF), pb = float(pure & 0xFF);
    auto edgeDistance = [](ColorWheelPoint a, ColorWheelPoint b, ColorWheelPoint c, float px, float py) {
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        if (len < 1e-6f) return -1000000.0f;
        // Positive on the side of the third vertex.
        float d = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) / len;
        const float side = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        return side < 0 ? -d : d;
    };
    for (int y = box.y0; y <= box.y1; ++y) {
        uint32_t* row = picture.pixels + size_t(y) * picture.stride;
        for (int x = box.x0; x <= box.x1; ++x) {
            const float px = (x + 0.5f) / ratio, py = (y + 0.5f) / ratio;
            const float m = std::min({edgeDistance(v[0], v[1], v[2], px, py), edgeDistance(v[1], v[2], v[0], px, py),
                                      edgeDistance(v[2], v[0], v[1], px, py)});
            if (m < -band) continue;
            row[x] = TrianglePixel(l, band, px, py, m, pr, pg, pb);
        }
    }
}

void RenderColorWheelTriangle(const ColorWheelPicture& picture, const ColorWheelLayout& l, float ratio, float hue) {
    const ColorWheelPoint* v = l.vertex;
    const Edge edges[3] = {{v[0], v[1], v[2]}, {v[1], v[2], v[0]}, {v[2], v[0], v[1]}};
    // A collapsed edge puts every pixel outside.
    for (const Edge& e : edges)
        if (e.Degenerate()) return;
    const float band = 1.2f / ratio;
    const PixelBox box = TriangleBox(l, ratio, picture.width, picture.height);
    const uint32_t pure = HslToArgb(hue, 1, 0.5f);
    const float pr = float((pure >> 16) & 0xFF), pg = float((pure >> 8) & 0xFF), pb = float(pure & 0xFF);
    for (int y = box.y0; y <= box.y1; ++y) {
        uint32_t* row = picture.pixels + size_t(y) * picture.stride;
        const float py = (y + 0.5f) / ratio;
        // The columns within reach of all three edges.
        double lo = -1e30, hi = 1e30;
        bool reached = true;
        for (const Edge& e : edges) reached = reached && e.Clip(py, double(band) + kSpanSlack, lo, hi);
        if (!reached) continue;
        const int x0 = int(std::max(double(box.x0), std::floor(lo * ratio - 0.5) - 1));
        const int x1 = int(std::min(double(box.x1), std::ceil(hi * ratio - 0.5) + 1));
        for (int x = x0; x <= x1; ++x) {
            const float px = (x + 0.5f) / ratio;
            const float m =
                std::min({edges[0].Distance(px, py), edges[1].Distance(px, py), edges[2].Distance(px, py)});
            if (m < -band) continue;
            row[x] = TrianglePixel(l, band, px, py, m, pr, pg, pb);
        }
    }
}
