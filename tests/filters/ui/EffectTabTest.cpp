// The "Effect" tab over a real document: list operations with undo, each
// view's controls mapped to its record, one undo step per interaction.
#include "../../platform/ui/QtTestApp.h"

#include "filters/EffectRegistry.h"
#include "filters/ui/BevelParamsView.h"
#include "filters/ui/CEffectParamsView.h"
#include "filters/ui/CEffectStackListWnd.h"
#include "filters/ui/CPropCurveEdit.h"
#include "filters/ui/CPropHueSatSlider.h"
#include "filters/ui/CPropTabEffect.h"
#include "filters/ui/EffectViewFactories.h"
#include "filters/ui/LevelsControls.h"
#include "platform/PixelsBeingMade.h"
#include "properties/ui/CPropAngleEdit.h"
#include "properties/ui/CPropButtons.h"
#include "properties/ui/CPropDropdown.h"
#include "properties/ui/CPropNumericEdit.h"

#include "../../document/BitmapObjects.h"
#include "../../document/DocumentFixture.h"
#include "../../platform/PostBox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Searches every descendant numeric edit of the view, not only direct children, and returns the
// first whose control id matches. It returns nullptr when none matches, so callers that
// dereference the result at once rely on the id existing in the current view.
CPropNumericEdit* EditById(QWidget* view, int id) {
    for (CPropNumericEdit* e : view->findChildren<CPropNumericEdit*>())
        if (e->GetDlgCtrlID() == id) return e;
    return nullptr;
}

// Gives the properties pane its document through GetActiveDocument. The doc pointer is null until
// SetUp points it at the fixture's document.
struct PaneHost : PropertiesPaneHost {
    CQuillfenEditorDoc* doc = nullptr;
    CQuillfenEditorDoc* GetActiveDocument() override { return doc; }
};

// Each test starts from the same state: an 8 by 6 solid picture named "bmp", selected, shown in a
// tab whose context names it as the one selected object. The undo history is then emptied, so step
// counts cover only what the test itself does.
class EffectTabTest : public DocumentFixture {
protected:
    void SetUp() override {
        EnsureQtApp();
        // Registered before the tab is built, so that a filter added later can get its parameter
        // view. Invert still gets none, as the first test shows.
        RegisterEffectParamsViews();
        paneHost.doc = &doc;
        SetPropertiesPaneHost(&paneHost);
        AddTo(doc.mainScene, "layer_1", MakeSolidObject("bmp", "Pic", 0, 0, 8, 6, 0xFF336699));
        doc.mainScene.SelectObject("bmp");
        tab = std::make_unique<CPropTabEffect>();
        tab->resize(900, 120);
        TabContext ctx;
        ctx.objectId = "bmp";
        ctx.objectKind = 1;
        ctx.selectionCount = 1;
        tab->OnContext(ctx);
        // Cleared last, so that adding and selecting the object leaves no undo step behind.
        doc.ClearAllUndo();
    }
    void TearDown() override {
        // The tab is destroyed while the pane host is still registered. The host is cleared
        // afterwards, so no later test is left holding a pointer to this fixture's paneHost.
        tab.reset();
        SetPropertiesPaneHost(nullptr);
    }
    std::vector<EffectInstance>& Stack() { return Obj("bmp").effects; }
    // Null both when no view is shown and when the shown view is not a CEffectParamsView; the
    // bevel view is reached through its own cast.
    CEffectParamsView* View() { return dynamic_cast<CEffectParamsView*>(tab->View()); }
    // One user interaction with a value control: begin, changes, end.
    void Interact(int id, const std::function<void()>& set) {
        // Sends begin, changed and end to the shown view around the value change, as one drag or
        // edit would. The tests expect exactly one undo step from each call, even when set itself
        // sends further changed commands.
        IEffectParamsView* view = tab->View();
        ASSERT_NE(view, nullptr);
        view->OnCommand(id, kPropBegin, nullptr);
        set();
        view->OnCommand(id, kPropChanged, nullptr);
        view->OnCommand(id, kPropEnd, nullptr);
    }

    PaneHost paneHost;
    std::unique_ptr<CPropTabEffect> tab;
};

TEST_F(EffectTabTest, AddingSelectsTheNewFilterAndListOperationsUndo) {
    EXPECT_EQ(tab->HintText(), "Click + to add a filter.");
    tab->AddEffect(kEffectBlur);
    tab->AddEffect(kEffectInvert);
    ASSERT_EQ(Stack().size(), 2u);
    EXPECT_EQ(tab->List()->Selection(), 1);
    EXPECT_EQ(tab->View(), nullptr);
    EXPECT_EQ(tab->HintText(), "This filter has no parameters yet.");
    // Moves the selected Invert from row 1 up one row; the selection follows it to row 0.
    tab->List()->onMove(1, -1);
    EXPECT_EQ(Stack()[0].type, kEffectInvert);
    EXPECT_EQ(tab->List()->Selection(), 0);
    tab->List()->onEnableOne(1, false);
    EXPECT_FALSE(Stack()[1].enabled);
    tab->List()->onRemove(1);
    ASSERT_EQ(Stack().size(), 1u);
    EXPECT_EQ(tab->List()->Selection(), 0);
    // Five steps in all: two adds, the move, the enable change and the remove.
    for (int i = 0; i < 5; ++i) doc.OnEditUndo();
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(doc.CanUndo());
    // The selection is only brought in line with the emptied stack on Refresh.
    tab->Refresh();
    EXPECT_EQ(tab->List()->Selection(), -1);
}

TEST_F(EffectTabTest, AViewEditIsOneUndoStepAndFollowsTheStackThroughUndo) {
    tab->AddEffect(kEffectBlur);
    doc.ClearAllUndo();
    ASSERT_NE(View(), nullptr);
    CPropNumericEdit* radius = View()->Numeric(1001);
    ASSERT_NE(radius, nullptr);
    // The edit shows 5 while the record holds 0.05, so this view stores the shown radius divided
    // by 100. For example, 12.5 is stored as 0.125.
    EXPECT_FLOAT_EQ(radius->value, 5);
    Interact(1001, [&] {
        radius->value = 8;
        View()->OnCommand(1001, kPropChanged, nullptr);
        radius->value = 12.5f;
    });
    EXPECT_FLOAT_EQ(Stack()[0].params.Get<BlurParams>()->radius, 0.125f);
    // One undo returns straight to 0.05, skipping 8, so the intermediate change merged into the
    // single interaction's step.
    doc.OnEditUndo();
    EXPECT_FLOAT_EQ(Stack()[0].params.Get<BlurParams>()->radius, 0.05f);
    EXPECT_FALSE(doc.CanUndo());
    // The stack was replaced by the undo: the open view edits the new one.
    tab->Refresh();
    // Writes into the instance that replaced the old one after the undo; 20 is stored as 0.2.
    Interact(1001, [&] { radius->value = 20; });
    EXPECT_FLOAT_EQ(Stack()[0].params.Get<BlurParams>()->radius, 0.2f);
    // The object is gone: an edit does nothing and nothing crashes.
    doc.mainScene.DeleteObject("bmp");
    // With "bmp" deleted there is no instance to write, so the interaction must change nothing and
    // must not fault.
    Interact(1001, [&] { radius->value = 3; });
    EXPECT_EQ(tab->CurrentInstance(), nullptr);
}

// A value shown as it is dragged marks the object changed, so the canvas
// makes its filter result again; the interaction is one step.
TEST_F(EffectTabTest, AViewEditMarksTheObjectChangedOnceAndIsOneStep) {
    tab->AddEffect(kEffectBlur);
    doc.ClearAllUndo();
    doc.SetModifiedFlag(false);
    ASSERT_NE(View(), nullptr);
    CPropNumericEdit* radius = View()->Numeric(1001);
    ASSERT_NE(radius, nullptr);
    const uint64_t generation = Obj("bmp").generation;
    Interact(1001, [&] { radius->value = 9; });
    EXPECT_FLOAT_EQ(Stack()[0].params.Get<BlurParams>()->radius, 0.09f);
    // Begin, changed and end together raise the generation by exactly one and record one undo
    // step.
    EXPECT_EQ(Obj("bmp").generation, generation + 1);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.mainUndo.undo.size(), 1u);
}

TEST_F(EffectTabTest, EachViewWritesItsControlsIntoItsRecord) {
    struct Case {
        uint8_t type;
        int id;
        // Whether the record holds the shown value divided by 100 or the shown value itself
        // depends on the control. For example, contrast -40 is stored as -0.4, while the inner
        // shadow distance 9 stays 9.
        float shown;  // the control's value after the user's change
        std::function<float(const EffectParams&)> stored;
        float expected;
    };
    const Case cases[] = {
        {kEffectBrightnessContrast, 1002, -40, [](auto& p) { return p.template Get<BrightnessContrastParams>()->contrast; }, -0.4f},
        {kEffectColorFill, 1001, 25, [](auto& p) { return p.template Get<ColorFillParams>()->opacity; }, 0.25f},
        {kEffectGaussianBlur, 1001, 2.5f, [](auto& p) { return p.template Get<GaussianBlurParams>()->radius; }, 0.025f},
        {kEffectDropShadow, 1002, 7, [](auto& p) { return p.template Get<DropShadowParams>()->softness; }, 0.07f},
        {kEffectInnerShadow, 1001, 9, [](auto& p) { return p.template Get<InnerShadowParams>()->distance; }, 9},
        {kEffectGlow, 1003, 50, [](auto& p) { return p.template Get<GlowParams>()->opacity; }, 0.5f},
        {kEffectInnerGlow, 1001, 6, [](auto& p) { return p.template Get<InnerGlowParams>()->width; }, 6},
        {kEffectKaleidoscopeBlur, 1001, 3.5f, [](auto& p) { return p.template Get<KaleidoscopeBlurParams>()->width; }, 3.5f},
        {kEffectMotionBlur, 1102, 44, [](auto& p) { return p.template Get<MotionBlurParams>()->length; }, 44},
        {kEffectHueSaturation, 1005, -30, [](auto& p) { return p.template Get<HueSaturationParams>()->saturation; }, -0.3f},
        {kEffectNewtonianShadow, 1003, 1.5f, [](auto& p) { return p.template Get<NewtonianShadowParams>()->spread; }, 1.5f},
        {kEffectGaussianBevel, 1003, 37, [](auto& p) { return p.template Get<GaussianBevelParams>()->strength; }, 0.37f},
        {kEffectEmboss, 1001, 20, [](auto& p) { return p.template Get<EmbossParams>()->width; }, 20},
        {kEffectOuterBevel, 1002, 12, [](auto& p) { return p.template Get<OuterBevelParams>()->softness; }, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FindEffectTypeInfo(c.type).name);
        // The stack is cleared so that each case's single instance sits at index 0. The undo
        // history is cleared after the add, so the only step left to undo is the edit itself.
        Stack().clear();
        tab->AddEffect(c.type);
        doc.ClearAllUndo();
        ASSERT_NE(tab->View(), nullptr);
        CPropNumericEdit* edit = EditById(tab->View(), c.id);
        ASSERT_NE(edit, nullptr);
        Interact(c.id, [&] { edit->value = c.shown; });
        EXPECT_NEAR(c.stored(Stack()[0].params), c.expected, 1e-5f);
        EXPECT_TRUE(doc.CanUndo());
        doc.OnEditUndo();
        EXPECT_FALSE(doc.CanUndo());
    }
}

TEST_F(EffectTabTest, ProfileCurveColourAndLevelsControls) {
    tab->AddEffect(kEffectOuterBevel);
    auto* view = dynamic_cast<CBevelParamsView*>(tab->View());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Curve()->isHidden());
    doc.ClearAllUndo();
    // Control 1000 is the profile dropdown. Choosing entry 4 stores profile 4 and makes the curve
    // editor visible, which it was not beforehand.
    view->Profile()->SetCurSel(4);
    view->OnCommand(1000, kPropClick, nullptr);
    EXPECT_EQ(Stack()[0].params.Get<OuterBevelParams>()->profile, 4);
    EXPECT_FALSE(view->Curve()->isHidden());
    EXPECT_EQ(view->Panels().size(), 3u);
    // Control 1005 is the curve editor; the three points set here are stored as they are.
    Interact(1005, [&] { view->Curve()->SetPoints({{0, 0}, {0.5f, 0.8f}, {1, 1}}); });
    EXPECT_EQ(Stack()[0].params.Get<OuterBevelParams>()->points.size(), 3u);
    // Colours from the wheel arrive opaque; the same colour again does nothing.
    tab->GetColorSink()->SetColor(0x00112233);
    EXPECT_EQ(Stack()[0].params.Get<OuterBevelParams>()->color, 0xFF112233u);
    tab->GetColorSink()->SetColor(0xFF112233);
    int steps = 0;
    while (doc.CanUndo()) doc.OnEditUndo(), ++steps;
    EXPECT_EQ(steps, 3);  // profile, curve, colour

    Stack().clear();
    tab->AddEffect(kEffectLevels);
    auto* levels = dynamic_cast<CEffectParamsView*>(tab->View());
    ASSERT_NE(levels, nullptr);
    auto* channel = levels->findChild<CPropDropdown*>();
    // Entry 2 selects the curve stored in r.green, as the checks below show; the rgb curve stays
    // untouched.
    channel->SetCurSel(2);
    levels->OnCommand(1001, kPropClick, nullptr);
    auto* shadow = levels->findChildren<CPropNumericEdit*>().front();
    ASSERT_EQ(shadow->GetDlgCtrlID(), 1002);
    // Input low is capped one below the green curve's input high of 255: 300 becomes 254.
    Interact(1002, [&] { shadow->value = 300; });  // above input high - 1
    const LevelsParams& r = *Stack()[0].params.Get<LevelsParams>();
    EXPECT_EQ(r.channel, 2);
    EXPECT_EQ(r.green.inputLow, 254);
    EXPECT_EQ(r.rgb.inputLow, 0);
}

// Every control of the Levels view in turn on the Red curve: what the user
// sets, the curve stored after it and what the edit of that value shows.
TEST_F(EffectTabTest, LevelsControlsMapToTheShownChannelsCurve) {
    tab->AddEffect(kEffectLevels);
    auto* view = dynamic_cast<CEffectParamsView*>(tab->View());
    ASSERT_NE(view, nullptr);
    auto* histogram = view->findChild<CPropLevelsHistogram*>();
    auto* output = view->findChild<CPropLevelsOutput*>();
    ASSERT_TRUE(histogram && output);
    doc.ClearAllUndo();
    // Entry 1 selects the curve stored in r.red; this pick is the first of the steps counted at
    // the end.
    view->findChild<CPropDropdown*>()->SetCurSel(1);
    view->OnCommand(1001, kPropClick, nullptr);
    LevelsParams& r = *Stack()[0].params.Get<LevelsParams>();
    ASSERT_EQ(r.channel, 1);

    struct Step {
        int id;
        std::function<void()> set;
        LevelsChannel red;  // in, in high, gamma, out, out high
        float shown;        // the edit of this id afterwards (edits only)
    };
    // Builds a setter that copies id and v and looks the edit up only when it runs, so it always
    // reaches the view that is current at that moment.
    auto edit = [&](int id, float v) { return [=, this] { EditById(tab->View(), id)->value = v; }; };
    // Trace of the clamps: input low 20 against input high 10 becomes 9. Input high 300 becomes
    // 255. Input low 20.5 rounds to 21 while the edit keeps 20.5. Gamma 50 is held at 9.99 while
    // the edit keeps 50. Output high -4 becomes 0 and is allowed to sit below output low 255.
    const Step script[] = {
        {1003, edit(1003, 10), {0, 10, 1, 0, 255}, 10},
        {1002, edit(1002, 20), {9, 10, 1, 0, 255}, 9},  // one below input high
        {1003, edit(1003, 300), {9, 255, 1, 0, 255}, 255},
        {1002, edit(1002, 20.5f), {21, 255, 1, 0, 255}, 20.5f},  // halves away from zero
        {1004, edit(1004, 2.5f), {21, 255, 2.5f, 0, 255}, 2.5f},
        {1004, edit(1004, 50), {21, 255, 9.99f, 0, 255}, 50},
        {1005, edit(1005, 300), {21, 255, 9.99f, 255, 255}, 300},
        {1006, edit(1006, -4), {21, 255, 9.99f, 255, 0}, -4},
        {1009, [&] { histogram->SetInputLow(40), histogram->SetInputHigh(200), histogram->SetGamma(0.5f); },
         {40, 200, 0.5f, 255, 0}, 0},
        {1010, [&] { output->SetOutputLow(10), output->SetOutputHigh(245); }, {40, 200, 0.5f, 10, 245}, 0},
    };
    for (const Step& step : script) {
        SCOPED_TRACE(step.id);
        Interact(step.id, step.set);
        EXPECT_EQ(r.red, step.red);
        // Ids 1009 and 1010 are the histogram and output marker controls, which have no edit of
        // their own, so their shown value is not checked.
        if (step.id <= 1006) {
            EXPECT_FLOAT_EQ(EditById(tab->View(), step.id)->value, step.shown);
        }
    }
    // The markers follow typed values; the edits follow dragged markers.
    EXPECT_EQ(histogram->InputLow(), 40);
    EXPECT_FLOAT_EQ(EditById(view, 1002)->value, 40);
    EXPECT_FLOAT_EQ(EditById(view, 1004)->value, 0.5f);
    EXPECT_FLOAT_EQ(EditById(view, 1006)->value, 245);
    // Only the Red curve changed; "Auto" resets just that curve, as "Reset" does.
    EXPECT_EQ(r.rgb, LevelsChannel{});
    EXPECT_EQ(r.green, LevelsChannel{});
    r.green.gamma = 3;  // a stored value on another curve
    // Control 1007 returns only the red curve to its defaults. The gamma of 3 on green and the
    // channel choice survive.
    view->OnCommand(1007, kPropClick, nullptr);
    EXPECT_EQ(r.red, LevelsChannel{});
    EXPECT_FLOAT_EQ(r.green.gamma, 3);
    EXPECT_EQ(r.channel, 1);
    EXPECT_FLOAT_EQ(EditById(view, 1003)->value, 255);
    EXPECT_EQ(histogram->InputHigh(), 255);
    // One undo step per interaction: the channel pick, the script and "Auto".
    int undone = 0;
    while (doc.CanUndo()) doc.OnEditUndo(), ++undone;
    // Twelve steps: the channel pick, the ten script steps and Auto.
    EXPECT_EQ(undone, 1 + int(std::size(script)) + 1);
}

// Each Hue/Saturation slider and its numeric field follow each other.
// A picture whose pixels a job is still copying (a paint session just
// ended) is not waited for when the tab is refreshed: the histogram keeps
// the picture it counted, and counts the new one once its pixels are made.
TEST_F(EffectTabTest, TheLevelsHistogramDoesNotWaitForAPictureBeingMade) {
    tab->AddEffect(kEffectLevels);
    auto* view = dynamic_cast<CEffectParamsView*>(tab->View());
    ASSERT_NE(view, nullptr);
    auto* histogram = view->findChild<CPropLevelsHistogram*>();
    ASSERT_TRUE(histogram);
    // The picture the histogram counted when the Levels view was built; it must still be shown
    // after the refresh below.
    const BitmapPtr before = histogram->Source();
    ASSERT_TRUE(before);

    std::atomic<bool> release{false};
    const BitmapPtr picture = Bitmap::Create(8, 6);
    ASSERT_TRUE(picture);
    auto pixels = std::make_shared<PixelsBeingMade>();
    // The job blocks until release is set, then fills the picture if it still exists. The weak
    // pointer keeps the job from holding the bitmap alive.
    pixels->SetWork([&release, weak = std::weak_ptr<Bitmap>(picture)] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (BitmapPtr p = weak.lock())
            for (int y = 0; y < p->Height(); ++y) std::fill_n(p->Row32(y), p->Width(), 0xFF102030u);
    });
    // Background results are posted into this box and only delivered when the test thread pumps
    // it.
    PostBox box;
    BackgroundWork::Get().SetPoster(box.Poster());
    ImagePart& part = Obj("bmp").parts.front();
    // The part's bytes now come from the unfinished picture. Dropping the decoded copy and the
    // tried flag makes the next read of the picture go through those bytes.
    part.encoded = EncodedBytes::Later(picture, pixels, EncodeBitmapToPng);
    part.decoded.reset();
    part.decodeTried = false;

    // A refresh that waited would wait for ever but for this.
    std::thread unblock([&release] {
        // Sets release after about two seconds at most. A refresh that blocked on the job would
        // then end and fail the checks below rather than hang the run.
        for (int i = 0; i < 2000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release = true;
    });
    tab->Refresh();
    EXPECT_FALSE(pixels->Made());
    EXPECT_EQ(histogram->Source(), before);
    release = true;
    unblock.join();
    // Pumping delivers the posted result, after which the histogram switches to the finished
    // picture.
    EXPECT_TRUE(WaitUntil([&] { return histogram->Source() == picture; }, [&] { box.Pump(); }));
    BackgroundWork::Get().WaitAll();
    box.Pump();
    // Cleared so that later work cannot post into this test's box once it is destroyed.
    BackgroundWork::Get().SetPoster(nullptr);
}

TEST_F(EffectTabTest, HueSaturationSlidersAndFieldsFollowEachOther) {
    tab->AddEffect(kEffectHueSaturation);
    auto* view = dynamic_cast<CEffectParamsView*>(tab->View());
    ASSERT_NE(view, nullptr);
    CPropHueSatSlider* sliders[3] = {};
    // Slider ids run 1001 to 1003, so the id minus 1001 gives each slider's slot; the matching
    // edits are 1004 to 1006.
    for (CPropHueSatSlider* s : view->findChildren<CPropHueSatSlider*>()) sliders[s->GetDlgCtrlID() - 1001] = s;
    ASSERT_TRUE(sliders[0] && sliders[1] && sliders[2]);
    doc.ClearAllUndo();
    const HueSaturationParams& r = *Stack()[0].params.Get<HueSaturationParams>();
    // Saturation and lightness are stored divided by 100, while hue is stored as shown: 40 becomes
    // 0.4, but 120 stays 120.
    Interact(1002, [&] { sliders[1]->SetValue(40); });
    EXPECT_FLOAT_EQ(r.saturation, 0.4f);
    EXPECT_FLOAT_EQ(EditById(view, 1005)->value, 40);
    Interact(1001, [&] { sliders[0]->SetValue(120); });
    EXPECT_FLOAT_EQ(r.hue, 120);
    EXPECT_FLOAT_EQ(EditById(view, 1004)->value, 120);
    Interact(1004, [&] { EditById(view, 1004)->value = -90; });
    EXPECT_FLOAT_EQ(r.hue, -90);
    EXPECT_FLOAT_EQ(sliders[0]->Value(), -90);
    Interact(1006, [&] { EditById(view, 1006)->value = -25; });
    EXPECT_FLOAT_EQ(r.lightness, -0.25f);
    EXPECT_FLOAT_EQ(sliders[2]->Value(), -25);
    auto* colorize = view->findChild<CPropCheckbox*>();
    ASSERT_NE(colorize, nullptr);
    colorize->SetCheck(true);
    view->OnCommand(1007, kPropClick, nullptr);
    EXPECT_EQ(r.colorize, 1);
    int undone = 0;
    while (doc.CanUndo()) doc.OnEditUndo(), ++undone;
    // Four value interactions plus the colorize click give five steps.
    EXPECT_EQ(undone, 5);
}

}  // namespace

TEST_F(EffectTabTest, AfterUndoOfAReorderThePanelShowsTheSelectedFilterAndEditsIt) {
    tab->AddEffect(kEffectDropShadow);
    tab->AddEffect(kEffectBlur);
    // The stack is Drop Shadow then Blur; the move swaps them.
    tab->List()->onMove(1, -1);  // Blur, Drop Shadow
    tab->List()->SetSelection(1);
    tab->List()->onSelect(1);
    ASSERT_EQ(tab->ShownType(), kEffectDropShadow);
    // The undo restores the order but not the selection, so row 1 now holds a Blur while the panel
    // still shows Drop Shadow until Refresh.
    doc.OnEditUndo();  // Drop Shadow, Blur: the selected row is Blur now
    tab->Refresh();
    ASSERT_EQ(Stack()[1].type, kEffectBlur);
    EXPECT_EQ(tab->ShownType(), kEffectBlur);
    ASSERT_NE(View(), nullptr);
    // The view's stored alternative must match the new row's parameters, or an edit would go to
    // the wrong record type.
    EXPECT_EQ(View()->Alternative(), Stack()[1].params.Alternative());
    Interact(1001, [&] { View()->Numeric(1001)->value = 30; });
    EXPECT_FLOAT_EQ(Stack()[1].params.Get<BlurParams>()->radius, 0.3f);
    // Redo brings the other type back under the selection, and its controls.
    doc.OnEditUndo();
    // The undo and redo take back and reapply the radius edit; the panel must show whatever type
    // row 1 holds afterwards.
    doc.OnEditRedo();
    tab->Refresh();
    EXPECT_EQ(tab->ShownType(), int(Stack()[1].type));
    // An undo that empties the stack leaves no panel.
    while (doc.CanUndo()) doc.OnEditUndo();
    tab->Refresh();
    EXPECT_EQ(tab->View(), nullptr);
    EXPECT_EQ(tab->ShownType(), -1);
}

// A filter step keeps the filter list, not the object's picture: a hundred
// slider interactions on a 40 MiB object add well under 1 MiB of history.
TEST_F(EffectTabTest, FilterStepsHoldTheFilterListNotThePicture) {
    // About 44 MiB of picture and mask data. A step that copied either would push the history
    // growth far past the 1 MiB bound checked below.
    Obj("bmp").parts.front().encoded = std::vector<uint8_t>(size_t(40) << 20, 0x5A);
    Obj("bmp").maskPixels.assign(size_t(4) << 20, 255);
    struct Case {
        const char* what;
        std::function<void()> act;
        size_t steps;
    };
    // Shared by all hundred drags, so the values cycle through 1 to 50. Each value differs from
    // the one before, so each drag is a real change and one step.
    int next = 0;
    const Case cases[] = {
        {"add", [&] { tab->AddEffect(kEffectBlur), tab->AddEffect(kEffectDropShadow); }, 2},
        {"reorder", [&] { tab->List()->onMove(1, -1); }, 1},
        {"toggle", [&] { tab->List()->onEnableOne(0, false), tab->List()->onEnableAll(true); }, 2},
        {"remove", [&] { tab->List()->onRemove(1); }, 1},
        {"100 slider drags",
         [&] {
             ASSERT_NE(View(), nullptr);
             for (int i = 0; i < 100; ++i)
                 Interact(1001, [&] { View()->Numeric(1001)->value = float(1 + (next++ % 50)); });
         },
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Measured before each case, so each check covers only the steps and bytes that case adds.
        const size_t steps = doc.mainUndo.undo.size(), bytes = doc.HistoryBytes();
        c.act();
        EXPECT_EQ(doc.mainUndo.undo.size() - steps, c.steps);
        EXPECT_LT(doc.HistoryBytes() - bytes, size_t(1) << 20);
    }
    doc.OnEditUndo();
    // Undoing the last drag step leaves the 40 MiB of encoded bytes in place.
    EXPECT_EQ(Obj("bmp").parts.front().encoded.WaitSize(), size_t(40) << 20);
}
