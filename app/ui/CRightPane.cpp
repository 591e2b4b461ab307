/*
 * Builds the right-hand column: the colour wheel, the per-mode pages held in a map keyed by
 * workspace mode, and the inpaint Apply and Cancel buttons. The constructor creates everything and
 * ends with ShowPageForMode then RecalcLayout. Every later change (mode, page, column count, size)
 * repeats that pair: one decides which children are visible, the other places them all. Wheel and
 * button notifications arrive through OnCommand and are passed on to the frame's callbacks.
 */
#include "app/ui/CRightPane.h"

#include "app/IconShapes.h"
#include "app/ui/CLayerListWnd.h"
#include "document/CommandIds.h"
#include "platform/qt/CToolbarHostWnd.h"
#include "posable/ui/CBoneListWnd.h"
#include "platform/qt/ShellFonts.h"
#include "properties/ui/CColorWheelWnd.h"
#include "properties/ui/CPropButtons.h"

#include <QPainter>

#include <cmath>

namespace {
const QColor kPanel(0x22, 0x26, 0x2C);

// A page whose content comes with a later part of the program.
class CEmptyPage : public CWndBase {
public:
    CEmptyPage(QWidget* parent, int id, const char* name) : CWndBase(parent, id) { setObjectName(name); }

protected:
    void OnPaint(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPanel); }
};

// The button's drawn face is the built-in icon shape found under the same name as its image file.
CToolbarButtonDesc PageButton(int id, const char* icon, const char* text, const char* tip) {
    CToolbarButtonDesc d = CToolbarButtonDesc::Command(id, icon, text, tip);
    d.face.polygon = BuiltInIcon(icon);
    return d;
}

// The canvas page's buttons: the layers, the mask and the list's compact mode.
void BuildToolbar(CToolbarHostWnd& bar) {
    bar.SetButtons({PageButton(kCmdAddLayer, "addlayer.png", "Add Layer", "Add a new canvas layer"),
                    PageButton(kCmdDeleteLayer, "removelayer.png", "Remove Layer",
                               "Remove the selected layer (prompts when it contains items)"),
                    PageButton(kCmdAddMask, "addmask.png", "Add Mask", "Attach a white mask to the selected Bitmap"),
                    PageButton(kCmdLayerListCompact, "thumbnail.png", "Compact Mode",
                               "Toggle small thumbnails with names (saves vertical space)")});
}

// The Pose Editor page's one button.
void CreateToolbar(CToolbarHostWnd& bar) {
    bar.SetButtons({PageButton(kCmdDeleteBone, "garbage.png", "Delete Bone",
                               "Delete the selected bone (only allowed when it's at the end of the chain)")});
}

}  // namespace

// ---------------------------------------------------------------- list page

CRightPaneListPage::CRightPaneListPage(QWidget* parent, int id, const char* name) : CWndBase(parent, id) {
    setObjectName(name);
    toolbar_ = new CToolbarHostWnd(this, 2);
    toolbar_->SetIconSize(40);
    toolbar_->SetDarkTheme();
    toolbar_->SetInvertIcons(true);
    toolbar_->show();
}

// Passing the list the page already holds returns early, so it is not deleted. Any other old list
// is deleted before the new one is adopted.
void CRightPaneListPage::SetList(QWidget* list) {
    if (list_ == list) return;
    delete list_;
    list_ = list;
    if (list_) {
        list_->setParent(this);
        list_->show();
    }
    Layout();
}

void CRightPaneListPage::Layout() {
    const int t = toolbar_->BarHeight();
    toolbar_->setGeometry(0, 0, width(), t);
    // The list takes everything below the toolbar; its height is clamped at zero when the page is
    // shorter than the toolbar.
    if (list_) list_->setGeometry(0, t, width(), std::max(0, height() - t));
}

void CRightPaneListPage::OnPaint(QPaintEvent*) { QPainter(this).fillRect(rect(), kPanel); }

void CRightPaneListPage::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    Layout();
}

void CRightPaneListPage::OnShowWindow(bool show) {
    // Placing the children again on show keeps the toolbar and list matched to the page's current
    // size.
    if (show) Layout();
}

// ---------------------------------------------------------------- pane

CRightPane::CRightPane(QWidget* parent) : CWndBase(parent, 150) {
    setObjectName("RightPane");
    wheel_ = new CColorWheelWnd(this, kWheelId);
    wheel_->SetHsl(200, 0.85f, 0.45f);

    // The map keys match the mode numbers SetMode takes: 0 canvas, 1 Pose Editor, 2 inpaint.
    canvasPage_ = new CRightPaneListPage(this, 1002, "RightPaneCanvasPage");
    layerList_ = new CLayerListWnd(canvasPage_);
    canvasPage_->SetList(layerList_);
    // The 300 ms timers drive each list's own repaint.
    layerList_->SetTimer(CLayerListWnd::kRepaintTimer, 300);
    BuildToolbar(*canvasPage_->Toolbar());

    posablePage_ = new CRightPaneListPage(this, 1003, "RightPanePosablePage");
    auto* boneList = new CBoneListWnd(posablePage_);
    posablePage_->SetList(boneList);
    boneList->SetTimer(CBoneListWnd::kRepaintTimer, 300);
    CreateToolbar(*posablePage_->Toolbar());
    pages_[0] = canvasPage_;
    pages_[1] = posablePage_;
    pages_[2] = new CEmptyPage(this, 1004, "RightPaneInpaintPage");

    // Each sends its id to this pane (OnCommand) when clicked.
    apply_ = new CPropTextButton(this);
    // The buttons start with an empty rectangle; RecalcLayout below gives them their place.
    apply_->Create(this, kApplyId, "Apply", QRect());
    cancel_ = new CPropTextButton(this);
    cancel_->Create(this, kCancelId, "Cancel", QRect());
    ShowPageForMode();
    RecalcLayout();
}

void CRightPane::SetPage(int mode, QWidget* page) {
    auto it = pages_.find(mode);
    QWidget* old = it == pages_.end() ? nullptr : it->second;
    if (old == page) return;
    // The held pointers are cleared with the page they point into, so the accessors never return a
    // deleted window. PageMinimumHeight then falls back to a 40-pixel toolbar.
    if (old == canvasPage_) canvasPage_ = nullptr, layerList_ = nullptr;
    if (old == posablePage_) posablePage_ = nullptr;
    delete old;
    if (page) {
        page->setParent(this);
        pages_[mode] = page;
    } else {
        pages_.erase(mode);
    }
    ShowPageForMode();
    RecalcLayout();
}

QWidget* CRightPane::Page(int mode) const {
    auto it = pages_.find(mode);
    return it == pages_.end() ? nullptr : it->second;
}

void CRightPane::SetMode(int mode) {
    mode_ = mode;
    ShowPageForMode();
    RecalcLayout();
}

void CRightPane::ShowPageForMode() {
    wheel_->setVisible(mode_ != 2);
    apply_->setVisible(mode_ == 2);
    cancel_->setVisible(mode_ == 2);
    // Each mapped page is visible only in its own mode, so a mode with no page shows just the
    // wheel or the buttons.
    for (auto& [m, page] : pages_) page->setVisible(m == mode_);
}

int CRightPane::WheelHeight(int width) {
    // At a width of 220: 0.92 × 204 + 30 = 217.68, plus 128.5 of rows and padding gives 346.18,
    // rounded up to 347.
    const float c = 0.92f * float(std::max(0, std::max(0, width) - 16)) + 30;
    return std::max(0, int(std::ceil(c + 12 + 18 + 4 + 78 + 8.5f + 8)));
}

int CRightPane::SmallestWheelHeight() {
    // The wheel's own layout: a ring 0.92 x 150 across from y 30, the mode
    // switch 12 below it, then the slider rows (18 + 4 + 78).
    return int(std::ceil(0.92f * 150 + 30 + 12 + 18 + 4 + 78));
}

int CRightPane::PageMinimumHeight() const {
    constexpr int kListTop = 8, kRowPitch = 106;
    const int toolbar = canvasPage_ ? canvasPage_->Toolbar()->BarHeight() : 40;
    // Three rows of 106 below an 8-pixel gap: with a 40-pixel toolbar, 366.
    return toolbar + kListTop + 3 * kRowPitch;
}

void CRightPane::SetColumns(int columns) {
    // Any value other than 2 is treated as one column.
    columns = columns == 2 ? 2 : 1;
    if (columns_ == columns) return;
    columns_ = columns;
    RecalcLayout();
}

void CRightPane::RecalcLayout() {
    const int W = width(), H = height();
    if (columns_ == 2) {
        const int L = W / 2;
        if (mode_ == 2) {
            const int w = std::max(0, L - 20);
            apply_->setGeometry(10, 10, w, 32);
            cancel_->setGeometry(10, 48, w, 32);
            // In the inpaint mode the wheel, hidden anyway, gets zero height under the two
            // buttons.
            wheel_->setGeometry(0, 90, L, 0);
        } else {
            wheel_->setGeometry(0, 0, L, std::min(WheelHeight(L), H));
        }
        for (auto& [m, page] : pages_) page->setGeometry(L, 0, W - L, H);
        return;
    }
    int y = 0;
    if (mode_ == 2) {
        const int w = std::max(0, W - 20);
        apply_->setGeometry(10, 10, w, 32);
        cancel_->setGeometry(10, 48, w, 32);
        y = 90;
        wheel_->setGeometry(0, y, W, 0);
    } else {
        // A short pane (few logical pixels on a dense screen) keeps three
        // rows of its list: the wheel gives up room for them, down to its
        // smallest whole layout.
        const int h = std::min(WheelHeight(W), std::max(H - PageMinimumHeight(), SmallestWheelHeight()));
        wheel_->setGeometry(0, 0, W, h);
        y = h;
    }
    for (auto& [m, page] : pages_) page->setGeometry(0, y, W, std::max(0, H - y));
}

// The wheel's colour, opaque, becomes the picked colour.
void CRightPane::OnColorWheelChanged() {
    // Alpha is forced to opaque: a wheel value of 0x00336699 is reported as 0xFF336699.
    if (colorPicked) colorPicked(0xFF000000u | wheel_->Argb());
}

bool CRightPane::OnCommand(int id, int code, CWndBase* sender) {
    if (sender && sender == wheel_) {
        if (code == kColorWheelDragBegin && colorDragBegan) colorDragBegan();
        else if (code == kColorWheelChanged) OnColorWheelChanged();
        else if (code == kColorWheelDragEnd && colorDragEnded) colorDragEnded();
        // Every notification from the wheel is treated as handled, even when no callback is set.
        return true;
    }
    // Only code 0 from the Apply or Cancel id counts as a click. Other codes fall through to the
    // base class.
    if (code == 0 && id == kApplyId) {
        if (applyInpaint) applyInpaint();
        return true;
    }
    if (code == 0 && id == kCancelId) {
        if (cancelInpaint) cancelInpaint();
        return true;
    }
    return CWndBase::OnCommand(id, code, sender);
}

void CRightPane::OnPaint(QPaintEvent*) { QPainter(this).fillRect(rect(), kPanel); }

void CRightPane::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    RecalcLayout();
}
