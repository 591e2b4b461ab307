/*
 * Registers a parameter view factory for each effect registry row. A type listed in kOwnViews gets
 * its hand-written view. Otherwise it gets a view built from its declared parameters, but only if
 * at least one parameter has a control. Each kDeclaredViews entry is a template instance that
 * looks its row up by type code, so a plain function pointer can carry the type. Rows with neither
 * kind of view get no factory.
 */
#include "filters/EffectRegistry.h"
#include "filters/ui/CEffectParamsView.h"
#include "filters/ui/EffectParamsViews.h"
#include "filters/ui/EffectViewFactories.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

struct OwnView {
    uint8_t type;
    EffectCreateViewFn create;
};
const OwnView kOwnViews[] = {
    {kEffectGaussianBevel, CreateGaussianBevelView},
    {kEffectInnerBevel, CreateInnerBevelView},
    {kEffectOuterBevel, CreateOuterBevelView},
    {kEffectEmboss, CreateEmbossView},
    {kEffectHueSaturation, CreateHueSaturationView},
    {kEffectLevels, CreateLevelsView},
    {kEffectNewtonianShadow, CreateNewtonianShadowView},
};

template <uint8_t Type>
IEffectParamsView* CreateDeclaredView(QWidget* parent, int childId) {
    return BuildDeclaredParamsView(FindEffectTypeInfo(Type), parent, childId);
}

// The declared-view factory of each type code a row can have.
template <size_t... I>
constexpr std::array<EffectCreateViewFn, sizeof...(I)> DeclaredViews(std::index_sequence<I...>) {
    return {CreateDeclaredView<uint8_t(I)>...};
}
// One factory per type code from 0 to kEffectTypeCount - 1, indexed by code, which is why the
// row's type is checked against its size before indexing.
constexpr auto kDeclaredViews = DeclaredViews(std::make_index_sequence<kEffectTypeCount>());

bool HasDeclaredControls(const EffectTypeInfo& row) {
    return std::any_of(row.Params().begin(), row.Params().end(),
                       [](const ParamDesc& d) { return d.control.kind != ParamControlKind::None; });
}

}  // namespace

void RegisterEffectParamsViews() {
    for (const EffectTypeInfo& row : GetEffectRegistry()) {
        EffectCreateViewFn create = nullptr;
        // The loop does not stop at the first match, so if a type were listed twice the later row
        // would win.
        for (const OwnView& own : kOwnViews)
            if (own.type == row.type) create = own.create;
        if (!create && row.type < kDeclaredViews.size() && HasDeclaredControls(row))
            create = kDeclaredViews[row.type];
        if (create) SetEffectViewFactory(row.type, create);
    }
}
