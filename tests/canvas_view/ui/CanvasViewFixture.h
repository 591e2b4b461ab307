#pragma once
// A canvas view offscreen: a 400 x 300 canvas shown at 100 % in a 520 x 420
// view, the binary's one QApplication made first.
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "document/CQuillfenEditorDoc.h"
#include "tests/platform/ui/QtTestApp.h"

#include <gtest/gtest.h>

struct CanvasViewFixture : ::testing::Test {
    struct AppFirst {
        AppFirst() { EnsureQtApp(); }
    } app;
    CQuillfenEditorDoc doc;
    CCanvasLayoutView view;
    void SetUp() override {
        doc.mainScene.Reset();
        doc.mainScene.width = 400;
        doc.mainScene.height = 300;
        view.SetDocument(&doc);
        view.resize(520, 420);
        view.OnInitialUpdate();
        view.OnZoomPresetPicked(100);
    }
};
