/*
 * Implements the gradient sliders and the colour-byte helper they paint with. A press captures the
 * mouse and starts a drag. A press or drag maps the cursor x to a whole-number value and sends
 * 0x1000 whenever that value changes. The end of a drag sends 0x1002 once, and only if the 0x1001
 * begin was sent. Painting draws a 4-pixel track and a triangle marker under the value. On the
 * saturation and lightness sliders the track colour comes from the value of the hue-source slider,
 * and each slider caches its gradient row.
 */
#include "filters/ui/CPropHueSatSlider.h"

#include "platform/PixelRounding.h"
#include "platform/qt/CMemDC2.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {


}  // namespace

void HsvToRgbBytes(float h, float s, float v, uint8_t& r, uint8_t& g, uint8_t& b) {
    // h6 picks one of six sectors and c2 rises or falls across it; for h = 0.5, h6 = 3, fmod(3, 2)
    // = 1, so c2 = c1 and the cyan sector gives r = 0, g = b = v at full saturation; h = 1 reaches
    // the last branch with c2 = 0, so it wraps to red like h = 0.
    const float h6 = h * 6.0f, c1 = s * v, c2 = c1 * (1.0f - std::fabs(std::fmod(h6, 2.0f) - 1.0f));
    float rr = 0, gg = 0, bb = 0;
    if (h6 < 1)
        rr = c1, gg = c2;
    else if (h6 < 2)
        rr = c2, gg = c1;
    else if (h6 < 3)
        gg = c1, bb = c2;
    else if (h6 < 4)
        gg = c2, bb = c1;
    else if (h6 < 5)
        rr = c2, bb = c1;
    else
        rr = c1, bb = c2;
    // v - c1 lifts all three channels by the grey level so the largest equals v.
    r = UnitToByte(v - c1 + rr);
    g = UnitToByte(v - c1 + gg);
    b = UnitToByte(v - c1 + bb);
}

CPropHueSatSlider::CPropHueSatSlider(QWidget* parent, int controlId, int kind, float minimum, float maximum)
    : CWndBase(parent, controlId), kind_(kind), min_(minimum), max_(maximum) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

void CPropHueSatSlider::SetValue(float value) {
    value = std::clamp(value, min_, max_);
    if (value == value_) return;
    value_ = value;
    update();
}

// The track runs from x = 8 to width - 8, matching OnPaint; with width 216 and range [-180, 180],
// x = 108 gives t = 0.5 and 0; x outside the track clamps to an end, and the result is rounded to
// a whole number.
float CPropHueSatSlider::ValueFromX(int x) const {
    const int W = width();
    // A slider narrower than 17 pixels has no track, so any x gives the minimum.
    if (W < 17) return min_;
    const float t = std::clamp(float(x - 8) / float(W - 16), 0.0f, 1.0f);
    return float(std::lround((max_ - min_) * t + min_));
}

void CPropHueSatSlider::OnLButtonDown(unsigned, QPoint pt) {
    SetCapture();
    dragging_ = true;
    // beginSent_ keeps 0x1001 to one per drag, even if a second press arrives before the end.
    if (!beginSent_) {
        beginSent_ = true;
        SendCommandToParent(0x1001);
    }
    const float v = ValueFromX(pt.x());
    if (v != value_) {
        value_ = v;
        update();
        SendCommandToParent(0x1000);
    }
    update();
}

void CPropHueSatSlider::OnMouseMove(unsigned, QPoint pt) {
    if (!dragging_) return;
    const float v = ValueFromX(pt.x());
    if (v == value_) return;
    value_ = v;
    update();
    SendCommandToParent(0x1000);
}

// Clearing dragging_ first makes a second call a no-op, so 0x1002 goes out at most once whether
// the button-up or the capture change gets here first.
void CPropHueSatSlider::EndDrag(bool notify) {
    if (!dragging_) return;
    dragging_ = false;
    if (beginSent_) {
        beginSent_ = false;
        if (notify) SendCommandToParent(0x1002);
    }
    update();
}

void CPropHueSatSlider::OnLButtonUp(unsigned, QPoint) {
    if (!dragging_) return;
    ReleaseCapture();
    EndDrag(true);
}

void CPropHueSatSlider::OnCaptureChanged() { EndDrag(true); }

// Flags are cleared before the capture is released, so the capture change that follows finds no
// drag and no 0x1002 is sent for a drag cut off this way.
void CPropHueSatSlider::OnEnable(bool) {
    if (dragging_) {
        dragging_ = false;
        beginSent_ = false;
        if (HasCapture()) ReleaseCapture();
    }
    update();
}

const std::vector<uint32_t>& CPropHueSatSlider::Gradient(int n) {
    float hue = 0;
    // The source slider's value in [-180, 180] maps to a hue in [0, 1): 180 gives u = 1 and hue 0,
    // -90 gives 0.25; the hue slider itself (kind 0) ignores the source.
    if (kind_ != 0 && hueSource_) {
        const float u = (hueSource_->Value() + 180.0f) / 360.0f;
        hue = u - std::floor(u);
    }
    // The row is rebuilt only when the width changes or the source hue moves by 1e-4 or more.
    if (!cache_.empty() && cacheWidth_ == n && std::fabs(hue - cacheHue_) < 1e-4f) return cache_;
    cache_.assign(size_t(n), 0xFF000000u);
    for (int i = 0; i < n; ++i) {
        const float a = n > 1 ? float(i) / float(n - 1) : 0.0f;
        uint8_t r = 0, g = 0, b = 0;
        if (kind_ == 0) {
            HsvToRgbBytes(a, 1, 1, r, g, b);
        } else if (kind_ == 1) {
            HsvToRgbBytes(hue, a, 0.85f, r, g, b);
        } else {
            HsvToRgbBytes(hue, 1, 1, r, g, b);
            // Below a = 0.5 the hue colour fades from black (a = 0.25 halves each channel); above
            // it, it blends toward white, k = 0.5 at a = 0.75 putting each channel halfway to 255.
            auto mix = [a](uint8_t c) {
                if (a < 0.5f) return UnitToByte(float(c) * (a + a) * (1.0f / 255.0f));
                const float k = (a - 0.5f) * 2.0f;
                return UnitToByte(float(c) / 255.0f * (1.0f - k) + k);
            };
            r = mix(r), g = mix(g), b = mix(b);
        }
        // Packed as opaque 0xAARRGGBB to match Format_ARGB32.
        cache_[size_t(i)] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
    cacheWidth_ = n;
    cacheHue_ = hue;
    return cache_;
}

void CPropHueSatSlider::OnPaint(QPaintEvent* e) {
    CMemDC2 mem(this, e->rect());
    QPainter& p = mem.Painter();
    p.fillRect(rect(), QColor::fromRgba(0xFF32363C));
    const int cy = height() / 2, left = 8, right = width() - 8, top = cy - 4;
    const bool on = isEnabled();
    if (right - left >= 2) {
        if (!on) {
            p.fillRect(QRect(left, top, right - left, 4), QColor::fromRgba(0xFF484E56));
        } else {
            const std::vector<uint32_t>& g = Gradient(right - left);
            // The image reads the cached vector's memory without owning it, so cache_ must not
            // change before drawImage returns.
            QImage row(reinterpret_cast<const uchar*>(g.data()), int(g.size()), 1, QImage::Format_ARGB32);
            p.drawImage(QRect(left, top, right - left, 4), row);
        }
    }
    // The marker x uses the same 8-pixel margins as ValueFromX; an empty or inverted range pins it
    // to the left end.
    const int x = min_ >= max_ ? left : int((value_ - min_) / (max_ - min_) * float(right - left) + 0.5f) + left;
    p.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF tri;
    // The triangle's apex sits 2 pixels into the track and its base 12 pixels below the track's
    // top.
    tri << QPointF(x, top + 2) << QPointF(x - 7, top + 12) << QPointF(x + 7, top + 12);
    p.setBrush(QColor::fromRgba(on ? 0xFFDCDCDC : 0xFF82868C));
    p.setPen(QPen(QColor::fromRgba(on ? 0xFF1E1E1E : 0xFF3C4046), 1));
    p.drawPolygon(tri);
}
