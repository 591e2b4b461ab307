/*
 * Builds and drives the bevel parameter view. MakeBevelView finds the type's choice, curve and
 * flag fields, CreateControls makes the controls that the row and those fields call for, and
 * BuildLayout places them into up to three panels. LoadExtra fills the profile list, curve and
 * checkbox from a shown record. OnExtraCommand writes their changes back through the base view's
 * OneShot or WriteParams. Both paths rebuild the layout, so the curve panel is placed only while
 * the profile equals 4.
 */
#include "filters/ui/BevelParamsView.h"

#include "filters/ui/CPropCurveEdit.h"
#include "filters/ui/EffectViewFactories.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropColorWell.h"
#include "properties/ui/CPropDropdown.h"

namespace {

// Stored profiles 1..4 map to the same list item; any other value shows as item 0. Example: 7
// shows as 0.
int ProfileItem(uint8_t profile) { return profile >= 1 && profile <= 4 ? profile : 0; }

}  // namespace

CBevelParamsView::CBevelParamsView(QWidget* parent, int childId, int alternative, const BevelRecordAccess& access)
    : CEffectParamsView(parent, childId, alternative), access_(access) {}

bool CBevelParamsView::CreateControls(const EffectTypeInfo& row) {
    if (access_.profile) {
        profile_ = new CPropDropdown(this);
        // Id 1000 is the id OnExtraCommand checks for the profile list.
        if (!profile_->Create(this, 1000, QRect(0, 0, 206, 25))) return false;
        profile_->SetItems({"Flat", "Smooth", "Ball", "Sloped", "Custom"});
        profile_->SetCurSel(0);
        profile_->show();
    }
    int made = 0;
    for (const ParamDesc& d : row.Params())
        if (d.control.kind == ParamControlKind::Numeric && made < 3) fields_[made++] = AddNumeric(row, d);
    for (const ParamDesc& d : row.Params())
        if (d.control.kind == ParamControlKind::Angle) dial_ = AddAngle(row, d);
    if (!dial_) return false;
    if (access_.points) {
        // The editor starts hidden and is shown only through setVisible when the profile is 4.
        curve_ = new CPropCurveEdit(this, 1005);
        curve_->hide();
    }
    if (access_.useObjectColor) {
        objectColor_ = new CPropCheckbox(this);
        // A checkbox that fails to create stays unshown but is still placed.
        if (objectColor_->Create(this, 1006, "Object Color", QRect(0, 0, 154, 25))) objectColor_->show();
        for (const ParamDesc& d : row.Params())
            if (d.control.kind == ParamControlKind::ColourWell) AddColorWell(row, d);
    }
    BuildLayout(false);
    return true;
}

void CBevelParamsView::BuildLayout(bool custom) {
    // The panels are rebuilt from scratch on every call.
    Panels().clear();
    // A profile list takes row 0 of panel 0, which moves the three fields down one row.
    const int first = profile_ ? 1 : 0;
    if (profile_) Place(0, profile_, 0, 0, 4, 1);
    for (int i = 0; i < 3; ++i) Place(0, fields_[i], 0, first + i, 4, 1);
    if (objectColor_) {
        Place(1, objectColor_, 0, 0, 3, 1);
        // The base view's colour well sits beside the checkbox in column 3.
        Place(1, Well(), 3, 0, 1, 1);
    }
    Place(1, dial_, 0, profile_ ? 1 : 0, 4, 3);
    if (custom && curve_) Place(2, curve_, 0, 0, 4, 4);
}

void CBevelParamsView::RefreshProfileLayout() {
    const EffectInstance* instance = Instance();
    // A foreign or absent instance reads as default params with no profile, so the curve panel is
    // dropped.
    EffectParams params = instance ? instance->params : EffectParams{};  // the field accessors read through a copy
    const uint8_t* profile = instance && access_.profile ? access_.profile.Get<uint8_t>(params) : nullptr;
    const bool custom = profile && *profile == 4;
    if (curve_) curve_->setVisible(custom);
    BuildLayout(custom);
    Relayout();
}

void CBevelParamsView::LoadExtra(const EffectParams& shown) {
    EffectParams params = shown;
    if (profile_ && access_.profile) {
        const int item = ProfileItem(*access_.profile.Get<uint8_t>(params));
        if (item != profile_->selected) {
            profile_->SetCurSel(item);
            profile_->update();
        }
    }
    if (curve_ && access_.points) curve_->SetPoints(*access_.points.Get<std::vector<CurvePoint>>(params));
    if (objectColor_ && access_.useObjectColor) objectColor_->SetCheck(*access_.useObjectColor.Get<bool>(params));
    // The layout follows the record shown, not only the one in the document.
    const bool custom = access_.profile && *access_.profile.Get<uint8_t>(params) == 4;
    if (curve_) curve_->setVisible(custom);
    BuildLayout(custom);
    Relayout();
}

bool CBevelParamsView::OnExtraCommand(int id, int code) {
    if (id == 1000 && profile_ && access_.profile) {
        if (code != kPropClick) return false;
        // A selection of -1 is clamped to item 0; item 4 stores profile 4.
        const uint8_t picked = uint8_t(ProfileItem(uint8_t(std::max(0, profile_->selected))));
        // OneShot makes the pick one complete edit: begin, write, change and commit.
        OneShot([&](EffectParams& p) { *access_.profile.Get<uint8_t>(p) = picked; });
        // Re-reads the profile from the document's instance that the write just changed.
        RefreshProfileLayout();
        return true;
    }
    if (id == 1005 && curve_ && access_.points) {
        // Curve edits use WriteParams plus Notify, so the editor's begin, change and end codes
        // frame a single edit.
        WriteParams([&](EffectParams& p) { *access_.points.Get<std::vector<CurvePoint>>(p) = curve_->Points(); });
        Notify(code);
        return true;
    }
    if (id == 1006 && objectColor_ && access_.useObjectColor) {
        // Only clicks are taken; the checkbox's other codes fall through to the base.
        if (code != kPropClick) return false;
        const bool checked = objectColor_->checked;
        OneShot([&](EffectParams& p) { *access_.useObjectColor.Get<bool>(p) = checked; });
        return true;
    }
    return false;
}

IEffectParamsView* MakeBevelView(QWidget* parent, int childId, uint8_t type) {
    const EffectTypeInfo& row = FindEffectTypeInfo(type);
    // The profile, curve and object-colour flag are the rows of those kinds.
    BevelRecordAccess access;
    for (const ParamDesc& d : row.Params()) {
        if (d.kind == ParamKind::Choice) access.profile = FieldOf(row, d);
        if (d.kind == ParamKind::Curve) access.points = FieldOf(row, d);
        if (d.kind == ParamKind::Flag) access.useObjectColor = FieldOf(row, d);
    }
    auto* view = new CBevelParamsView(parent, childId, row.alternative, access);
    // If the controls cannot be made, the view is destroyed and null is returned.
    if (!view->CreateControls(row)) {
        delete view;
        return nullptr;
    }
    return view;
}

IEffectParamsView* CreateGaussianBevelView(QWidget* parent, int childId) {
    return MakeBevelView(parent, childId, kEffectGaussianBevel);
}
IEffectParamsView* CreateEmbossView(QWidget* parent, int childId) { return MakeBevelView(parent, childId, kEffectEmboss); }
IEffectParamsView* CreateInnerBevelView(QWidget* parent, int childId) {
    return MakeBevelView(parent, childId, kEffectInnerBevel);
}
IEffectParamsView* CreateOuterBevelView(QWidget* parent, int childId) {
    return MakeBevelView(parent, childId, kEffectOuterBevel);
}
