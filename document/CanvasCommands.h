#pragma once
// The canvas-wide commands' conversions between the scene and the "Set
// Canvas" dialog, kept apart from the handlers so they can be checked alone.
#include "document/DialogProvider.h"

#include <cstdint>

// The dialog's starting values for a canvas of that size and colour
// (0xAARRGGBB): alpha 0 opens on Transparent, opaque or translucent white on
// White, anything else on Custom with the colour's red, green and blue.
CanvasSizeDialogValues CanvasSizeDialogFromScene(float width, float height, uint32_t argb);

// The canvas colour the dialog's choice stands for.
uint32_t CanvasColourFromDialog(const CanvasSizeDialogValues& values);

// Nearest integer, clamped to 1 .. the largest bitmap side.
int32_t CanvasSide(double value);

class CQuillfenEditorDoc;

// The canvas commands and their update rules: Set Canvas Size, Add Layer,
// Insert Light Cone, Reset Warp, the compositor benchmark, and the tool
// commands with whether each is enabled. Holds only the document; registered
// with the command table.
class CanvasCommands {
public:
    explicit CanvasCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    void OnModifySetCanvasSize();
    void OnModifyAddLayer();
    bool InsertLightCone();
    void OnInsertLightCone();
    bool CanResetWarp() const;
    void OnResetWarp();
    void OnBenchmark();
    void OnToolSelect(int tool);  // Pose (2) only on a selected posable object in the canvas
    void OnToolSelectMoveJoint();
    // Update rule of a tool command: enabled state only.
    bool IsToolAvailable(int tool) const;
    // The brush tools: a bitmap (or, in the canvas, nothing) is selected.
    bool CanUseBitmapTool() const;
    // The selection tools: exactly one bitmap object is selected.
    bool IsSingleBitmapSelected() const;

private:
    CQuillfenEditorDoc& doc_;
};
