#pragma once
// Opens a project the way File > Open does: read as its job reads it (the
// job's work, which the tests' scheduler would run inline), then put in place.
#include "document/CQuillfenEditorDoc.h"
#include "document/ProjectFile.h"

#include <string>

inline bool OpenProject(CQuillfenEditorDoc& doc, const std::string& path) {
    ProjectToOpen open;
    open.path = path;
    ReadProjectToOpen(open);
    return doc.OnOpenDocument(open);
}
