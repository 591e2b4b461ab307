#pragma once
// The factories of the filter parameter views that have controls beyond those
// their parameter table declares, and the registration of every type's view.
// A type whose controls are all declared in its table gets the view built
// from it (BuildDeclaredParamsView) without a factory of its own.
class IEffectParamsView;
class QWidget;

IEffectParamsView* CreateHueSaturationView(QWidget* parent, int childId);
IEffectParamsView* CreateLevelsView(QWidget* parent, int childId);
IEffectParamsView* CreateNewtonianShadowView(QWidget* parent, int childId);
// The bevel family (BevelParamsView.cpp).
IEffectParamsView* CreateGaussianBevelView(QWidget* parent, int childId);
IEffectParamsView* CreateEmbossView(QWidget* parent, int childId);
IEffectParamsView* CreateInnerBevelView(QWidget* parent, int childId);
IEffectParamsView* CreateOuterBevelView(QWidget* parent, int childId);

// Installs a factory for every registry row with controls: the one above for
// its type, else the view built from its table (once, at start-up).
void RegisterEffectParamsViews();
