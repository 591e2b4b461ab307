#pragma once
// The canvas view as a tool's drag sees it: the pointer it reports and what
// the drag may ask of the view (the mouse held for the drag, a repaint).
// Document changes go to the document itself.
#include <cmath>

// A pointer position: client pixels and the canvas point under them (the
// view resolves a dense screen's device pixels between client ones).
struct ToolPointer {
    int x = 0, y = 0;
    float canvasX = 0, canvasY = 0;
};

// A canvas coordinate to a whole pixel, halves away from zero: where a drag
// places an object or a selection tool's point.
inline int RoundHalfAway(float v) { return int(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f)); }

class CanvasToolSite {
public:
    // Holds the mouse for the view until ReleaseMouse.
    virtual void CaptureMouse() = 0;
    // Lets the mouse go when the view holds it.
    virtual void ReleaseMouse() = 0;
    // Draws the view again (the document's pictures are unchanged).
    virtual void Repaint() = 0;

protected:
    ~CanvasToolSite() = default;
};
