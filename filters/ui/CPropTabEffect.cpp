/*
 * Implements the Effect tab on top of the document's effect-stack edits. The list window fetches
 * the stack through the tab and reports selection, enable, add, remove and move through
 * EffectStackListCallbacks. Those callbacks edit the document and then reselect, refresh and
 * rebuild the parameter view. The view reports edits through BeginParamsEdit, OnParamsChanging and
 * OnParamsCommitted. Those calls open and close the undo recorder and throttle canvas updates with
 * a repeating timer. A source picture whose pixels are still pending is reloaded by a background
 * job that calls Refresh when it finishes.
 */
#include "filters/ui/CPropTabEffect.h"

#include "document/CQuillfenEditorDoc.h"
#include "filters/EffectRegistry.h"
#include "filters/ui/CEffectStackListWnd.h"
#include "filters/ui/EffectParamsViews.h"
#include "filters/ui/EffectViewFactories.h"
#include "platform/BackgroundWork.h"
#include "platform/qt/CMemDC2.h"
#include "properties/ui/CPropertiesPane.h"

#include <QMenu>
#include <QPaintEvent>
#include <QPointer>

#include <algorithm>

namespace {

// The list's fixed width; the parameter view and the hint box both start at this x.
constexpr int kListWidth = 208;

// A function-local static, so GetStack can hand out a pointer that stays valid when there is no
// document or stack.
const std::vector<EffectInstance>& EmptyStack() {
    static const std::vector<EffectInstance> empty;
    return empty;
}

}  // namespace

// The stack list's callbacks, each with the tab it was handed to.
struct EffectStackListCallbacks {
    // The list has already changed its selection.
    static void OnListSelect(CPropTabEffect& tab) {
        tab.ShowParamsView();
        tab.update();
    }

    // The view's controls follow the flag only when the toggled row is the one they show.
    static void OnListEnableOne(CPropTabEffect& tab, int index, bool enabled) {
        CQuillfenEditorDoc* doc = tab.Doc();
        if (doc) SetObjectEffectEnabled(*doc, tab.objectId_, index, enabled);
        tab.list_->Refresh();
        if (index == tab.list_->Selection()) tab.EnableView(enabled);
    }

    static void OnListEnableAll(CPropTabEffect& tab, bool enabled) {
        CQuillfenEditorDoc* doc = tab.Doc();
        if (doc) SetAllObjectEffectsEnabled(*doc, tab.objectId_, enabled);
        tab.list_->Refresh();
        tab.EnableView(enabled);
    }

    static void OnListAdd(CPropTabEffect& tab, QPoint screenPoint) { tab.ShowAddMenu(screenPoint); }

    static void OnListRemove(CPropTabEffect& tab, int index) { RemoveEffect(tab, index); }

    // On success the selection moves with the filter: moving index 2 by -1 selects 1; a failed
    // move leaves everything as it was.
    static void OnListMove(CPropTabEffect& tab, int index, int delta) {
        CQuillfenEditorDoc* doc = tab.Doc();
        if (!doc || tab.objectId_.empty()) return;
        if (MoveObjectEffect(*doc, tab.objectId_, index, index + delta)) tab.AfterStackChange(index + delta);
    }

    // The filter after the removed one takes its place in the selection, or
    // the one before it when the last was removed.
    static void RemoveEffect(CPropTabEffect& tab, int index) {
        // Removing index 2 of 3 leaves count 2 and selects min(2, 1) = 1; removing index 0 keeps
        // selection 0, now the next filter; removing the only one gives -1.
        CQuillfenEditorDoc* doc = tab.Doc();
        if (!doc || tab.objectId_.empty()) return;
        RemoveObjectEffect(*doc, tab.objectId_, index);
        const std::vector<EffectInstance>* stack = tab.GetStack();
        const int count = stack ? int(stack->size()) : 0;
        tab.AfterStackChange(count == 0 ? -1 : std::min(index, count - 1));
    }
};

CPropTabEffect::CPropTabEffect(QWidget* parent) : CWndBase(parent, 4103) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    list_ = new CEffectStackListWnd(this, 4104);
    // The list asks for the stack through the tab at each use, so it never holds a stack the
    // document may have replaced.
    list_->getStack = [this] { return GetStack(); };
    using Callbacks = EffectStackListCallbacks;
    list_->onSelect = [this](int) { Callbacks::OnListSelect(*this); };
    list_->onEnableOne = [this](int index, bool enabled) { Callbacks::OnListEnableOne(*this, index, enabled); };
    list_->onEnableAll = [this](bool enabled) { Callbacks::OnListEnableAll(*this, enabled); };
    list_->onAdd = [this](QPoint at) { Callbacks::OnListAdd(*this, at); };
    list_->onRemove = [this](int index) { Callbacks::OnListRemove(*this, index); };
    list_->onMove = [this](int index, int delta) { Callbacks::OnListMove(*this, index, delta); };
    list_->show();
}

CPropTabEffect::~CPropTabEffect() {
    // The interaction in progress still becomes its undo step.
    if (CQuillfenEditorDoc* doc = Doc(); doc && recorder_.IsOpen()) recorder_.End(*doc);
    // The list is a child widget that Qt deletes after this body runs, so its stack hook is
    // cleared first to keep it from calling back into a tab that is being torn down.
    list_->getStack = nullptr;
}

CQuillfenEditorDoc* CPropTabEffect::Doc() const { return GetActiveDocument(); }

// Never null: a missing document or object yields the shared empty stack.
const std::vector<EffectInstance>* CPropTabEffect::GetStack() const {
    CQuillfenEditorDoc* doc = Doc();
    const std::vector<EffectInstance>* stack = doc ? FindEffectStack(*doc, objectId_) : nullptr;
    return stack ? stack : &EmptyStack();
}

bool CPropTabEffect::AppliesTo(const TabContext& ctx) const { return PropTabApplies(PropTabKind::Effect, ctx); }

void CPropTabEffect::OnContext(const TabContext& ctx) {
    // A different object closes any open recording against the old one, drops the remembered
    // picture and clears the selection; with nothing selected, ShowParamsView builds no view.
    if (ctx.objectId != objectId_) {
        if (CQuillfenEditorDoc* doc = Doc(); doc && recorder_.IsOpen()) recorder_.End(*doc);
        objectId_ = ctx.objectId;
        shownSource_.reset();
        list_->SetSelection(-1);
        ShowParamsView();
    }
    list_->Refresh();
    update();
}

void CPropTabEffect::Refresh() {
    list_->Refresh();
    // Undo, redo or another edit may have changed the stack under the
    // selection: a filter of another type gets its own view, the same type
    // shows its record again.
    const EffectInstance* instance = CurrentInstance();
    // No instance reads as -1, the same value shownType_ holds when nothing is shown, so an empty
    // selection does not rebuild the view every time.
    if ((instance ? int(instance->type) : -1) != shownType_) {
        ShowParamsView();
    } else if (view_ && instance) {
        view_->LoadParams(*instance, this);
        EnableView(instance->enabled);
    }
    update();
}

IColorSinkhole* CPropTabEffect::GetColorSink() { return view_ ? view_->GetColorSink() : nullptr; }

const EffectInstance* CPropTabEffect::CurrentInstance() {
    CQuillfenEditorDoc* doc = Doc();
    return doc ? FindEffectInstance(*doc, objectId_, list_->Selection()) : nullptr;
}

bool CPropTabEffect::WriteParams(const std::function<void(EffectParams&)>& write) {
    CQuillfenEditorDoc* doc = Doc();
    return doc && WriteEffectParams(*doc, objectId_, list_->Selection(), write);
}

// Only the object's first part supplies the picture.
BitmapPtr CPropTabEffect::GetSourceBitmap() {
    CQuillfenEditorDoc* doc = Doc();
    CanvasObject* object = doc && !objectId_.empty() ? doc->mainScene.FindObject(objectId_) : nullptr;
    if (!object || object->parts.empty()) return nullptr;
    ImagePart& part = object->parts.front();
    if (!part.decodeTried && part.encoded.PixelsPending()) {
        // A picture a job is still copying (a paint session just ended) is
        // not waited for here: the view keeps the picture it had, and is
        // loaded again once the pixels are made.
        const QPointer<CPropTabEffect> self(this);
        // The job waits on a by-value copy of the encoded bytes, so it does not refer to a part
        // the document may replace.
        BackgroundWork::Get().Submit(
            JobKey{JobKind::Encode, this, "effect source"},
            [bytes = part.encoded](const CancelFlag& cancel) {
                if (!cancel.Cancelled()) bytes.WaitPicture();
            },
            [self](JobOutcome outcome) {
                // Refresh runs only for a Current outcome, and the job's currency is tied to the
                // QPointer still pointing at this tab.
                if (outcome == JobOutcome::Current) self->Refresh();
            },
            {}, JobCurrency::While([self] { return !self.isNull(); }));
        // The weak pointer yields null once no one else holds the previous picture, since the tab
        // does not keep it alive.
        return shownSource_.lock();
    }
    BitmapPtr source = part.GetBitmap();
    shownSource_ = source;
    return source;
}

void CPropTabEffect::EnableView(bool enabled) {
    if (!view_) return;
    view_->setEnabled(enabled);
    // Direct children are switched too, so each control's own OnEnable runs, which for the sliders
    // drops a drag in progress.
    for (QObject* child : view_->children())
        if (auto* w = qobject_cast<QWidget*>(child)) w->setEnabled(enabled);
}

void CPropTabEffect::ShowParamsView() {
    // A view replaced mid-interaction still records what it changed.
    if (view_) {
        // A view replaced mid-interaction still records what it changed.
        if (CQuillfenEditorDoc* doc = Doc(); doc && recorder_.IsOpen()) recorder_.End(*doc);
        view_->hide();
        // deleteLater defers destruction to the event loop, so a call that arrives from inside the
        // view's own handlers does not destroy it under them; view_ is cleared at once so nothing
        // else reaches it.
        view_->deleteLater();
        view_ = nullptr;
    }
    shownType_ = -1;
    if (const EffectInstance* instance = CurrentInstance()) {
        // shownType_ is set even when no factory builds a view, so Refresh does not keep
        // rebuilding, and HintText then reports a filter without parameters.
        shownType_ = instance->type;
        view_ = CreateEffectParamsView(instance->type, this, kViewId);
        if (view_) {
            view_->LoadParams(*instance, this);
            view_->show();
            EnableView(instance->enabled);
            LayoutParamsView();
        }
    }
    if (CPropertiesPane* pane = CPropertiesPane::Instance()) {
        // Another filter's controls may need another width.
        pane->Layout();
        CPropertiesPane::SyncColorSink();
    }
}

int CPropTabEffect::PageWidthNeeded() const {
    const int view = view_ ? view_->WidthNeeded() : 0;
    // Zero when the view needs no width; otherwise the list plus the view, e.g. a 300-pixel view
    // asks for 508.
    return view > 0 ? kListWidth + view : 0;
}

int CPropTabEffect::PageHeightNeeded() const {
    return CEffectStackListWnd::kHeaderHeight + 3 * CEffectStackListWnd::kRowHeight;
}

void CPropTabEffect::LayoutParamsView() {
    const QRect r = rect();
    list_->setGeometry(0, 0, std::min(r.width(), kListWidth), r.height());
    if (!view_) return;
    // On a 500-pixel-wide tab the view gets x = 208 and width 292; a tab no wider than the list
    // leaves the view's geometry unchanged.
    const int left = std::min(r.left() + kListWidth, r.right() + 1);
    const int width = r.right() + 1 - left;
    if (width > 0) view_->setGeometry(left, 0, width, r.height());
}

void CPropTabEffect::OnSize(QResizeEvent*) { LayoutParamsView(); }

void CPropTabEffect::AfterStackChange(int selection) {
    // The selection is set before ShowParamsView, because CurrentInstance reads the list's
    // selection.
    list_->SetSelection(selection);
    list_->Refresh();
    ShowParamsView();
    update();
}

void CPropTabEffect::AddEffect(uint8_t type) {
    CQuillfenEditorDoc* doc = Doc();
    // A type without an init function is refused before the document is touched.
    if (!doc || objectId_.empty() || FindEffectTypeInfo(type).init == nullptr) return;
    if (!AddObjectEffect(*doc, objectId_, type)) return;
    // The new filter is appended at the end of the stack, so that last row is selected.
    AfterStackChange(int(GetStack()->size()) - 1);
}

void CPropTabEffect::ShowAddMenu(QPoint at) {
    static const char* const kCategoryNames[7] = {"Adjust Color", "Bevel and Emboss", "Blur",  "Noise",
                                                  "Other",        "Shadow and Glow",  "Sharpen"};
    QMenu menu(this);
    // "None" carries 0; filters carry 0x9000 | type, so any value above 0x8FFF is a filter and its
    // low byte the type: type 5 is 0x9005.
    menu.addAction("None")->setData(0);
    menu.addSeparator();
    for (int category = 0; category < 7; ++category) {
        QMenu* sub = nullptr;
        for (const EffectTypeInfo& row : GetEffectRegistry()) {
            if (row.category != category) continue;
            // A category's submenu is created only when the registry has a row for it; rows
            // without an apply function appear disabled.
            if (!sub) sub = menu.addMenu(kCategoryNames[category]);
            QAction* action = sub->addAction(QString::fromUtf8(row.name));
            action->setData(0x9000 | row.type);
            action->setEnabled(row.apply != nullptr);
        }
    }
    QAction* chosen = menu.exec(at);
    // A dismissed menu returns no action and counts as 0, like "None".
    const int command = chosen ? chosen->data().toInt() : 0;
    if (command > 0x8FFF) AddEffect(uint8_t(command & 0xFF));
}

void CPropTabEffect::ApplyParamsEdit() {
    CQuillfenEditorDoc* doc = Doc();
    // Nothing is shown when the selection no longer names an instance.
    if (doc && CurrentInstance()) ShowEffectParams(*doc, objectId_);
}

void CPropTabEffect::BeginParamsEdit() {
    pending_ = false;
    if (timerRunning_) {
        KillTimer(kPreviewTimer);
        timerRunning_ = false;
    }
    if (CQuillfenEditorDoc* doc = Doc()) {
        // The modified flag is captured only when no recording is open, so a begin inside an
        // ongoing interaction keeps the flag from its start.
        if (!recorder_.IsOpen()) wasModified_ = doc->IsModified();
        recorder_.Begin(*doc, objectId_);
    }
}

void CPropTabEffect::OnParamsChanging() {
    const std::vector<EffectInstance>* stack = GetStack();
    // While any enabled filter of the stack is marked noLivePreview, changes only set pending_ and
    // are shown on commit.
    for (const EffectInstance& e : *stack) {
        if (e.enabled && FindEffectTypeInfo(e.type).noLivePreview) {
            pending_ = true;
            return;
        }
    }
    // Inside a running period the change just waits for the next tick.
    if (timerRunning_) {
        pending_ = true;
        return;
    }
    // The first change is shown at once and opens a 33 ms window.
    ApplyParamsEdit();
    pending_ = false;
    SetTimer(kPreviewTimer, kPreviewPeriodMs);
    timerRunning_ = true;
}

void CPropTabEffect::OnTimer(int id) {
    if (id != kPreviewTimer) return CWndBase::OnTimer(id);
    // Each tick shows the latest waiting change; a tick with nothing waiting stops the timer, so
    // the next change is shown without delay.
    if (pending_) {
        ApplyParamsEdit();
        pending_ = false;
    } else {
        KillTimer(kPreviewTimer);
        timerRunning_ = false;
    }
}

void CPropTabEffect::OnParamsCommitted() {
    // The last waiting change is shown before the timer stops and the recording closes.
    if (pending_) {
        ApplyParamsEdit();
        pending_ = false;
    }
    if (timerRunning_) {
        KillTimer(kPreviewTimer);
        timerRunning_ = false;
    }
    if (CQuillfenEditorDoc* doc = Doc()) {
        // An interaction that changed nothing leaves the modified flag as it was.
        const bool open = recorder_.IsOpen();
        if (!recorder_.End(*doc) && open) doc->SetModifiedFlag(wasModified_);
    }
}

std::string CPropTabEffect::HintText() const {
    if (view_) return {};
    const std::vector<EffectInstance>* stack = GetStack();
    // The three hints cover an empty stack, no selection, and a selected filter whose type built
    // no view.
    if (!stack || stack->empty()) return "Click + to add a filter.";
    if (list_->Selection() < 0) return "Select a filter on the left to edit its parameters.";
    return "This filter has no parameters yet.";
}

namespace {
QRect HintBox(const QRect& r) {
    // The box starts 16 pixels right of the list and loses 32 pixels of width; on a 500-pixel tab
    // that gives x = 224 and width 244, never less than 0.
    const int left = std::min(r.left() + kListWidth, r.right() + 1) + 16;
    return QRect(left, r.top(), std::max(0, r.right() + 1 - left - 32), r.height());
}
}  // namespace

QString CPropTabEffect::HintShown() const {
    if (view_) return {};
    return QFontMetrics(CreateUiFont(12)).elidedText(QString::fromStdString(HintText()), Qt::ElideRight,
                                                      HintBox(rect()).width());
}

void CPropTabEffect::OnPaint(QPaintEvent* e) {
    CMemDC2 mem(this, e->rect());
    QPainter& p = mem.Painter();
    p.fillRect(rect(), ArgbColor(kPropPanelBackground));
    // With a view present the tab only paints its background behind the list and view.
    if (view_) return;
    p.setFont(CreateUiFont(12));
    p.setPen(ArgbColor(0xFF8C94A0));
    p.drawText(HintBox(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, HintShown());
}

void RegisterEffectTab() {
    // The view factories are registered first, then the pane's factory for this tab.
    RegisterEffectParamsViews();
    CPropertiesPane::RegisterTabFactory(PropTabKind::Effect,
                                        [](QWidget* pane) -> IPropertyTab* { return new CPropTabEffect(pane); });
}
