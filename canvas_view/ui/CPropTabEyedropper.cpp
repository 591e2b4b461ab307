/*
 * Keeps the Picker tab's two text fields in step with the active document host's paint colour, and
 * applies typed colours back to it. ReadPaintColour feeds both UpdateReadouts and RestoreReadouts,
 * and both end in WriteReadouts. WriteReadouts records lastShown_ and shownOnce_, which the later
 * polls compare against. The event filter on the two edits turns a focus loss into ApplyRgbText or
 * ApplyHexText, and a text that parses goes through ApplyColour to the host and back into both
 * fields. A 100 ms timer runs only while the tab is shown and catches colour changes made
 * elsewhere.
 */
#include "canvas_view/ui/CPropTabEyedropper.h"

#include "canvas_view/EyedropperColor.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropertiesPane.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Used when the host reports no paint colour.
constexpr uint32_t kDefaultPaintColour = 0xFF1E74AA;
// Height in pixels of each edit within its layout cell; OnSize centres the edit vertically using
// it.
constexpr int kEditHeight = 16;

// Null without an active document, so every caller treats a missing host as nothing to read or
// write.
DocumentHost* ActiveHost() {
    CQuillfenEditorDoc* doc = GetActiveDocument();
    return doc ? doc->Host() : nullptr;
}

// Each edit is frameless, has a fixed style and is shown at once; the caller names it and installs
// the event filter.
QLineEdit* MakeEdit(QWidget* parent, const QFont& font) {
    auto* e = new QLineEdit(parent);
    e->setFont(font);
    e->setFrame(false);
    e->setStyleSheet("QLineEdit { background: #24272C; color: #DCE0E6; border: none; padding: 0px; }");
    e->show();
    return e;
}

}  // namespace

// The event filters go in before the first UpdateReadouts, so focus losses are seen from the
// start. Forcing that update fills both fields even though nothing has been shown yet.
CPropTabEyedropper::CPropTabEyedropper(QWidget* parent) : CWndBase(parent, 4112) {
    const QFont font = CreateUiFont();
    rgb_ = MakeEdit(this, font);
    rgb_->setObjectName("PickerRgb");
    hex_ = MakeEdit(this, font);
    hex_->setObjectName("PickerHex");
    rgb_->installEventFilter(this);
    hex_->installEventFilter(this);
    rgbCopy_ = new CPropTextButton(this);
    rgbCopy_->Create(this, kRgbCopy, "Copy", QRect(0, 0, 50, 25));
    hexCopy_ = new CPropTextButton(this);
    hexCopy_->Create(this, kHexCopy, "Copy", QRect(0, 0, 50, 25));
    PropGroup g;
    g.rows = 4;
    g.cells = {PropWindowCell(rgb_, 0, 0, 3), PropWindowCell(rgbCopy_, 3, 0), PropWindowCell(hex_, 0, 1, 3),
               PropWindowCell(hexCopy_, 3, 1)};
    layout_.push_back(g);
    UpdateReadouts(true);
}

// Alpha is forced opaque because the fields carry only RGB; for example, a host colour of
// 0x00336699 reads as 0xFF336699.
bool CPropTabEyedropper::ReadPaintColour(uint32_t& argb) const {
    DocumentHost* host = ActiveHost();
    if (!host) return false;
    if (!host->GetPaintColour(argb)) argb = kDefaultPaintColour;
    argb |= 0xFF000000u;
    return true;
}

// Only the low 24 bits are compared, since alpha is always forced opaque. The first call writes
// regardless, because shownOnce_ is still false.
void CPropTabEyedropper::UpdateReadouts(bool force) {
    uint32_t argb = 0;
    if (!ReadPaintColour(argb)) return;
    if (!force && shownOnce_ && (argb & 0xFFFFFF) == (lastShown_ & 0xFFFFFF)) return;
    WriteReadouts(argb, false);
}

// Starts from lastShown_, so without a host but after a first showing the fields go back to the
// last colour shown; with neither, nothing is written. Focused fields are included because their
// text is the one just rejected.
void CPropTabEyedropper::RestoreReadouts() {
    uint32_t argb = lastShown_;
    if (ReadPaintColour(argb) || shownOnce_) WriteReadouts(argb, true);
}

void CPropTabEyedropper::WriteReadouts(uint32_t argb, bool includeFocused) {
    // Recorded before the writes, so the next poll compares against this colour even when both
    // fields were skipped for having the focus.
    lastShown_ = argb;
    shownOnce_ = true;
    // A field being typed in keeps its text.
    if (includeFocused || !rgb_->hasFocus()) rgb_->setText(QString::fromStdString(FormatRgbText(argb)));
    if (includeFocused || !hex_->hasFocus()) hex_->setText(QString::fromStdString(FormatHexText(argb)));
}

void CPropTabEyedropper::ApplyColour(uint32_t argb) {
    // The colour wheel takes it and it goes on to the active colour target.
    if (DocumentHost* host = ActiveHost()) host->SetPaintColour(argb);
    // Focused fields are rewritten too, so the text just typed is replaced by its canonical form.
    WriteReadouts(argb, true);
}

void CPropTabEyedropper::ApplyRgbText() {
    uint32_t argb = 0;
    if (ParseRgbText(rgb_->text().toStdString(), argb)) ApplyColour(argb);
    else RestoreReadouts();
}

void CPropTabEyedropper::ApplyHexText() {
    uint32_t argb = 0;
    if (ParseHexColor(hex_->text().toStdString(), argb)) ApplyColour(argb);
    else RestoreReadouts();
}

// The event is passed on afterwards, so the edit still gets its own focus-out.
bool CPropTabEyedropper::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusOut) {
        if (watched == rgb_) ApplyRgbText();
        else if (watched == hex_) ApplyHexText();
    }
    return CWndBase::eventFilter(watched, e);
}

// Copies whatever text the field holds at that moment, typed or not, without applying it.
bool CPropTabEyedropper::OnCommand(int id, int code, CWndBase* sender) {
    if (code == kPropClick && id == kRgbCopy) {
        CopyTextToClipboard(rgb_->text());
        return true;
    }
    if (code == kPropClick && id == kHexCopy) {
        CopyTextToClipboard(hex_->text());
        return true;
    }
    return CWndBase::OnCommand(id, code, sender);
}

void CPropTabEyedropper::OnTimer(int id) {
    if (id == kReadoutTimer) UpdateReadouts(false);
    else CWndBase::OnTimer(id);
}

// Hiding stops the poll. Showing starts it only if it is not running, with a forced update so the
// fields are current at once instead of after the first tick.
void CPropTabEyedropper::OnShowWindow(bool show) {
    if (!show) {
        if (HasTimer(kReadoutTimer)) KillTimer(kReadoutTimer);
        return;
    }
    // The wheel can change the colour without telling the tab: it is polled
    // while the tab is visible.
    if (!HasTimer(kReadoutTimer)) {
        SetTimer(kReadoutTimer, 100);
        UpdateReadouts(true);
    }
}

void CPropTabEyedropper::OnSize(QResizeEvent*) {
    // A zero-sized tab gets no layout.
    if (width() <= 0 || height() <= 0) return;
    LayoutPropGroups(QPoint(0, 0), layout_);
    // The edits are one text line high, centred in their cells.
    for (const PropCell& c : layout_.front().cells) {
        // Only the edits are placed again; the Copy buttons keep the cells LayoutPropGroups gave
        // them. For example, a 25-high cell at top 10 puts the edit at 10 + 2 + (25 − 16) / 2 =
        // 16.
        if (c.window != rgb_ && c.window != hex_) continue;
        c.window->setGeometry(c.rect.left, c.rect.top + 2 + (c.rect.Height() - kEditHeight) / 2, c.rect.Width(),
                              kEditHeight);
    }
    update();
}

void CPropTabEyedropper::OnPaint(QPaintEvent* e) {
    QPainter p(this);
    // Only the background is painted here; the child controls draw themselves.
    p.fillRect(e->rect(), ArgbColor(kPropPanelBackground));
}

void CopyTextToClipboard(const QString& text) {
    // Nothing is copied when Qt provides no clipboard.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void RegisterEyedropperTab() {
    // Each time the pane asks, the factory makes a new tab parented to the pane.
    CPropertiesPane::RegisterTabFactory(PropTabKind::Eyedropper,
                                        [](QWidget* pane) -> IPropertyTab* { return new CPropTabEyedropper(pane); });
}
