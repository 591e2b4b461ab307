#pragma once
// The two texts of the status bar, composed from a scene: the selection on
// the left (or a tool's hint while one is set, else a filter that could not
// be drawn), canvas size and the selected object's position on the right.
#include <string>

class CanvasDocument;

struct StatusTexts {
    std::string left, right;
    bool operator==(const StatusTexts&) const = default;
};

// scene may be null (no document): both texts empty.
StatusTexts ComposeStatusTexts(const CanvasDocument* scene, const std::string& hint);

// What the status bar says of work running past a second: its label, with
// the share done where the work reports one ("Exporting \"a.png\"… 40 %").
// progress is 0 to 1, negative when unknown.
std::string BusyStatusText(const std::string& label, double progress);
