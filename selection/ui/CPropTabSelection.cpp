/*
 * Builds three property tab windows: the selection settings, the refine operation and the inpaint
 * brush radius. Each constructor creates its child controls and places them in PropGridPanel
 * grids, which OnSize lays out with MoveChildWindow. Refresh copies the stored state into the
 * controls, and OnCommand sends a control's new value back through the Apply functions and then
 * refreshes the views. The selection and refine tabs set loading_ around Refresh, and OnCommand
 * ignores commands while it is set. RegisterSelectionTabs registers a factory for each tab with
 * the properties pane.
 */
#include "selection/ui/CPropTabSelection.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropSegmented.h"
#include "properties/ui/CPropSliderWnd.h"
#include "selection/InpaintSession.h"
#include "properties/ui/CPropertiesPane.h"
#include "properties/SelectionTabs.h"
#include "document/SelectionToolController.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Makes a numeric edit with range 0..hi. The same step is used for stepping and for dragging, and
// pixels is the drag distance per step. The 102x25 rect is only an initial size, because the grid
// layout moves the edit later.
CPropNumericEdit* MakeEdit(QWidget* parent, int id, const char* label, float hi, float step, float pixels,
                           int decimals) {
    auto* e = new CPropNumericEdit(parent);
    e->Create(parent, id, QRect(0, 0, 102, 25));
    e->SetLabel(label);
    e->SetLabelWidth(62);
    e->SetRange(0, hi);
    e->SetStep(step);
    e->SetPixelsPerStep(pixels);
    e->SetDragStep(step);
    e->SetDecimals(decimals);
    return e;
}

// Fills the background, then draws a right-aligned caption for each cell that has no window and a
// nonzero label. Label 1 draws "Bool" and any other nonzero label draws "Edge". The text rect ends
// 4 px short of the cell's right edge.
void PaintTab(QWidget* w, QPaintEvent* e, const std::vector<PropGridPanel>& panels) {
    QPainter p(w);
    p.fillRect(e->rect(), ArgbColor(kPropPanelBackground));
    p.setFont(CreateUiFont(10));
    p.setPen(ArgbColor(kPropCaption));
    for (const PropGridPanel& panel : panels)
        for (const PropGridCell& c : panel.cells)
            if (c.noWindow && c.label)
                p.drawText(QRect(c.left, c.top, c.right - c.left - 4, c.bottom - c.top),
                           Qt::AlignRight | Qt::AlignVCenter, c.label == 1 ? "Bool" : "Edge");
}

}  // namespace

CPropTabSelection::CPropTabSelection(QWidget* parent) : CWndBase(parent) {
    combine_ = new CPropCombineOpButtons(this);
    combine_->Create(this, kSelectionTabCombineOp, QRect(0, 0, 154, 25));
    antialias_ = new CPropCheckbox(this);
    antialias_->Create(this, kSelectionTabAntialias, "Antialias", QRect(0, 0, 154, 25));
    feather_ = MakeEdit(this, kSelectionTabFeather, "Feather", 50, 0.1f, 1, 1);
    tolerance_ = MakeEdit(this, kSelectionTabTolerance, "Tolerance", 255, 1, 2, 0);
    // The first panel pairs captions with the combine buttons and the antialias checkbox; the
    // second holds the feather and tolerance edits.
    panels_ = {PropGridPanel{4,
                             {GridCaptionCell(1, 0, 0), GridWindowCell(combine_, 1, 0, 3), GridCaptionCell(2, 0, 1),
                              GridWindowCell(antialias_, 1, 1, 3)}},
               PropGridPanel{4, {GridWindowCell(feather_, 0, 0, 2), GridWindowCell(tolerance_, 0, 1, 2)}}};
    // Loads the current settings so the controls are right before the tab is first shown.
    Refresh();
}

// The tolerance edit is shown only while the Magic Wand is the active tool.
bool CPropTabSelection::ToleranceShown() const { return tool_ == kToolMagicWand; }

void CPropTabSelection::OnContext(const TabContext& ctx) {
    tool_ = ctx.tool;
    Refresh();
}

void CPropTabSelection::Refresh() {
    // OnCommand returns early while loading_ is set, so values written here are not applied back
    // as edits.
    loading_ = true;
    const SelectionToolSettings& s = GetSelectionToolSettings();
    // Clamped to the four combine buttons, indices 0..3; a stored value of 5 shows as 3.
    combine_->SetSelection(std::clamp(s.combineOp, 0, 3));
    antialias_->SetCheck(s.antialias);
    feather_->SetValue(s.feather);
    tolerance_->SetValue(float(s.tolerance));
    tolerance_->setVisible(ToleranceShown());
    loading_ = false;
    update();
}

bool CPropTabSelection::OnCommand(int id, int code, CWndBase* sender) {
    const bool known = id == kSelectionTabCombineOp || id == kSelectionTabAntialias || id == kSelectionTabFeather ||
                       id == kSelectionTabTolerance;
    if (!known) return CWndBase::OnCommand(id, code, sender);
    // The tab's own ids are always consumed here, even when SelectionTabActsOn rejects the command
    // or a load is running, so they never reach the base class.
    if (!SelectionTabActsOn(id, code, GetSelectionToolSettings().feather) || loading_) return true;
    CQuillfenEditorDoc* doc = GetActiveDocument();
    float value = 0;
    // The known-id check leaves only the tolerance id for the default branch.
    switch (id) {
    case kSelectionTabCombineOp: value = float(combine_->Selection()); break;
    case kSelectionTabAntialias: value = antialias_->checked ? 1.0f : 0.0f; break;
    case kSelectionTabFeather: value = feather_->value; break;
    default: value = tolerance_->value; break;
    }
    // doc may be null here; it is passed on as is, and views are refreshed only when a document
    // exists.
    ApplySelectionTabControl(doc, id, value);
    if (doc) doc->RefreshAllViews();
    return true;
}

void CPropTabSelection::OnSize(QResizeEvent*) {
    if (!rect().isEmpty()) MoveChildWindow(rect(), panels_);
    tolerance_->setVisible(ToleranceShown());  // the layout shows every placed window
    update();
}

void CPropTabSelection::OnPaint(QPaintEvent* e) { PaintTab(this, e, panels_); }

CPropTabSelectionRefine::CPropTabSelectionRefine(QWidget* parent) : CWndBase(parent) {
    operation_ = new CPropTextSegmented(this);
    operation_->Create(this, kRefineTabOperation, QRect(0, 0, 206, 25));
    for (const char* s : {"Expand", "Contract", "Feather"}) operation_->AddSegment(s);
    pixels_ = MakeEdit(this, kRefineTabPixels, "Pixels", 250, 1, 2, 0);
    panels_ = {PropGridPanel{4, {GridWindowCell(operation_, 0, 0, 4)}},
               PropGridPanel{4, {GridWindowCell(pixels_, 0, 0, 2)}}};
    Refresh();
}

void CPropTabSelectionRefine::Refresh() {
    loading_ = true;
    const RefineTabState& state = GetRefineTabState();
    // Clamped to the three segments: Expand, Contract and Feather.
    operation_->SetSelection(std::clamp(state.operation, 0, 2));
    pixels_->SetValue(float(state.radius));
    loading_ = false;
    update();
}

bool CPropTabSelectionRefine::OnCommand(int id, int code, CWndBase* sender) {
    if (id != kRefineTabOperation && id != kRefineTabPixels) return CWndBase::OnCommand(id, code, sender);
    if (!RefineTabActsOn(id, code) || loading_) return true;
    const float value = id == kRefineTabOperation ? float(operation_->selected) : pixels_->value;
    // With no active document nothing is applied, but the command still counts as handled.
    if (CQuillfenEditorDoc* doc = GetActiveDocument()) {
        ApplyRefineTabControl(*doc, GetRefineTabState(), id, value);
        doc->RefreshAllViews();
    }
    return true;
}

void CPropTabSelectionRefine::OnSize(QResizeEvent*) {
    if (!rect().isEmpty()) MoveChildWindow(rect(), panels_);
    update();
}

// Only the background is drawn, since this tab has no caption cells.
void CPropTabSelectionRefine::OnPaint(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), ArgbColor(kPropPanelBackground));
}

CPropTabInpaintBrush::CPropTabInpaintBrush(QWidget* parent) : CWndBase(parent) {
    size_ = new CPropSliderWnd(this);
    // The id 803 must match the one checked in OnCommand.
    size_->Create(this, 803, QRect(0, 0, 206, 25));
    size_->SetRange(1, 200);
    size_->SetDecimals(0);
    size_->SetExponent(2.5f);
    size_->SetSuffix(" px");
    size_->ShowValueBox(true);
    PropGridCell preview;
    preview.noWindow = true;
    preview.columnSpan = 4;
    preview.rowSpan = 4;
    // This cell has no window and spans 4x4; it reserves the space where OnPaint draws the brush
    // preview.
    preview.label = 1;
    panels_ = {PropGridPanel{4, {preview}}, PropGridPanel{1, {GridWindowCell(size_, 0, 0, 4)}}};
    Refresh();
}

int CPropTabInpaintBrush::SessionRadius() {
    CQuillfenEditorDoc* doc = GetActiveDocument();
    return doc && doc->inpaintSession ? doc->inpaintSession->brushRadius : 24;
}

void CPropTabInpaintBrush::Refresh() {
    // The clamp affects only the slider's display: a session radius of 300 shows as 200 and the
    // session keeps 300.
    size_->SetValue(float(std::clamp(SessionRadius(), 1, 200)));
    update();
}

bool CPropTabInpaintBrush::OnCommand(int id, int code, CWndBase* sender) {
    // Only kPropChanged notifications from the slider are applied; everything else goes to the
    // base class.
    if (id != 803 || code != kPropChanged) return CWndBase::OnCommand(id, code, sender);
    CQuillfenEditorDoc* doc = GetActiveDocument();
    if (doc && doc->inpaintSession) {
        // Rounded and kept at least 1, so a slider value of 0.4 rounds to 0 and is stored as 1.
        doc->inpaintSession->brushRadius = std::max(1, int(std::lround(size_->value)));
        // The view's hover circle takes the new size at once; the pictures are unchanged.
        if (DocumentHost* host = doc->Host()) host->InvalidateAllViews();
    }
    // Repaints this tab so the preview circle shows the new radius.
    update();
    return true;
}

void CPropTabInpaintBrush::OnSize(QResizeEvent*) {
    if (!rect().isEmpty()) MoveChildWindow(rect(), panels_);
    update();
}

void CPropTabInpaintBrush::OnPaint(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), ArgbColor(kPropPanelBackground));
    const PropGridCell& cell = panels_.front().cells.front();
    const QRect r(cell.left, cell.top, cell.right - cell.left, cell.bottom - cell.top);
    p.setPen(ArgbColor(0xFF464B52));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const int side = std::min(r.width(), r.height());
    const int radius = SessionRadius();
    // A cell smaller than 13 px leaves no room for the circle.
    if (side < 13 || radius <= 0) return;
    // The drawn radius is capped at (side - 12) / 2, which leaves at least a 6 px margin. For
    // example, a 100x60 cell gives side 60 and a cap of 24, so radius 50 draws at 24 and radius 10
    // draws at 10.
    const double shown = std::min((side - 12) / 2.0, double(radius));
    const QPointF centre = QRectF(r).center();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(ArgbColor(0xB4E6E6E6));
    // A light disc one pixel larger is drawn under the dark one, so it shows as a thin outline.
    p.drawEllipse(centre, shown + 1, shown + 1);
    p.setBrush(ArgbColor(0xFF141418));
    p.drawEllipse(centre, shown, shown);
}

// Each factory builds its tab with the pane as parent, whenever the pane asks for that kind of
// tab.
void RegisterSelectionTabs() {
    CPropertiesPane::RegisterTabFactory(PropTabKind::InpaintBrush,
                                        [](QWidget* pane) -> IPropertyTab* { return new CPropTabInpaintBrush(pane); });
    CPropertiesPane::RegisterTabFactory(PropTabKind::Selection,
                                        [](QWidget* pane) -> IPropertyTab* { return new CPropTabSelection(pane); });
    CPropertiesPane::RegisterTabFactory(PropTabKind::SelectionRefine, [](QWidget* pane) -> IPropertyTab* {
        return new CPropTabSelectionRefine(pane);
    });
}
