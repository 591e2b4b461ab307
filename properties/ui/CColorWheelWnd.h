#pragma once
// The colour picker: a hue ring around a saturation/lightness triangle,
// previous and current swatches, an HSL/RGB switch, three slider rows with
// typed fields and a caption. It tells its parent (OnCommand with its own id)
// about every change, and about the beginning and end of each drag, so that
// the receiver can make one undo step of a whole drag.
#include "properties/ColorWheelModel.h"
#include "platform/JobKinds.h"
#include "platform/qt/WindowBase.h"

#include <QImage>

#include <string>

class Profile;

// Notification codes the wheel sends to its parent.
enum ColorWheelNotify : int {
    kColorWheelChanged = 0x8065,    // the colour changed (a press, a drag step or a typed value)
    kColorWheelDragBegin = 0x8066,  // a press on the ring, triangle or a slider starts a drag
    kColorWheelDragEnd = 0x8067,    // the drag ended: released, or its mouse capture was lost
};

class CColorWheelWnd : public CWndBase {
    Q_OBJECT
public:
    explicit CColorWheelWnd(QWidget* parent = nullptr, int controlId = 0);
    ~CColorWheelWnd() override;

    // Reads the slider mode last chosen in any wheel from the profile.
    void SetProfile(Profile* profile);
    void SetHsl(float hue, float saturation, float lightness);
    // 0x00BBGGRR, red in the low byte.
    void SetColor(uint32_t colorref);
    // Picks the dark or the light colour set for a window background.
    void SetTheme(QColor background);
    bool LightTheme() const { return lightSet_; }
    float Hue() const { return color_.hue; }
    float Saturation() const { return color_.saturation; }
    float Lightness() const { return color_.lightness; }
    // Opaque 0xFFRRGGBB of the current colour.
    uint32_t Argb() const { return color_.Argb(); }
    const ColorWheelColor& Color() const { return color_; }
    bool Dragging() const { return dragTarget_ != 0; }

    std::string caption;
    bool showPrevious = true;

    void OnLButtonDown(unsigned flags, QPoint p) override;
    void OnLButtonUp(unsigned flags, QPoint p) override;
    void OnMouseMove(unsigned flags, QPoint p) override;
    void OnCaptureChanged() override;

protected:
    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void OnKillFocus(QFocusEvent* e) override;
    bool focusNextPrevChild(bool) override { return editedField_ == 0 && CWndBase::focusNextPrevChild(true); }

private:
    ColorWheelLayout Layout() const { return ComputeColorWheelLayout(width(), height(), color_.hue); }
    void Drag(QPoint p);
    void EndDrag();
    void CommitEdit();
    void StartEdit(int field);
    void SetRgbMode(bool on);
    void RenderRing();
    void StartPictures();
    // The ring's and the triangle's jobs, one each.
    enum Picture : uint64_t { kRingPicture = 1, kTrianglePicture = 2 };
    JobKey PicturesJobKey(Picture picture) const { return JobKey(JobKind::WheelPicture, this, {}, picture); }
    void RenderTriangle();
    void Notify(int code) { SendCommandToParent(code); }

    ColorWheelColor color_;
    Profile* profile_ = nullptr;
    int dragTarget_ = 0;  // 0 none, 1 ring, 2 triangle, 3..5 slider rows
    int editedField_ = 0;  // 0 none, 1..3
    std::string editText_;
    bool fresh_ = false;
    // Device-pixel size of the ring and triangle pictures.
    QSize PictureSize() const;
    QImage ring_, triangle_;
    bool ringDirty_ = true, triangleDirty_ = true;
    bool lightSet_ = false;  // the dark set until a light background asks otherwise
    bool painting_ = false;  // pictures landing in the paint that waits for them need no other
};
