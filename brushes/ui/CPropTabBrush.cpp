/*
 * Builds the brush property tabs. The Brush tab holds the library list, the presets, the two slot
 * wells and the tool's sliders and checkboxes; built as the stencil tab, it also has a mode
 * dropdown and a lock checkbox. The Advanced tab holds the spacing and jitter edits, the tip kind
 * and image loading, and the save and manage buttons. SyncControls in each tab copies values from
 * the active slot of the current tool's ToolBrushSettings and from the shared BrushToolOptions
 * into the controls, with syncing_ set. OnCommand writes user edits back by control id.
 * RegisterBrushTabs installs factories for the three tab kinds, and the warnings use the prompts
 * given to SetBrushTabPrompts.
 */
#include "brushes/ui/CPropTabBrush.h"

#include "brushes/BrushLibrary.h"
#include "brushes/BrushLibraryEdits.h"
#include "brushes/StencilOverlay.h"
#include "brushes/ui/CBrushControls.h"
#include "brushes/ui/CBrushDialogs.h"
#include "document/CQuillfenEditorDoc.h"
#include "platform/Files.h"
#include "platform/Prompts.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropDropdown.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropSliderWnd.h"
#include "properties/ui/CPropertiesPane.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Set by SetBrushTabPrompts. The Brush tab's load-failure warning reads it directly, and the
// Advanced tab reads it through prompts(). Both skip warnings while it is null.
Prompts* brushTabPrompts = nullptr;

// Control ids. Control() and OnCommand find children by these, so within one tab they must stay
// distinct.
enum BrushTabIds : int {
    kLibraryList = 398, kPresets = 399, kWell0 = 400, kSize = 401, kOpacity = 402, kFlow = 403, kHardness = 404,
    kWell1 = 405, kWet = 420, kLoad = 421, kMix = 422, kLoadAfter = 423, kCleanAfter = 424, kStrength = 430,
    kAligned = 440, kAllLayers = 441, kFreeze = 442, kMode = 410, kLockTransparency = 411,
};

// Tags for caption cells. At paint time LabelText turns a tag into its text.
enum BrushLabel : int { kLabelSize = 1, kLabelOpacity = 2, kLabelFlow = 3, kLabelHardness = 4, kLabelWet = 10,
                        kLabelLoad = 11, kLabelMix = 12, kLabelStrength = 20, kLabelMode = 30 };

const char* LabelText(int tag) {
    switch (tag) {
    case kLabelSize: return "Size";
    case kLabelOpacity: return "Opacity";
    case kLabelFlow: return "Flow";
    case kLabelHardness: return "Hardness";
    case kLabelWet: return "Wet";
    case kLabelLoad: return "Load";
    case kLabelMix: return "Mix";
    case kLabelStrength: return "Strength";
    case kLabelMode: return "Mode";
    // For an unknown tag, PaintLabels draws nothing.
    default: return nullptr;
    }
}

// Every slider shows whole numbers with a value box. Size passes exponent 2.5 over 1..500, while
// the percentage sliders pass 1.
CPropSliderWnd* MakeSlider(QWidget* parent, int id, float lo, float hi, float exponent, const char* suffix) {
    auto* s = new CPropSliderWnd(parent);
    s->Create(parent, id, QRect(0, 0, 154, 25));
    s->SetRange(lo, hi);
    s->SetExponent(exponent);
    s->SetDecimals(0);
    s->SetSuffix(suffix);
    s->ShowValueBox(true);
    return s;
}

CPropCheckbox* MakeCheckbox(QWidget* parent, int id, const char* label) {
    auto* c = new CPropCheckbox(parent);
    c->Create(parent, id, label, QRect(0, 0, 206, 25));
    return c;
}

void SetSlider(CPropSliderWnd* s, float v) {
    // Calls SetValue only when the slider does not already hold v.
    if (s->value != v) s->SetValue(v);
}

void PaintLabels(QWidget* w, QPaintEvent* e, const std::vector<PropGridPanel>& panels,
                 const char* (*text)(int)) {
    QPainter p(w);
    p.fillRect(e->rect(), ArgbColor(kPropPanelBackground));
    const QFont font = CreateUiFont(10);
    for (const PropGridPanel& panel : panels)
        for (const PropGridCell& c : panel.cells) {
            // Only caption cells, meaning cells with no window and a tag, draw text. The text is
            // right-aligned and stops 4 px short of the cell's right edge.
            if (!c.noWindow || !c.label) continue;
            const char* t = text(c.label);
            if (!t) continue;
            const QRect r(c.left, c.top, c.right - c.left - 4, c.bottom - c.top);
            p.setFont(font);
            p.setPen(ArgbColor(kPropCaption));
            p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, t);
        }
}

}  // namespace

// Rows of the stencil mode dropdown, indexed by its selection: name, blend mode, erase flag and
// detail flag. The empty-named row is a separator. Detail Transfer and Erase are chosen by their
// flags, not by blend mode.
const StencilModeRow kStencilModeRows[11] = {
    {"Normal", 0, false, false},   {"Multiply", 4, false, false},    {"Screen", 10, false, false},
    {"Overlay", 15, false, false}, {"Soft Light", 16, false, false}, {"Color Dodge", 11, false, false},
    {"Add", 14, false, false},     {"Luminosity", 29, false, false}, {"Detail Transfer", 0, false, true},
    {"", 0, false, false},         {"Erase", 0, true, false},
};

int StencilModeRowFor(int blendMode, bool erase, bool detail) {
    for (int i = 0; i < 11; ++i) {
        const StencilModeRow& r = kStencilModeRows[i];
        // Detail transfer wins over erase, and otherwise the first named row with neither flag and
        // the same blend mode is picked. For example, blendMode 4 gives row 1, and erase gives row
        // 10 whatever the blend mode. An unlisted blend mode falls back to row 0.
        if (detail ? r.detail : (erase ? r.erase : (!r.erase && !r.detail && r.name[0] && r.blendMode == blendMode)))
            return i;
    }
    return 0;
}

bool BrushTabsAppliesTo(const TabContext& ctx) {
    // The inpaint workspace gets none of the brush tabs. Otherwise the tabs apply to tools from
    // kToolPaintBrush to kToolRecolorBrush, and to the eraser and both mask tools.
    if (ctx.mode == kWorkspaceInpaint) return false;
    const int t = ctx.tool;
    return (t >= kToolPaintBrush && t <= kToolRecolorBrush) || t == kToolEraser || t == kToolPaintMask ||
           t == kToolEraseMask;
}

void SetBrushTabPrompts(Prompts* prompts) { brushTabPrompts = prompts; }

// ================================================================== Brush tab

CPropTabBrush::CPropTabBrush(QWidget* parent, bool stencil) : CWndBase(parent), stencil_(stencil) {
    // The stencil tab starts on the kitbash stencil tool, so Block() has settings to read before
    // any SetTool call.
    if (stencil_) tool_ = kToolStencilKitbash;
    libraryList_ = new CPropBrushLibraryList(this, kLibraryList);
    presets_ = new CPropBrushLibrary(this, kPresets);
    wells_[0] = new CPropBrushWell(this, kWell0);
    wells_[1] = new CPropBrushWell(this, kWell1);
    size_ = MakeSlider(this, kSize, 1, 500, 2.5f, " px");
    opacity_ = MakeSlider(this, kOpacity, 0, 100, 1, " %");
    flow_ = MakeSlider(this, kFlow, 0, 100, 1, " %");
    hardness_ = MakeSlider(this, kHardness, 0, 100, 1, " %");
    wet_ = MakeSlider(this, kWet, 0, 100, 1, " %");
    load_ = MakeSlider(this, kLoad, 0, 100, 1, " %");
    mix_ = MakeSlider(this, kMix, 0, 100, 1, " %");
    loadAfter_ = MakeCheckbox(this, kLoadAfter, "Load after stroke");
    cleanAfter_ = MakeCheckbox(this, kCleanAfter, "Clean after stroke");
    strength_ = MakeSlider(this, kStrength, 0, 100, 1, " %");
    aligned_ = MakeCheckbox(this, kAligned, "Aligned");
    allLayers_ = MakeCheckbox(this, kAllLayers, "All Layers");
    freeze_ = MakeCheckbox(this, kFreeze, "Freeze Source");
    // mode_ and lockTransparency_ are created only here. Every later use of them sits behind
    // stencil_.
    if (stencil_) {
        mode_ = new CPropDropdown(this);
        mode_->Create(this, kMode, QRect(0, 0, 154, 25));
        std::vector<std::string> names;
        for (const StencilModeRow& r : kStencilModeRows) names.push_back(r.name);
        mode_->SetItems(names);
        lockTransparency_ = MakeCheckbox(this, kLockTransparency, "Lock Transparency");
    }
    // The wells must point at the tool's slots before the grid is laid out and the values are
    // pushed into the controls.
    UpdateWells();
    RebuildToolPanels();
    SyncControls();
}

// The result of GetToolBrushSettings is dereferenced unchecked, so tool_ must be a tool that has
// brush settings.
ToolBrushSettings& CPropTabBrush::Block() const { return *GetToolBrushSettings(tool_); }
ToolBrushSlot& CPropTabBrush::ActiveSlot() const { return Block().ActiveSlot(); }

QWidget* CPropTabBrush::Control(int id) const {
    // Searches direct children by dialog id. OnCommand casts the result to a slider, so it passes
    // slider ids only.
    for (QObject* o : children())
        if (auto* w = qobject_cast<CWndBase*>(o); w && w->GetDlgCtrlID() == id) return w;
    return nullptr;
}

void CPropTabBrush::SetTool(int tool) {
    tool_ = tool;
    // The grid is rebuilt only for a new tool. Wells and values are refreshed every time, since
    // each tool has its own slots.
    if (tool_ != laidOutTool_) RebuildToolPanels();
    UpdateWells();
    SyncControls();
}

void CPropTabBrush::OnContext(const TabContext& ctx) { SetTool(ctx.tool); }

void CPropTabBrush::Refresh() {
    if (tool_ != laidOutTool_) {
        RebuildToolPanels();
        UpdateWells();
    }
    wells_[0]->update();
    wells_[1]->update();
    // The preset list may now be shorter, so the selection is clamped before SyncControls
    // reselects the slot's preset index.
    presets_->ClampSelection();
    libraryList_->Reload();
    SyncControls();
}

void CPropTabBrush::OnLibrariesChanged() {
    libraryList_->Reload();
    // A changed set of libraries leaves no preset selected. ClearBrushPresetIndices drops the
    // indices the slots kept into the old library.
    presets_->SetSelectedIndex(-1);
    presets_->ClampSelection();
    ClearBrushPresetIndices();
}

void CPropTabBrush::UpdateWells() {
    ToolBrushSettings& block = Block();
    wells_[0]->SetSlot(&block.toolSlots[0]);
    wells_[1]->SetSlot(&block.toolSlots[1]);
    // activeSlot is clamped to 0..1, so an out-of-range value still lights exactly one well.
    const int active = std::clamp(block.activeSlot, 0, 1);
    wells_[0]->SetActive(active == 0);
    wells_[1]->SetActive(active == 1);
}

void CPropTabBrush::ClearPreset() {
    ActiveSlot().presetIndex = -1;
    presets_->SetSelectedIndex(-1);
}

void CPropTabBrush::SyncControls() {
    // While syncing_ is set, OnCommand passes notifications raised by the setters below to the
    // base class instead of writing them back.
    syncing_ = true;
    const ToolBrushSlot& slot = ActiveSlot();
    const BrushSettings& s = slot.settings;
    const BrushToolOptions& o = GetBrushToolOptions();
    // Settings hold fractions and the sliders show percent. For example, opacity 0.35 shows as 35,
    // and values outside 0..1 are pinned to 0 or 100.
    auto pct = [](float v) { return std::clamp(v * 100.0f, 0.0f, 100.0f); };
    SetSlider(size_, std::clamp(s.size, 1.0f, 500.0f));
    SetSlider(opacity_, pct(s.opacity));
    SetSlider(flow_, pct(s.flow));
    SetSlider(hardness_, pct(s.hardness));
    // Hardness is greyed out for bitmap tips. Its slider still shows the stored value.
    hardness_->setEnabled(s.tipKind != kBrushTipBitmap);
    SetSlider(wet_, pct(o.wet));
    SetSlider(load_, pct(o.load));
    SetSlider(mix_, pct(o.mix));
    SetSlider(strength_, pct(o.strength));
    loadAfter_->SetCheck(o.loadAfterStroke);
    cleanAfter_->SetCheck(o.cleanAfterStroke);
    aligned_->SetCheck(o.aligned);
    allLayers_->SetCheck(o.allLayers);
    freeze_->SetCheck(o.freezeSource);
    presets_->SetSelectedIndex(slot.presetIndex);
    if (stencil_) {
        // With no current overlay, the mode and lock controls keep whatever they showed before.
        if (const StencilOverlay* overlay = GetCurrentStencilOverlay()) {
            const int row = StencilModeRowFor(overlay->imprint.blendMode, overlay->imprint.eraseMode,
                                              overlay->imprint.detailTransfer);
            if (mode_->selected != row) {
                mode_->SetCurSel(row);
                mode_->update();
            }
            lockTransparency_->SetCheck(overlay->imprint.lockTransparency);
        }
    }
    syncing_ = false;
}

void CPropTabBrush::RebuildToolPanels() {
    const int t = tool_;
    panels_.clear();
    // The three panels every tool gets: library list beside presets, the two wells, then size and
    // hardness.
    PropGridPanel first{4, {GridWindowCell(libraryList_, 0, 0, 2, 4), GridWindowCell(presets_, 2, 0, 2, 4)}};
    PropGridPanel second{4, {GridWindowCell(wells_[0], 0, 0, 2, 4), GridWindowCell(wells_[1], 2, 0, 2, 4)}};
    PropGridPanel third{4,
                        {GridCaptionCell(kLabelSize, 0, 0), GridWindowCell(size_, 1, 0, 3),
                         GridCaptionCell(kLabelHardness, 0, 1), GridWindowCell(hardness_, 1, 1, 3)}};
    panels_ = {first, second, third};
    // All tool-dependent controls are hidden first. Layout shows only windows placed in panels_,
    // so one left out of the new grid stays hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{opacity_, flow_, wet_, load_, mix_, loadAfter_, cleanAfter_,
                                                       strength_, aligned_, allLayers_, freeze_})
        w->hide();

    // The stencil tab has one fixed fourth panel with opacity, flow, mode and lock, and no
    // tool-specific panel after it.
    if (stencil_) {
        panels_.push_back(PropGridPanel{
            4,
            {GridCaptionCell(kLabelOpacity, 0, 0), GridWindowCell(opacity_, 1, 0, 3), GridCaptionCell(kLabelFlow, 0, 1),
             GridWindowCell(flow_, 1, 1, 3), GridCaptionCell(kLabelMode, 0, 2), GridWindowCell(mode_, 1, 2, 3),
             GridWindowCell(lockTransparency_, 1, 3, 3)}});
        laidOutTool_ = t;
        Layout();
        update();
        return;
    }
    PropGridPanel fourth{4, {}};
    const bool opacity = t == kToolPaintBrush || t == kToolCloneBrush || t == kToolHealingCloneBrush ||
                         t == kToolRecolorBrush || t == kToolEraser || t == kToolPaintMask || t == kToolEraseMask;
    if (opacity) {
        fourth.cells.push_back(GridCaptionCell(kLabelOpacity, 0, 0));
        fourth.cells.push_back(GridWindowCell(opacity_, 1, 0, 3));
    }
    if (t != kToolSmudgeBrush) {
        const int row = opacity ? 1 : 0;
        fourth.cells.push_back(GridCaptionCell(kLabelFlow, 0, row));
        fourth.cells.push_back(GridWindowCell(flow_, 1, row, 3));
    }
    if (t == kToolMixerBrush) {
        // The mixer brush's checkboxes go to rows 2 and 3 even though its flow sits at row 0, so
        // row 1 of that panel stays empty.
        fourth.cells.push_back(GridWindowCell(loadAfter_, 0, 2, 4));
        fourth.cells.push_back(GridWindowCell(cleanAfter_, 0, 3, 4));
    }
    // A panel with no cells is dropped, so tools such as smudge get no blank block.
    if (!fourth.cells.empty()) panels_.push_back(fourth);

    PropGridPanel fifth{4, {}};
    if (t == kToolMixerBrush) {
        fifth.cells = {GridCaptionCell(kLabelWet, 0, 0),  GridWindowCell(wet_, 1, 0, 3),
                       GridCaptionCell(kLabelLoad, 0, 1), GridWindowCell(load_, 1, 1, 3),
                       GridCaptionCell(kLabelMix, 0, 2),  GridWindowCell(mix_, 1, 2, 3)};
    } else if (t == kToolBlendBrush) {
        fifth.cells = {GridCaptionCell(kLabelWet, 0, 0), GridWindowCell(wet_, 1, 0, 3),
                       GridCaptionCell(kLabelMix, 0, 1), GridWindowCell(mix_, 1, 1, 3)};
    } else if (t == kToolSmudgeBrush) {
        fifth.cells = {GridCaptionCell(kLabelStrength, 0, 0), GridWindowCell(strength_, 1, 0, 3)};
    } else if (t == kToolCloneBrush || t == kToolHealingCloneBrush) {
        fifth.cells = {GridWindowCell(aligned_, 0, 0, 4), GridWindowCell(allLayers_, 0, 1, 4),
                       GridWindowCell(freeze_, 0, 2, 4)};
    }
    // Only the mixer, blend, smudge and clone tools get this fifth panel.
    if (!fifth.cells.empty()) panels_.push_back(fifth);
    laidOutTool_ = t;
    Layout();
    update();
}

namespace {
// Three preset rows, and under them the margin the grid leaves below its
// cells in a page of the pane's own height.
constexpr int kPresetRowsShown = 3;
constexpr int kPageBottomMargin = 4;
}  // namespace

int CPropTabBrush::PageHeightNeeded() const {
    // Page height for three preset rows below the grid margin, with the bottom margin that Layout
    // also leaves.
    return kPropGridMargin + kPresetRowsShown * PresetListGeometry::kRowHeight + kPageBottomMargin;
}

void CPropTabBrush::Layout() {
    // Nothing is placed while the tab has no size. OnSize lays it out again once it does.
    if (rect().isEmpty()) return;
    MoveChildWindow(rect(), panels_);
    // The grid's four rows hold two presets; a taller page lets the library
    // list and the presets run on down, to three presets at most.
    for (QWidget* w : std::initializer_list<QWidget*>{libraryList_, presets_}) {
        QRect g = w->geometry();
        const int room = height() - kPageBottomMargin - g.top();
        // Lets the library list and the presets grow down into the page's remaining height, up to
        // three preset rows. Neither is ever made shorter than the grid made it.
        g.setHeight(std::max(g.height(), std::min(room, kPresetRowsShown * PresetListGeometry::kRowHeight)));
        w->setGeometry(g);
    }
}

void CPropTabBrush::OnSize(QResizeEvent*) {
    Layout();
    update();
}

void CPropTabBrush::OnPaint(QPaintEvent* e) { PaintLabels(this, e, panels_, LabelText); }

bool CPropTabBrush::OnCommand(int id, int code, CWndBase* sender) {
    ToolBrushSettings& block = Block();
    ToolBrushSlot& slot = ActiveSlot();
    BrushToolOptions& o = GetBrushToolOptions();
    switch (id) {
    case kLibraryList:
        // A library that failed to load is reported through the shared prompts, and nothing else
        // changes.
        if (code == CPropBrushLibraryList::kLoadFailed) {
            if (brushTabPrompts) brushTabPrompts->Warn(libraryList_->LastFailure());
            return true;
        }
        if (code != kPropClick) break;
        presets_->ClampSelection();
        // After a library switch, the slot's preset index would point into the wrong list, so it
        // is cleared along with every slot's index.
        ClearPreset();
        ClearBrushPresetIndices();
        return true;
    case kPresets:
        if (code != kPropClick) break;
        if (const BrushSettings* preset = presets_->GetSelectedEntry()) {
            // Copies the preset's settings into the active slot and keeps its index, so the preset
            // stays highlighted until an edit clears it.
            slot.settings = *preset;
            slot.presetIndex = presets_->SelectedIndex();
            SyncControls();
            wells_[0]->update();
            wells_[1]->update();
        }
        return true;
    case kWell0:
    case kWell1: {
        if (code != kPropClick) break;
        const int index = id == kWell0 ? 0 : 1;
        // Selecting a well makes its slot the active one. SyncControls then shows that slot's
        // values.
        if (std::clamp(block.activeSlot, 0, 1) != index) block.activeSlot = index;
        UpdateWells();
        SyncControls();
        return true;
    }
    default: break;
    }
    // The list, preset and well cases above run even while syncing. Every other control is ignored
    // then, so pushed values are not written back.
    if (syncing_) return CWndBase::OnCommand(id, code, sender);
    const bool slider = id == kSize || id == kOpacity || id == kFlow || id == kHardness || id == kWet ||
                        id == kLoad || id == kMix || id == kStrength;
    // Sliders act only on their change code. Any other code from them goes to the base class.
    if (slider && code != kPropChanged) return CWndBase::OnCommand(id, code, sender);
    auto value = [&](int which) { return static_cast<CPropSliderWnd*>(Control(which))->value; };
    switch (id) {
    case kSize:
        // A size change repaints the active well but keeps the preset selected. The opacity, flow
        // and hardness changes below clear it.
        slot.settings.size = value(kSize);
        wells_[std::clamp(block.activeSlot, 0, 1)]->update();
        return true;
    case kOpacity: slot.settings.opacity = value(kOpacity) * 0.01f; ClearPreset(); return true;
    case kFlow: slot.settings.flow = value(kFlow) * 0.01f; ClearPreset(); return true;
    case kHardness:
        slot.settings.hardness = value(kHardness) * 0.01f;
        wells_[std::clamp(block.activeSlot, 0, 1)]->update();
        ClearPreset();
        return true;
    // Wet, load, mix, strength and the checkboxes write the shared tool options, not the slot, so
    // the preset stays selected.
    case kWet: o.wet = value(kWet) * 0.01f; return true;
    case kLoad: o.load = value(kLoad) * 0.01f; return true;
    case kMix: o.mix = value(kMix) * 0.01f; return true;
    case kStrength: o.strength = value(kStrength) * 0.01f; return true;
    case kLoadAfter: o.loadAfterStroke = loadAfter_->checked; return true;
    case kCleanAfter: o.cleanAfterStroke = cleanAfter_->checked; return true;
    case kAligned: o.aligned = aligned_->checked; return true;
    case kAllLayers: o.allLayers = allLayers_->checked; return true;
    case kFreeze: o.freezeSource = freeze_->checked; return true;
    case kMode:
    case kLockTransparency: {
        StencilOverlay* overlay = GetCurrentStencilOverlay();
        // Mode and lock act only on clicks in the stencil tab while an overlay exists. Otherwise
        // the command is swallowed.
        if (!stencil_ || !overlay || code != kPropClick) return true;
        if (id == kLockTransparency) {
            overlay->imprint.lockTransparency = lockTransparency_->checked;
            return true;
        }
        const int row = mode_->selected;
        // Guards the table index, since the dropdown may report -1 for no selection.
        if (row < 0 || row > 10) return true;
        const StencilModeRow& r = kStencilModeRows[row];
        if (!r.name[0]) {
            // The blank row between the groups is not a mode: show the current one again.
            mode_->SetCurSel(StencilModeRowFor(overlay->imprint.blendMode, overlay->imprint.eraseMode,
                                               overlay->imprint.detailTransfer));
            mode_->update();
            return true;
        }
        overlay->imprint.blendMode = r.blendMode;
        overlay->imprint.eraseMode = r.erase;
        overlay->imprint.detailTransfer = r.detail;
        overlay->EnsureDetailCopy();  // made now rather than when the next stroke begins
        // Redraws every view so the overlay shows its new mode at once.
        if (CQuillfenEditorDoc* doc = GetActiveDocument()) doc->RefreshAllViews();
        return true;
    }
    default: return CWndBase::OnCommand(id, code, sender);
    }
}

// ================================================================== Advanced tab

namespace {

// The nine edits take ids kSpacing through kSpacing+8 in kEdits order.
enum AdvancedIds : int { kSpacing = 500, kLoadImage = 511, kTipList = 510, kSave = 520, kManage = 521 };

struct EditSpec {
    const char* label;
    float lo, hi, step;
    int decimals;
    // Pointer to the BrushSettings field that the edit shows and writes.
    float BrushSettings::*field;
};
// The order here fixes both each edit's id and its index in edits_. The panels place Angle Jitter
// and Angle Step in the last row of the second and third panels.
const EditSpec kEdits[9] = {
    {"Spacing", 1, 200, 1, 0, &BrushSettings::spacing},
    {"Spacing Jitter", 0, 100, 1, 0, &BrushSettings::spacingJitter},
    {"Size Jitter", 0, 100, 1, 0, &BrushSettings::sizeJitter},
    {"Opacity Jitter", 0, 100, 1, 0, &BrushSettings::opacityJitter},
    {"Hue Jitter", 0, 100, 0.5f, 1, &BrushSettings::hueJitter},
    {"Saturation Jitter", 0, 100, 0.5f, 1, &BrushSettings::saturationJitter},
    {"Brightness Jitter", 0, 100, 0.5f, 1, &BrushSettings::brightnessJitter},
    {"Angle Jitter", 0, 100, 1, 0, &BrushSettings::angleJitter},
    {"Angle Step", 0, 100, 1, 0, &BrushSettings::angleStep},
};

// Only caption tag 1, the tip row, has text on this tab.
const char* AdvancedLabel(int tag) { return tag == 1 ? "Tip" : nullptr; }

bool SameName(const std::string& a, const std::string& b) {
    // Byte-wise comparison with case ignored, so names of different lengths never match.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    // A string of only spaces, tabs or line breaks trims to empty.
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

CPropTabBrushAdvanced::CPropTabBrushAdvanced(QWidget* parent) : CWndBase(parent) {
    for (int i = 0; i < 9; ++i) {
        auto* e = new CPropNumericEdit(this);
        e->Create(this, kSpacing + i, QRect(0, 0, 206, 25));
        e->SetLabel(kEdits[i].label);
        e->SetLabelWidth(150);
        e->SetRange(kEdits[i].lo, kEdits[i].hi);
        e->SetStep(kEdits[i].step);
        e->SetDragStep(kEdits[i].step);
        e->SetPixelsPerStep(1);
        e->SetDecimals(kEdits[i].decimals);
        edits_[i] = e;
    }
    tipList_ = new CPropDropdown(this);
    tipList_->Create(this, kTipList, QRect(0, 0, 154, 25));
    tipList_->SetItems({"Round Dynamic", "Bitmap", "Textured"});
    loadImage_ = new CPropTextButton(this);
    loadImage_->Create(this, kLoadImage, "Load Image", QRect(0, 0, 154, 25));
    save_ = new CPropTextButton(this);
    save_->Create(this, kSave, "Save", QRect(0, 0, 102, 25));
    manage_ = new CPropTextButton(this);
    manage_->Create(this, kManage, "Manage", QRect(0, 0, 102, 25));
    // A window-less caption cell with tag 1, which paints "Tip" left of the dropdown.
    PropGridCell tip;
    tip.noWindow = true;
    tip.label = 1;
    panels_ = {
        PropGridPanel{
            4, {GridWindowCell(edits_[0], 0, 0, 4), GridWindowCell(save_, 0, 3, 2), GridWindowCell(manage_, 2, 3, 2)}},
        PropGridPanel{4,
                      {GridWindowCell(edits_[1], 0, 0, 4), GridWindowCell(edits_[2], 0, 1, 4),
                       GridWindowCell(edits_[3], 0, 2, 4), GridWindowCell(edits_[7], 0, 3, 4)}},
        PropGridPanel{4,
                      {GridWindowCell(edits_[4], 0, 0, 4), GridWindowCell(edits_[5], 0, 1, 4),
                       GridWindowCell(edits_[6], 0, 2, 4), GridWindowCell(edits_[8], 0, 3, 4)}},
        PropGridPanel{4, {tip, GridWindowCell(tipList_, 1, 0, 3), GridWindowCell(loadImage_, 1, 1, 3)}},
    };
    SyncControls();
}

Prompts* CPropTabBrushAdvanced::prompts() const { return brushTabPrompts; }
ToolBrushSlot& CPropTabBrushAdvanced::ActiveSlot() const { return GetToolBrushSettings(tool_)->ActiveSlot(); }

QWidget* CPropTabBrushAdvanced::Control(int id) const {
    for (QObject* o : children())
        if (auto* w = qobject_cast<CWndBase*>(o); w && w->GetDlgCtrlID() == id) return w;
    return nullptr;
}

void CPropTabBrushAdvanced::SetTool(int tool) {
    tool_ = tool;
    SyncControls();
}

void CPropTabBrushAdvanced::OnContext(const TabContext& ctx) { SetTool(ctx.tool); }

void CPropTabBrushAdvanced::SyncControls() {
    syncing_ = true;
    const BrushSettings& s = ActiveSlot().settings;
    // Stored fractions are shown times 100. For example, spacing 0.25 shows as 25.
    for (int i = 0; i < 9; ++i) edits_[i]->SetValue(s.*(kEdits[i].field) * 100.0f);
    // Bitmap maps to item 1 and textured to item 2. Any other tip kind shows as item 0.
    const int item = s.tipKind == kBrushTipBitmap ? 1 : (s.tipKind == kBrushTipTextured ? 2 : 0);
    if (tipList_->selected != item) {
        tipList_->SetCurSel(item);
        tipList_->update();
    }
    UpdateTipControls();
    syncing_ = false;
}

void CPropTabBrushAdvanced::UpdateTipControls() {
    const uint8_t kind = ActiveSlot().settings.tipKind;
    // The load button is shown only for bitmap and textured tips, and its text names what it
    // loads.
    const bool shown = kind == kBrushTipBitmap || kind == kBrushTipTextured;
    loadImage_->setVisible(shown);
    if (shown) loadImage_->SetText(kind == kBrushTipTextured ? "Load Texture" : "Load Image");
}

void CPropTabBrushAdvanced::ApplyControl(int id) {
    ToolBrushSlot& slot = ActiveSlot();
    // Any edit from this tab detaches the slot from its preset.
    slot.presetIndex = -1;
    if (id >= kSpacing && id < kSpacing + 9) {
        // The edit's value is divided by 100 into the field, the reverse of SyncControls.
        slot.settings.*(kEdits[id - kSpacing].field) = edits_[id - kSpacing]->value * 0.01f;
    } else if (id == kTipList) {
        const int sel = tipList_->selected;
        slot.settings.tipKind = sel == 1 ? kBrushTipBitmap : (sel == 2 ? kBrushTipTextured : kBrushTipRound);
        UpdateTipControls();
    }
}

bool CPropTabBrushAdvanced::LoadImageFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    // The whole file is read, capped at the given size. Both an empty file and an oversized one
    // take the first message.
    const ReadFileResult result = ReadWholeFileChecked(path, bytes, 0x2000000);
    if (result != kReadOk || bytes.empty()) {
        const bool tooLarge = result == kReadTooLarge || result == kReadEmpty || (result == kReadOk && bytes.empty());
        if (Prompts* p = prompts())
            p->Fail(tooLarge ? "File is empty or too large." : "Could not open the selected file.");
        return false;
    }
    ToolBrushSlot& slot = ActiveSlot();
    // A textured tip keeps its kind and gets a new grain image. Any other kind takes the bytes as
    // its tip image and becomes a bitmap tip.
    if (slot.settings.tipKind == kBrushTipTextured) {
        slot.settings.grainImage = std::move(bytes);
    } else {
        slot.settings.tipImage = std::move(bytes);
        slot.settings.tipKind = kBrushTipBitmap;
    }
    // tipRevision is incremented on both paths.
    ++slot.settings.tipRevision;
    SyncControls();
    return true;
}

void CPropTabBrushAdvanced::Broadcast() { CPropertiesPane::BroadcastLibrariesChanged(); }

// choice 0 adds to the current library, 1 adds to user.brs, and 2 adds to the file named by
// newFile in the brushes folder.
void CPropTabBrushAdvanced::SaveBrushTo(int choice, const std::string& typedName, const std::string& newFile) {
    BrushLibrary& current = GetBrushLibrary();
    std::string name = Trim(typedName);
    // An empty or blank name becomes "Brush N", where N is the current count plus one. With 7
    // entries that is "Brush 8".
    if (name.empty()) name = "Brush " + std::to_string(current.entries.size() + 1);
    const BrushSettings settings = ActiveSlot().settings;
    Prompts* p = prompts();
    auto ask = [p](const std::string& n) {
        // With no prompts the question answers no, so an existing brush of that name is not
        // replaced.
        return p && p->AskYesNo("A brush named \"" + n + "\" already exists. Replace it?", PromptIcon::Question);
    };
    auto saveFailed = [p](const std::string& path, std::string why) {
        while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
        if (p)
            p->Warn("Could not save the brush library" + (path.empty() ? std::string() : " \"" + path + "\"") +
                    (why.empty() ? std::string(".") : ": " + why + ".") + " The brush was not added.");
    };
    const std::string folder = GetBrushesFolder();
    // Choosing user.brs while it is the current library takes the current-library path, so the
    // list in memory is updated as well.
    if (choice == 1 && SameName(current.name, "user.brs")) choice = 0;
    if (choice == 0) {
        if (current.path.empty()) {
            // The library could not be read: writing it would replace the
            // user's file with this one brush.
            const std::string& problem = BrushLibraryProblem();
            if (p)
                p->Warn((problem.empty() ? "The current brush library could not be read." : problem) +
                        " It was left as it is and the brush was not added to it.");
            return;
        }
        // A copy taken for rollback. A failed save puts these entries back.
        const std::vector<BrushEntry> before = current.entries;
        std::string why;
        if (AddOrReplaceBrush(current, name, settings, ask) && !current.Save(current.path, &why)) {
            // What is not in the file is not kept either: the list shows what was saved.
            current.entries = before;
            saveFailed(current.path, why);
        }
        return;
    }
    const std::string file = choice == 1 ? std::string("user.brs") : newFile;
    // The file name must be non-empty and pass IsSafeFileName, and the brushes folder must be
    // known, before any path is built.
    if (file.empty() || folder.empty() || !IsSafeFileName(file)) {
        saveFailed(folder + file, file.empty() ? "no file name" : "not a file name of the brushes folder");
        return;
    }
    const std::string path = folder + file;
    const bool existed = FileExists(path);
    BrushLibrary other;
    // If an existing library cannot be read, it is left untouched.
    if (!LoadLibraryForAdding(path, other)) {
        // Saving would replace the user's brushes with this one brush.
        if (p)
            p->Warn("The brush library \"" + path +
                    "\" could not be read. It was left as it is and the brush was not saved into it.");
        return;
    }
    // A new library named like one that exists would add to that one unseen.
    if (choice == 2 && existed &&
        !(p && p->AskYesNo("A brush library named \"" + file + "\" already exists. Add the brush to it?",
                           PromptIcon::Question)))
        return;
    // A declined replacement ends here without writing the file.
    if (!AddOrReplaceBrush(other, name, settings, ask)) return;
    std::string why;
    if (!other.Save(path, &why)) {
        saveFailed(path, why);
        return;
    }
    // A new library becomes the selected one, and every tab is told. user.brs triggers the notice
    // only when this save created it.
    if (choice == 2) {
        SelectBrushLibrary(file);
        Broadcast();
    } else if (!existed) {
        Broadcast();
    }
}

void CPropTabBrushAdvanced::RunSave() {
    // Offers "Brush N" as the name, matching the default that SaveBrushTo gives an empty name.
    CAddBrushDlg dlg(this, prompts());
    dlg.SetSettings(ActiveSlot().settings);
    dlg.SetBrushName("Brush " + std::to_string(GetBrushLibrary().entries.size() + 1));
    if (dlg.exec() != QDialog::Accepted) return;
    SaveBrushTo(dlg.Choice(), dlg.BrushName(), dlg.NewLibraryFile());
}

void CPropTabBrushAdvanced::RunManager() {
    CBrushManager dlg(this, prompts());
    // Libraries are announced as changed after the manager closes, whatever the dialog returned.
    dlg.exec();
    Broadcast();
}

bool CPropTabBrushAdvanced::OnCommand(int id, int code, CWndBase* sender) {
    if (id >= kSpacing && id < kSpacing + 9) {
        // The edits act on change notifications. Their other codes go to the base class.
        if (code != kPropChanged) return CWndBase::OnCommand(id, code, sender);
        if (!syncing_) ApplyControl(id);
        return true;
    }
    // Beyond the edits, this tab handles clicks only.
    if (code != kPropClick) return CWndBase::OnCommand(id, code, sender);
    switch (id) {
    case kTipList:
        if (!syncing_) ApplyControl(id);
        return true;
    case kLoadImage: {
        Prompts* p = prompts();
        // Without prompts there is no file dialog, so the click does nothing.
        if (!p) return true;
        OpenFileRequest request;
        request.filters = ParseFileFilters(
            "Image Files (*.png;*.jpg;*.jpeg;*.bmp)|*.png;*.jpg;*.jpeg;*.bmp|All Files (*.*)|*.*||");
        request.defaultExtension = "png";
        const std::vector<std::string> files = p->AskOpenFiles(request);
        // Only the first chosen file is loaded. A cancelled dialog returns no files.
        if (!files.empty()) LoadImageFile(files.front());
        return true;
    }
    case kSave: RunSave(); return true;
    case kManage: RunManager(); return true;
    default: return CWndBase::OnCommand(id, code, sender);
    }
}

void CPropTabBrushAdvanced::OnSize(QResizeEvent*) {
    if (!rect().isEmpty()) MoveChildWindow(rect(), panels_);
    // The load button stays hidden for round tips even though the layout shows it.
    UpdateTipControls();  // the layout shows every placed window; the load button only for image tips
    update();
}

void CPropTabBrushAdvanced::OnPaint(QPaintEvent* e) { PaintLabels(this, e, panels_, AdvancedLabel); }

void RegisterBrushTabs() {
    // The Brush and StencilBrush kinds build the same class. Only the stencil flag passed to the
    // constructor differs.
    CPropertiesPane::RegisterTabFactory(PropTabKind::Brush, [](QWidget* pane) -> IPropertyTab* {
        return new CPropTabBrush(pane);
    });
    CPropertiesPane::RegisterTabFactory(PropTabKind::BrushAdvanced, [](QWidget* pane) -> IPropertyTab* {
        return new CPropTabBrushAdvanced(pane);
    });
    CPropertiesPane::RegisterTabFactory(PropTabKind::StencilBrush, [](QWidget* pane) -> IPropertyTab* {
        return new CPropTabBrush(pane, true);
    });
}
