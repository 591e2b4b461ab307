#pragma once
// What the canvas view reads of the brush settings, kept out of its windowed
// code (the settings' names clash with the window kit's keywords).

// The stroke diameter of the tool's brush in canvas pixels.
float BrushSizeForTool(int toolId);
// The clone brushes sample every visible layer ("All Layers").
bool CloneSamplesAllLayers();

// One step of the brush size keys: about an eighth of the size up or down,
// never less than one pixel, within the Brush tab's 1 .. 500.
float SteppedBrushSize(float size, bool larger);
// Steps the size of the brush the tool paints with (its slot in use); false
// when the size is already at the end it steps towards.
bool StepBrushSize(int toolId, bool larger);
