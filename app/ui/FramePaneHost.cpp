/*
 * Adapts the main frame to the properties pane's host interface. Each method finds the workspace
 * view or right pane at call time and returns null, false or an empty caption when it is absent.
 * The free functions reach the properties pane through a workspace pointer, and a null pointer is
 * allowed. WheelDeliveryScope brackets Begin/EndWheelDelivery for its lifetime.
 */
#include "app/ui/FramePaneHost.h"

#include "app/ui/CMainFrame.h"
#include "app/ui/CRightPane.h"
#include "brushes/StencilOverlay.h"
#include "platform/qt/CView.h"
#include "properties/ui/CColorWheelWnd.h"

CQuillfenEditorDoc* FramePaneHost::GetActiveDocument() {
    CView* view = frame_.GetWorkspaceView();
    return view ? view->GetDocument() : nullptr;
}

bool FramePaneHost::HasColorWheel() {
    CRightPane* pane = frame_.RightPaneWnd();
    return pane && pane->ColorWheel();
}

std::string FramePaneHost::ColorWheelCaption() {
    CRightPane* pane = frame_.RightPaneWnd();
    // Empty when there is no right pane or no wheel.
    return pane && pane->ColorWheel() ? pane->ColorWheel()->caption : std::string();
}

void FramePaneHost::SetColorWheelCaption(const std::string& text) { frame_.SetColorWheelCaption(text); }

void FramePaneHost::LoadColorWheel(uint32_t colorRef) {
    CRightPane* pane = frame_.RightPaneWnd();
    if (pane && pane->ColorWheel()) pane->ColorWheel()->SetColor(colorRef);
}

bool FramePaneHost::HasActiveStencil() {
    const StencilOverlay* overlay = GetCurrentStencilOverlay();
    return overlay && overlay->HasStencil();
}

bool BeginPropertiesPaneColorEdit(CWorkspaceArea* workspace) {
    CPropertiesPane* pane = workspace ? workspace->PropertiesPane() : nullptr;
    return pane && pane->BeginColorEdit();
}

void EndPropertiesPaneColorEdit(CWorkspaceArea* workspace) {
    if (CPropertiesPane* pane = workspace ? workspace->PropertiesPane() : nullptr) pane->EndColorEdit();
}

bool DeliverToPropertiesPaneSink(CWorkspaceArea* workspace, uint32_t argb) {
    CPropertiesPane* pane = workspace ? workspace->PropertiesPane() : nullptr;
    // Without a sink, nothing is delivered and the caller gets false.
    if (!pane || !pane->ColorSink()) return false;
    pane->DeliverPickedColor(argb);
    return true;
}

WheelDeliveryScope::WheelDeliveryScope(CWorkspaceArea* workspace) : workspace_(workspace) {
    if (CPropertiesPane* pane = workspace_ ? workspace_->PropertiesPane() : nullptr) pane->BeginWheelDelivery();
}

WheelDeliveryScope::~WheelDeliveryScope() {
    // Looks the pane up again rather than keeping it, so the workspace must outlive the scope.
    if (CPropertiesPane* pane = workspace_ ? workspace_->PropertiesPane() : nullptr) pane->EndWheelDelivery();
}
