#pragma once
// The document's background work beside its commands: the keys its jobs run
// under, the jobs that end with it, the jobs that write and read files off
// the interface thread (Save, Import, Export) and the jobs that land edits
// (Paste, Split Bitmap, Merge), with their finishes, which land on the
// interface thread. What a job reads is a copy taken when it was asked for,
// so edits made meanwhile never reach it.
#include "document/DocumentWork.h"
#include "document/PaintSessionProvider.h"
#include "document/SaveMessages.h"
#include "platform/Bitmap.h"
#include "platform/JobKinds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ArchiveSource;
class CanvasDocument;
struct CanvasObject;
class CQuillfenEditorDoc;
class EncodedBytes;
class ClipboardTransfer;
class OwnClipboardCopy;
class Prompts;
struct ClipboardPaste;
struct SelectionSplitBounds;
struct UndoObjectEntry;

// The background job that writes an export to path (BackgroundWork::Wait
// with it waits until the file is written).
JobKey ExportJobKey(const std::string& path);

class DocumentJobs : public DocumentWork {
public:
    explicit DocumentJobs(CQuillfenEditorDoc& doc) : doc_(doc) {}
    // The document's jobs, made on first use and kept by the document, which
    // ends them when it goes.
    static DocumentJobs& Of(CQuillfenEditorDoc& doc);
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
    void WaitForSave() override;

    // Imports the files as File > Import does once they are chosen: read and
    // decoded on a worker, landing in this order as a job under
    // ImportJobKey(), each its own undo step, the failures reported together.
    void ImportInOrder(const std::vector<std::string>& paths);

    // Composes the snapshot at width x height (`pixels` says that size in
    // words), encodes it and writes it to target atomically on a worker,
    // under ExportJobKey(target); a failure is said with the file's name.
    void Export(std::shared_ptr<CanvasDocument> snapshot, const std::string& target, int64_t width, int64_t height,
                const std::string& pixels);

    // --- Paste (CopyPaste.cpp) ---
    // What this document copied, once its payload is written: lands as a job
    // under PasteJobKey(), even when the clipboard holds something else by then.
    void PasteWhenReady(const OwnClipboardCopy& copy, bool moveTool);
    // Another program's content: fetched here and parsed or decoded on a
    // worker, landing as a job under PasteJobKey(). True means only that it
    // was asked for (what it gives is known at once without workers).
    bool PasteFromOtherProgram(bool moveTool);
    // What was read, onto the scene in use when it can still take it; with
    // moveTool, Move becomes the active tool once something was pasted.
    bool LandPaste(ClipboardPaste& content, bool moveTool);

    // --- Split Bitmap (SelectionCommands.cpp) ---
    // Makes the pictures inside and outside the selection of the scene from
    // the session's surface on a worker, under SplitBitmapJobKey(); the edit
    // is recorded when they land while the session still paints the object.
    void SplitBitmap(const DocumentEditSession::WorkingSurface& surface, const std::string& objectId,
                     CanvasDocument& scene);

    // --- Merge (ConvertMerge.cpp) ---
    // Draws the objects (bottom to top) into one W x H picture at (minX,
    // minY) on a worker, under MergeJobKey(); the merge is recorded when it
    // lands while none of the objects changed. True when the merge was
    // started; when jobs run inline, true only when it was recorded.
    bool Merge(std::vector<UndoObjectEntry> removed, const std::string& targetLayerId, CanvasDocument& scene,
               float minX, float minY, int W, int H);

private:
    Prompts* GetPrompts() const;
    // A paste of another program's content going through kPasteFormats.
    struct OfferedPaste;
    // Fetches the next format the clipboard offers and reads it on a worker;
    // the paste lands, or goes on with the format after, when it is read.
    void PasteOffered(const std::shared_ptr<OfferedPaste>& paste);
    // The same where a transfer reads what the content offers and its bytes
    // on a worker: one job from the question to the parse.
    void PasteTransferred(const std::shared_ptr<OfferedPaste>& paste, std::shared_ptr<ClipboardTransfer> transfer);
    // The paste's last resort, a picture the clipboard holds decoded: false
    // when there is none, else the paste's outcome says whether it landed.
    bool PasteDecodedPicture(OfferedPaste& paste);
    // The split's pictures have landed: the painted object keeps the inside,
    // the outside becomes an object of its own below it; one edit.
    void FinishSplitBitmap(const std::string& objectId, const SelectionSplitBounds& bounds, BitmapPtr insidePicture,
                           BitmapPtr outsidePicture);
    // Records a merge whose picture has landed: the objects removed (as they
    // were) and one bitmap at (minX, minY) rounded, one undo step.
    bool RecordMerge(BitmapPtr picture, std::vector<UndoObjectEntry> removed, const std::string& targetLayerId,
                     float minX, float minY);

    CQuillfenEditorDoc& doc_;
    bool savePending_ = false;
};
