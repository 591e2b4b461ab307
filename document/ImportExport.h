#pragma once
// File > Import Image (any number of image files, each a new bitmap object
// of its own undo step) and File > Export as PNG (the main scene at canvas
// size as the canvas shows it, written atomically). Holds only the document;
// registered with the command table.
#include <string>

class CQuillfenEditorDoc;

class ImportExportCommands {
public:
    explicit ImportExportCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    // The files chosen are read and land as a job (DocumentJobs::ImportInOrder).
    void OnFileImportImage();
    // Composed, encoded and written by a background job (see ExportJobKey)
    // from a snapshot taken when it was asked for.
    void OnFileExportPng();
    // The title with its extension replaced by ".png".
    static std::string ProposedPngName(const std::string& title);

private:
    CQuillfenEditorDoc& doc_;
};
