/*
 * Builds and runs the properties pane: a tab strip across the top, an optional selection toolbar
 * at its right end, and below them the page of whichever applicable tab is active. Tabs are made
 * once in CreateChildren from registered factories or the built-in object and light tabs, and are
 * kept in two groups. UpdateForContext rebuilds the visible list from the active document's
 * context, RebuildTabList picks the active tab and SelectTab shows it. Layout sizes everything and
 * slides an over-wide active page sideways under a thin bar. The pane also loads the host's colour
 * wheel from the active tab's colour sink or a single selected light, and routes picked colours
 * back to it.
 */
#include "properties/ui/CPropertiesPane.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/CommandIds.h"
#include "platform/qt/CToolbarHostWnd.h"
#include "platform/qt/CMemDC2.h"
#include "platform/qt/CThinScrollBar.h"
#include "properties/ui/CPropTabs.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <map>

// --- Host and active document ---
namespace {
// Function-local statics hold the host, the registered pane and the factory registry. The pane
// slot is set only after CreateChildren succeeds, and it is cleared by that pane's destructor.
PropertiesPaneHost*& HostSlot() {
    static PropertiesPaneHost* host = nullptr;
    return host;
}
CPropertiesPane*& PaneSlot() {
    static CPropertiesPane* pane = nullptr;
    return pane;
}
std::map<PropTabKind, CPropertiesPane::TabFactory>& Factories() {
    static std::map<PropTabKind, CPropertiesPane::TabFactory> factories;
    return factories;
}
}  // namespace

// The result is null when the tab is not also a QWidget; CreateChildren then deletes the tab and
// fails.
QWidget* IPropertyTab::GetWnd() { return dynamic_cast<QWidget*>(this); }

void SetPropertiesPaneHost(PropertiesPaneHost* host) { HostSlot() = host; }
PropertiesPaneHost* GetPropertiesPaneHost() { return HostSlot(); }
// Null when no host is set; otherwise whatever the host reports.
CQuillfenEditorDoc* GetActiveDocument() { return HostSlot() ? HostSlot()->GetActiveDocument() : nullptr; }

// --- Tab strip ---
void CPropertyTabStripWnd::SetCallbacks(std::function<const std::vector<IPropertyTab*>&()> tabs,
                                        std::function<int()> activeIndex, std::function<void(int)> select) {
    tabs_ = std::move(tabs);
    activeIndex_ = std::move(activeIndex);
    select_ = std::move(select);
}

// Tabs run left to right, each at least 40 pixels wide with a 2-pixel gap. For example, tab widths
// 30 and 70 give rects at x 0..40 and 42..112. Without callbacks the list stays empty, so clicks
// and painting do nothing.
void CPropertyTabStripWnd::LayoutTabs() {
    rects_.clear();
    if (!tabs_) return;
    int x = 0;
    const auto& tabs = tabs_();
    for (size_t i = 0; i < tabs.size(); ++i) {
        const int w = std::max(40, tabs[i]->GetTabWidth());
        rects_.push_back({int(i), QRect(x, 0, w, height())});
        x += w + 2;
    }
}

void CPropertyTabStripWnd::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    LayoutTabs();
}

// Only the first rect holding the point selects; clicks in a gap or past the last tab are ignored.
void CPropertyTabStripWnd::OnLButtonDown(unsigned, QPoint point) {
    for (const TabRect& r : rects_) {
        if (!r.rect.contains(point)) continue;
        if (select_) select_(r.index);
        update();
        return;
    }
}

// The background and the 1-pixel bottom line are painted before the callback check, so a strip
// with no callbacks still draws. Rects whose index no longer fits the tab list, because the list
// changed since the last LayoutTabs, are skipped.
void CPropertyTabStripWnd::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), ArgbColor(0xFF1C1F24));
    p.fillRect(QRect(0, height() - 1, width(), 1), ArgbColor(0xFF3C4046));
    if (!tabs_) return;
    const auto& tabs = tabs_();
    const int active = activeIndex_ ? activeIndex_() : -1;
    const QFont font = CreateUiFont();
    p.setFont(font);
    for (const TabRect& r : rects_) {
        if (r.index < 0 || r.index >= int(tabs.size())) continue;
        if (r.index == active) p.fillRect(r.rect, ArgbColor(0xFF30343A));
        p.setPen(ArgbColor(r.index == active ? 0xFFE8EAEE : 0xFF969AA0));
        p.drawText(r.rect, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(tabs[size_t(r.index)]->GetTitle()));
    }
}

// --- Pane ---
void CPropertiesPane::RegisterTabFactory(PropTabKind kind, TabFactory factory) { Factories()[kind] = std::move(factory); }

CPropertiesPane::CPropertiesPane() : CWndBase(nullptr, 32813) { setObjectName("PropertiesPane"); }

// The slot is cleared only if it still points at this pane. visible_ is emptied first so it never
// holds deleted tabs.
CPropertiesPane::~CPropertiesPane() {
    if (PaneSlot() == this) PaneSlot() = nullptr;
    editSink_ = nullptr;
    visible_.clear();
    // Group B, then group A, each in order.
    for (auto& [kind, tab] : groupB_) delete tab;
    for (auto& [kind, tab] : groupA_) delete tab;
}

// Null before CreateChildren finishes and after the pane is destroyed; the static helpers below
// then do nothing.
CPropertiesPane* CPropertiesPane::Instance() { return PaneSlot(); }

namespace {
constexpr int kSelectionBarWidth = 168;
constexpr int kStripHeight = 24;
// The sideways bar lies in the pages' 4-pixel bottom margin.
constexpr int kPageBarHeight = 4;

// The thin bar under a page wider than the pane.
class CPageScrollBar : public CThinScrollBar {
public:
    explicit CPageScrollBar(CPropertiesPane* pane)
        : CThinScrollBar(pane, Qt::Horizontal, ArgbColor(kPropPanelBackground)), pane_(pane) {}

protected:
    State Current() const override {
        const PropPageScroll& s = pane_->PageScroll();
        return {s.thumbLeft, s.thumbRight, s.offset, width() - 40};
    }
    // How far the active page overhangs the bar. For example, a page needing 900 over a 600-wide
    // bar gives 300.
    int Range() const override {
        const IPropertyTab* tab = pane_->ActiveTab();
        return (tab ? tab->PageWidthNeeded() : 0) - width();
    }
    void ScrollTo(int offset) override { pane_->ScrollPageTo(offset); }

private:
    CPropertiesPane* pane_;
};

// The selection toolbar is shown for the paint and selection tools, except
// Stencil Kitbash, whose tabs need the whole strip.
bool ShowsSelectionToolbar(int tool) { return tool >= 9 && tool <= 27 && tool != kToolStencilKitbash; }
}  // namespace

// The bar starts hidden; UpdateForContext shows it for the tools ShowsSelectionToolbar accepts.
void CPropertiesPane::CreateSelectionToolbar() {
    selectionBar_ = new CToolbarHostWnd(this, 4002);
    // The pane's own greys and blues, so the bar reads as part of the strip.
    static const uint32_t kColours[7] = {0x22262C, 0x22262C, 0x30363F, 0x30363F, 0x3B434E, 0x485F7E, 0x485F7E};
    selectionBar_->SetThemeColours(kColours);
    selectionBar_->SetInvertIcons(true);
    selectionBar_->SetIconSize(kStripHeight);
    selectionBar_->SetButtons(
        {CToolbarButtonDesc::Command(kCmdDeselect, "small_desel.png", "Deselect", "Clear the current selection."),
         CToolbarButtonDesc::Command(kCmdInverse, "small_invert.png", "Invert", "Invert the current selection."),
         CToolbarButtonDesc::Command(kCmdSelectionOverlay, "small_mask.png", "Selection overlay",
                                     "Show a translucent red wash over unselected / feathered area."),
         CToolbarButtonDesc::Command(kCmdBrushIsolation, "small_isolation.png", "Brush isolation",
                                     "Paint ignoring the object's opacity and blend mode.")});
    selectionBar_->hide();
}

// The order matters. Strip, toolbar, message page and scroll bar exist before any tab, and the
// pane slot is set only after every tab is made. UpdateForContext and Layout then run against a
// complete pane.
bool CPropertiesPane::CreateChildren(QWidget* parent, const QRect& rect) {
    setParent(parent);
    setGeometry(rect);
    setAttribute(Qt::WA_OpaquePaintEvent);
    show();
    strip_ = new CPropertyTabStripWnd(this);
    strip_->SetCallbacks([this]() -> const std::vector<IPropertyTab*>& { return visible_; },
                         [this] { return activeIndex_; }, [this](int i) { SelectVisible(i); });
    strip_->show();
    CreateSelectionToolbar();
    message_ = new CPropTabMessage(this);
    message_->hide();
    pageBar_ = new CPageScrollBar(this);
    pageBar_->hide();
    // A control reached with the keyboard on a scrolled page comes into view.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { ShowFocusedControl(now); });
    for (int k = 0; k < int(PropTabKind::Count); ++k) {
        const PropTabKind kind = PropTabKind(k);
        TabFactory factory;
        auto it = Factories().find(kind);
        // A registered factory overrides the built-in one for the object and light tabs. Kinds
        // with neither are skipped, as is a factory that returns null.
        if (it != Factories().end()) factory = it->second;
        else if (kind == PropTabKind::Object) factory = [](QWidget* pane) -> IPropertyTab* { return new CPropTabObject(pane); };
        else if (kind == PropTabKind::LightCone) factory = [](QWidget* pane) -> IPropertyTab* { return new CPropTabLightCone(pane); };
        if (!factory) continue;
        IPropertyTab* tab = factory(this);
        if (!tab) continue;
        QWidget* w = tab->GetWnd();
        // A tab without a widget aborts creation with false and leaves the pane slot unset; tabs
        // made before it stay in their groups.
        if (!w) {
            delete tab;
            return false;
        }
        if (w->parentWidget() != this) w->setParent(this);
        w->hide();
        (kind == PropTabKind::Effect ? groupB_ : groupA_).push_back({kind, tab});
    }
    PaneSlot() = this;
    UpdateForContext();
    Layout();
    return true;
}

// Group A is searched before group B; the first tab of the kind wins.
IPropertyTab* CPropertiesPane::FindTab(PropTabKind kind) const {
    for (const auto& [k, tab] : groupA_)
        if (k == kind) return tab;
    for (const auto& [k, tab] : groupB_)
        if (k == kind) return tab;
    return nullptr;
}

// Null when the index is out of range.
IPropertyTab* CPropertiesPane::ActiveTab() const {
    return activeIndex_ >= 0 && activeIndex_ < int(visible_.size()) ? visible_[size_t(activeIndex_)] : nullptr;
}

// Nothing is laid out while the pane has no area. With the toolbar visible, a 400-wide pane gives
// a 232-wide strip and the toolbar at x 232, 168 wide. The pages fill what is below the 24-pixel
// strip.
void CPropertiesPane::Layout() {
    if (width() <= 0 || height() <= 0) return;
    const bool bar = selectionBar_ && !selectionBar_->isHidden();
    const int stripWidth = bar ? std::max(0, width() - kSelectionBarWidth) : width();
    strip_->setGeometry(0, 0, stripWidth, kStripHeight);
    strip_->LayoutTabs();
    strip_->update();
    if (selectionBar_) selectionBar_->setGeometry(stripWidth, 0, bar ? kSelectionBarWidth : 0, kStripHeight);
    const QRect page(0, kStripHeight, width(), std::max(0, height() - kStripHeight));
    // The active page, when its controls need more width than the pane has,
    // is as wide as they need and slides under the pane; a page coming
    // forward starts at its left edge.
    const IPropertyTab* active = ActiveTab();
    if (active != scrolledTab_) pageScroll_ = {};
    scrolledTab_ = active;
    const int needed = active ? active->PageWidthNeeded() : 0;
    // The kept offset is passed back through ScrollPropPage with the new widths. For example,
    // offset 120 with a need of 900 places the active page at x -120, 900 wide. Inactive tabs
    // always get the plain page rect.
    pageScroll_ = ScrollPropPage(pageScroll_.offset, needed, page.width());
    const QRect wide = pageScroll_.HasBar() ? QRect(-pageScroll_.offset, page.top(), needed, page.height()) : page;
    for (auto* group : {&groupA_, &groupB_})
        for (auto& [kind, tab] : *group)
            if (QWidget* w = tab->GetWnd()) w->setGeometry(tab == active ? wide : page);
    message_->setGeometry(page);
    // The bar covers the bottom 4 pixels and is raised so it stays above the page just placed.
    if (!pageScroll_.HasBar()) {
        pageBar_->hide();
        return;
    }
    pageBar_->setGeometry(0, height() - kPageBarHeight, width(), kPageBarHeight);
    pageBar_->raise();
    pageBar_->show();
    pageBar_->update();
}

// Requests with no bar or no change are ignored. Layout recomputes the scroll from the new offset.
void CPropertiesPane::ScrollPageTo(int offset) {
    if (!pageScroll_.HasBar() || offset == pageScroll_.offset) return;
    pageScroll_.offset = offset;
    Layout();
}

// The control is mapped into pane coordinates. If it sticks out on the left, the page scrolls left
// by the overhang. If it sticks out on the right, the page scrolls right by the overhang, but
// never by more than the control's left, so a control wider than the pane shows its left edge. For
// example, a 400-wide pane with a control at 350..449 scrolls by min(350, 50) = 50.
void CPropertiesPane::ShowFocusedControl(QWidget* w) {
    const IPropertyTab* tab = ActiveTab();
    QWidget* page = tab ? const_cast<IPropertyTab*>(tab)->GetWnd() : nullptr;
    if (!w || !page || !pageScroll_.HasBar() || !page->isAncestorOf(w)) return;
    const QRect r(w->mapTo(this, QPoint(0, 0)), w->size());
    if (r.left() < 0) ScrollPageTo(pageScroll_.offset + r.left());
    else if (r.right() >= width()) ScrollPageTo(pageScroll_.offset + std::min(r.left(), r.right() + 1 - width()));
}

// With no bar the event is reported as unhandled. A positive delta of 120 (one notch) moves the
// offset down by a quarter of kPropGroupPitch.
bool CPropertiesPane::OnMouseWheel(unsigned, int delta, QPoint) {
    if (!pageScroll_.HasBar()) return false;
    // One notch moves about a quarter of a panel.
    ScrollPageTo(pageScroll_.offset - delta * (kPropGroupPitch / 4) / 120);
    return true;
}

void CPropertiesPane::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    Layout();
}

void CPropertiesPane::OnPaint(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), QColor(0x22, 0x26, 0x2C));
}

// The toolbar is toggled and laid out only when its visibility changes. An unchanged context only
// refreshes the active tab and the wheel. A new one rebuilds the tabs, and the height callback
// fires only if the needed height differs from the height measured before the rebuild.
void CPropertiesPane::UpdateForContext() {
    const TabContext ctx = BuildContext(GetActiveDocument());
    if (selectionBar_) {
        const bool show = ShowsSelectionToolbar(ctx.tool);
        if (show == selectionBar_->isHidden()) {
            selectionBar_->setVisible(show);
            Layout();
        }
        if (show) selectionBar_->UpdateCommandUI();
    }
    if (contextValid_ && ctx == context_) {
        if (IPropertyTab* t = ActiveTab()) t->Refresh();
        ShowTargetInWheel();
        return;
    }
    context_ = ctx;
    contextValid_ = true;
    const int needed = HeightNeeded();
    RebuildTabList(ctx);
    SelectTab();
    if (IPropertyTab* t = ActiveTab()) t->Refresh();
    ShowTargetInWheel();
    if (HeightNeeded() != needed && heightNeededChanged) heightNeededChanged();
}

// The callback is queued, so it runs after the current event rather than inside the tab's own
// call.
void CPropertiesPane::TabNeedChanged() {
    QMetaObject::invokeMethod(
        this, [this] { if (heightNeededChanged) heightNeededChanged(); }, Qt::QueuedConnection);
}

// The result is 0 when no visible tab reports a height. For example, pages needing 120 and 180
// give 24 + 180 = 204.
int CPropertiesPane::HeightNeeded() const {
    // The tabs shown together share one height, so that flipping between
    // them does not move the canvas.
    int page = 0;
    for (const IPropertyTab* t : visible_) page = std::max(page, t->PageHeightNeeded());
    return page > 0 ? kStripHeight + page : 0;
}

// The wheel's target: the pane's colour sink, or without one a single
// selected light's tint.
bool CPropertiesPane::WheelTargetColor(uint32_t& argb, const void** target) {
    if (colorSink_) {
        argb = colorSink_->GetColor();
        if (target) *target = colorSink_;
        return true;
    }
    // Only a selection of exactly one object with an id qualifies. The object's address is the
    // target that ShowTargetInWheel compares.
    if (context_.selectionCount != 1 || context_.objectId.empty()) return false;
    CQuillfenEditorDoc* doc = GetActiveDocument();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(context_.objectId) : nullptr;
    if (!o || o->kind != kObjectLightCone) return false;
    argb = o->lightCone.tint;
    if (target) *target = o;
    return true;
}

// Loads the target's colour into the wheel when the wheel gets a new target,
// or when its colour changed outside the wheel (undo, redo, a value typed
// elsewhere); never in the middle of a wheel interaction, and not again for
// the colour the wheel itself gave (reloading it would round the wheel's
// position and lose a grey's hue).
void CPropertiesPane::EndWheelDelivery() {
    // The colour just delivered is recorded as already shown, so the next ShowTargetInWheel does
    // not reload it.
    delivering_ = false;
    targetShown_ = WheelTargetColor(shownTargetColor_, &shownTarget_);
}

// An open wheel edit or delivery skips the load. The same target with the same colour is not
// reloaded. A missing host, wheel or target clears the shown state, so the next target always
// loads.
void CPropertiesPane::ShowTargetInWheel() {
    if (editSink_ || delivering_) return;
    PropertiesPaneHost* host = GetPropertiesPaneHost();
    uint32_t argb = 0;
    const void* target = nullptr;
    if (!host || !host->HasColorWheel() || !WheelTargetColor(argb, &target)) {
        targetShown_ = false;
        return;
    }
    if (targetShown_ && target == shownTarget_ && argb == shownTargetColor_) return;
    host->LoadColorWheel(ArgbToColorRef(argb));
    targetShown_ = true;
    shownTarget_ = target;
    shownTargetColor_ = argb;
}

// The previous active tab is kept when it is still visible. Otherwise, under Stencil Kitbash, the
// Stencil tab is chosen when the host has no active stencil; in every other case the first visible
// tab is chosen. The message tab stands in when nothing applies. Every visible tab gets OnContext
// before the strip and the layout are redone.
void CPropertiesPane::RebuildTabList(const TabContext& ctx) {
    IPropertyTab* previous = ActiveTab();
    visible_.clear();
    for (auto& [kind, tab] : groupA_)
        if (tab->AppliesTo(ctx)) visible_.push_back(tab);
    for (auto& [kind, tab] : groupB_)
        if (tab->AppliesTo(ctx)) visible_.push_back(tab);
    if (visible_.empty()) visible_.push_back(message_);
    activeIndex_ = 0;
    auto it = std::find(visible_.begin(), visible_.end(), previous);
    if (previous && it != visible_.end()) {
        activeIndex_ = int(it - visible_.begin());
    } else if (ctx.tool == kToolStencilKitbash) {
        PropertiesPaneHost* host = GetPropertiesPaneHost();
        IPropertyTab* kitbash = FindTab(PropTabKind::Stencil);
        auto k = std::find(visible_.begin(), visible_.end(), kitbash);
        if (kitbash && k != visible_.end() && !(host && host->HasActiveStencil())) activeIndex_ = int(k - visible_.begin());
    }
    for (IPropertyTab* t : visible_) t->OnContext(ctx);
    strip_->LayoutTabs();
    strip_->update();
    // The tabs' controls for the new context may need another width.
    Layout();
}

// Only the active tab's widget is visible, and the message page only when it is the active one.
// The colour sink follows the active tab.
void CPropertiesPane::SelectTab() {
    IPropertyTab* active = ActiveTab();
    for (auto* group : {&groupA_, &groupB_})
        for (auto& [kind, tab] : *group)
            if (QWidget* w = tab->GetWnd()) w->setVisible(tab == active);
    message_->setVisible(active == message_);
    Layout();
    strip_->update();
    SetColorSink(active ? active->GetColorSink() : nullptr);
}

// An out-of-range index is ignored.
void CPropertiesPane::SelectVisible(int index) {
    if (index < 0 || index >= int(visible_.size())) return;
    activeIndex_ = index;
    SelectTab();
    if (IPropertyTab* t = ActiveTab()) t->Refresh();
}

// Switching sinks first ends any open wheel edit, so the old sink gets its EndColorEdit. The
// caption is cleared only when a wheel exists and its caption is not empty.
void CPropertiesPane::SetColorSink(IColorSinkhole* sink) {
    if (sink == colorSink_) return;
    if (editSink_) EndColorEdit();
    colorSink_ = sink;
    PropertiesPaneHost* host = GetPropertiesPaneHost();
    if (!host) return;
    if (sink) {
        host->SetColorWheelCaption(sink->GetTitle());
        ShowTargetInWheel();
    } else if (host->HasColorWheel() && !host->ColorWheelCaption().empty()) {
        host->SetColorWheelCaption("");
    }
}

// delivering_ stops ShowTargetInWheel from reloading while the target changes. Without a sink the
// tint goes to the document's light, and the tab refreshes only if that succeeded. The sink path
// always counts as delivered.
void CPropertiesPane::DeliverPickedColor(uint32_t argb) {
    delivering_ = true;
    bool delivered = true;
    if (colorSink_) {
        colorSink_->SetColor(argb);
    } else {
        CQuillfenEditorDoc* doc = GetActiveDocument();
        delivered = doc && doc->SetLightTint(argb);
    }
    EndWheelDelivery();  // the wheel already shows this colour
    if (!delivered) return;
    if (IPropertyTab* t = ActiveTab()) t->Refresh();
}

// An open edit is closed first, so begin and end calls never overlap. Without a sink nothing opens
// and false is returned.
bool CPropertiesPane::BeginColorEdit() {
    if (editSink_) EndColorEdit();
    if (!colorSink_) return false;
    editSink_ = colorSink_;
    editSink_->BeginColorEdit();
    return true;
}

// editSink_ is cleared before the sink's EndColorEdit, so calls made meanwhile see no open edit.
// The colour the edit left is recorded as shown.
void CPropertiesPane::EndColorEdit() {
    IColorSinkhole* sink = editSink_;
    if (!sink) return;
    editSink_ = nullptr;
    sink->EndColorEdit();
    targetShown_ = WheelTargetColor(shownTargetColor_, &shownTarget_);
    if (IPropertyTab* t = ActiveTab()) t->Refresh();
}

// Static; does nothing while no pane is registered.
void CPropertiesPane::SyncColorSink() {
    CPropertiesPane* pane = Instance();
    if (!pane) return;
    IPropertyTab* t = pane->ActiveTab();
    pane->SetColorSink(t ? t->GetColorSink() : nullptr);
}

// Every created tab is told, visible or not.
void CPropertiesPane::BroadcastLibrariesChanged() {
    CPropertiesPane* pane = Instance();
    if (!pane) return;
    for (auto& [kind, tab] : pane->groupA_) tab->OnLibrariesChanged();
    for (auto& [kind, tab] : pane->groupB_) tab->OnLibrariesChanged();
}
