// Parameter view of Hue/Saturation: three gradient sliders beside three
// numeric fields that follow each other (hue in degrees, saturation and
// lightness shown x 100), and "Colorize".
#include "filters/ui/CEffectParamsView.h"
#include "filters/ui/CPropHueSatSlider.h"
#include "filters/ui/EffectViewFactories.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropNumericEdit.h"

namespace {

// which selects hue at 0, saturation at 1 and lightness otherwise; returns null when the params
// are not Hue/Saturation ones.
float* HueField(EffectParams& p, int which) {
    auto* r = p.Get<HueSaturationParams>();
    if (!r) return nullptr;
    return which == 0 ? &r->hue : which == 1 ? &r->saturation : &r->lightness;
}

class CHueSaturationParamsView : public CEffectParamsView {
public:
    CHueSaturationParamsView(QWidget* parent, int childId) : CEffectParamsView(parent, childId, 13) {}
    CPropHueSatSlider* sliders[3] = {};
    CPropNumericEdit* edits[3] = {};
    CPropCheckbox* colorize = nullptr;

protected:
    void LoadExtra(const EffectParams& shown) override {
        // A copy, because HueField needs a non-const record.
        EffectParams params = shown;
        for (int i = 0; i < 3; ++i) {
            // Hue is shown in degrees as stored; saturation and lightness are shown x 100, so 0.25
            // appears as 25.
            const float v = *HueField(params, i) * (i == 0 ? 1.0f : 100.0f);
            sliders[i]->SetValue(v);
            edits[i]->SetValue(v);
        }
        if (colorize) colorize->SetCheck(params.Get<HueSaturationParams>()->colorize != 0);
        // The saturation and lightness tracks take their colour from the hue slider, and SetValue
        // repaints only on a change, so they are repainted here.
        sliders[1]->update();
        sliders[2]->update();
    }
    bool OnExtraCommand(int id, int code) override {
        if (id == 1007) {
            if (code != kPropClick || !colorize) return false;
            const uint8_t on = colorize->checked ? 1 : 0;
            OneShot([&](EffectParams& p) { p.Get<HueSaturationParams>()->colorize = on; });
            return true;
        }
        // Ids 1001 to 1003 are the sliders and 1004 to 1006 the fields; id 1005 gives i = 1, a
        // field, so a shown 40 is written as 0.4.
        if (id < 1001 || id > 1006) return false;
        const bool fromSlider = id <= 1003;
        const int i = (id - 1001) % 3;
        const float scale = i == 0 ? 1.0f : 100.0f;
        const float shown = fromSlider ? sliders[i]->Value() : edits[i]->value;
        WriteParams([&](EffectParams& p) { *HueField(p, i) = shown / scale; });
        loading_ = true;  // the partner control follows without notifying
        // Slider SetValue sends no command, and the loading_ flag covers the field's.
        if (fromSlider)
            edits[i]->SetValue(shown);
        else
            sliders[i]->SetValue(shown);
        loading_ = false;
        // A hue change recolours the other two tracks.
        if (i == 0) {
            sliders[1]->update();
            sliders[2]->update();
        }
        // The command code goes on to the view's own notification after the record is written.
        Notify(code);
        return true;
    }
};

}  // namespace

IEffectParamsView* CreateHueSaturationView(QWidget* parent, int childId) {
    auto* view = new CHueSaturationParamsView(parent, childId);
    // Each slider's range is in shown units, matching the scale applied in LoadExtra and
    // OnExtraCommand.
    view->sliders[0] = new CPropHueSatSlider(view, 1001, 0, -180, 180);
    view->sliders[1] = new CPropHueSatSlider(view, 1002, 1, -100, 100);
    view->sliders[2] = new CPropHueSatSlider(view, 1003, 2, -100, 100);
    view->sliders[1]->SetHueSource(view->sliders[0]);
    view->sliders[2]->SetHueSource(view->sliders[0]);
    // The three fields are the first three rows of the table, in their order.
    const EffectTypeInfo& row = FindEffectTypeInfo(kEffectHueSaturation);
    for (int i = 0; i < 3; ++i) {
        const ParamDesc& d = row.Params()[size_t(i)];
        const ParamControl& c = d.control;
        view->sliders[i]->show();
        auto* edit = new CPropNumericEdit(view);
        // A field that fails to create discards the whole view, and the factory returns null.
        if (!edit->Create(view, c.id, QRect(0, 0, 206, 25))) {
            delete view;
            return nullptr;
        }
        edit->SetLabel(d.name);
        edit->SetLabelWidth(c.labelWidth);
        edit->SetRange(c.minimum, c.maximum);
        edit->SetStep(c.keyStep);
        edit->SetPixelsPerStep(c.pixelsPerStep);
        edit->SetDragStep(c.dragStep);
        edit->SetDecimals(c.decimals);
        edit->SetBorderless(c.frameless);
        // The table default is multiplied by the control's scale so the field starts in shown
        // units.
        edit->SetValue(DeclaredDefault<float>(row, d) * c.scale);
        edit->show();
        view->edits[i] = edit;
        // Slider and field share row i in columns 0 and 1; Colorize takes row 3 of column 1.
        view->Place(0, view->sliders[i], 0, i, 4, 1);
        view->Place(1, edit, 0, i, 4, 1);
    }
    view->colorize = new CPropCheckbox(view);
    if (view->colorize->Create(view, 1007, "Colorize", QRect(0, 0, 206, 25))) view->colorize->show();
    view->Place(1, view->colorize, 0, 3, 4, 1);
    return view;
}
