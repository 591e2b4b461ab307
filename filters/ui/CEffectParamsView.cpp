/*
 * Provides a generic effect parameter view. Controls are made from a type's parameter rows
 * (numeric fields, angle dials and one colour well), each stored with the record field it edits,
 * and placed in grid panels that are laid out again on resize. LoadParams fills them from an
 * instance, using declared defaults when the record belongs to another alternative. OnCommand
 * writes a control's value into the current record through the sink and reports begin, change or
 * end. Writes reach the document only while Instance() returns a record of this view's
 * alternative. Colours arrive through SetColor and the BeginColorEdit and EndColorEdit pair.
 * Subclasses hook in through LoadExtra and OnExtraCommand.
 */
#include "filters/ui/CEffectParamsView.h"

#include "platform/qt/CMemDC2.h"
#include "properties/ui/CPropAngleEdit.h"
#include "properties/ui/CPropColorWell.h"
#include "properties/ui/CPropNumericEdit.h"

#include <QPaintEvent>

CEffectParamsView::CEffectParamsView(QWidget* parent, int childId, int alternative)
    : IEffectParamsView(parent, childId), alternative_(alternative) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CPropNumericEdit* CEffectParamsView::AddNumeric(const NumericFieldSpec& field) {
    auto* edit = new CPropNumericEdit(this);
    // If creation fails, null is returned and nothing is recorded.
    if (!edit->Create(this, field.id, QRect(0, 0, 206, 25))) {
        delete edit;
        return nullptr;
    }
    edit->SetLabel(QString::fromUtf8(field.label));
    edit->SetLabelWidth(field.labelWidth);
    edit->SetSuffix(QString::fromUtf8(field.suffix ? field.suffix : ""));
    edit->SetRange(field.minimum, field.maximum);
    edit->SetStep(field.keyStep);
    edit->SetPixelsPerStep(field.pixelsPerStep);
    edit->SetDragStep(field.dragStep);
    edit->SetDecimals(field.decimals);
    edit->SetBorderless(field.frameless);
    edit->SetValue(field.fallback);
    edit->show();
    // Recorded so LoadParams and OnCommand can find the field by control id.
    numerics_.push_back({field, edit});
    return edit;
}

CPropAngleEdit* CEffectParamsView::AddAngle(int id, EffectField field, float minimum, float maximum,
                                            float fallback) {
    auto* edit = new CPropAngleEdit(this);
    if (!edit->Create(this, id, QRect(0, 0, 206, 79))) {
        delete edit;
        return nullptr;
    }
    edit->SetRange(minimum, maximum);
    edit->SetStep(1);
    edit->SetDecimals(0);
    edit->SetValue(fallback);
    edit->show();
    // The fallback is kept per dial and shown when the record is foreign.
    angles_.push_back({id, field, fallback, edit});
    return edit;
}

CPropColorWell* CEffectParamsView::AddColorWell(int id, EffectField field, const char* title,
                                                uint32_t fallback) {
    auto* well = new CPropColorWell(this);
    if (!well->Create(this, id)) {
        delete well;
        return nullptr;
    }
    well->show();
    // Only the last well made is tracked; an earlier one is no longer written or loaded.
    well_ = well;
    wellId_ = id;
    colorField_ = field;
    colorTitle_ = title;
    colorFallback_ = fallback;
    shownColor_ = fallback;
    well_->SetColor(fallback);
    return well;
}

NumericFieldSpec NumericFieldFor(const EffectTypeInfo& row, const ParamDesc& d) {
    const ParamControl& c = d.control;
    // The fallback is in display units: the declared default times scale. Example: a default of
    // 0.5 with scale 100 shows 50.
    NumericFieldSpec s{c.id, d.name, c.suffix, c.minimum, c.maximum, c.keyStep, c.pixelsPerStep, c.dragStep,
                       c.decimals, FieldOf(row, d), c.scale, DeclaredDefault<float>(row, d) * c.scale};
    s.labelWidth = c.labelWidth;
    s.frameless = c.frameless;
    return s;
}

CPropNumericEdit* CEffectParamsView::AddNumeric(const EffectTypeInfo& row, const ParamDesc& d) {
    return AddNumeric(NumericFieldFor(row, d));
}

CPropAngleEdit* CEffectParamsView::AddAngle(const EffectTypeInfo& row, const ParamDesc& d) {
    return AddAngle(d.control.id, FieldOf(row, d), d.control.minimum, d.control.maximum,
                    DeclaredDefault<float>(row, d));
}

CPropColorWell* CEffectParamsView::AddColorWell(const EffectTypeInfo& row, const ParamDesc& d) {
    // A nonzero colourBeforeLoad overrides the declared default; zero means the default is used.
    const uint32_t shown = d.control.colourBeforeLoad ? d.control.colourBeforeLoad : DeclaredDefault<uint32_t>(row, d);
    return AddColorWell(d.control.id, FieldOf(row, d), d.name, shown);
}

CPropNumericEdit* CEffectParamsView::Numeric(int id) const {
    for (const NumericEntry& n : numerics_)
        if (n.field.id == id) return n.edit;
    return nullptr;
}

void CEffectParamsView::Place(int panel, QWidget* window, int column, int row, int columnSpan, int rowSpan,
                              int rows) {
    if (!window) return;
    while (int(panels_.size()) <= panel) panels_.push_back({rows, {}});
    PropGridCell cell;
    cell.column = column;
    cell.row = row;
    cell.columnSpan = columnSpan;
    cell.rowSpan = rowSpan;
    cell.window = window;
    panels_[size_t(panel)].cells.push_back(cell);
}

void CEffectParamsView::Relayout() {
    // Layout is skipped while the view has no size and runs again on the next resize.
    if (!rect().isEmpty()) MoveChildWindow(rect(), panels_);
    update();
}

void CEffectParamsView::OnSize(QResizeEvent*) { Relayout(); }

void CEffectParamsView::OnPaint(QPaintEvent* e) {
    CMemDC2 mem(this, e->rect());
    mem.Painter().fillRect(rect(), ArgbColor(kPropPanelBackground));
}

const EffectInstance* CEffectParamsView::Instance() const {
    const EffectInstance* instance = sink_ ? sink_->CurrentInstance() : nullptr;
    // A record of another alternative counts as none, so writes are refused and reads use
    // fallbacks.
    return instance && instance->params.Alternative() == alternative_ ? instance : nullptr;
}

bool CEffectParamsView::WriteParams(const std::function<void(EffectParams&)>& write) {
    // A non-null Instance() already implies that sink_ is set.
    return Instance() && sink_->WriteParams(write);
}

void CEffectParamsView::LoadParams(const EffectInstance& instance, IEffectChangeSink* sink) {
    sink_ = sink;
    // While loading_ is set, OnCommand does not write the notifications that the SetValue calls
    // may raise.
    loading_ = true;
    const bool own = instance.params.Alternative() == alternative_;
    EffectParams params = instance.params;  // the field accessors read through a copy
    for (NumericEntry& n : numerics_) {
        const float* value = own ? n.field.field.Get<float>(params) : nullptr;
        // The stored value is shown times scale. Example: 0.25 with scale 100 shows 25.
        n.edit->SetValue(value ? *value * n.field.scale : n.field.fallback);
    }
    for (AngleEntry& a : angles_) {
        const float* value = own ? a.field.Get<float>(params) : nullptr;
        a.edit->SetValue(value ? *value : a.fallback);
    }
    if (well_ && colorField_) {
        const uint32_t* colour = own ? colorField_.Get<uint32_t>(params) : nullptr;
        shownColor_ = colour ? *colour : colorFallback_;
        well_->SetColor(shownColor_);
    }
    // Extra controls load only from this view's own alternative.
    if (own) LoadExtra(instance.params);
    loading_ = false;
}

void CEffectParamsView::Notify(int code) {
    if (!sink_) return;
    // Any other code is ignored.
    if (code == kPropChanged)
        sink_->OnParamsChanging();
    else if (code == kPropBegin)
        sink_->BeginParamsEdit();
    else if (code == kPropEnd)
        sink_->OnParamsCommitted();
}

// Wraps one write as a complete edit: begin, write, change, then commit.
void CEffectParamsView::OneShot(const std::function<void(EffectParams&)>& write) {
    if (!sink_) return;
    sink_->BeginParamsEdit();
    WriteParams(write);
    sink_->OnParamsChanging();
    sink_->OnParamsCommitted();
}

bool CEffectParamsView::OnCommand(int id, int code, CWndBase* sender) {
    // During loading or without a sink, nothing is written.
    if (loading_ || !sink_) return CWndBase::OnCommand(id, code, sender);
    // Commands for a foreign record are taken but discarded.
    if (!Instance()) return true;  // a foreign record: nothing to write
    // The well's own commands are dropped; colours arrive through SetColor.
    if (id == wellId_ && well_) return true;  // colours arrive through the sink
    for (NumericEntry& n : numerics_) {
        if (n.field.id != id) continue;
        WriteParams([&](EffectParams& params) {
            // Divides by scale back to the stored unit. Example: 25 with scale 100 stores 0.25.
            if (float* field = n.field.field.Get<float>(params)) *field = n.edit->value / n.field.scale;
        });
        Notify(code);
        return true;
    }
    for (AngleEntry& a : angles_) {
        if (a.id != id) continue;
        WriteParams([&](EffectParams& params) {
            if (float* field = a.field.Get<float>(params)) *field = a.edit->value;
        });
        Notify(code);
        return true;
    }
    // The subclass gets its turn only after the generic fields and dials.
    if (OnExtraCommand(id, code)) return true;
    return CWndBase::OnCommand(id, code, sender);
}

void CEffectParamsView::SetColor(uint32_t argb) {
    const EffectInstance* instance = Instance();
    if (!instance || !colorField_) return;
    EffectParams params = instance->params;  // the field accessors read through a copy
    const uint32_t* field = colorField_.Get<uint32_t>(params);
    if (!field) return;
    // The alpha byte is forced to 0xFF, so 0x80123456 becomes 0xFF123456. A value that is already
    // stored writes nothing.
    const uint32_t opaque = (argb & 0x00FFFFFFu) | 0xFF000000u;
    if (*field == opaque) return;
    shownColor_ = opaque;
    if (well_) well_->SetColor(opaque);
    // Copies the field before the write, so the lambda does not read the member.
    const EffectField colourField = colorField_;
    WriteColor([&](EffectParams& p) {
        if (uint32_t* f = colourField.Get<uint32_t>(p)) *f = opaque;
    });
}

void CEffectParamsView::WriteColor(const std::function<void(EffectParams&)>& write) {
    // Outside a colour edit, each change is its own edit; inside one, changes are written until
    // EndColorEdit commits them.
    if (!colorEditing_) return OneShot(write);
    WriteParams(write);
    if (sink_) sink_->OnParamsChanging();
}

void CEffectParamsView::BeginColorEdit() {
    // A second begin first ends the edit that is still open.
    if (colorEditing_) EndColorEdit();
    if (!sink_) return;
    colorEditing_ = true;
    sink_->BeginParamsEdit();
}

void CEffectParamsView::EndColorEdit() {
    if (!colorEditing_) return;
    colorEditing_ = false;
    if (sink_) sink_->OnParamsCommitted();
}

uint32_t CEffectParamsView::GetColor() {
    const EffectInstance* instance = Instance();
    // Without an own instance or colour field, the declared fallback is returned.
    if (!instance || !colorField_) return colorFallback_;
    EffectParams params = instance->params;  // the field accessors read through a copy
    const uint32_t* field = colorField_.Get<uint32_t>(params);
    return field ? *field : colorFallback_;
}

IEffectParamsView* BuildDeclaredParamsView(const EffectTypeInfo& row, QWidget* parent, int childId) {
    auto* view = new CEffectParamsView(parent, childId, row.alternative);
    auto place = [&](const ParamControl& c, QWidget* window) {
        view->Place(c.panel, window, c.column, c.row, c.columnSpan, c.rowSpan);
    };
    // Made in this order whatever the stored order: fields, dials, the well.
    for (const ParamDesc& d : row.Params())
        if (d.control.kind == ParamControlKind::Numeric) place(d.control, view->AddNumeric(row, d));
    for (const ParamDesc& d : row.Params()) {
        if (d.control.kind != ParamControlKind::Angle) continue;
        QWidget* dial = view->AddAngle(row, d);
        // A dial that cannot be made discards the whole view, and null is returned.
        if (!dial) {
            delete view;
            return nullptr;
        }
        place(d.control, dial);
    }
    for (const ParamDesc& d : row.Params())
        if (d.control.kind == ParamControlKind::ColourWell) place(d.control, view->AddColorWell(row, d));
    return view;
}
