// Parameter view of Newtonian Shadow: the shadow's geometry and opacities as
// stored, the falloff list, and the base and tip colours in one pair of
// swatches; the colour wheel edits the swatch that is selected.
#include "filters/ui/CEffectParamsView.h"
#include "filters/ui/EffectViewFactories.h"
#include "properties/ui/CPropColorWell.h"
#include "properties/ui/CPropDropdown.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/CPropertiesPane.h"

#include <cmath>

namespace {

// Declared ahead because FloorColorSink calls into the view, and the view holds the sinks as
// members.
class CFloorShadowParamsView;

// One of the two colours; stored as given, alpha byte included.
class FloorColorSink : public IColorSinkhole {
public:
    // tip_ chooses which colour the sink reads and writes: true for the tip, false for the base.
    FloorColorSink(CFloorShadowParamsView* view, bool tip) : view_(view), tip_(tip) {}
    void SetColor(uint32_t argb) override;
    uint32_t GetColor() override;
    std::string GetTitle() override { return tip_ ? "Newtonian Shadow - Tip" : "Newtonian Shadow - Base"; }
    void BeginColorEdit() override;
    void EndColorEdit() override;

private:
    CFloorShadowParamsView* view_;
    bool tip_;
};

class CFloorShadowParamsView : public CEffectParamsView {
public:
    CFloorShadowParamsView(QWidget* parent, int childId) : CEffectParamsView(parent, childId, 16) {}
    CPropDropdown* falloff = nullptr;
    CPropNumericEdit* contact = nullptr;
    CPropColorWellPair* pair = nullptr;
    // The two colours' sinks: the base colour and the tip colour.
    struct BaseColorSink : FloorColorSink {
        explicit BaseColorSink(CFloorShadowParamsView* view) : FloorColorSink(view, false) {}
    };
    struct TipColorSink : FloorColorSink {
        explicit TipColorSink(CFloorShadowParamsView* view) : FloorColorSink(view, true) {}
    };
    // Both sinks live inside the view and point back to it, so they last exactly as long as the
    // view.
    BaseColorSink baseSink{this};
    TipColorSink tipSink{this};

    IColorSinkhole* GetColorSink() override {
        // Swatch 1 selects the tip sink; any other swatch, or no pair at all, gives the base sink.
        return pair && pair->selectedSwatch == 1 ? static_cast<IColorSinkhole*>(&tipSink) : &baseSink;
    }
    const NewtonianShadowParams* Record() {
        // Looked up afresh on each call, so this is null once the instance is gone.
        const EffectInstance* instance = Instance();
        return instance ? instance->params.Get<NewtonianShadowParams>() : nullptr;
    }
    void StoreColor(bool tip, uint32_t argb) {
        // With no instance nothing changes, not even the swatch.
        if (!Record()) return;
        if (pair) {
            (tip ? pair->secondColor : pair->firstColor) = argb;
            pair->update();
        }
        // Reported even for the same colour.
        WriteColor([&](EffectParams& p) {
            auto* r = p.Get<NewtonianShadowParams>();
            (tip ? r->tipColour : r->baseColour) = argb;
        });
    }

protected:
    void LoadExtra(const EffectParams& params) override {
        // Parameters with no Newtonian Shadow record leave the controls as they are.
        const auto* r = params.Get<NewtonianShadowParams>();
        if (!r) return;
        // Only 0..2 match the list's three entries; any other value leaves the selection as it is.
        if (falloff && r->falloff < 3 && falloff->selected != r->falloff) falloff->SetCurSel(r->falloff);
        if (contact) contact->SetValue(float(r->contact));
        if (pair) {
            pair->firstColor = r->baseColour;
            pair->secondColor = r->tipColour;
            pair->update();
        }
    }
    bool OnExtraCommand(int id, int code) override {
        // The falloff list writes only on a click, in one OneShot call, with the selection held to
        // its three entries.
        if (id == 1006 && falloff) {
            if (code != kPropClick) return false;
            const uint8_t picked = uint8_t(std::clamp(falloff->selected, 0, 2));
            OneShot([&](EffectParams& p) { p.Get<NewtonianShadowParams>()->falloff = picked; });
            return true;
        }
        if (id == 1007 && contact) {
            // Contact is rounded to whole pixels before it is stored, and the edit's code is
            // passed on to Notify.
            const int32_t value = int32_t(std::lround(contact->value));
            WriteParams([&](EffectParams& p) { p.Get<NewtonianShadowParams>()->contact = value; });
            Notify(code);
            return true;
        }
        // Choosing the other swatch changes which sink GetColorSink returns, so the pane is told
        // to pick up the sink again.
        if (id == 1009 && (code == kPropFirstSwatch || code == kPropSecondSwatch)) {
            CPropertiesPane::SyncColorSink();
            return true;
        }
        return false;
    }
};

// Each sink call goes through the view, whose StoreColor first checks that the instance still
// exists.
void FloorColorSink::SetColor(uint32_t argb) { view_->StoreColor(tip_, argb); }
void FloorColorSink::BeginColorEdit() { view_->BeginColorEdit(); }
void FloorColorSink::EndColorEdit() { view_->EndColorEdit(); }

// Reads the instance as it is now, and gives 0xFF000000, opaque black, when it is gone.
uint32_t FloorColorSink::GetColor() {
    const NewtonianShadowParams* r = view_->Record();
    return r ? (tip_ ? r->tipColour : r->baseColour) : 0xFF000000;
}

// Finds the descriptor of one record member in kNewtonianShadowParams at compile time and keeps it
// in a static reference, one per member.
template <auto Member>
const ParamDesc& Row() {
    static constexpr const ParamDesc& d = ParamOf<Member>(kNewtonianShadowParams);
    return d;
}

}  // namespace

IEffectParamsView* CreateNewtonianShadowView(QWidget* parent, int childId) {
    const EffectTypeInfo& row = FindEffectTypeInfo(kEffectNewtonianShadow);
    auto* view = new CFloorShadowParamsView(parent, childId);
    // Each float field is built from the type's row and that member's descriptor.
    QWidget* length = view->AddNumeric(row, Row<&NewtonianShadowParams::length>());
    QWidget* tilt = view->AddNumeric(row, Row<&NewtonianShadowParams::tilt>());
    QWidget* spread = view->AddNumeric(row, Row<&NewtonianShadowParams::spread>());
    QWidget* softness = view->AddNumeric(row, Row<&NewtonianShadowParams::softness>());
    QWidget* tipOpacity = view->AddNumeric(row, Row<&NewtonianShadowParams::tipOpacity>());
    // Contact is a whole number of pixels: its own edit, not a float field.
    const ParamDesc& contact = Row<&NewtonianShadowParams::contact>();
    // Configured from the descriptor's control settings and started at its declared default as a
    // whole number; if creation fails it is never shown.
    view->contact = new CPropNumericEdit(view);
    if (view->contact->Create(view, contact.control.id, QRect(0, 0, 206, 25))) {
        view->contact->SetLabel(contact.name);
        view->contact->SetLabelWidth(contact.control.labelWidth);
        view->contact->SetRange(contact.control.minimum, contact.control.maximum);
        view->contact->SetStep(contact.control.keyStep);
        view->contact->SetPixelsPerStep(contact.control.pixelsPerStep);
        view->contact->SetDragStep(contact.control.dragStep);
        view->contact->SetDecimals(contact.control.decimals);
        view->contact->SetBorderless(contact.control.frameless);
        view->contact->SetValue(float(DeclaredDefault<int32_t>(row, contact)));
        view->contact->show();
    }
    view->falloff = new CPropDropdown(view);
    // Created with id 1006, the id OnExtraCommand reads the falloff from; it starts at Linear.
    if (view->falloff->Create(view, 1006, QRect(0, 0, 206, 25))) {
        view->falloff->SetItems({"Linear", "Smooth", "Sharp"});
        view->falloff->SetCurSel(0);
        view->falloff->show();
    }
    QWidget* opacity = view->AddNumeric(row, Row<&NewtonianShadowParams::opacity>());
    view->pair = new CPropColorWellPair(view);
    // Id 1009 is the one OnExtraCommand checks for swatch selection changes.
    if (view->pair->Create(view, 1009)) {
        view->pair->SetLabels("Base", "Tip");
        view->pair->show();
    }
    // The first argument groups the controls: the geometry first, then softness, tip opacity,
    // falloff and contact, then the colours and opacity.
    view->Place(0, length, 0, 0, 4, 1);
    view->Place(0, tilt, 0, 1, 4, 1);
    view->Place(0, spread, 0, 2, 4, 1);
    view->Place(1, softness, 0, 0, 4, 1);
    view->Place(1, tipOpacity, 0, 1, 4, 1);
    view->Place(1, view->falloff, 0, 2, 4, 1);
    view->Place(1, view->contact, 0, 3, 4, 1);
    view->Place(2, view->pair, 0, 0, 4, 1);
    view->Place(2, opacity, 0, 1, 4, 1);
    return view;
}
