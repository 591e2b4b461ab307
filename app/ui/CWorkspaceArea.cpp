/*
 * Builds the frame's client area and keeps its children placed: Create makes the hosted view and
 * the panes, and RecalcLayout asks ComputeWorkspaceLayout for their rectangles whenever the size
 * or the properties pane's needed height changes. SwitchView swaps the hosted view on the same
 * document and needs Create to have made a view first. rightPaneMode_ records the last mode
 * forwarded to the right pane.
 */
#include "app/ui/CWorkspaceArea.h"

#include "app/ShellMetrics.h"
#include "platform/qt/CView.h"

#include <QPainter>

CPanePlaceholder::CPanePlaceholder(QWidget* parent, int id, const char* name) : CWndBase(parent, id) {
    setObjectName(name);
}

void CPanePlaceholder::OnPaint(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x22, 0x26, 0x2C));
}

CWorkspaceArea::CWorkspaceArea(QWidget* parent) : CWndBase(parent, 0xE900) {}

// A null view from the factory fails before any pane exists. A failed CreateChildren returns false
// with the right pane and properties pane already made.
bool CWorkspaceArea::Create(const ViewFactory& makeView, CQuillfenEditorDoc* doc) {
    if (makeView) {
        CView* v = makeView(this);
        if (!v) return false;
        v->SetDlgCtrlID(0xE900);
        v->SetDocument(doc);
        v->show();
        view_ = v;
    }
    rightPane_ = new CRightPane(this);
    propertiesPane_ = new CPropertiesPane();
    if (!propertiesPane_->CreateChildren(this, QRect())) return false;
    // The properties pane's height can change after creation, so it asks for a fresh layout
    // itself.
    propertiesPane_->heightNeededChanged = [this] { RecalcLayout(); };
    statusBar_ = new CThemedStatusBar(this);
    rightPane_->show();
    statusBar_->show();
    RecalcLayout();
    return true;
}

void CWorkspaceArea::SetRightPaneMode(int mode) {
    // Only changes are forwarded: rightPaneMode_ starts at 0, so a first call with mode 0 reaches
    // no pane.
    if (rightPane_ && rightPaneMode_ != mode) {
        rightPaneMode_ = mode;
        rightPane_->SetMode(mode);
    }
}

// Every false return leaves the old view hosted. If the hosted view already passes isWanted, only
// the mode changes.
bool CWorkspaceArea::SwitchView(const ViewFactory& makeView, const std::function<bool(CView*)>& isWanted, int mode) {
    if (!makeView || !view_) return false;
    if (isWanted && isWanted(view_)) {
        SetRightPaneMode(mode);
        return true;
    }
    CQuillfenEditorDoc* doc = view_->GetDocument();
    if (!doc) return false;
    CView* v = makeView(this);
    if (!v) return false;
    // The old view gives up the hosted id and hides before the new view takes it. Layout runs
    // before show, so the new view appears at its final geometry.
    CView* old = view_;
    old->SetDlgCtrlID(0xE901);
    old->hide();
    v->SetDlgCtrlID(0xE900);
    v->SetDocument(doc);
    view_ = v;
    RecalcLayout();
    v->show();
    v->OnInitialUpdate();
    SetRightPaneMode(mode);
    // deleteLater defers the deletion to the event loop, so the old view is not destroyed while a
    // call may still be running on it.
    old->deleteLater();
    return true;
}

void CWorkspaceArea::RecalcLayout() {
    // A zero-sized area, for example before it is first shown, keeps its children where they are.
    if (width() <= 0 || height() <= 0) return;
    if (!view_ && !rightPane_ && !propertiesPane_ && !statusBar_) return;
    WorkspaceLayout l = ComputeWorkspaceLayout({0, 0, width(), height()}, GetDpi(), statusBar_ != nullptr,
                                               rightPane_ ? rightPane_->OneColumnHeightNeeded() : 0,
                                               propertiesPane_ ? propertiesPane_->HeightNeeded() : 0);
    if (rightPane_) rightPane_->SetColumns(l.rightPaneColumns);
    // Negative sizes from the layout are clamped to 0 before setGeometry.
    auto place = [](QWidget* w, const PlaceI& r) {
        if (w) w->setGeometry(r.x, r.y, std::max(0, r.width), std::max(0, r.height));
    };
    place(view_, l.view);
    place(rightPane_, l.rightPane);
    place(propertiesPane_, l.propertiesPane);
    place(statusBar_, l.statusBar);
}

int CWorkspaceArea::ToolStripColumnsAllowed(int widthBesideOneColumn, int columnWidth, int wanted) const {
    return ::ToolStripColumnsAllowed({0, 0, widthBesideOneColumn, height()}, GetDpi(), statusBar_ != nullptr,
                                     rightPane_ ? rightPane_->OneColumnHeightNeeded() : 0, columnWidth, wanted);
}

void CWorkspaceArea::OnPaint(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void CWorkspaceArea::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    RecalcLayout();
    // Runs after RecalcLayout, so listeners see the children already placed.
    if (resized) resized();
}
