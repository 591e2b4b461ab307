#pragma once
// The protocol between the "Effect" tab and the parameter view of the
// selected filter. A view never keeps a pointer into an object's stack: at
// every edit it hands the sink the write of the control's value (the tab
// looks the instance up by object id and stack index each time and writes
// through the document's edit path) and reports the interaction: begin,
// changing (any number of times), committed.
#include "filters/EffectInstance.h"
#include "platform/Bitmap.h"
#include "platform/qt/WindowBase.h"

#include <functional>

class IColorSinkhole;

class IEffectChangeSink {
public:
    virtual ~IEffectChangeSink() = default;
    virtual void BeginParamsEdit() = 0;
    virtual void OnParamsChanging() = 0;
    virtual void OnParamsCommitted() = 0;
    // The decoded image of the current object's first part, or null.
    virtual BitmapPtr GetSourceBitmap() = 0;
    // The instance being edited, looked up now, to read; null when it is gone.
    virtual const EffectInstance* CurrentInstance() = 0;
    // Runs write on the parameters of that instance; false (write not
    // called) when it is gone.
    virtual bool WriteParams(const std::function<void(EffectParams&)>& write) = 0;
};

class IEffectParamsView : public CWndBase {
    Q_OBJECT
public:
    using CWndBase::CWndBase;
    // Shows the instance's values; the sink is kept for later edits.
    virtual void LoadParams(const EffectInstance& instance, IEffectChangeSink* sink) = 0;
    virtual IColorSinkhole* GetColorSink() { return nullptr; }
    // The width the view's controls need; 0 when any width will do.
    virtual int WidthNeeded() const { return 0; }
};
