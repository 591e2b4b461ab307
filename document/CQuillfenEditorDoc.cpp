#include "document/CQuillfenEditorDoc.h"

#include "platform/Clipboard.h"

#include "document/PoseEditorProvider.h"
#include "document/ProjectFile.h"
#include "filters/EffectRegistry.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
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
      poseSelectionTool_(std::make_unique<SelectionToolController>()) {
    InstallSceneObservers();
}

CQuillfenEditorDoc::~CQuillfenEditorDoc() {
    // A save still writing finishes (its done reads this document).
    WaitForSave();
    // Work whose finish edits this document lands nowhere now. A copy's
    // payload is still made for whoever reads the clipboard; only its
    // finish, which reads this document, is dropped.
    BackgroundWork::Get().EndDocumentJobs();
}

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
    pendingInpaint = PendingInpaintResult{};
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

namespace {
// Counts the scenes New and Open put in place, so that work begun for one
// scene is not applied to the next.
uint64_t openedScenes = 0;

// Pictures of the scene being replaced are drawn for nobody now: the canvas
// composites (with their filters, which read the flag inside their loops)
// and the open check stop. An export asked for still writes what was asked.
void CancelWorkOnReplacedScene() { BackgroundWork::Get().EndSceneJobs(); }
}  // namespace

bool CQuillfenEditorDoc::OnNewDocument() {
    ++openedScenes;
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

bool CQuillfenEditorDoc::OnOpenDocument(const std::string& path) {
    // The file is parsed into a scene of its own and swapped in only when the
    // whole of it read: a file that cannot be opened or is no project (empty,
    // text, cut short, damaged) leaves the open document, its unsaved changes,
    // its sessions and its undo history exactly as they were.
    CanvasDocument loaded;
    std::string error;
    const ProjectLoadResult result = LoadProjectFile(path, loaded, &error);
    return AdoptLoadedProject(path, result, std::move(loaded), error);
}

bool CQuillfenEditorDoc::AdoptLoadedProject(const std::string& path, ProjectLoadResult result,
                                            CanvasDocument&& loaded, const std::string& error,
                                            const std::string* unshowable) {
    if (result != ProjectLoadResult::kLoaded) {
        LogError("Cannot open \"" + path + "\": " + error);
        if (Prompts* prompts = GetPrompts())
            prompts->Warn(result == ProjectLoadResult::kBadFormat
                              ? "Failed to open document.\n\n" + path + "\n" + kUnexpectedFileFormat
                              : "Failed to open document.\n\n" + error);
        return false;
    }
    CancelWorkOnReplacedScene();
    ++changeCounter;
    EndEditingSessions();
    mainScene = std::move(loaded);
    InstallSceneObservers();
    ResetEditorStateForNewScene();
    // A path from the command line may be relative: the dialogs start in the
    // document's folder and the recent-file list reopens it from anywhere.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    pathName_ = ec ? path : absolute.lexically_normal().string();
    modified_ = false;
    // Images the program cannot decode stay in the file as they are and draw
    // nothing; the user is told once which objects that concerns.
    if (unshowable) {
        // Checked where the project was read: the images decoded there came
        // with the scene. Said once the views show it.
        const std::string warning = *unshowable;
        ++openedScenes;
        if (warning.empty()) return true;
        auto say = [this, warning, path] {
            LogError("\"" + path + "\": " + warning);
            if (Prompts* prompts = GetPrompts()) prompts->Warn(warning);
        };
        if (!host_ || !host_->PostIdleTask(say)) say();
        return true;
    }
    // Finding out decodes every image, which a worker does on a copy of the
    // scene; the images it decoded go to the objects that still show them.
    struct Check {
        std::shared_ptr<CanvasDocument> scene;
        std::string warning;
    };
    auto check = std::make_shared<Check>();
    check->scene = MakeRenderSnapshot(mainScene);
    const uint64_t opened = ++openedScenes;
    BackgroundWork::Get().Submit(
        kOpenCheckJobKey,
        [check](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            check->warning = UnshowableObjectsWarning(*check->scene, true);
            // The images of objects with filters: the canvas shows those
            // objects without their filters until the filtered pictures,
            // which can take long, are drawn.
            for (Layer& layer : check->scene->layers) {
                if (!layer.visible) continue;
                for (CanvasObject& o : layer.objects) {
                    if (cancel.Cancelled()) return;
                    if (o.visible && EffectStackHasActiveFilter(o.effects)) o.GetBaseBitmap();
                }
            }
        },
        [this, check, path](JobOutcome outcome) {
            // Another document replaced this one meanwhile: the check is of no use.
            if (outcome != JobOutcome::Current) return;
            AdoptRenderCaches(mainScene, *check->scene);
            // The canvas is made now, from the images decoded here, and the views
            // may draw what they had no image for.
            if (host_) host_->InvalidateAllViews();
            if (check->warning.empty()) return;
            LogError("\"" + path + "\": " + check->warning);
            if (Prompts* prompts = GetPrompts()) prompts->Warn(check->warning);
        },
        "Reading the images\u2026", JobCurrency{opened, [] { return openedScenes; }});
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

bool CQuillfenEditorDoc::CommitPaintSessionOn(const std::string& objectId) {
    const DocumentEditSession* session = paintSession;
    if (!session || !session->IsActive() || objectId.empty() || session->PaintedObjectId() != objectId) return true;
    return CommitPaintSession();
}

namespace {
// What every save path says when the file could not be written.
void SaySaveFailed(Prompts* prompts, const std::string& path, const std::string& why) {
    LogError("Cannot save \"" + path + "\": " + why);
    if (prompts) prompts->Warn("Failed to save document.\n\n" + why);
}
}  // namespace

bool CQuillfenEditorDoc::PrepareSave(const std::string& path) {
    // The file holds the selection the last magic-wand click makes.
    WaitForSelectionFills();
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

bool CQuillfenEditorDoc::OnSaveDocument(const std::string& path) {
    // One writer at a time: a save in the background is finished first.
    WaitForSave();
    if (!PrepareSave(path)) return false;
    std::string error;
    if (!SaveProjectFile(path, mainScene, &error)) {
        SaySaveFailed(GetPrompts(), path, error);
        return false;
    }
    pathName_ = path;
    modified_ = false;
    return true;
}

void CQuillfenEditorDoc::WaitForSave() {
    if (savePending_) BackgroundWork::Get().Wait({JobKind::Save});
}

void CQuillfenEditorDoc::SaveDocumentInBackground(const std::string& path, std::function<void(bool saved)> done) {
    WaitForSave();
    // The Pose Editor's work goes back into the main scene first: its new
    // picture is made on a worker, and the file is written once it landed.
    if (!poseEditorObjectId.empty() && poseEditor_) {
        WaitForSelectionFills();
        const auto failed = [this, path, done](const std::string& why) {
            // Said once: a part that failed and told the user leaves why empty.
            if (!why.empty()) SaySaveFailed(GetPrompts(), path, why);
            if (done) done(false);
        };
        std::string why;
        const bool underWay = poseEditor_->FinishBoneEditorThen(
            *this, why, [this, path, done, failed](bool finished, const std::string& reason) {
                if (finished && poseEditorObjectId.empty()) SaveDocumentInBackground(path, done);
                else failed(reason);
            });
        if (!underWay) failed(why);
        return;
    }
    if (!PrepareSave(path)) {
        if (done) done(false);
        return;
    }
    // What the writer reads, copied: the records are small, the pictures'
    // bytes and bitmaps are shared and never written in place, so edits made
    // meanwhile never reach the file being written.
    struct Save {
        CanvasDocument scene;
        bool saved = false;
        std::string error;
    };
    std::shared_ptr<Save> save;
    try {
        save = std::make_shared<Save>();
        save->scene.width = mainScene.width;
        save->scene.height = mainScene.height;
        save->scene.canvasColour = mainScene.canvasColour;
        save->scene.activeLayerId = mainScene.activeLayerId;
        save->scene.primarySelectedId = mainScene.primarySelectedId;
        save->scene.layers = mainScene.layers;
    } catch (const std::bad_alloc&) {
        const std::string why = "Not enough memory to save the project.";
        SaySaveFailed(GetPrompts(), path, why);
        if (done) done(false);
        return;
    }
    // The copies' caches are the live objects' own: the writer needs none.
    for (Layer& layer : save->scene.layers)
        for (CanvasObject& o : layer.objects) o.caches = ObjectRenderCaches{};
    const uint64_t serial = editSerial_;
    savePending_ = true;
    const std::string name = std::filesystem::path(path).filename().string();
    BackgroundWork::Get().Submit(
        {JobKind::Save},
        [save, path](const CancelFlag&) {
            // Written whole even when cancelled: the atomic write either
            // replaces the file or leaves the old one.
            save->saved = SaveProjectFile(path, save->scene, &save->error);
        },
        [this, save, path, done](JobOutcome outcome) {
            savePending_ = false;
            if (!save->saved) {
                SaySaveFailed(GetPrompts(), path, save->error);
                if (done) done(false);
                return;
            }
            pathName_ = path;
            // Saved as it is now unless edited meanwhile.
            if (outcome != JobOutcome::Stale) modified_ = false;
            if (done) done(true);
        },
        "Saving " + name + "\u2026", JobCurrency{serial, [this] { return editSerial_; }});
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
    WaitForSelectionFills();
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
