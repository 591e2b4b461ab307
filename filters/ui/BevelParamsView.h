#pragma once
// The family of bevel views: Gaussian Bevel's three fields and dial; Emboss
// and Inner Bevel add the profile list and, while the profile is Custom, the
// curve editor in a third panel; Outer Bevel adds "Object Color" and a colour
// well. Which of these a type has follows from the rows of its table.
#include "filters/ui/CEffectParamsView.h"

#include <vector>

class CPropDropdown;
class CPropCurveEdit;
class CPropCheckbox;

// Where a bevel record keeps its profile, curve and object-colour flag.
struct BevelRecordAccess {
    EffectField profile, points, useObjectColor;
};

class CBevelParamsView : public CEffectParamsView {
    Q_OBJECT
public:
    CBevelParamsView(QWidget* parent, int childId, int alternative, const BevelRecordAccess& access);
    // Creates the controls from the row's table (its three numeric fields,
    // its dial and, with the object-colour flag, its colour well); false when
    // a window cannot be made.
    bool CreateControls(const EffectTypeInfo& row);
    CPropDropdown* Profile() const { return profile_; }
    CPropCurveEdit* Curve() const { return curve_; }
    // Shows the curve editor exactly while the record's profile is Custom.
    void RefreshProfileLayout();

protected:
    void LoadExtra(const EffectParams& params) override;
    bool OnExtraCommand(int id, int code) override;

private:
    void BuildLayout(bool custom);

    BevelRecordAccess access_;
    CPropDropdown* profile_ = nullptr;
    QWidget* fields_[3] = {};
    QWidget* dial_ = nullptr;
    CPropCurveEdit* curve_ = nullptr;
    CPropCheckbox* objectColor_ = nullptr;
};

// The bevel view of a type, made from its parameter table; the factories of
// the four bevel types (EffectViewFactories.h) are this.
IEffectParamsView* MakeBevelView(QWidget* parent, int childId, uint8_t type);
