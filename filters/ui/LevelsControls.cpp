/*
 * Implements the Levels marker controls and the math they share. Free functions map levels 0..255
 * to x on a track inset about 8 px from each side, map gamma to a marker position between the
 * input markers and back, count a 256-bin histogram per colour plus luminance (subsampled on large
 * images), and draw the triangular markers. CLevelsMarkerWnd turns a press, the drag and the
 * release into one interaction: it picks a marker through the subclass's HitTestMarker or
 * NearestMarker, moves it through DragTo, and sends begin once, a change per new value and end
 * once. The histogram keeps the input low below the input high whichever setter or drag moves
 * them, recounts only for a new source, and paints counts on a log scale; the output strip lets
 * its two levels move freely and paints a grey ramp. Setters only repaint; only presses, drags and
 * releases notify the parent.
 */
#include "filters/ui/LevelsControls.h"

#include "platform/qt/CMemDC2.h"

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Sent through SendCommandToParent as the command code: a change per moved value, begin once when
// a press starts a drag, end once when the drag finishes.
constexpr int kChange = 0x1000, kBegin = 0x1001, kEnd = 0x1002;

// Colours in this file are written as 0xAARRGGBB; fromRgba keeps the alpha byte.
QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

}  // namespace

// The track runs from x = 8 to x = 8 + w with w = width - 17, so level 255 sits 9 px before the
// right edge; rounding is to nearest. For width 272, w = 255 and level 128 gives (32640 + 127) /
// 255 + 8 = 136.
int LevelsValueToX(int clientWidth, int level) {
    const int v = std::clamp(level, 0, 255);
    const int w = std::max(clientWidth - 17, 1);
    return (w * v + 127) / 255 + 8;
}

// Inverse of LevelsValueToX: x is clamped to the track, so points left of it give 0 and right of
// it 255. With width 272, x = 136 gives a = 128 and (32640 + 127) / 255 = 128, the level it came
// from.
int LevelsXToValue(int clientWidth, int x) {
    const int w = std::max(clientWidth - 17, 1);
    const int a = std::clamp(x - 8, 0, w);
    return (a * 255 + w / 2) / w;
}

// Linear in two halves: gammas 1 to 9.99 map to 0.5 down to 0 (toward the low marker) and gammas
// 0.1 to 1 map to 1 down to 0.5, so gamma 1 sits midway; values outside a half are clamped to it.
float GammaToMarkerFraction(float gamma) {
    if (gamma >= 1.0f) return std::clamp(0.5f - (gamma - 1.0f) * 0.5f / 8.99f, 0.0f, 0.5f);
    return std::clamp(1.0f - (gamma - 0.1f) * 0.5f / 0.9f, 0.5f, 1.0f);
}

// Inverse of GammaToMarkerFraction, rounded to hundredths: t = 0 gives 9.99, 0.5 gives 1, 1 gives
// 0.1, and t = 0.75 gives 1 - 0.5 * 0.9 = 0.55.
float MarkerFractionToGamma(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    float g = t <= 0.5f ? 9.99f - (t + t) * 8.99f : 1.0f - ((t - 0.5f) + (t - 0.5f)) * 0.9f;
    g = std::clamp(g, 0.1f, 9.99f);
    return float(std::lround(g * 100.0f)) * 0.01f;
}

LevelsCounts ComputeHistogram(const Bitmap* source) {
    LevelsCounts c;
    // A null or empty bitmap gives all-zero counts with valid false, which OnPaint skips, so no
    // bars are drawn.
    if (!source || source->Width() < 1 || source->Height() < 1) return c;
    const int64_t pixels = int64_t(source->Width()) * source->Height();
    int step = 1;
    // Sampling keeps about 250000 pixels: a 2000 x 2000 image (4000000 pixels) gets step
    // trunc(sqrt(16)) = 4, so 500 x 500 samples are counted.
    if (pixels > 250000) step = std::max(1, int(std::sqrt(double(pixels) / 250000.0)));
    for (int y = 0; y < source->Height(); y += step) {
        const uint8_t* row = source->Row(y);
        for (int x = 0; x < source->Width(); x += step) {
            // Pixels are 4 bytes in blue, green, red, alpha order.
            const uint8_t* p = row + size_t(x) * 4;
            // Fully transparent pixels are left out of every bin.
            if (p[3] == 0) continue;
            const int b = p[0], g = p[1], r = p[2];
            ++c.bins[0][size_t(r)];
            ++c.bins[1][size_t(g)];
            ++c.bins[2][size_t(b)];
            // The weights 299, 587 and 114 sum to 1000 and +500 rounds, so the bin stays within
            // 0..255; pure red (255, 0, 0) lands in (76245 + 500) / 1000 = 76.
            ++c.bins[3][size_t((299 * r + 587 * g + 114 * b + 500) / 1000)];
        }
    }
    c.valid = true;
    return c;
}

// The triangle's tip is 2 px below bottom and its 14 px wide base 12 px below it; save and restore
// keep the antialiasing, brush and pen from reaching the caller's later drawing.
void DrawMarker(QPainter& p, int x, int bottom, uint32_t fill, uint32_t outline) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF tri;
    tri << QPointF(x, bottom + 2) << QPointF(x - 7, bottom + 12) << QPointF(x + 7, bottom + 12);
    p.setBrush(Argb(fill));
    p.setPen(QPen(Argb(outline), 1));
    p.drawPolygon(tri);
    p.restore();
}

// --- Histogram ---

CPropLevelsHistogram::CPropLevelsHistogram(QWidget* parent, int controlId) : CLevelsMarkerWnd(parent, controlId) {
    // OnPaint fills its whole rect, so Qt need not erase first; mouse tracking delivers moves with
    // no button down, which OnMouseMove uses for the cursor.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void CPropLevelsHistogram::SetSource(const BitmapPtr& source) {
    // countRuns_ > 0 makes the first call count even when the new source equals the initial null
    // one.
    if (source == source_ && countRuns_ > 0) return;
    source_ = source;
    counts_ = ComputeHistogram(source_.get());
    ++countRuns_;
    update();
}

void CPropLevelsHistogram::SetChannel(uint8_t channel) {
    // Channels 1 to 3 show red, green or blue counts in OnPaint; any other value shows luminance.
    if (channel == channel_) return;
    channel_ = channel;
    update();
}

void CPropLevelsHistogram::SetInputLow(int level) {
    // Kept to 0..254 so a high of at least low + 1 still exists; a low at or above the high pushes
    // the high up, e.g. high 100 and SetInputLow(150) leave the high at 151.
    level = std::clamp(level, 0, 254);
    if (level == inputLow_) return;
    inputLow_ = level;
    if (inputHigh_ <= level) inputHigh_ = level + 1;
    update();
}

void CPropLevelsHistogram::SetInputHigh(int level) {
    // Mirror of SetInputLow: held to 1..255, and a low at or above the new high is pulled down to
    // high - 1.
    level = std::clamp(level, 1, 255);
    if (level == inputHigh_) return;
    inputHigh_ = level;
    if (inputLow_ >= level) inputLow_ = level - 1;
    update();
}

void CPropLevelsHistogram::SetGamma(float gamma) {
    // NaN or infinity resets to 1; other values are held to 0.1..9.99, the range the gamma marker
    // can stand for.
    gamma = std::isfinite(gamma) ? std::clamp(gamma, 0.1f, 9.99f) : 1.0f;
    if (gamma == gamma_) return;
    gamma_ = gamma;
    update();
}

int CPropLevelsHistogram::PlotBottom() const {
    const int top = 2;
    // The 24 px under the plot hold the markers; a short control still gets a plot 4 px high.
    int bottom = height() - 24;
    if (bottom - top < 4) bottom = top + 4;
    return bottom;
}

int CPropLevelsHistogram::MarkerX(int marker) const {
    const int xl = LevelsValueToX(width(), inputLow_), xh = LevelsValueToX(width(), inputHigh_);
    if (marker == kInputLow) return xl;
    if (marker == kInputHigh) return xh;
    // The gamma marker sits its fraction of the way from the low to the high marker: at width 272
    // with levels 0 and 255 (x 8 and 263) and gamma 1, 8 + int(0.5 * 255 + 0.5) = 136.
    return xl + int(GammaToMarkerFraction(gamma_) * float(xh - xl) + 0.5f);
}

int CPropLevelsHistogram::HitTestMarker(QPoint pt) const {
    const int s = PlotBottom();
    // Only points from 2 px above the baseline to 2 px past the marker band (24 px below it, or
    // the control's bottom) can hit.
    if (pt.y() < s - 2 || pt.y() > std::min(s + 22, height()) + 2) return kNone;
    // The closest marker within 13 px wins; on equal distance the earlier of low, gamma, high
    // stays, since only a strictly smaller distance replaces it.
    int best = kNone, bestDistance = 14;
    for (int m : {kInputLow, kGamma, kInputHigh}) {
        const int d = std::abs(pt.x() - MarkerX(m));
        if (d < bestDistance) {
            best = m;
            bestDistance = d;
        }
    }
    return best;
}

void CPropLevelsHistogram::DragTo(int x) {
    const int W = width();
    if (drag_ == kInputLow) {
        // The low stays in 0..254 and below the high; an unchanged value returns before the
        // repaint and the change notice, so one change goes out per new value, not per mouse move.
        const int level = std::min(std::clamp(LevelsXToValue(W, x), 0, 254), inputHigh_ - 1);
        if (level == inputLow_) return;
        inputLow_ = level;
    } else if (drag_ == kInputHigh) {
        const int level = std::max(std::clamp(LevelsXToValue(W, x), 1, 255), inputLow_ + 1);
        if (level == inputHigh_) return;
        inputHigh_ = level;
    } else if (drag_ == kGamma) {
        const int xl = LevelsValueToX(W, inputLow_), xh = LevelsValueToX(W, inputHigh_);
        // Gamma follows x only between the two input markers; a zero gap is divided as 1.
        const int xc = std::clamp(x, xl, std::max(xl, xh));
        const float g = MarkerFractionToGamma(float(xc - xl) / float(std::max(xh - xl, 1)));
        if (g == gamma_) return;
        gamma_ = g;
    } else {
        // No marker is being dragged: nothing moves and nothing is reported.
        return;
    }
    update();
    SendCommandToParent(kChange);
}

// --- Marker controls ---

void CLevelsMarkerWnd::OnLButtonDown(unsigned, QPoint pt) {
    // A miss still starts a drag: the nearest marker is taken and moved to the pointer below, so a
    // click on the track makes a marker jump there.
    int marker = HitTestMarker(pt);
    const bool hit = marker != kNoMarker;
    if (!hit) marker = NearestMarker(pt.x());
    drag_ = uint8_t(marker);
    // Capture keeps moves and the release coming here while the pointer is outside the control.
    SetCapture();
    // beginSent_ holds begin to once per drag and tells EndDrag that an end is owed.
    if (!beginSent_) {
        beginSent_ = true;
        SendCommandToParent(kBegin);
    }
    // Begin has already gone out, so the parent sees begin before this first change.
    if (!hit) DragTo(pt.x());
}

void CLevelsMarkerWnd::OnMouseMove(unsigned, QPoint pt) {
    if (drag_ != kNoMarker) {
        DragTo(pt.x());
        return;
    }
    // With no drag, the cursor shows whether a press here would grab a marker.
    setCursor(HitTestMarker(pt) != kNoMarker ? Qt::SizeHorCursor : Qt::ArrowCursor);
}

void CLevelsMarkerWnd::EndDrag(bool notify) {
    // The early return holds the end notice to one per drag when both the release and a capture
    // change try to end it.
    if (drag_ == kNoMarker) return;
    drag_ = kNoMarker;
    if (beginSent_) {
        beginSent_ = false;
        if (notify) SendCommandToParent(kEnd);
    }
}

void CLevelsMarkerWnd::OnLButtonUp(unsigned, QPoint) {
    if (drag_ == kNoMarker) return;
    // Whichever EndDrag runs second, this one or one reached through the capture change, finds
    // drag_ cleared and sends nothing.
    ReleaseCapture();
    EndDrag(true);
}

// Losing capture to something else ends the drag as a release would, end notice included.
void CLevelsMarkerWnd::OnCaptureChanged() { EndDrag(true); }

void CLevelsMarkerWnd::OnEnable(bool) {
    if (drag_ != kNoMarker) {
        // Disabling stops a drag quietly.
        drag_ = kNoMarker;
        // State is cleared before capture is released, so an OnCaptureChanged that the release
        // triggers finds no drag and sends no end.
        beginSent_ = false;
        if (HasCapture()) ReleaseCapture();
    }
    update();
}

int CPropLevelsHistogram::NearestMarker(int x) const {
    const int dl = std::abs(x - MarkerX(kInputLow)), dg = std::abs(x - MarkerX(kGamma)),
              dh = std::abs(x - MarkerX(kInputHigh));
    // High wins only when strictly nearer than both others, gamma only when strictly nearer than
    // low; every other tie goes to low.
    return dh < dl && dh < dg ? kInputHigh : dg < dl ? kGamma : kInputLow;
}

int CPropLevelsOutput::NearestMarker(int x) const {
    const int dl = std::abs(x - LevelsValueToX(width(), outputLow_));
    const int dh = std::abs(x - LevelsValueToX(width(), outputHigh_));
    // On equal distance the low marker is taken.
    return dl > dh ? kOutputHigh : kOutputLow;
}

void CPropLevelsHistogram::OnPaint(QPaintEvent* e) {
    CMemDC2 mem(this, e->rect());
    QPainter& p = mem.Painter();
    const bool on = isEnabled();
    p.fillRect(rect(), Argb(0xFF282C32));
    const int L = 8, T = 2, R = width() - 8, B = PlotBottom();
    // The plot spans x 8 to width - 8 and y 2 to the baseline; its width is never negative.
    const QRect plot(L, T, std::max(0, R - L), B - T);
    p.fillRect(plot, Argb(on ? 0xFF383C44 : 0xFF2E3238));
    p.setPen(Argb(on ? 0xFF484E56 : 0xFF3C4046));
    p.drawRect(QRect(L, T, std::max(0, plot.width() - 1), plot.height() - 1));
    if (counts_.valid && plot.width() > 0) {
        // Channels 1 to 3 read bins 0 to 2 (red, green, blue); any other value reads luminance in
        // bin 3.
        const size_t channel = channel_ >= 1 && channel_ <= 3 ? size_t(channel_ - 1) : 3;
        const auto& bins = counts_.bins[channel];
        // mx becomes the largest count and mn the smallest nonzero one; the bars are scaled on a
        // log scale between them.
        int32_t mx = 0, mn = 0;
        for (int32_t n : bins) {
            mx = std::max(mx, n);
            if (n > 0 && (mn == 0 || n < mn)) mn = n;
        }
        if (mx > 0) {
            // When every nonzero bin holds the same count, lo drops to mx - 1 so the log range is
            // not empty (all counts 5 give lo 4 and full-height bars); lo is never below 1, so its
            // log is defined.
            int32_t lo = mn >= mx ? mx - 1 : mn;
            lo = std::max(lo, 1);
            const float logLo = std::log(float(lo)), logHi = std::log(float(mx));
            const float scale = logHi > logLo ? 1.0f / (logHi - logLo) : 1.0f;
            const int h = std::max(B - T - 2, 1);
            const uint32_t background = on ? 0xFF383C44 : 0xFF2E3238, bar = on ? 0xFFAAB2BA : 0xFF60646A;
            // One image column per level, stretched with smoothing to the plot's width; h leaves 1
            // px above and below inside the frame.
            QImage image(256, h, QImage::Format_ARGB32);
            image.fill(QColor::fromRgba(background));
            for (int j = 0; j < 256; ++j) {
                const int32_t n = bins[size_t(j)];
                if (n <= 0) continue;
                // A bar's height is its count's place between lo and mx on the log scale: with lo
                // 10 and mx 1000, a count of 100 fills half of h; a count equal to lo rounds to
                // zero height and is skipped.
                const int k = int(std::clamp((std::log(float(n)) - logLo) * scale, 0.0f, 1.0f) * float(h) + 0.5f);
                if (k <= 0) continue;
                // Bars grow up from the image's bottom row.
                for (int y = h - std::min(k, h); y < h; ++y) image.setPixel(j, y, bar);
            }
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRect(L, T + 1, R - L, h), image);
        }
    }
    // The baseline under the plot, which the markers hang from.
    p.fillRect(QRect(L, B, std::max(0, R - L), 1), Argb(on ? 0xFF6E747C : 0xFF4C525A));
    const uint32_t outline = on ? 0xFF14161A : 0xFF3C4046;
    // Gamma is drawn first so the input markers cover it where they overlap.
    DrawMarker(p, MarkerX(kGamma), B, on ? 0xFF969AA0 : 0xFF6E7278, outline);
    DrawMarker(p, MarkerX(kInputLow), B, on ? 0xFF14161A : 0xFF3C4046, outline);
    DrawMarker(p, MarkerX(kInputHigh), B, on ? 0xFFEBEEF4 : 0xFFA0A4AA, outline);
}

// --- Output strip ---

CPropLevelsOutput::CPropLevelsOutput(QWidget* parent, int controlId) : CLevelsMarkerWnd(parent, controlId) {
    // Set up like the histogram: painting covers the whole rect, and hover tracking drives the
    // cursor.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

void CPropLevelsOutput::SetOutputLow(int level) {
    // The output levels have no ordering rule: low may exceed high, whether set here or dragged.
    level = std::clamp(level, 0, 255);
    if (level == outputLow_) return;
    outputLow_ = level;
    update();
}

void CPropLevelsOutput::SetOutputHigh(int level) {
    level = std::clamp(level, 0, 255);
    if (level == outputHigh_) return;
    outputHigh_ = level;
    update();
}

int CPropLevelsOutput::StripBottom() const {
    const int top = 2;
    // The 14 px below the ramp hold the markers; a short control still gets a ramp 4 px high.
    int bottom = height() - 14;
    if (bottom - top < 4) bottom = top + 4;
    return bottom;
}

int CPropLevelsOutput::HitTestMarker(QPoint pt) const {
    // Only the band from 2 px above the strip's bottom edge downward can hit; the nearer marker
    // within 13 px wins, the low one on a tie.
    if (pt.y() < StripBottom() - 2) return kNone;
    const int dl = std::abs(pt.x() - LevelsValueToX(width(), outputLow_));
    const int dh = std::abs(pt.x() - LevelsValueToX(width(), outputHigh_));
    if (dl <= 13 && dl <= dh) return kOutputLow;
    if (dh <= 13) return kOutputHigh;
    return kNone;
}

void CPropLevelsOutput::DragTo(int x) {
    const int level = LevelsXToValue(width(), x);
    // x maps straight to 0..255 with no limit from the other marker; with no drag the return comes
    // before the reference is read.
    int& marker = drag_ == kOutputLow ? outputLow_ : outputHigh_;
    if (drag_ == kNone || level == marker) return;
    marker = level;
    update();
    SendCommandToParent(kChange);
}

void CPropLevelsOutput::OnPaint(QPaintEvent* e) {
    CMemDC2 mem(this, e->rect());
    QPainter& p = mem.Painter();
    const bool on = isEnabled();
    p.fillRect(rect(), Argb(0xFF282C32));
    const int L = 8, T = 2, R = width() - 8, B = StripBottom();
    const int n = R - L;
    if (n > 0) {
        // Enabled, the ramp runs black to white (0..255); disabled, a dim 70..150.
        const int base = on ? 0 : 70, span = on ? 255 : 80;
        QImage ramp(n, 1, QImage::Format_ARGB32);
        for (int i = 0; i < n; ++i) {
            // Each column gets its linear share of the span: with n = 256, column 128 gets 128 /
            // 255 * 255 + 0.5, so 128; a one-column strip takes the base.
            const int v = n == 1 ? base : base + int(float(i) / float(n - 1) * float(span) + 0.5f);
            // Multiplying by 0x010101 copies the grey byte into red, green and blue; the top byte
            // keeps the pixel opaque.
            ramp.setPixel(i, 0, 0xFF000000u | uint32_t(v) * 0x010101u);
        }
        // The one-row ramp is stretched to the strip's height.
        p.drawImage(QRect(L, T, n, B - T), ramp);
        p.setPen(Argb(on ? 0xFF484E56 : 0xFF3C4046));
        p.drawRect(QRect(L, T, n - 1, B - T - 1));
    }
    const uint32_t outline = on ? 0xFF14161A : 0xFF3C4046;
    DrawMarker(p, LevelsValueToX(width(), outputLow_), B, on ? 0xFF14161A : 0xFF3C4046, outline);
    DrawMarker(p, LevelsValueToX(width(), outputHigh_), B, on ? 0xFFEBEEF4 : 0xFFA0A4AA, outline);
}
