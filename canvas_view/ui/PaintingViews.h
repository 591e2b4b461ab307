#pragma once
// What the canvas view and the Pose Editor view share as views that paint
// into a session and take dropped files.
#include <cstdint>
#include <string>
#include <vector>

class CQuillfenEditorDoc;
class QDragEnterEvent;
class QDropEvent;
class QWidget;

// The paint colour as the paint engine takes it (R in the lowest byte, then
// G, B, A): the host's colour made opaque, or the default blue without one.
uint32_t PaintColourWord(const CQuillfenEditorDoc* doc);

// A drag that carries URLs is accepted.
void AcceptFileDrag(QDragEnterEvent& e);
// The drop accepted; the local files it carries (web links are left out).
std::vector<std::string> TakeDroppedFiles(QDropEvent& e);
// Imports dropped files centred at canvas point (x, y), read on a worker,
// and says what could not be read; the view takes the focus when any came
// in. Returns how many files were taken to be read.
int ImportDropAt(CQuillfenEditorDoc& doc, QWidget& view, const std::vector<std::string>& paths, float x, float y);

// A painting whose commit was refused stays open, and the refusal is told
// once: updates do not try it again until the session closes or a command
// that needs the painting tries it anew.
struct CommitRefusal {
    bool refused = false;
    // Runs `commit` (true when the painting was stored) unless a refusal was
    // already told.
    template <class Commit>
    void TryOnce(Commit&& commit) {
        if (!refused) refused = !commit();
    }
};
