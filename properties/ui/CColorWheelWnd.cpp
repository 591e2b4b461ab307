/*
 * A colour picker widget with a hue ring, a saturation and lightness triangle, three slider rows
 * with typed number fields, swatches and an HSL/RGB switch; it reports changes through Notify.
 * Presses are hit-tested against the layout and either switch the mode, start a field edit or
 * start a drag. Drags and commits change color_ and set triangleDirty_ whenever the hue may have
 * moved. The ring and triangle are cached device-pixel images: a resize starts both as background
 * jobs, and OnPaint waits for those jobs and renders any picture that is still stale itself.
 */
#include "properties/ui/CColorWheelWnd.h"

#include "platform/BackgroundWork.h"
#include "platform/MathConstants.h"
#include "platform/Profile.h"
#include "platform/DeviceScale.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/ShellFonts.h"
#include "properties/ColorWheelPictures.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {
// The two colour sets: dark for dark panels (the program's own), light for a
// light window background.
struct WheelColours {
    QColor background, trackBase, knob, label, fieldText, editBack, freshHighlight, editText, activeMode;
};
const WheelColours kDarkSet{QColor::fromRgba(0xFF282B31), QColor::fromRgba(0xFF14161A), QColor::fromRgba(0xFFECEEF4),
                            QColor::fromRgba(0xB4949BA8), QColor::fromRgba(0xD2ACB2C0), QColor::fromRgba(0xE62C384E),
                            QColor::fromRgba(0xC82260BE), QColor::fromRgba(0xFFFFFFFF), QColor::fromRgba(0xE6E1E6EE)};
const WheelColours kLightSet{QColor::fromRgba(0xFFF4F5F8), QColor::fromRgba(0xFFD6DAE2), QColor::fromRgba(0xFFFAFBFD),
                             QColor::fromRgba(0xDC585F6C), QColor::fromRgba(0xFF343A48), QColor::fromRgba(0xFFDDE8F7),
                             QColor::fromRgba(0xDC96BEF0), QColor::fromRgba(0xFF222834), QColor::fromRgba(0xFF1C222E)};

QColor ToColor(uint32_t c) { return QColor::fromRgba(c); }
QFont Font(double px, bool bold = false) {
    QFont f = UiFont(12, bold ? QFont::Bold : QFont::Normal);
    // The size is rounded to whole pixels and never goes below 1, so 10.5 gives 11.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    return f;
}
}  // namespace

CColorWheelWnd::CColorWheelWnd(QWidget* parent, int controlId) : CWndBase(parent, controlId) {
    setObjectName("ColorWheel");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
}

CColorWheelWnd::~CColorWheelWnd() {
    // Cancels both picture jobs by their keys as the window is destroyed.
    BackgroundWork::Get().Cancel(PicturesJobKey(kRingPicture));
    BackgroundWork::Get().Cancel(PicturesJobKey(kTrianglePicture));
}

void CColorWheelWnd::SetProfile(Profile* profile) {
    profile_ = profile;
    // Only a stored 1 turns RGB mode on; any other value leaves the mode as it is.
    if (profile_ && profile_->GetAppDword("ColorWheel", "SliderMode", 0) == 1) color_.rgbMode = true;
    update();
}

void CColorWheelWnd::SetHsl(float h, float s, float l) {
    color_.SetHsl(h, s, l);
    // The triangle's pure corner follows the hue, so its picture is redrawn at the next paint.
    triangleDirty_ = true;
    update();
}

void CColorWheelWnd::SetColor(uint32_t colorref) {
    // The low three bytes are passed in order from low to high, and the top byte is ignored.
    const Hsl h = RgbToHsl(uint8_t(colorref), uint8_t(colorref >> 8), uint8_t(colorref >> 16));
    SetHsl(h.hue, h.saturation, h.lightness);
}

void CColorWheelWnd::SetTheme(QColor background) {
    // Light panels get the light set, dark ones (the program's own) the dark.
    const double luminance =
        (0.2126 * background.red() + 0.7152 * background.green() + 0.0722 * background.blue()) / 255.0;
    const bool light = luminance >= 0.55;
    if (light == lightSet_) return;
    lightSet_ = light;
    update();
}

void CColorWheelWnd::SetRgbMode(bool on) {
    if (on == color_.rgbMode) return;
    // Switching on first refreshes the RGB components from the current HSL; switching off keeps
    // HSL as it is.
    if (on) color_.UpdateRgbFromHsl();
    color_.rgbMode = on;
    if (profile_) profile_->WriteAppDword("ColorWheel", "SliderMode", on ? 1 : 0);
    // Any field edit is dropped without committing, which is why OnLButtonDown commits before
    // calling this.
    editedField_ = 0;
    update();
}

void CColorWheelWnd::StartEdit(int field) {
    editedField_ = field;
    // Fields are numbered 1 to 3, with 0 meaning none, while ShownValue takes rows 0 to 2. fresh_
    // makes the first digit or Backspace replace the whole text.
    editText_ = std::to_string(color_.ShownValue(field - 1));
    fresh_ = true;
    update();
}

void CColorWheelWnd::CommitEdit() {
    if (editedField_ == 0) return;
    const int row = editedField_ - 1;
    // Empty text counts as 0, and typed text is at most three digits.
    const int v = editText_.empty() ? 0 : std::stoi(editText_);
    color_.SetComponent(row, v);
    // In HSL mode only row 0, the hue, moves the triangle's hue; in RGB mode any component can.
    if (row == 0 || color_.rgbMode) triangleDirty_ = true;
    editedField_ = 0;
    editText_.clear();
    Notify(kColorWheelChanged);
    update();
}

void CColorWheelWnd::OnLButtonDown(unsigned, QPoint p) {
    setFocus(Qt::MouseFocusReason);
    const ColorWheelLayout l = Layout();
    const ColorWheelHit hit = ColorWheelHitTest(l, float(p.x()), float(p.y()));
    if (hit.part == ColorWheelPart::ModeHsl || hit.part == ColorWheelPart::ModeRgb) {
        CommitEdit();
        SetRgbMode(hit.part == ColorWheelPart::ModeRgb);
        return;
    }
    if (hit.part == ColorWheelPart::Field) {
        // A press on another field commits the one being edited, while a press on the same field
        // restarts it from the shown value.
        if (editedField_ != 0 && editedField_ != hit.row + 1) CommitEdit();
        StartEdit(hit.row + 1);
        return;
    }
    // Every other press commits a pending edit before dragging or missing.
    CommitEdit();
    switch (hit.part) {
    case ColorWheelPart::Ring: dragTarget_ = 1; break;
    case ColorWheelPart::Triangle: dragTarget_ = 2; break;
    // dragTarget_ codes: 0 none, 1 ring, 2 triangle, and 3 plus the row for a slider.
    case ColorWheelPart::Slider: dragTarget_ = 3 + hit.row; break;
    default: return;
    }
    SetCapture();
    Notify(kColorWheelDragBegin);
    // The press itself applies, so a click without motion still sets the value.
    Drag(p);
}

void CColorWheelWnd::Drag(QPoint p) {
    const ColorWheelLayout l = Layout();
    const float x = float(p.x()), y = float(p.y());
    if (dragTarget_ == 1) {
        color_.DragRing(l, x, y);
        triangleDirty_ = true;
    } else if (dragTarget_ == 2) {
        color_.DragTriangle(l, x, y);
    } else if (dragTarget_ >= 3) {
        const int row = dragTarget_ - 3;
        color_.DragSlider(l, row, x);
        if (row == 0 || color_.rgbMode) triangleDirty_ = true;
    }
    // repaint paints at once instead of queueing, so the wheel follows the pointer before
    // listeners hear of the change.
    repaint();
    Notify(kColorWheelChanged);
}

void CColorWheelWnd::OnMouseMove(unsigned, QPoint p) {
    if (dragTarget_ != 0) Drag(p);
}

void CColorWheelWnd::EndDrag() {
    // This is reached from both button-up and capture loss; the guard sends DragEnd once per drag.
    if (dragTarget_ == 0) return;
    dragTarget_ = 0;
    Notify(kColorWheelDragEnd);
}

void CColorWheelWnd::OnLButtonUp(unsigned, QPoint) {
    ReleaseCapture();
    EndDrag();
}

void CColorWheelWnd::OnCaptureChanged() { EndDrag(); }

void CColorWheelWnd::keyPressEvent(QKeyEvent* e) {
    if (editedField_ == 0) {
        CWndBase::keyPressEvent(e);
        return;
    }
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        CommitEdit();
    } else if (key == Qt::Key_Tab) {
        // Tab cycles through fields 1, 2, 3 and back to 1, since from field 3, 3 % 3 + 1 = 1. The
        // next field is worked out before CommitEdit clears editedField_.
        const int next = editedField_ % 3 + 1;
        CommitEdit();
        StartEdit(next);
    } else if (key == Qt::Key_Escape) {
        // Escape drops the typed text with no Notify and no change to the colour.
        editedField_ = 0;
        editText_.clear();
        update();
    } else if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        // On a fresh field, Backspace clears the whole value instead of one digit.
        if (fresh_) editText_.clear(), fresh_ = false;
        else if (!editText_.empty()) editText_.pop_back();
        update();
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (fresh_) editText_.clear(), fresh_ = false;
        if (editText_.size() < 3) editText_ += char('0' + (key - Qt::Key_0));
        update();
    }
}

void CColorWheelWnd::OnKillFocus(QFocusEvent* e) {
    // Leaving the widget keeps the typed value rather than dropping it.
    CommitEdit();
    CWndBase::OnKillFocus(e);
}

void CColorWheelWnd::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    // A new size invalidates both pictures. Their jobs start at once so the coming paint can find
    // them ready.
    ringDirty_ = triangleDirty_ = true;
    StartPictures();
    update();
}

QSize CColorWheelWnd::PictureSize() const {
    // The client size in device pixels, at least 1 each way, so the image is never empty.
    const double r = SaneRatio(devicePixelRatioF());
    return QSize(std::max(1, DevicePixels(width(), r)), std::max(1, DevicePixels(height(), r)));
}

// The ring and the triangle are rendered in device pixels (properties/
// ColorWheelPictures.h); positions are measured in client pixels.
namespace {
QImage PictureImage(QSize size, float ratio) {
    QImage image(size, QImage::Format_ARGB32);
    // Cleared to transparent: the renderers write only the pixels they reach, and the background
    // fill shows everywhere else.
    image.fill(0);
    // With the ratio set, drawImage at (0, 0) scales the device-pixel picture onto the client
    // area.
    image.setDevicePixelRatio(ratio);
    return image;
}
ColorWheelPicture PictureOf(QImage& image) {
    // The stride is counted in 32-bit words from bytesPerLine, since image rows may be padded.
    return {reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(),
            size_t(image.bytesPerLine()) / sizeof(uint32_t)};
}
}  // namespace

void CColorWheelWnd::RenderRing() {
    const float ratio = float(SaneRatio(devicePixelRatioF()));
    ring_ = PictureImage(PictureSize(), ratio);
    RenderColorWheelRing(PictureOf(ring_), Layout(), ratio);
    ringDirty_ = false;
}

void CColorWheelWnd::RenderTriangle() {
    const float ratio = float(SaneRatio(devicePixelRatioF()));
    triangle_ = PictureImage(PictureSize(), ratio);
    RenderColorWheelTriangle(PictureOf(triangle_), Layout(), ratio, color_.hue);
    triangleDirty_ = false;
}

// The ring depends on the size alone, the triangle on the size and the hue:
// a new size has both drawn on workers while the window is laid out and
// shown, and the first paint finds them made. Each is taken only while the
// window still shows what it was drawn for, so a hue moved meanwhile drops
// the triangle and keeps the ring.
void CColorWheelWnd::StartPictures() {
    // Nothing is rendered for an empty window, and OnPaint returns early in that case too.
    if (width() <= 0 || height() <= 0) return;
    const float ratio = float(SaneRatio(devicePixelRatioF()));
    const QSize size = PictureSize();
    const ColorWheelLayout layout = Layout();
    const float hue = color_.hue;
    // The QPointer turns null when the window is destroyed, so callbacks and currency checks can
    // tell.
    const QPointer<CColorWheelWnd> self(this);
    const auto sameSize = [self, size, ratio] {
        // A job stays current only while the picture size and ratio are the ones it was started
        // with.
        return self && self->PictureSize() == size && float(SaneRatio(self->devicePixelRatioF())) == ratio;
    };
    // Lands a picture in `picture` while `dirty` says the window needs one.
    const auto land = [self](std::shared_ptr<QImage> made, QImage CColorWheelWnd::*picture,
                             bool CColorWheelWnd::*dirty) {
        return [self, made, picture, dirty](JobOutcome outcome) {
            CColorWheelWnd* w = self.data();
            // Outcomes that are not current land nothing; the dirty flag stays set, so OnPaint
            // renders the picture itself.
            if (outcome != JobOutcome::Current || !w) return;
            // If OnPaint has already rendered the picture, the dirty flag is clear and that
            // picture is kept.
            if (w->*dirty) {
                w->*picture = std::move(*made);
                w->*dirty = false;
            }
            // During OnPaint's Wait, the paint in progress draws the picture, so no further update
            // is asked for.
            if (!w->painting_) w->update();
        };
    };
    // Shared pointers let the worker write the picture that the landing callback later moves out.
    auto ring = std::make_shared<QImage>(), triangle = std::make_shared<QImage>();
    BackgroundWork& work = BackgroundWork::Get();
    work.Submit(
        PicturesJobKey(kRingPicture),
        [ring, size, ratio, layout](const CancelFlag&) {
            *ring = PictureImage(size, ratio);
            RenderColorWheelRing(PictureOf(*ring), layout, ratio);
        },
        land(ring, &CColorWheelWnd::ring_, &CColorWheelWnd::ringDirty_), {}, JobCurrency::While(sameSize));
    work.Submit(
        PicturesJobKey(kTrianglePicture),
        [triangle, size, ratio, layout, hue](const CancelFlag&) {
            *triangle = PictureImage(size, ratio);
            RenderColorWheelTriangle(PictureOf(*triangle), layout, ratio, hue);
        },
        land(triangle, &CColorWheelWnd::triangle_, &CColorWheelWnd::triangleDirty_), {},
        JobCurrency::While([self, sameSize, hue] { return sameSize() && self->color_.hue == hue; }));
}

void CColorWheelWnd::OnPaint(QPaintEvent* ev) {
    if (width() <= 0 || height() <= 0) return;
    CMemDC2 dc(this, ev->rect());
    QPainter& p = dc.Painter();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int W = width();
    const WheelColours& colours = lightSet_ ? kLightSet : kDarkSet;
    p.fillRect(rect(), colours.background);
    // Any stale or mis-sized picture first waits for its job, which may land it through the
    // callback above.
    if (ringDirty_ || triangleDirty_ || ring_.size() != PictureSize() || triangle_.size() != PictureSize()) {
        // Pictures on their way land here (made here when they had not started).
        painting_ = true;
        BackgroundWork::Get().Wait(PicturesJobKey(kRingPicture));
        BackgroundWork::Get().Wait(PicturesJobKey(kTrianglePicture));
        painting_ = false;
    }
    // A picture still dirty or the wrong size after waiting is rendered here, on the interface
    // thread.
    if (ringDirty_ || ring_.size() != PictureSize()) RenderRing();
    if (triangleDirty_ || triangle_.size() != PictureSize()) RenderTriangle();
    p.drawImage(0, 0, ring_);
    p.drawImage(0, 0, triangle_);
    const ColorWheelLayout l = Layout();

    auto marker = [&p](QPointF c, double r) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(0xC8000000), 3));
        p.drawEllipse(c, r, r);
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(c, r, r);
    };
    // Degrees become radians, and the marker sits midway across the ring's band at the hue's
    // angle.
    const float a = color_.hue * kPiF / 180.0f, mid = (l.innerRadius + l.outerRadius) / 2;
    marker(QPointF(l.centreX + std::cos(a) * mid, l.centreY + std::sin(a) * mid), 6);
    const float L = color_.lightness, S = color_.saturation;
    // HSL to HSV: V = L + S·min(L, 1 − L) and Sv = 2(1 − L/V). L 0.5 with S 1 gives V 1 and Sv 1,
    // the pure corner v[0]. L 1 gives Sv 0, the corner v[1]. V 0 lands on v[2], and the guard
    // avoids dividing by zero there.
    const float V = L + S * std::min(L, 1 - L);
    const float Sv = V <= 1e-6f ? 0 : 2 * (1 - L / V);
    const ColorWheelPoint* v = l.vertex;
    const float mx = v[1].x * (1 - Sv) * V + v[0].x * V * Sv + v[2].x * (1 - V);
    const float my = v[1].y * (1 - Sv) * V + v[0].y * V * Sv + v[2].y * (1 - V);
    marker(QPointF(mx, my), 6.5);

    // Swatches: previous behind, current in front.
    const QPointF prevCentre = showPrevious ? QPointF(36.35, 36.35) : QPointF(25.5, 25.5);
    p.setBrush(ToColor(HslToArgb(color_.prevHue, color_.prevSaturation, color_.prevLightness)));
    p.setPen(QPen(QColor::fromRgba(0xB45A6270), 2.4));
    p.drawEllipse(prevCentre, 17.5, 17.5);
    p.setBrush(ToColor(color_.Argb()));
    p.setPen(QPen(QColor::fromRgba(0xDCA0A8B9), 2.8));
    p.drawEllipse(QPointF(25.5, 25.5), 17.5, 17.5);

    // Mode switch.
    const QRectF hslBox(8, l.modeTop - 2, 28, 18), rgbBox(40, l.modeTop - 2, 28, 18);
    // The active mode's label is bold and drawn in the active colour.
    p.setFont(Font(10, !color_.rgbMode));
    p.setPen(color_.rgbMode ? colours.label : colours.activeMode);
    p.drawText(hslBox, Qt::AlignLeft | Qt::AlignVCenter, "HSL");
    p.setFont(Font(10, color_.rgbMode));
    p.setPen(color_.rgbMode ? colours.activeMode : colours.label);
    p.drawText(rgbBox, Qt::AlignLeft | Qt::AlignVCenter, "RGB");

    // Slider rows.
    static const char* const hslLabels[3] = {"H", "S", "L"};
    static const char* const rgbLabels[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        const float cy = l.rowCentreY[i];
        p.setFont(Font(10));
        p.setPen(colours.label);
        // The letter ends left of where the knob reaches at the track's start,
        // so a knob at its minimum never hides it.
        p.drawText(QRectF(0, cy - 9, 11, 18), Qt::AlignRight | Qt::AlignVCenter,
                   color_.rgbMode ? rgbLabels[i] : hslLabels[i]);
        // The track runs from x 22 to W − 48, so a window 70 px wide or less draws neither track
        // nor knob.
        const QRectF track(22, cy - 5, W - 70, 10);
        if (track.width() > 0) {
            QPainterPath path;
            path.addRoundedRect(track, 5, 5);
            p.setPen(Qt::NoPen);
            p.fillPath(path, colours.trackBase);
            QLinearGradient g(track.left(), 0, track.right(), 0);
            if (color_.rgbMode) {
                g.setColorAt(0, Qt::black);
                g.setColorAt(1, i == 0 ? QColor(255, 0, 0) : i == 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
            } else if (i == 0) {
                // Seven stops 60 degrees apart; 0 and 360 are both red, so the gradient closes.
                for (int k = 0; k <= 6; ++k) g.setColorAt(k / 6.0, ToColor(HslToArgb(k * 60.0f, 1, 0.5f)));
            } else if (i == 1) {
                g.setColorAt(0, ToColor(HslToArgb(color_.hue, 0, color_.lightness)));
                g.setColorAt(1, ToColor(HslToArgb(color_.hue, 1, color_.lightness)));
            } else {
                g.setColorAt(0, Qt::black);
                // Black, then the current hue and saturation at lightness 0.5, then white,
                // matching the lightness scale.
                g.setColorAt(0.5, ToColor(HslToArgb(color_.hue, color_.saturation, 0.5f)));
                g.setColorAt(1, Qt::white);
            }
            p.fillPath(path, g);
            float t = 0;
            // t runs from 0 to 1 and places the knob along the track's width.
            if (color_.rgbMode) t = (i == 0 ? color_.red : i == 1 ? color_.green : color_.blue) / 255.0f;
            else t = i == 0 ? color_.hue / 360.0f : i == 1 ? color_.saturation : color_.lightness;
            const QPointF knob(22 + t * (W - 70), cy);
            p.setBrush(QColor::fromRgba(0x5A000000));
            p.drawEllipse(knob + QPointF(1, 1.5), 8.5, 8.5);
            p.setBrush(colours.knob);
            p.setPen(QPen(QColor::fromRgba(0x8C505868), 1));
            p.drawEllipse(knob, 8.5, 8.5);
        }
        const QRectF field(W - 44, cy - 10, 42, 20);
        if (editedField_ == i + 1) {
            QPainterPath back;
            back.addRoundedRect(field, 3, 3);
            p.fillPath(back, colours.editBack);
            if (fresh_) {
                QPainterPath hi;
                hi.addRoundedRect(field.adjusted(2, 2, -2, -2), 2, 2);
                p.fillPath(hi, colours.freshHighlight);
            }
            p.setFont(Font(10.5, true));
            p.setPen(colours.editText);
            const QString text = QString::fromStdString(editText_);
            if (!text.isEmpty()) p.drawText(field, Qt::AlignCenter, text);
            if (!fresh_) {
                // The caret sits 1 px right of the centred text, and empty text is measured as one
                // 0 digit.
                const int tw = p.fontMetrics().horizontalAdvance(text.isEmpty() ? QString("0") : text);
                const double cx = field.x() + (field.width() + tw) / 2 + 1;
                p.setPen(QPen(colours.editText, 1.5));
                p.drawLine(QPointF(cx, cy - 7), QPointF(cx, cy + 7));
            }
        } else {
            p.setFont(Font(10.5));
            p.setPen(colours.fieldText);
            p.drawText(field, Qt::AlignCenter, QString::number(color_.ShownValue(i)));
        }
    }
    if (!caption.empty()) {
        p.setFont(Font(11));
        p.setPen(QColor::fromRgba(0xFFB4BCC8));
        const QString c = QString::fromStdString(caption);
        const int cw = p.fontMetrics().horizontalAdvance(c);
        p.drawText(QPointF(W - cw - 8, 6 + p.fontMetrics().ascent()), c);
    }
}
