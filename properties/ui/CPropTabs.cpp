/*
 * Implements the properties pages. The base page lays out groups of cells, paints captions for
 * cells with no window, and throttles live redraws. The object page edits position, size,
 * rotation, opacity, blend mode, clipping and photo-bash parameters; the light-cone page edits
 * five sliders and a tint. Continuous controls follow one protocol. kPropBegin snapshots the
 * object and the document's modified flag, kPropChanged writes into the object live, and kPropEnd
 * either restores the flag when nothing changed or records the before/after pair through the
 * document's Commit… calls. While a page pushes values into its controls, updating_ is set and
 * changes arriving then are ignored.
 */
#include "properties/ui/CPropTabs.h"

#include "document/CQuillfenEditorDoc.h"
#include "platform/Bitmap.h"
#include "platform/qt/CMemDC2.h"
#include "properties/ObjectTabModel.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropColorWell.h"
#include "properties/ui/CPropDropdown.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropSliderWnd.h"
#include "properties/ui/CPropertiesPane.h"

#include <QFontMetrics>
#include <QPaintEvent>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {
uint32_t TickCount() {
    using namespace std::chrono;
    // Milliseconds are truncated to 32 bits. LiveRefresh subtracts two such ticks as unsigned
    // values, so the elapsed time stays right across a wrap.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Writes v into a slider or edit from code, with the owner's updating flag
// set by the caller; nothing is sent.
template <class Control>
void Show(Control* c, float v) {
    // A null control is skipped.
    if (c) c->SetValue(v);
}
}  // namespace

// --- Page base ---
CPropTabPage::CPropTabPage(QWidget* parent, int id) : CWndBase(parent, id) {
    // OnPaint fills the whole rect, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPropTabPage::PlaceGroups() {
    // Layout waits until the page has a size; the groups are placed from the top-left corner.
    if (width() <= 0 || height() <= 0) return;
    LayoutPropGroups(QPoint(0, 0), groups_);
    update();
}

void CPropTabPage::OnSize(QResizeEvent* e) {
    CWndBase::OnSize(e);
    PlaceGroups();
}

void CPropTabPage::OnPaint(QPaintEvent* e) {
    CMemDC2 dc(this, e->rect());
    QPainter& p = dc.Painter();
    p.fillRect(rect(), ArgbColor(0xFF32363C));
    const QFont font = CreateUiFont();
    std::vector<int> drawn;
    for (const PropGroup& g : groups_)
        for (const PropCell& c : g.cells) {
            // Only window-less cells get a caption, and each caption kind is drawn once, at its
            // first cell, even when several cells share a kind.
            if (!c.noWindow || std::find(drawn.begin(), drawn.end(), c.kind) != drawn.end()) continue;
            drawn.push_back(c.kind);
            const QString text = CaptionText(c.kind);
            if (!text.isEmpty()) DrawPropCaption(p, c.rect, text, font);
        }
    PaintExtra(p);
}

// The document is marked modified on every call, but views are redrawn only when more than 15 ms
// have passed since the last redraw. Setting lastRedrawTick_ to 0 makes the next call redraw at
// once.
void CPropTabPage::LiveRefresh(CQuillfenEditorDoc& doc) {
    doc.SetModifiedFlag(true);
    const uint32_t now = TickCount();
    if (now - lastRedrawTick_ > 15) {
        lastRedrawTick_ = now;
        doc.RefreshAllViews();
    }
}

// --- Message tab ---
void CPropTabMessage::OnContext(const TabContext& ctx) {
    message = PropMessageForContext(ctx);
    update();
}

void CPropTabMessage::PaintExtra(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    DrawPropText(p, message, 12, height() * 0.5 - 7, 0xFFA0A4AA, CreateUiFont(12));
}

PropColumns SizeAndPlaceColumns(const CPropNumericEdit& w, const CPropNumericEdit& h, const CPropNumericEdit& x,
                                const CPropNumericEdit& y, const CPropNumericEdit* rotation) {
    // A cell's control is 2 px narrower than its columns; the link button's
    // bracket still reads beside the fields at 22 px.
    constexpr int kCellGap = 2, kLinkColumnMinimum = 24;
    // Each column is sized for the widest text it can hold: W/H for kMaxBitmapSide, X/Y for its
    // negative (the minus sign widens it), and rotation for the wider of its minimum and maximum.
    // Without rotation that column is 0. The link column is passed first, with its 24-px minimum.
    const float side = float(kMaxBitmapSide);
    const int size = std::max(w.WidthToShow(side), h.WidthToShow(side)) + kCellGap;
    const int place = std::max(x.WidthToShow(-side), y.WidthToShow(-side)) + kCellGap;
    int turn = 0;
    if (rotation)
        turn = std::max(rotation->WidthToShow(rotation->minimum), rotation->WidthToShow(rotation->maximum)) + kCellGap;
    return PropColumnsGivingTheRestToTheFirst(kLinkColumnMinimum, size, place, turn);
}

// --- Object tab ---
namespace {
// The range tests in OnCommand depend on these ids running on without gaps: kIdX..kIdR are 201–205
// and kIdBgR..kIdMix are 241–243.
enum ObjectCaption { kCapOpacity = 1, kCapBlend = 2, kCapBgR = 4, kCapFgR = 5, kCapMix = 6, kCapInfo = 7 };
enum ObjectIds { kIdX = 201, kIdY, kIdW, kIdH, kIdR, kIdOpacity = 210, kIdLink = 222, kIdBlend = 230, kIdClip = 231,
                 kIdBgR = 241, kIdFgR, kIdMix };
}  // namespace

CPropTabObject::CPropTabObject(QWidget* parent) : CPropTabPage(parent, 4101) {
    // W and H cannot go below 1 and R stays within ±360. X and Y take the full float range.
    const float lo = std::numeric_limits<float>::lowest(), hi = std::numeric_limits<float>::max();
    struct EditSpec {
        CPropNumericEdit** edit;
        int id;
        const char* label;
        float minimum, maximum;
    } edits[] = {{&x, kIdX, "X", lo, hi}, {&y, kIdY, "Y", lo, hi}, {&w, kIdW, "W", 1, hi}, {&h, kIdH, "H", 1, hi},
                 {&r, kIdR, "R", -360, 360}};
    for (const EditSpec& s : edits) {
        auto* e = new CPropNumericEdit(this);
        e->Create(this, s.id, QRect());
        e->SetLabel(s.label);
        e->SetLabelWidth(14);
        e->SetStep(1);
        e->SetDecimals(0);
        e->SetRange(s.minimum, s.maximum);
        *s.edit = e;
    }
    auto slider = [&](int id, float minimum, float maximum) {
        auto* s = new CPropSliderWnd(this);
        s->Create(this, id, QRect());
        s->SetDecimals(0);
        s->ShowValueBox(true);
        s->SetRange(minimum, maximum);
        return s;
    };
    opacity = slider(kIdOpacity, 0, 100);
    bgRadius = slider(kIdBgR, 1, 100);
    fgRadius = slider(kIdFgR, 1, 100);
    mix = slider(kIdMix, 0, 100);
    // The photo-bash sliders stay hidden until ArrangePhotoBashRows finds that mode selected.
    bgRadius->hide(), fgRadius->hide(), mix->hide();
    link = new CPropLinkButton(this);
    link->Create(this, kIdLink, QRect());
    link->SetCheck(true);
    blend = new CPropDropdown(this);
    blend->Create(this, kIdBlend, QRect());
    blend->SetItems(ObjectTabBlendItems().texts);
    blend->SetCurSel(0);
    clip = new CPropCheckbox(this);
    clip->Create(this, kIdClip, "Clip to Layer Below", QRect());
    // The groups are built only here, once the blend list has its selection.
    ArrangePhotoBashRows();
}

QString CPropTabObject::CaptionText(int kind) const {
    switch (kind) {
    case kCapOpacity: return "Opacity";
    case kCapBlend: return "Blend";
    case kCapBgR: return "BG r";
    case kCapFgR: return "FG r";
    case kCapMix: return "Mix";
    default: return {};
    }
}

void CPropTabObject::PaintExtra(QPainter& p) {
    if (info_.isEmpty()) return;
    // The info text goes in the kCapInfo cell, which spans the whole bottom row of the first
    // group.
    const PropCell* cell = FindPropCell(groups_, kCapInfo);
    if (!cell) return;
    const QFont font = CreateUiFont();
    // Inside its own cell, 4 px in from either side, cut with an ellipsis.
    const QRect r(cell->rect.left + 4, cell->rect.top, cell->rect.Width() - 8, cell->rect.Height());
    p.setFont(font);
    p.setPen(ArgbColor(0xFFAAB0B8));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font).elidedText(info_, Qt::ElideRight, r.width()));
}

// A selection outside the list counts as mode 0. An unchanged mode returns at once, so the
// repeated calls from Reload neither rebuild the groups nor re-lay out the pane.
void CPropTabObject::ArrangePhotoBashRows() {
    const auto& values = ObjectTabBlendItems().values;
    const int sel = blend->selected;
    const uint8_t mode = sel >= 0 && sel < int(values.size()) ? values[size_t(sel)] : 0;
    if (mode == arrangedMode_) return;
    arrangedMode_ = mode;
    const bool bash = mode == kBlendPhotoBash;
    bgRadius->setVisible(bash), fgRadius->setVisible(bash), mix->setVisible(bash);
    groups_.clear();
    // Column 0 holds the link button across two rows, W/H are in column 1, X/Y in column 2, and R
    // in column 3. Row 2 carries the info text across all four columns.
    groups_.push_back({4,
                       {PropWindowCell(link, 0, 0, 1, 2), PropWindowCell(w, 1, 0), PropWindowCell(h, 1, 1),
                        PropWindowCell(x, 2, 0), PropWindowCell(y, 2, 1), PropWindowCell(r, 3, 0),
                        PropCaptionCell(kCapInfo, 0, 2, 4, 1)},
                       SizeAndPlaceColumns(*w, *h, *x, *y, r)});
    groups_.push_back({4, {PropCaptionCell(kCapBlend, 0, 0), PropWindowCell(blend, 1, 0, 3, 1),
                           PropWindowCell(clip, 1, 1, 3, 1)}});
    groups_.push_back({4, {PropCaptionCell(kCapOpacity, 0, 0), PropWindowCell(opacity, 1, 0, 3, 1)}});
    if (bash)
        groups_.push_back({4, {PropCaptionCell(kCapBgR, 0, 0), PropWindowCell(bgRadius, 1, 0, 3, 1),
                               PropCaptionCell(kCapFgR, 0, 1), PropWindowCell(fgRadius, 1, 1, 3, 1),
                               PropCaptionCell(kCapMix, 0, 2), PropWindowCell(mix, 1, 2, 3, 1)}});
    PlaceGroups();
    // The Photo-Bash rows make the page wider.
    if (CPropertiesPane* pane = CPropertiesPane::Instance()) pane->Layout();
}

void CPropTabObject::OnContext(const TabContext& ctx) {
    if (ctx.objectId != objectId_) {
        // The fields are about to show another object: a number typed for the
        // one shown so far and not yet committed is dropped, so that it can
        // never land on the new one. (Leaving the field by a click, Tab, a
        // menu or a dialog commits it to its own object before any of these
        // can change the selection.)
        for (CPropNumericEdit* e : {x, y, w, h, r}) e->DropTypedText();
    }
    objectId_ = ctx.objectId;
    Reload();
}

// The reload is skipped during an interaction so the fields being edited are not overwritten.
// Opacity and mix are stored as 0..1 and shown ×100 as percentages. updating_ makes OnCommand
// ignore any change these writes cause.
void CPropTabObject::Reload() {
    if (editing_ || objectId_.empty()) return;
    CQuillfenEditorDoc* doc = GetActiveDocument();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(objectId_) : nullptr;
    if (!o) return;
    updating_ = true;
    Show(x, o->x), Show(y, o->y), Show(w, o->width), Show(h, o->height), Show(r, o->rotation);
    Show(opacity, o->opacity * 100);
    Show(bgRadius, o->photoBash.bgRadius), Show(fgRadius, o->photoBash.fgRadius), Show(mix, o->photoBash.mix * 100);
    blend->SetCurSel(BlendItemIndexForMode(o->blendMode));
    clip->SetCheck(o->clipToLayerBelow);
    // The object's blend mode may differ from the last one, so the photo-bash rows are checked
    // again.
    ArrangePhotoBashRows();
    const QString text = QString::fromStdString(ObjectInfoText(*o));
    if (text != info_) {
        info_ = text;
        update();
    }
    updating_ = false;
}

void CPropTabObject::LiveEdit(int id) {
    CQuillfenEditorDoc* doc = GetActiveDocument();
    // During an interaction the object fixed at kPropBegin (editId_) is edited, even if the
    // selection has moved since.
    const std::string& target = editing_ ? editId_ : objectId_;
    CanvasObject* o = doc ? doc->mainScene.FindObject(target) : nullptr;
    if (!o) return;
    if (id >= kIdX && id <= kIdR) {
        // The transform starts from the object's current values, and only the field of the control
        // that moved is replaced.
        ObjectTransform t{o->x, o->y, o->width, o->height, o->rotation, o->opacity};
        switch (id) {
        case kIdX: t.x = x->value; break;
        case kIdY: t.y = y->value; break;
        case kIdW: t.width = w->value; break;
        case kIdH: t.height = h->value; break;
        default: t.rotation = r->value; break;
        }
        // The linked aspect uses the snapshot's ratio, not the live one, so repeated moves do not
        // drift. Example: a 200×100 snapshot with W set to 300 gives H = 100/200 × 300 = 150.
        // Without a positive snapshot size the other side is left alone.
        if (link->checked && editing_ && (id == kIdW || id == kIdH) && snapshot_.width > 0 && snapshot_.height > 0) {
            updating_ = true;
            if (id == kIdW) {
                t.height = snapshot_.height / snapshot_.width * t.width;
                h->SetValue(t.height);
            } else {
                t.width = snapshot_.width / snapshot_.height * t.height;
                w->SetValue(t.width);
            }
            updating_ = false;
        }
        doc->mainScene.SetObjectTransform(target, t);
    } else if (id == kIdOpacity) {
        const ObjectTransform t{o->x, o->y, o->width, o->height, o->rotation, opacity->value * 0.01f};
        doc->mainScene.SetObjectTransform(target, t);
    } else {
        const PhotoBashParams p{bgRadius->value, fgRadius->value, mix->value * 0.01f};
        // The observer is called only when a parameter actually differs.
        if (p.bgRadius != o->photoBash.bgRadius || p.fgRadius != o->photoBash.fgRadius || p.mix != o->photoBash.mix) {
            o->photoBash = p;
            if (doc->mainScene.observer) doc->mainScene.observer(target);
        }
    }
    LiveRefresh(*doc);
}

bool CPropTabObject::OnCommand(int id, int code, CWndBase* sender) {
    // The continuous controls are X..R, opacity and BG r..Mix; any other id goes to the click
    // handling below.
    const bool continuous = (id >= kIdX && id <= kIdR) || id == kIdOpacity || (id >= kIdBgR && id <= kIdMix);
    if (continuous) {
        CQuillfenEditorDoc* doc = GetActiveDocument();
        CanvasObject* o = doc && !objectId_.empty() ? doc->mainScene.FindObject(objectId_) : nullptr;
        if (code == kPropBegin) {
            refused_ = false;
            // Only the transform fields commit an open painting first; opacity and photo-bash do
            // not. After a refusal, kPropChanged is ignored, and kPropEnd reloads the fields from
            // the object.
            if (!editing_ && o && id >= kIdX && id <= kIdR) {
                // A painting open on the object goes in first, so that the
                // value typed here is the one that stays; when it cannot be
                // stored (said once) the edit is refused.
                if (!doc->CommitPaintSessionOn(objectId_)) {
                    refused_ = true;
                    return true;
                }
                o = doc->mainScene.FindObject(objectId_);
            }
            // Begin is only honoured when no interaction is open, so a second kPropBegin keeps the
            // first snapshot.
            if (!editing_ && o) {
                snapshot_ = {o->x, o->y, o->width, o->height, o->rotation, o->opacity};
                snapshotBash_ = o->photoBash;
                wasModified_ = doc->IsModified();
                editId_ = objectId_;
                editing_ = true;
            }
            return true;
        }
        if (code == kPropEnd) {
            if (refused_) {
                refused_ = false;
                Reload();
                return true;
            }
            if (!editing_) return true;
            editing_ = false;
            // A moved-from string has no defined contents, hence the explicit clear.
            const std::string edited = std::move(editId_);
            editId_.clear();
            o = doc ? doc->mainScene.FindObject(edited) : nullptr;
            if (o) {
                const ObjectTransform now{o->x, o->y, o->width, o->height, o->rotation, o->opacity};
                // An interaction that ended where it began leaves no record and restores the
                // modified flag it found. Otherwise both the transform and the photo-bash pair are
                // recorded, and the next live refresh redraws at once.
                if (TransformsEqual(snapshot_, now) && PhotoBashEqual(snapshotBash_, o->photoBash)) {
                    doc->SetModifiedFlag(wasModified_);
                } else {
                    doc->CommitObjectTransform(edited, snapshot_, now);
                    doc->CommitPhotoBashParams(edited, snapshotBash_, o->photoBash);
                    doc->SetModifiedFlag(true);
                    lastRedrawTick_ = 0;
                    doc->UpdateAllViews();
                }
            }
            // The selection moved during the interaction: the fields, held
            // meanwhile, now show the object chosen since.
            if (edited != objectId_) Reload();
            return true;
        }
        if (code == kPropChanged) {
            if (!updating_ && !refused_) LiveEdit(id);
            return true;
        }
        return CPropTabPage::OnCommand(id, code, sender);
    }
    if (code == kPropClick && !updating_ && (id == kIdBlend || id == kIdClip)) {
        CQuillfenEditorDoc* doc = GetActiveDocument();
        if (!doc || objectId_.empty()) return true;
        if (id == kIdBlend) {
            const auto& values = ObjectTabBlendItems().values;
            const int sel = blend->selected;
            // A kBlendListNoMode entry is not applied, but the rows are still rearranged for the
            // selection.
            if (sel >= 0 && sel < int(values.size()) && values[size_t(sel)] != kBlendListNoMode)
                doc->SetObjectBlendMode(objectId_, values[size_t(sel)]);
            ArrangePhotoBashRows();
        } else {
            doc->SetObjectClipToBelow(objectId_, clip->checked);
        }
        return true;
    }
    return CPropTabPage::OnCommand(id, code, sender);
}

// --- Light tab ---
CanvasObject* CLightConeColorSinkhole::Light() const {
    // Returns null unless the object exists and is a light cone.
    CanvasObject* o = doc && !objectId.empty() ? doc->mainScene.FindObject(objectId) : nullptr;
    return o && o->kind == kObjectLightCone ? o : nullptr;
}

void CLightConeColorSinkhole::SetColor(uint32_t argb) {
    // Outside an interaction the colour goes straight to the document's SetLightTint.
    if (!editing_) {
        if (doc && !objectId.empty()) doc->SetLightTint(argb);
        return;
    }
    // Live inside a wheel interaction; EndColorEdit records it.
    CanvasObject* o = Light();
    // Alpha is forced opaque: 0x80123456 becomes 0xFF123456. A tint equal to the current one
    // changes nothing.
    const uint32_t tint = 0xFF000000u | (argb & 0x00FFFFFFu);
    if (!o || o->lightCone.tint == tint) return;
    o->lightCone.tint = tint;
    o->InvalidateCaches();
    doc->SetModifiedFlag(true);
    doc->RefreshAllViews();
}

void CLightConeColorSinkhole::BeginColorEdit() {
    CanvasObject* o = Light();
    // editing_ is set only when a light exists, so EndColorEdit does nothing after a Begin without
    // one.
    editing_ = o != nullptr;
    if (!o) return;
    before_ = o->lightCone;
    wasModified_ = doc->IsModified();
}

void CLightConeColorSinkhole::EndColorEdit() {
    if (!editing_) return;
    editing_ = false;
    CanvasObject* o = Light();
    if (!o) return;
    // An unchanged light leaves no record and restores the modified flag it found.
    if (o->lightCone == before_) {
        doc->SetModifiedFlag(wasModified_);
        return;
    }
    doc->CommitLightConeParams(o->id, before_, o->lightCone);
    doc->SetModifiedFlag(true);
    doc->RefreshAllViews();
}

uint32_t CLightConeColorSinkhole::GetColor() {
    // Opaque white stands in when there is no light to read.
    if (!doc || objectId.empty()) return 0xFFFFFFFF;
    const CanvasObject* o = doc->mainScene.FindObject(objectId);
    return o && o->kind == kObjectLightCone ? o->lightCone.tint : 0xFFFFFFFF;
}

namespace {
enum LightCaption { kCapHeight = 1, kCapCone = 4, kCapAmt = 5, kCapAmb = 6, kCapFall = 7, kCapColor = 8 };
// OnCommand turns a slider id back into its index in this array, and uses that index as the slot.
constexpr int kLightSliderIds[5] = {301, 304, 305, 306, 307};
constexpr int kLightTintId = 310;
}  // namespace

CPropTabLightCone::CPropTabLightCone(QWidget* parent) : CPropTabPage(parent, 4102) {
    auto make = [&](int slot) {
        auto* s = new CPropSliderWnd(this);
        s->Create(this, kLightSliderIds[slot], QRect());
        const LightSliderRange range = LightSliderRangeOf(slot);
        s->SetRange(range.minimum, range.maximum);
        s->SetDecimals(0);
        s->ShowValueBox(true);
        sliders[slot] = s;
    };
    make(kLightSliderHeight);
    make(kLightSliderCone);
    tint = new CPropColorWell(this);
    tint->Create(this, kLightTintId);
    // The sink has no document or object until OnContext fills them in.
    sink_ = std::make_unique<CLightConeColorSinkhole>();
    make(kLightSliderAmount);
    make(kLightSliderAmbient);
    make(kLightSliderFalloff);
    groups_.push_back({4, {PropCaptionCell(kCapHeight, 0, 0), PropWindowCell(sliders[0], 1, 0, 3, 1),
                           PropCaptionCell(kCapCone, 0, 1), PropWindowCell(sliders[1], 1, 1, 3, 1)}});
    groups_.push_back({4, {PropCaptionCell(kCapAmt, 0, 0), PropWindowCell(sliders[2], 1, 0, 3, 1),
                           PropCaptionCell(kCapAmb, 0, 1), PropWindowCell(sliders[3], 1, 1, 3, 1),
                           PropCaptionCell(kCapFall, 0, 2), PropWindowCell(sliders[4], 1, 2, 3, 1),
                           PropCaptionCell(kCapColor, 0, 3), PropWindowCell(tint, 1, 3, 3, 1)}});
    PlaceGroups();
}

QString CPropTabLightCone::CaptionText(int kind) const {
    switch (kind) {
    case kCapHeight: return "Height";
    case kCapCone: return "Cone";
    case kCapAmt: return "Amt";
    case kCapAmb: return "Amb";
    case kCapFall: return "Fall";
    case kCapColor: return "Color";
    default: return {};
    }
}

// The sink is pointed at the active document and the current object on every context change.
void CPropTabLightCone::OnContext(const TabContext& ctx) {
    objectId_ = ctx.objectId;
    if (sink_) {
        sink_->doc = GetActiveDocument();
        sink_->objectId = objectId_;
    }
    Reload();
}

void CPropTabLightCone::Reload() {
    // The reload is skipped during an interaction, when no object is set, or when the object is
    // not a light cone.
    if (editing_ || objectId_.empty()) return;
    CQuillfenEditorDoc* doc = GetActiveDocument();
    const CanvasObject* o = doc ? doc->mainScene.FindObject(objectId_) : nullptr;
    if (!o || o->kind != kObjectLightCone) return;
    updating_ = true;
    const LightSliderValues v = LightSlidersFromParams(o->lightCone);
    Show(sliders[0], v.height), Show(sliders[1], v.cone), Show(sliders[2], v.amount), Show(sliders[3], v.ambient);
    Show(sliders[4], v.falloff);
    tint->SetColor(o->lightCone.tint);
    updating_ = false;
}

bool CPropTabLightCone::OnCommand(int id, int code, CWndBase* sender) {
    // Clicks from the tint well are consumed here without any action.
    if (id == kLightTintId && code == kPropClick) return true;
    int slot = -1;
    for (int i = 0; i < 5; ++i)
        if (kLightSliderIds[i] == id) slot = i;
    if (slot < 0) return CPropTabPage::OnCommand(id, code, sender);
    CQuillfenEditorDoc* doc = GetActiveDocument();
    CanvasObject* o = doc && !objectId_.empty() ? doc->mainScene.FindObject(objectId_) : nullptr;
    if (o && o->kind != kObjectLightCone) o = nullptr;
    switch (code) {
    case kPropBegin:
        if (!editing_ && o) {
            snapshot_ = o->lightCone;
            wasModified_ = doc->IsModified();
            editing_ = true;
        }
        return true;
    case kPropChanged: {
        // Changes echoed while Reload fills the sliders are ignored.
        if (updating_ || !o) return true;
        // Only the moved slider's field: values set elsewhere (the gizmo's
        // height beyond the slider's range) stay as the light has them.
        const LightConeParams p = LightParamsWithSlider(o->lightCone, slot, sliders[slot]->value);
        if (p != o->lightCone) {
            o->lightCone = p;
            o->InvalidateCaches();
            if (doc->mainScene.observer) doc->mainScene.observer(objectId_);
        }
        LiveRefresh(*doc);
        return true;
    }
    case kPropEnd:
        if (!editing_) return true;
        editing_ = false;
        // Unlike the object page, the commit uses objectId_ as it is at the end of the
        // interaction. An unchanged light restores the modified flag and records nothing.
        if (o && o->lightCone == snapshot_) {
            doc->SetModifiedFlag(wasModified_);
        } else if (o) {
            doc->CommitLightConeParams(objectId_, snapshot_, o->lightCone);
            doc->SetModifiedFlag(true);
            lastRedrawTick_ = 0;
            doc->UpdateAllViews();
        }
        return true;
    default: return CPropTabPage::OnCommand(id, code, sender);
    }
}
