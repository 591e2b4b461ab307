#pragma once
// The common body of the filter parameter views: numeric fields, dials and
// a colour well made from the rows of the filter's parameter table (label,
// range, steps, decimals, the record field and its display scale), the colour
// well fed through the colour sink, the property grid layout and the edit
// protocol. Views with other controls add them and handle their commands in
// the hooks.
#include "filters/EffectRegistry.h"
#include "filters/ui/IEffectParamsView.h"
#include "properties/ui/IPropertyTab.h"
#include "properties/ui/CPropAngleEdit.h"
#include "properties/ui/CPropColorWell.h"
#include "properties/ui/CPropNumericEdit.h"
#include "properties/ui/PropControls.h"

#include <functional>
#include <vector>

class CPropNumericEdit;
class CPropColorWell;
class CPropAngleEdit;

// A field of one filter's record: the row's record lookup and the table
// row's field. Get gives null when the parameters hold another record.
struct EffectField {
    EffectRecordFn record = nullptr;
    void* (*address)(void* record) = nullptr;

    explicit operator bool() const { return record && address; }
    template <class T>
    T* Get(EffectParams& params) const {
        void* r = record ? record(params) : nullptr;
        return r ? static_cast<T*>(address(r)) : nullptr;
    }
};
inline EffectField FieldOf(const EffectTypeInfo& row, const ParamDesc& d) { return {row.record, d.field.address}; }

// The value a row's field holds in the type's default record.
template <class T>
T DeclaredDefault(const EffectTypeInfo& row, const ParamDesc& d) {
    EffectParams defaults;
    row.init(defaults);
    return *FieldOf(row, d).Get<T>(defaults);
}

struct NumericFieldSpec {
    int id;
    const char* label;
    const char* suffix;
    float minimum, maximum, keyStep, pixelsPerStep, dragStep;
    int decimals;
    EffectField field;
    float scale = 1;          // 100 shows fractions as percent
    float fallback = 0;       // shown until an instance of the view's alternative is loaded
    int labelWidth = 150;
    bool frameless = false;
};
// The numeric field a table row declares; it shows the default until loaded.
NumericFieldSpec NumericFieldFor(const EffectTypeInfo& row, const ParamDesc& d);

class CEffectParamsView : public IEffectParamsView, public IColorSinkhole {
    Q_OBJECT
public:
    CEffectParamsView(QWidget* parent, int childId, int alternative);

    void LoadParams(const EffectInstance& instance, IEffectChangeSink* sink) override;
    IColorSinkhole* GetColorSink() override { return colorField_ ? this : nullptr; }
    int WidthNeeded() const override { return panels_.empty() ? 0 : PropPanelsWidth(int(panels_.size())); }
    bool OnCommand(int id, int code, CWndBase* sender) override;

    // IColorSinkhole: the colour is stored opaque and reported as one interaction.
    void SetColor(uint32_t argb) override;
    uint32_t GetColor() override;
    std::string GetTitle() override { return colorTitle_; }
    // A wheel interaction is one parameter interaction of the view.
    void BeginColorEdit() override;
    void EndColorEdit() override;

    CPropNumericEdit* Numeric(int id) const;
    CPropColorWell* Well() const { return well_; }
    std::vector<PropGridPanel>& Panels() { return panels_; }
    int Alternative() const { return alternative_; }

    // Building the view: controls in creation order, then their cells (a
    // panel is created when first named). Null when a window cannot be made.
    CPropNumericEdit* AddNumeric(const NumericFieldSpec& field);
    CPropColorWell* AddColorWell(int id, EffectField field, const char* title, uint32_t fallback);
    CPropAngleEdit* AddAngle(int id, EffectField field, float minimum, float maximum, float fallback);
    // The same from a row of the type's parameter table.
    CPropNumericEdit* AddNumeric(const EffectTypeInfo& row, const ParamDesc& d);
    CPropAngleEdit* AddAngle(const EffectTypeInfo& row, const ParamDesc& d);
    CPropColorWell* AddColorWell(const EffectTypeInfo& row, const ParamDesc& d);
    void Place(int panel, QWidget* window, int column, int row, int columnSpan, int rowSpan, int rows = 4);
    void Relayout();

protected:

    // The instance of the view's own alternative, looked up now, or null.
    const EffectInstance* Instance() const;
    // Runs write on that instance's parameters through the sink; false
    // (write not called) when there is no such instance.
    bool WriteParams(const std::function<void(EffectParams&)>& write);
    IEffectChangeSink* Sink() const { return sink_; }
    // Calls the sink by a value control's notification code.
    void Notify(int code);
    // A click or a pick as one interaction: begin, the write (on the
    // instance looked up after begin, so the step keeps the state before it),
    // changing and committed.
    void OneShot(const std::function<void(EffectParams&)>& write);
    // A picked colour: written live inside a wheel interaction, else as a
    // one-shot interaction of its own.
    void WriteColor(const std::function<void(EffectParams&)>& write);
    // Hooks of views with further controls. OnExtraCommand is called while
    // the view's instance is there; it writes through WriteParams.
    virtual void LoadExtra(const EffectParams& params) { (void)params; }
    virtual bool OnExtraCommand(int id, int code) {
        (void)id, (void)code;
        return false;
    }

    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;

    bool loading_ = false;

private:
    int alternative_;
    IEffectChangeSink* sink_ = nullptr;
    std::vector<PropGridPanel> panels_;
    struct NumericEntry {
        NumericFieldSpec field;
        CPropNumericEdit* edit;
    };
    std::vector<NumericEntry> numerics_;
    struct AngleEntry {
        int id;
        EffectField field;
        float fallback;
        CPropAngleEdit* edit;
    };
    std::vector<AngleEntry> angles_;
    CPropColorWell* well_ = nullptr;
    int wellId_ = 0;
    EffectField colorField_;
    std::string colorTitle_;
    uint32_t colorFallback_ = 0xFF000000;
    uint32_t shownColor_ = 0;
    bool colorEditing_ = false;
};

// The view of a type whose parameters all have controls declared in its table:
// numeric fields, then dials, then the colour well, each in the cell its row
// names. Null when a dial's window cannot be made.
IEffectParamsView* BuildDeclaredParamsView(const EffectTypeInfo& row, QWidget* parent, int childId);
