#include "document/CQuillfenEditorDoc.h"

#include "platform/Clipboard.h"

#include "document/DocumentWork.h"
#include "document/PendingInpaint.h"
#include "document/PoseEditorProvider.h"
#include "document/ProjectFile.h"
#include "document/SaveMessages.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Prompts.h"
#include "scene/ObjectRender.h"
#include "scene/SceneRender.h"
#include "scene/SelectionMask.h"
#include "document/SelectionToolController.h"

#include <filesystem>
#include <memory>

CQuillfenEditorDoc::CQuillfenEditorDoc()
    : mainSelectionTool_(std::make_unique<SelectionToolController>()),
      poseSelectionTool_(std::make_unique<SelectionToolController>()),
      pendingInpaint_(std::make_unique<PendingInpaintResult>()) {
    InstallSceneObservers();
}

CQuillfenEditorDoc::~CQuillfenEditorDoc() {
    // A save still writing finishes (its done reads this document).
    if (work_) work_->WaitForSave();
    // Work whose finish edits this document lands nowhere now. A copy's
    // payload is still made for whoever reads the clipboard; only its
    // finish, which reads this document, is dropped.
    BackgroundWork::Get().EndDocumentJobs();
}

void CQuillfenEditorDoc::SetWork(std::unique_ptr<DocumentWork> work) { work_ = std::move(work); }

void CQuillfenEditorDoc::InstallSceneObservers() {
    // Both scenes report placement changes; the pane and the status bar follow.
    auto observer = [this](const std::string&) { OnSceneObjectChanged(); };
    mainScene.observer = observer;
    poseScene.observer = observer;
}

void CQuillfenEditorDoc::OnSceneObjectChanged() {
    RefreshPropertiesPane();
    if (host_) host_->UpdateStatusText();
}

Prompts* CQuillfenEditorDoc::GetPrompts() const { return host_ ? host_->GetPrompts() : nullptr; }

// --- Lifecycle ---

void CQuillfenEditorDoc::EndEditingSessions() {
    // A session's work belongs to the scene about to go away: abandon it
    // rather than leave it pointing into a replaced scene.
    if (DocumentEditSession* session = paintSession) {
        if (session->IsActive()) session->Cancel(*this);
        paintSession = nullptr;
    }
    inpaintSession.reset();
    *pendingInpaint_ = PendingInpaintResult{};
}

void CQuillfenEditorDoc::ResetEditorStateForNewScene() {
    // Everything that pointed into the old scenes goes: the Pose Editor's
    // object, bone selection and links, and every undo step.
    poseScene.Reset();
    poseEditorObjectId.clear();
    boneSelection = BoneSelection{};
    poseLinkGroups.clear();
    ClearAllUndo();
    // The frame hosts the canvas view again; it tells the document the mode.
    if (host_) host_->SetWorkspaceMode(kWorkspaceCanvas);
    workspaceMode = kWorkspaceCanvas;
}

// Pictures of the scene being replaced are drawn for nobody now: the canvas
// composites (with their filters, which read the flag inside their loops)
// stop. An export asked for still writes what was asked.
static void CancelWorkOnReplacedScene() { BackgroundWork::Get().EndSceneJobs(); }

bool CQuillfenEditorDoc::OnNewDocument() {
    CancelWorkOnReplacedScene();
    // Another scene: a picture the views made of the last one is not of it.
    ++changeCounter;
    EndEditingSessions();
    mainScene.Reset();
    ResetEditorStateForNewScene();
    pathName_.clear();
    modified_ = false;
    return true;
}

bool CQuillfenEditorDoc::OnOpenDocument(ProjectToOpen& open) {
    // The file was parsed into a scene of its own and is swapped in only when
    // the whole of it read: a file that cannot be opened or is no project
    // (empty, text, cut short, damaged) leaves the open document, its unsaved
    // changes, its sessions and its undo history exactly as they were.
    const std::string& path = open.path;
    if (open.result != ProjectLoadResult::kLoaded) {
        LogError("Cannot open \"" + path + "\": " + open.error);
        if (Prompts* prompts = GetPrompts())
            prompts->Warn(open.result == ProjectLoadResult::kBadFormat
                              ? "Failed to open document.\n\n" + path + "\n" + kUnexpectedFileFormat
                              : "Failed to open document.\n\n" + open.error);
        return false;
    }
    CancelWorkOnReplacedScene();
    ++changeCounter;
    EndEditingSessions();
    mainScene = std::move(open.scene);
    InstallSceneObservers();
    ResetEditorStateForNewScene();
    // A path from the command line may be relative: the dialogs start in the
    // document's folder and the recent-file list reopens it from anywhere.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    pathName_ = ec ? path : absolute.lexically_normal().string();
    modified_ = false;
    // Images the program cannot decode stay in the file as they are and draw
    // nothing; the user is told once which objects that concerns, once the
    // views show the scene. The images were checked where the project was
    // read, and the ones decoded there came with the scene.
    const std::string warning = open.unshowable;
    if (warning.empty()) return true;
    auto say = [this, warning, path] {
        LogError("\"" + path + "\": " + warning);
        if (Prompts* prompts = GetPrompts()) prompts->Warn(warning);
    };
    if (!host_ || !host_->PostIdleTask(say)) say();
    return true;
}

void CQuillfenEditorDoc::HoldPaintSessions() {
    if (paintSessionsHeld_) return;
    paintSessionsHeld_ = true;
    const bool posted = host_ && host_->PostIdleTask([this] {
        paintSessionsHeld_ = false;
        UpdateAllViews();
    });
    // Without an event loop to come back to there is no later: the hold ends
    // with the commit.
    if (!posted) paintSessionsHeld_ = false;
}

bool CQuillfenEditorDoc::CommitPaintSession() {
    DocumentEditSession* session = paintSession;
    if (!session) return true;
    // The commit updates the views; a view whose brush or selection tool is
    // still chosen would open a new session on the object at once, and the
    // command would find a session open again (or work beside one the
    // document no longer knows). Views wait until the command is done.
    const bool wasHeld = paintSessionsHeld_;
    paintSessionsHeld_ = true;
    if (session->IsActive()) session->Commit(*this);
    paintSessionsHeld_ = wasHeld;
    // A commit that could not store the painting keeps the session open (and
    // has said why): the caller must not act as if it were in the model.
    if (session->IsActive()) return false;
    if (paintSession == session) paintSession = nullptr;
    HoldPaintSessions();
    return true;
}

void CQuillfenEditorDoc::LandPendingWork() {
    CompleteJobsBeforeInput();
    if (paintSession && paintSession->IsActive()) paintSession->LandQueuedWork();
    if (work_) work_->WaitForSave();
}

bool CQuillfenEditorDoc::CommitPaintSessionOn(const std::string& objectId) {
    const DocumentEditSession* session = paintSession;
    if (!session || !session->IsActive() || objectId.empty() || session->PaintedObjectId() != objectId) return true;
    return CommitPaintSession();
}

bool CQuillfenEditorDoc::PrepareSave(const std::string& path) {
    // The file holds the selection the last magic-wand click makes.
    CompleteJobsBeforeInput();
    // What is painted goes into the object first, so the file holds it. A
    // session on the canvas back where it began holds nothing the object
    // lacks: it stays open, and its undone strokes stay redoable in it
    // (ending it would store each of them as a picture of the whole object).
    const bool keepSession = paintSession && paintSession->IsActive() && poseEditorObjectId.empty() &&
                             workspaceMode == kWorkspaceCanvas && paintSession->HoldsNoChange();
    if (!keepSession && !CommitPaintSession()) return false;
    // The Pose Editor's work goes back into the main scene first; when it
    // cannot, nothing is written, and the user is told why.
    std::string why;
    if (!poseEditorObjectId.empty() && !FinishBoneEditor(why)) {
        // Said once: a part that failed and told the user leaves why empty.
        if (!why.empty()) SaySaveFailed(GetPrompts(), path, why);
        return false;
    }
    return true;
}

void CQuillfenEditorDoc::SaveLanded(SavedInFile& saved) {
    LeaveSavedBytesInFile(saved);
    for (UndoPair* pair : {&mainUndo, &poseUndo})
        for (std::vector<UndoStep>* steps : {&pair->undo, &pair->redo})
            for (UndoStep& step : *steps) KeepStepPicturesOfBytesInFile(step);
    SayChangedSourceFiles(GetPrompts(), saved.changedSources);
}

bool CQuillfenEditorDoc::OnSaveDocument(const std::string& path) {
    // One writer at a time: a save in the background is finished first.
    if (work_) work_->WaitForSave();
    if (!PrepareSave(path)) return false;
    std::string error;
    SavedInFile held;
    if (!SaveProjectFile(path, mainScene, &error, &held)) {
        SaySaveFailed(GetPrompts(), path, error);
        SayChangedSourceFiles(GetPrompts(), held.changedSources);
        return false;
    }
    SaveLanded(held);
    pathName_ = path;
    modified_ = false;
    return true;
}



std::string CQuillfenEditorDoc::GetTitle() const {
    const std::string name = FileNameOf(GetPathName());
    return name.empty() ? std::string(kDefaultDocumentName) : name;
}

// --- Views and panes ---

void CQuillfenEditorDoc::RefreshAllViews() {
    ++changeCounter;
    if (host_) host_->InvalidateAllViews();
}

void CQuillfenEditorDoc::UpdateAllViews() {
    if (viewUpdateHolds_ > 0) {
        viewUpdateOwed_ = true;
        return;
    }
    if (host_) host_->UpdateAllViews();
}

CQuillfenEditorDoc::ViewUpdateHold::~ViewUpdateHold() {
    if (--doc_.viewUpdateHolds_ > 0 || !doc_.viewUpdateOwed_) return;
    doc_.viewUpdateOwed_ = false;
    doc_.UpdateAllViews();
}

void CQuillfenEditorDoc::RefreshPropertiesPane() {
    if (host_) host_->RefreshPropertiesPane();
}

DocumentEditSession* CQuillfenEditorDoc::FindPaintingView() { return paintSessions_ ? paintSessions_->FindPaintingView() : nullptr; }

SelectionToolController& CQuillfenEditorDoc::SelectionTool(CanvasDocument& scene) {
    SelectionToolController& tool = &scene == &poseScene ? *poseSelectionTool_ : *mainSelectionTool_;
    tool.SyncWith(scene);
    return tool;
}

// --- Editor state ---

void CQuillfenEditorDoc::SetEditorMode(int mode) {
    if (mode == workspaceMode) return;
    // Every mode change commits an open session, never cancels it; one that
    // cannot be stored keeps the mode (the session has said why).
    if (!CommitPaintSession()) return;
    workspaceMode = mode;
    UpdateAllViews();
    RefreshPropertiesPane();
}

bool CQuillfenEditorDoc::EndPaintMode() {
    if (!CommitPaintSession()) return false;
    if (IsPaintingTool(activeTool)) activeTool = kToolMove;
    return true;
}

void CQuillfenEditorDoc::SetActiveTool(int tool) {
    if (tool == activeTool) return;
    CompleteJobsBeforeInput();
    const int previous = activeTool;
    activeTool = tool;
    CanvasDocument& scene = SceneInUse();
    if (previous == kToolRefine) scene.refineBase.reset();
    if (tool == kToolRefine && !scene.refineBase && scene.selectionMask && scene.selectionMask->HasSelection()) {
        // Refine works from a copy of the selection as it was chosen; the
        // selection undo gets it only when a refinement changes the selection
        // (CanvasDocument::RefineSelection), so a mere visit records nothing.
        scene.refineUndoTaken = false;
        const SelectionMask& mask = *scene.selectionMask;
        auto base = std::make_unique<SelectionMask>(mask.Width(), mask.Height(), mask.TileSize());
        base->Assign(mask);
        scene.refineBase = std::move(base);
    }
    UpdateAllViews();
    RefreshPropertiesPane();
}

void CQuillfenEditorDoc::ClearBoneSelection() {
    boneSelection = BoneSelection{};
    RefreshPropertiesPane();
}

void CQuillfenEditorDoc::SetBoneSelection(const std::string& objectId, const std::string& boneId, int handleIndex) {
    boneSelection.objectId = objectId;
    boneSelection.boneId = boneId;
    boneSelection.selected = true;
    boneSelection.handleIndex = handleIndex;
    UpdateAllViews();
    RefreshPropertiesPane();
}

bool CQuillfenEditorDoc::FinishBoneEditor(std::string& why) {
    why.clear();
    if (!poseEditor_) {
        if (!poseEditorObjectId.empty())
            why = "The object open in the Pose Editor cannot be written back: no Pose Editor is available.";
        return false;
    }
    return poseEditor_->FinishBoneEditor(*this, why);
}

bool CQuillfenEditorDoc::FinishBoneEditor() {
    std::string why;
    const bool started = poseEditor_ ? poseEditor_->StartFinishBoneEditor(*this, why) : FinishBoneEditor(why);
    if (started) return true;
    if (!why.empty()) {
        LogError("Cannot finish the Pose Editor: " + why);
        if (Prompts* prompts = GetPrompts()) prompts->Warn("Cannot finish the Pose Editor.\n\n" + why);
    }
    return false;
}
