#pragma once
// The "Kitbash" property tab of the Stencil Kitbash tool: the stencil
// libraries, the grid of the active library's stencils, the overlay's
// preview opacity, Reset Transform and Add New (the Manage Kitbash dialog).
#include "platform/qt/WindowBase.h"
#include "properties/ui/IPropertyTab.h"

class CPropSliderWnd;
class CPropStencilLibrary;
class CPropStencilLibraryList;
class CPropTextButton;
class Prompts;

class CPropTabStencil : public CWndBase, public IPropertyTab {
    Q_OBJECT
public:
    explicit CPropTabStencil(QWidget* parent);
    bool AppliesTo(const TabContext& ctx) const override { return PropTabApplies(PropTabKind::Stencil, ctx); }
    std::string GetTitle() const override { return "Kitbash"; }
    int GetTabWidth() const override { return 88; }
    QWidget* GetWnd() override { return this; }
    void OnContext(const TabContext&) override { Refresh(); }
    void Refresh() override;
    // Three rows of stencils in the grid (the list beside it is as tall).
    int PageHeightNeeded() const override;
    int PageWidthNeeded() const override;
    bool OnCommand(int id, int code, CWndBase* sender) override;

    CPropStencilLibraryList* List() const { return list_; }
    CPropStencilLibrary* Grid() const { return grid_; }
    CPropSliderWnd* Opacity() const { return opacity_; }
    CPropTextButton* ResetButton() const { return reset_; }
    CPropTextButton* AddNewButton() const { return addNew_; }
    // The width of the column of the opacity slider and the two buttons on a
    // page pageWidth wide: 200 where the page has room, else narrower down to
    // the width their texts need.
    int ColumnWidth(int pageWidth) const;

protected:
    void OnPaint(QPaintEvent* e) override;
    void OnSize(QResizeEvent* e) override;

private:
    void RefreshViews();
    int NarrowestColumn() const;

    CPropStencilLibraryList* list_ = nullptr;
    CPropStencilLibrary* grid_ = nullptr;
    mutable int neededColumns_ = 0;  // the grid's columns when the pane last asked its need
    CPropSliderWnd* opacity_ = nullptr;
    CPropTextButton *reset_ = nullptr, *addNew_ = nullptr;
    int column_ = 200;
    bool syncing_ = false;
};

// Registers the tab with the properties pane; prompts serve the dialog.
void RegisterStencilTab(Prompts* prompts);
