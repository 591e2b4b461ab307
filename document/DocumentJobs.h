#pragma once
// The document's background work beside its commands: the keys its jobs run
// under, the jobs that end with it, and the jobs that write and read files
// off the interface thread (Save, Import, Export) with their finishes, which
// land on the interface thread. What a job reads is a copy taken when it was
// asked for, so edits made meanwhile never reach it.
#include "platform/JobKinds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CanvasDocument;
class CQuillfenEditorDoc;
class Prompts;

// The background job that writes an export to path (BackgroundWork::Wait
// with it waits until the file is written).
JobKey ExportJobKey(const std::string& path);

// What every save path says when the file could not be written.
void SaySaveFailed(Prompts* prompts, const std::string& path, const std::string& why);

class DocumentJobs {
public:
    explicit DocumentJobs(CQuillfenEditorDoc& doc) : doc_(doc) {}
    DocumentJobs(const DocumentJobs&) = delete;
    DocumentJobs& operator=(const DocumentJobs&) = delete;

    // The jobs that land edits, among the kinds every command, key press and
    // Save completes first: File > Import, a paste waiting for its content,
    // Merge and Split Bitmap (the keys of the first two carry a serial where
    // several may run).
    static JobKey ImportJobKey();
    // The status bar's words for an import reading these files.
    static std::string ImportJobLabel(const std::vector<std::string>& paths);
    static JobKey PasteJobKey();
    static JobKey MergeJobKey();
    static JobKey SplitBitmapJobKey();

    // Ends the work whose finish reads the document, before it goes: a save
    // still writing finishes, the jobs that would land edits are cancelled
    // and waited for.
    void EndWithDocument();
    // New and Open: the pictures of the scene being replaced are drawn for
    // nobody now and stop. An export asked for still writes what was asked.
    static void CancelWorkOnReplacedScene();

    // File > Save beside the interface: brings the work in progress in as
    // CQuillfenEditorDoc::OnSaveDocument does, then writes a copy of the
    // records the file holds (their pictures shared, never written in place)
    // on a worker, waiting there for pictures still being encoded. `done` runs
    // on the interface thread with the outcome (before returning where jobs
    // run inline). An edit made while it writes is not in the file and leaves
    // the document modified. A save still writing is finished first.
    void SaveInBackground(const std::string& path, std::function<void(bool saved)> done);
    bool SavePending() const { return savePending_; }
    // Finishes a save still writing (its done runs first).
    void WaitForSave();

    // Imports the files as File > Import does once they are chosen: read and
    // decoded on a worker, landing in this order as a job under
    // ImportJobKey(), each its own undo step, the failures reported together.
    void ImportInOrder(const std::vector<std::string>& paths);

    // Composes the snapshot at width x height (`pixels` says that size in
    // words), encodes it and writes it to target atomically on a worker,
    // under ExportJobKey(target); a failure is said with the file's name.
    void Export(std::shared_ptr<CanvasDocument> snapshot, const std::string& target, int64_t width, int64_t height,
                const std::string& pixels);

private:
    CQuillfenEditorDoc& doc_;
    bool savePending_ = false;
};
