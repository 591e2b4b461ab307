// Parameter view of Levels: the histogram with the input markers, the output
// strip, the channel list, the five values and "Auto" / "Reset"; it shows and
// edits the curve of one channel at a time.
#include "filters/ui/CEffectParamsView.h"
#include "filters/ui/EffectViewFactories.h"
#include "filters/ui/LevelsControls.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropDropdown.h"
#include "properties/ui/CPropNumericEdit.h"

#include <cmath>

namespace {

// Picks the curve the view shows and edits: channels 1, 2 and 3 give red, green and blue; 0 and
// any other value give the combined curve.
LevelsChannel& CurveOf(LevelsParams& r) {
    switch (r.channel) {
        case 1: return r.red;
        case 2: return r.green;
        case 3: return r.blue;
        default: return r.rgb;
    }
}

// Shows one channel's curve at a time. An edit to a control is written into that curve, and then
// the other controls showing the same values are set from what was stored.
class CLevelsParamsView : public CEffectParamsView {
public:
    CLevelsParamsView(QWidget* parent, int childId) : CEffectParamsView(parent, childId, 15) {}
    CPropLevelsHistogram* histogram = nullptr;
    CPropLevelsOutput* output = nullptr;
    CPropDropdown* channel = nullptr;
    // Indexes 0..4 hold input low, input high, gamma, output low and output high; a slot stays
    // null when its edit could not be created.
    CPropNumericEdit* edits[5] = {};  // 1002 .. 1006

    void LoadParams(const EffectInstance& instance, IEffectChangeSink* sink) override {
        // The histogram takes the sink's image first; it recounts only for a new bitmap or on the
        // very first load, and with no sink the source becomes null and no bars show.
        BitmapPtr source = sink ? sink->GetSourceBitmap() : nullptr;
        if (histogram && (source != histogram->Source() || histogram->CountRuns() == 0)) histogram->SetSource(source);
        CEffectParamsView::LoadParams(instance, sink);
    }
    void SyncControls(const LevelsParams& shown) {
        // loading_ is saved and restored, not just cleared, so a call made while already loading
        // leaves it set for the caller.
        const bool was = loading_;
        loading_ = true;
        // A copy, because CurveOf needs a record it can change.
        LevelsParams r = shown;
        const LevelsChannel& c = CurveOf(r);
        // The list has four entries, so a channel of 4 or more is not selected in it, though
        // CurveOf still shows the combined curve.
        if (channel && r.channel < 4 && channel->selected != r.channel) channel->SetCurSel(r.channel);
        const float values[5] = {float(c.inputLow), float(c.inputHigh), c.gamma, float(c.outputLow),
                                 float(c.outputHigh)};
        for (int i = 0; i < 5; ++i)
            if (edits[i]) edits[i]->SetValue(values[i]);
        // The histogram's own setters keep the input low below the input high whatever order the
        // values arrive in.
        if (histogram) {
            histogram->SetChannel(r.channel);
            histogram->SetInputLow(c.inputLow);
            histogram->SetInputHigh(c.inputHigh);
            histogram->SetGamma(c.gamma);
        }
        if (output) {
            output->SetOutputLow(c.outputLow);
            output->SetOutputHigh(c.outputHigh);
        }
        loading_ = was;
    }

protected:
    void LoadExtra(const EffectParams& params) override {
        if (const auto* r = params.Get<LevelsParams>()) SyncControls(*r);
    }
    void Muted(CPropNumericEdit* edit, float v) {
        if (edit) edit->SetValue(v);
    }
    bool OnExtraCommand(int id, int code) override {
        // The channel list, Auto and Reset act only on clicks; each write is one OneShot call, and
        // the controls are then reloaded from the stored record so a new channel shows its own
        // curve.
        if (id == 1001 || id == 1007 || id == 1008) {
            if (code != kPropClick) return false;
            // The selection is held to 0..3; with no list, 0 is taken, which is the combined
            // curve.
            const uint8_t picked = uint8_t(std::clamp(channel ? channel->selected : 0, 0, 3));
            OneShot([&](EffectParams& p) {
                LevelsParams& lp = *p.Get<LevelsParams>();
                if (id == 1001)
                    lp.channel = picked;
                else
                    CurveOf(lp) = LevelsChannel{};  // "Auto" resets the shown curve, as "Reset" does
            });
            // Reading back after the write shows what was stored; nothing happens when the
            // instance is gone.
            if (const EffectInstance* now = Instance()) SyncControls(*now->params.Get<LevelsParams>());
            return true;
        }
        // The remaining ids are the five fields (1002..1006) and the two marker controls (1009
        // histogram, 1010 output); 1007 and 1008 have already returned.
        if (id < 1002 || id > 1010) return false;
        // The shown channel's curve as written, for the controls that follow it.
        LevelsChannel c;
        int typed = 0;  // the value a field gave, before it was kept in range
        // c receives a copy of the curve as written, so the second switch sets the other controls
        // from stored values.
        WriteParams([&](EffectParams& p) {
            LevelsChannel& curve = CurveOf(*p.Get<LevelsParams>());
            switch (id) {
                case 1009:
                    // A histogram drag writes all three input values together, whichever marker
                    // moved.
                    curve.inputLow = histogram->InputLow();
                    curve.inputHigh = histogram->InputHigh();
                    curve.gamma = histogram->Gamma();
                    break;
                case 1010:
                    curve.outputLow = output->OutputLow();
                    curve.outputHigh = output->OutputHigh();
                    break;
                case 1002:
                    typed = int(std::lround(edits[0]->value));
                    // The typed low is held at 0 or more and below the stored high: with high 100,
                    // typing 150 stores 99.
                    curve.inputLow = std::min(std::max(typed, 0), curve.inputHigh - 1);
                    break;
                case 1003:
                    typed = int(std::lround(edits[1]->value));
                    // Above 255 the high becomes 255; otherwise it is raised to at least low + 1:
                    // with low 50, typing 20 stores 51.
                    curve.inputHigh = typed > 255 ? 255 : std::max(typed, curve.inputLow + 1);
                    break;
                // Gamma is held to the same 0.1..9.99 range as the histogram's marker.
                case 1004: curve.gamma = std::clamp(edits[2]->value, 0.1f, 9.99f); break;
                case 1005: curve.outputLow = std::clamp(int(std::lround(edits[3]->value)), 0, 255); break;
                case 1006: curve.outputHigh = std::clamp(int(std::lround(edits[4]->value)), 0, 255); break;
            }
            c = curve;
        });
        // Then the controls that show the same values follow: a marker drag refreshes its fields,
        // and a field refreshes its marker.
        switch (id) {
            case 1009:
                Muted(edits[0], float(c.inputLow));
                Muted(edits[1], float(c.inputHigh));
                Muted(edits[2], c.gamma);
                break;
            case 1010:
                Muted(edits[3], float(c.outputLow));
                Muted(edits[4], float(c.outputHigh));
                break;
            case 1002:
                // The field is rewritten only when the value had to be brought into range, e.g.
                // showing 99 where 150 was typed.
                if (c.inputLow != typed) Muted(edits[0], float(c.inputLow));
                histogram->SetInputLow(c.inputLow);
                break;
            case 1003:
                if (c.inputHigh != typed) Muted(edits[1], float(c.inputHigh));
                histogram->SetInputHigh(c.inputHigh);
                break;
            case 1004: histogram->SetGamma(c.gamma); break;
            case 1005: output->SetOutputLow(c.outputLow); break;
            case 1006: output->SetOutputHigh(c.outputHigh); break;
            default: return false;
        }
        // The control's code is passed on, so a drag's begin, changes and end reach Notify in
        // turn.
        Notify(code);
        return true;
    }
};

}  // namespace

// Builds the view and its children; if the channel list cannot be created the view is deleted and
// null returned, while a field or button that fails is just left out.
IEffectParamsView* CreateLevelsView(QWidget* parent, int childId) {
    auto* view = new CLevelsParamsView(parent, childId);
    view->histogram = new CPropLevelsHistogram(view, 1009);
    view->output = new CPropLevelsOutput(view, 1010);
    view->channel = new CPropDropdown(view);
    if (!view->channel->Create(view, 1001, QRect(0, 0, 206, 25))) {
        delete view;
        return nullptr;
    }
    view->channel->SetItems({"RGB", "Red", "Green", "Blue"});
    view->channel->SetCurSel(0);
    view->channel->show();
    struct Spec {
        int id;
        const char* label;
        int width;
        float lo, hi, key, px, drag;
        int decimals;
    };
    // Each row holds the id, label, label width, range, key step, pixels per step, drag step and
    // decimals; the input ranges 0..254 and 1..255 match the histogram's limits for low and high.
    const Spec specs[5] = {{1002, "Shadow", 70, 0, 254, 1, 2, 1, 0},
                           {1003, "Highlight", 70, 1, 255, 1, 2, 1, 0},
                           {1004, "Mids (Gamma)", 150, 0.1f, 9.99f, 0.01f, 1, 0.005f, 2},
                           {1005, "Shadow", 70, 0, 255, 1, 2, 1, 0},
                           {1006, "Highlight", 70, 0, 255, 1, 2, 1, 0}};
    // Each edit still lands at its spec's index in edits, so the indexes follow the table, not the
    // creation order.
    const int order[5] = {0, 1, 3, 4, 2};  // created in id order 1002, 1003, 1005, 1006, 1004
    for (int k : order) {
        const Spec& s = specs[k];
        auto* edit = new CPropNumericEdit(view);
        if (!edit->Create(view, s.id, QRect(0, 0, 102, 25))) continue;
        edit->SetLabel(s.label);
        edit->SetLabelWidth(s.width);
        edit->SetRange(s.lo, s.hi);
        edit->SetStep(s.key);
        edit->SetPixelsPerStep(s.px);
        edit->SetDragStep(s.drag);
        edit->SetDecimals(s.decimals);
        edit->SetBorderless(true);
        if (s.id == 1004) edit->SetPivot(1.0f);
        // Starting values match the marker controls' own defaults: highs 255, gamma 1, lows 0.
        edit->SetValue(s.id == 1003 || s.id == 1006 ? 255.0f : s.id == 1004 ? 1.0f : 0.0f);
        edit->show();
        view->edits[k] = edit;
    }
    auto* autoButton = new CPropTextButton(view);
    if (autoButton->Create(view, 1007, "Auto", QRect(0, 0, 102, 25))) autoButton->show();
    auto* resetButton = new CPropTextButton(view);
    if (resetButton->Create(view, 1008, "Reset", QRect(0, 0, 102, 25))) resetButton->show();

    // The first argument sorts the controls into three groups: the two marker controls, then the
    // channel list with the five fields, then the two buttons.
    view->Place(0, view->histogram, 0, 0, 4, 3);
    view->Place(0, view->output, 0, 3, 4, 1);
    view->Place(1, view->channel, 0, 0, 4, 1);
    view->Place(1, view->edits[0], 0, 1, 2, 1);
    view->Place(1, view->edits[1], 2, 1, 2, 1);
    view->Place(1, view->edits[2], 0, 2, 4, 1);
    view->Place(1, view->edits[3], 0, 3, 2, 1);
    view->Place(1, view->edits[4], 2, 3, 2, 1);
    view->Place(2, autoButton, 0, 0, 2, 1);
    view->Place(2, resetButton, 2, 0, 2, 1);
    return view;
}
