#pragma once
// The single document: the main scene and the Pose Editor scene, the editor
// state around them (workspace mode, active tool, Pose Editor state), the
// undo and redo stacks of each scene and the change counter the canvas view
// watches. Every undoable edit of the model goes through its operations.
// Core code: it reaches windows only through DocumentHost and the providers
// the application installs (dialogs, paint session, Pose Editor, smart fill).
#include "document/ClipboardFormats.h"
#include "document/CommandIds.h"
#include "document/DocumentHost.h"
#include "document/PaintSessionProvider.h"
#include "document/Undo.h"
#include "platform/Bitmap.h"
#include "scene/CanvasDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class DocumentWork;
class IClipboard;
class SelectionToolController;
class InpaintSession;
class DialogProvider;
class PoseEditorProvider;
class SmartFillProvider;
struct PendingInpaintResult;
struct ProjectToOpen;
struct SavedInFile;

// 0 canvas layout, 1 Pose Editor, 2 inpaint source editing.
enum WorkspaceMode : int {
    kWorkspaceCanvas = 0,
    kWorkspacePoseEditor = 1,
    kWorkspaceInpaint = 2,
};

// The Pose Editor's selected bone; handleIndex 0 is the head end, any other
// value the tail end.
struct BoneSelection {
    std::string objectId;
    std::string boneId;
    bool selected = false;
    int handleIndex = 1;
};

// Two scale factors, 1 and 1 when nothing is scaled.
struct ScaleXY {
    float x = 1.0f, y = 1.0f;
};

// What an unsaved document is called (the title bar, the save prompt and the
// name Export as PNG proposes).
inline constexpr const char* kDefaultDocumentName = "Unnamed";

// How CQuillfenEditorDoc::RecordEdit records its step.
struct RecordEditOptions {
    // The step names the main scene and is replayed there, also while the
    // Pose Editor is open (PushMainUndo); otherwise the scene in use.
    bool mainScene = false;
    // ActiveAndPrimary: the step leaves the selected-id list out.
    StoredSelection selection = StoredSelection::All;
    // A live edit the views already show: the step is only recorded, without
    // the modified flag or a view update.
    bool recordOnly = false;
    // What the user is told when the history refuses the step; null: the
    // general message, empty: nothing. A caller that keeps the work elsewhere
    // says so here.
    const char* refusedMessage = nullptr;
};

// What an object whose picture is replaced keeps besides its box: its warp
// (none by default), and its mask plane's own size where the plane is not at
// the picture's pixel size (a plane of any other size is dropped).
struct KeptFrame {
    Quad warp;
    int32_t maskWidth = 0, maskHeight = 0;  // 0: the picture's pixel size
};

class CQuillfenEditorDoc {
public:
    CQuillfenEditorDoc();
    ~CQuillfenEditorDoc();
    // The scenes' observers refer to this document: it never moves.
    CQuillfenEditorDoc(const CQuillfenEditorDoc&) = delete;
    CQuillfenEditorDoc& operator=(const CQuillfenEditorDoc&) = delete;

    // --- Collaborators (not owned; may be null, e.g. in tests) ---
    // The frame and its views.
    void SetHost(DocumentHost* host) { host_ = host; }
    DocumentHost* Host() const { return host_; }
    // The providers the application installs; null: none (no dialog, no
    // painting view, no Pose Editor, no smart fill).
    void SetDialogProvider(DialogProvider* dialogs) { dialogs_ = dialogs; }
    DialogProvider* Dialogs() const { return dialogs_; }
    void SetPaintSessionProvider(PaintSessionProvider* sessions) { paintSessions_ = sessions; }
    void SetPoseEditorProvider(PoseEditorProvider* poseEditor) { poseEditor_ = poseEditor; }
    PoseEditorProvider* PoseEditor() const { return poseEditor_; }
    void SetSmartFillProvider(SmartFillProvider* smartFill) { smartFill_ = smartFill; }
    SmartFillProvider* SmartFill() const { return smartFill_; }
    // Where the document says what went wrong or asks; null without a host.
    Prompts* GetPrompts() const;

    // --- State read and written directly by views, panes and tabs ---
    int workspaceMode = kWorkspaceCanvas;
    int activeTool = kToolMove;
    CanvasDocument mainScene;
    CanvasDocument poseScene;
    std::string poseEditorObjectId;  // main-scene id of the object open in the Pose Editor
    BoneSelection boneSelection;
    UndoPair mainUndo;
    UndoPair poseUndo;
    std::vector<JointLink> poseLinkGroups;  // the Pose Editor scene's joint links
    // The object's size over its image parts' bounds when the Pose Editor
    // opened it; the finished scene is scaled back by it.
    ScaleXY poseEditorScale;
    bool poseEditorFromPlain = false;  // the object was not posable when it was opened
    bool poseEditorEdited = false;     // an image of the Pose Editor scene was replaced since then
    DocumentEditSession* paintSession = nullptr;  // registered by the painting view, not owned
    std::shared_ptr<InpaintSession> inpaintSession;  // owned by the document alone
    // The revision of the object being filled once the inpaint workspace
    // opened: the workspace's pixels stand for that state of it alone.
    uint64_t inpaintObjectRevision = 0;
    // The last successful smart fill's pixels, waiting to be written into
    // their object (document/PendingInpaint.h).
    PendingInpaintResult& PendingInpaint() { return *pendingInpaint_; }
    bool applyingUndo = false;
    uint64_t changeCounter = 0;
    // The most bytes the undo and redo stacks of both scenes hold together;
    // the oldest steps are dropped to keep within it.
    size_t historyBudget = DefaultHistoryBudget();

    // --- The scene in use: the Pose Editor scene while an object is open in
    // it (mode 1 with a Pose Editor object id), otherwise the main scene. The
    // same rule picks the undo pair.
    bool IsPoseEditorOpen() const { return workspaceMode == kWorkspacePoseEditor && !poseEditorObjectId.empty(); }
    CanvasDocument& SceneInUse() { return IsPoseEditorOpen() ? poseScene : mainScene; }
    const CanvasDocument& SceneInUse() const { return IsPoseEditorOpen() ? poseScene : mainScene; }
    UndoPair& UndoPairInUse() { return IsPoseEditorOpen() ? poseUndo : mainUndo; }

    // --- Selection tools ---
    // The selection tool controller of the scene (the main scene's or the
    // Pose Editor scene's), synced with its mask: tool state, owned here, while
    // the scene keeps only the mask. Any other scene gets the main scene's.
    SelectionToolController& SelectionTool(CanvasDocument& scene);

    // --- Framework document ---
    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) {
        modified_ = modified;
        if (modified) ++editSerial_;
    }
    // Moves with every SetModifiedFlag(true): a save in the background
    // clears the modified flag only when it did not move meanwhile.
    uint64_t EditSerial() const { return editSerial_; }
    const std::string& GetPathName() const { return pathName_; }
    void SetPathName(const std::string& path) { pathName_ = path; }

    // --- Lifecycle ---
    // File > New: both scenes reset, the frame back on the canvas view (mode
    // 0), the Pose Editor's bone selection and links and all undo cleared.
    // The active tool and the entry scale stay.
    bool OnNewDocument();
    // File > Open: puts a project read on a worker (ReadProjectToOpen) in
    // place of the main scene when the whole file read (ending the sessions
    // on the old one and resetting the rest as New does), the images it found
    // it cannot show said once the views show it; its scene is taken. A file
    // that could not be opened (missing, a folder, a named pipe) or is no
    // project (empty or malformed: "Unexpected file format.") is reported
    // with its path and leaves the open document as it was, modified flag
    // included.
    bool OnOpenDocument(ProjectToOpen& open);
    // Commits an open paint session into its object; false when the session
    // could not be committed and stays open (it has told the user why).
    // Views open no new session until the command that asked for the commit
    // has finished (see PaintSessionsHeld), so what follows the commit works
    // on the model and painting goes on afterwards in a session of its own.
    bool CommitPaintSession();
    // Commits the open paint session when it paints that object, before the
    // object's placement is edited: the session began from the old placement
    // and its commit would put that back over the edit. True when nothing is
    // open on the object or the commit worked.
    bool CommitPaintSessionOn(const std::string& objectId);
    // Lands what is still on its way into the document before someone asks
    // whether it holds unsaved work: a paste, an import or a Finish being
    // made, the strokes still on the paint session's stroke lane and a save
    // still writing.
    void LandPendingWork();
    // True while views must not open a paint session: from a commit a command
    // asked for until the event loop is idle again. When it ends the views
    // are updated, so a view whose paint tool is still chosen reopens one.
    bool PaintSessionsHeld() const { return paintSessionsHeld_; }
    // File > Save: brings an open Pose Editor's work back first, then writes
    // the main scene atomically (the old file survives any failure).
    bool OnSaveDocument(const std::string& path);
    // Brings the work in progress into the main scene before a save; false
    // (the user told) when it cannot be.
    bool PrepareSave(const std::string& path);
    // After a save was written: the bytes it wrote from memory are read from
    // its file from now on, the history's copies of them keep their pictures
    // (KeepStepPicturesOfBytesInFile), and the user is told of the files the
    // save found changed.
    void SaveLanded(SavedInFile& saved);
    // Ends the editing sessions held on the current scenes before they are
    // replaced: an open paint session is cancelled, the inpaint session and a
    // pending fill result are dropped.
    void EndEditingSessions();

    // --- Background work: the jobs the document's commands start and their
    // finishes are DocumentJobs (DocumentJobs::Of), kept here from their first
    // use; null until then. Set once: the jobs of an earlier one would finish
    // into nothing.
    DocumentWork* Work() const { return work_.get(); }
    void SetWork(std::unique_ptr<DocumentWork> work);

    // --- Views and panes ---
    // Bumps the change counter and repaints every view without an update.
    void RefreshAllViews();
    void UpdateAllViews();
    // Holds view updates back while a command records several changes, so
    // that the views (and the paint session they keep) catch up once, with
    // the final state, when the last hold ends.
    class ViewUpdateHold {
    public:
        explicit ViewUpdateHold(CQuillfenEditorDoc& doc) : doc_(doc) { ++doc_.viewUpdateHolds_; }
        ~ViewUpdateHold();
        ViewUpdateHold(const ViewUpdateHold&) = delete;
        ViewUpdateHold& operator=(const ViewUpdateHold&) = delete;

    private:
        CQuillfenEditorDoc& doc_;
    };
    void RefreshPropertiesPane();
    // The session of the hosted canvas or Pose Editor view that is painting, or null.
    DocumentEditSession* FindPaintingView();

    // --- Editor state ---
    void SetEditorMode(int mode);
    // Commits an active paint session (never cancels it) and leaves a
    // painting tool for Move; false, with the tool unchanged, when the
    // painting could not be stored (the session stays open and has said why).
    bool EndPaintMode();
    void SetActiveTool(int tool);
    void ClearBoneSelection();
    void SetBoneSelection(const std::string& objectId, const std::string& boneId, int handleIndex);
    // Finish (the command and the Pose Editor's button): forwards to the
    // Pose Editor, which may record the edit when the object's new picture
    // lands from a worker; a failure is said once and leaves the Pose Editor
    // open. False also when none is installed or nothing is open.
    bool FinishBoneEditor();
    // The same done at once and without a message (for the writers): why
    // receives what the user has not been told yet.
    bool FinishBoneEditor(std::string& why);

    // --- Settings (SettingsToggles.cpp); the commands themselves are the
    // command classes of the *Commands files, registered by
    // RegisterDocumentCommands ---
    // "Settings" toggles kept in the profile: command id -> value (their
    // commands are SettingToggleCommands).
    bool ReadSettingToggle(uint32_t commandId) const;

    // --- Recording an edit (Undo.cpp) ---
    // Every command that changes the model with undo records it through
    // RecordEdit, one step per user action:
    //
    //     doc.RecordEdit(kUndoWholeObject, [&](UndoStep& step) {
    //         step.objectId = object->id;
    //         step.objectA = *object;   // before
    //         object->opacity = value;  // the change itself
    //         step.objectB = *object;   // after
    //     });
    //
    // It stores the selection of the scene (the scene in use, or the main
    // scene with options.mainScene) before running edit, stores it again
    // after, pushes the step on that scene's undo pair, sets the modified
    // flag and updates every view. While an undo step is being applied the
    // change still happens but nothing is recorded. edit may return bool:
    // false means it changed nothing, and then nothing is recorded, flagged
    // or updated and RecordEdit returns false. It also returns false when the
    // history refuses the step (PushUndo): the change is then taken back.
    template <class Edit>
    bool RecordEdit(int32_t kind, Edit&& edit, const RecordEditOptions& options = {}) {
        CanvasDocument& scene = options.mainScene ? mainScene : SceneInUse();
        UndoStep step;
        step.kind = kind;
        StoreSelectionBefore(scene, step, options.selection);
        if constexpr (std::is_void_v<std::invoke_result_t<Edit&, UndoStep&>>) {
            edit(step);
        } else {
            if (!edit(step)) return false;
        }
        return FinishRecordedEdit(scene, step, options);
    }

    // --- Undo and redo (Undo.cpp) ---
    // Records a step on the pair in use; nothing while a step is applied.
    // A step the history cannot hold is refused: its change is taken back,
    // the user is told, and false is returned.
    bool PushUndo(UndoStep step);
    // Records a step of an operation that names the main scene on the main
    // pair, whatever scene is in use, so it is replayed on the main scene.
    bool PushMainUndo(UndoStep step);
    // The bytes all undo and redo steps hold, with the scenes' selection copies.
    size_t HistoryBytes() const;
    // Applies a step to the scene in use (0 undo, 1 redo).
    void ApplyUndoStep(const UndoStep& step, uint8_t direction);
    bool CanUndo();
    bool CanRedo();
    void OnEditUndo();
    void OnEditRedo();
    // Undoes the newest steps of the pair in use onto its redo list, as
    // Ctrl+Z does, without touching a paint session or the modified flag.
    void TakeBackLastSteps(size_t count);
    void ClearAllUndo();
    void ClearPoseEditorUndo();

    // --- Edit operations (DocumentEdits.cpp) ---
    // Record-only commits of live edits: no modified flag, no view update.
    void CommitObjectTransform(const std::string& objectId, const ObjectTransform& before,
                               const ObjectTransform& after);
    void CommitObjectTransforms(const std::vector<UndoTransformEntry>& entries);
    void SetBoneDefinitions(const std::string& objectId, const std::vector<Bone>& before,
                            const std::vector<Bone>& after);
    void CommitLinks(const std::vector<JointLink>& before, const std::vector<JointLink>& after);
    void CommitPhotoBashParams(const std::string& objectId, const PhotoBashParams& before,
                               const PhotoBashParams& after);
    void CommitLightConeParams(const std::string& objectId, const LightConeParams& before,
                               const LightConeParams& after);
    // A Skew or Distort drag: the warp quad and the frame before and after.
    void CommitObjectWarp(const std::string& objectId, const Quad& warpBefore, const ObjectTransform& before,
                          const Quad& warpAfter, const ObjectTransform& after);
    // Direct edits of the main scene with undo.
    void SetLayerVisible(const std::string& layerId, bool visible);
    void SetLayerLocked(const std::string& layerId, bool locked);
    void SetObjectVisible(const std::string& objectId, bool visible);
    void SetObjectLocked(const std::string& objectId, bool locked);
    void SetObjectBlendMode(const std::string& objectId, uint8_t blendMode);
    void SetObjectClipToBelow(const std::string& objectId, bool clip);
    void SetCanvasColor(uint32_t argb);
    // Direct edits of the scene in use with undo.
    bool MoveObjectToLayer(const std::string& objectId, const std::string& layerId, int32_t index);
    void AddLayer();
    // Imports one image file as a new selected bitmap object; centred on the
    // drop point when both coordinates are 0 or more.
    bool ImportImageFiles(const std::string& path, float dropX, float dropY, std::string& error);
    // The same for a file ReadImageForImport already read and decoded.
    bool AddImportedImage(ImportedImage image, float dropX, float dropY, std::string& error);
    bool RemoveBoneFromLinks(const std::string& objectId, const std::string& boneId);
    // Filter-stack edits of main-scene objects, not recorded.
    bool AddEffect(const std::string& objectId, uint8_t type);
    bool MoveEffect(const std::string& objectId, int from, int to);
    // The object's layer and its position there from the top, in the scene in use.
    bool FindObjectLayer(const std::string& objectId, std::string& layerId, int32_t& index) const;

    // --- Identifiers, copy names and insertion (ObjectIds.cpp) ---
    std::string MakeUniqueObjectId() const;
    std::string MakeCopyName(const std::string& name) const;
    // Puts the object on top of the active layer of the scene in use, selects
    // it alone and records it; false (nothing changed) when the active layer
    // is missing or locked or the id is taken.
    bool InsertObject(CanvasObject object);
    // A bitmap object around an encoded image, centred on the canvas;
    // decoded, when given, is the bitmap the bytes decode to (not decoded again).
    bool InsertFlattenedBitmap(std::vector<uint8_t> encoded, float width, float height, const std::string& nameBase,
                               BitmapPtr decoded = nullptr);

    // --- The clipboard, deleting objects, pixel edits and the title
    // (DeleteCommands.cpp, PixelEdits.cpp, CQuillfenEditorDoc.cpp) ---
    IClipboard* clipboard = nullptr;  // not owned; null: nothing is copied or pasted
    void SetClipboard(IClipboard* c) {
        clipboard = c;
        ownClipboardCopy.Forget();
    }
    // What this document last copied, for pasting it from memory while the
    // clipboard still holds it.
    OwnClipboardCopy ownClipboardCopy;
    // Lets go of what this document copied (its payload and records, tens of
    // megabytes for a photo) once the clipboard holds something else.
    void OnClipboardChanged() {
        if (clipboard && !ownClipboardCopy.HeldBy(*clipboard)) ownClipboardCopy.Forget();
    }
    // Deletes the selected objects of the scene in use as one undo step (the
    // Delete commands are DeleteCommands).
    bool DeleteSelectedObjects();

    // Pixel, mask and tint edits, one undo step each. The byte buffers are
    // taken over: the caller's are empty afterwards whatever the outcome.
    // The new image may be bytes still being made from a picture
    // (EncodedBytes::Later): the object draws that picture meanwhile.
    // False when nothing changed: no such object, or the history refused the
    // step (the user is told, with refusedMessage when one is given).
    // `frame` is what the object keeps besides its box (KeptFrame).
    bool ReplaceObjectBitmap(const std::string& objectId, EncodedBytes png, float pixelWidth,
                             float pixelHeight, const ObjectTransform& transform, bool recordedAsNew,
                             std::vector<uint8_t>&& mask, const char* refusedMessage = nullptr,
                             const KeptFrame& frame = {});
    // The same with a mask plane the object may already hold: kept shared
    // with the object's record and its undo step, neither copied nor compared.
    bool ReplaceObjectBitmapSharingMask(const std::string& objectId, EncodedBytes png, float pixelWidth,
                                        float pixelHeight, const ObjectTransform& transform, bool recordedAsNew,
                                        const SharedPlane& mask, const char* refusedMessage = nullptr,
                                        const KeptFrame& frame = {});
    bool SetObjectMask(const std::string& objectId, SharedPlane mask, int32_t width, int32_t height,
                       const char* refusedMessage = nullptr);
    bool ReplacePartImage(const std::string& objectId, const std::string& partId, std::vector<uint8_t>&& png);
    // The same with bytes that may still be being made from `picture` (which
    // the part then draws at once, without decoding them).
    bool ReplacePartImage(const std::string& objectId, const std::string& partId, EncodedBytes bytes,
                          BitmapPtr picture);
    bool SetLightTint(uint32_t argb);

    // The file name of the document's path, or the default name "Unnamed".
    std::string GetTitle() const;
    // --- end clipboard, delete, pixel edits, title ---

private:
    int viewUpdateHolds_ = 0;
    bool viewUpdateOwed_ = false;
    // The tail of RecordEdit: selection after, push, modified flag, views.
    bool FinishRecordedEdit(CanvasDocument& scene, UndoStep& step, const RecordEditOptions& options);
    bool StoreStep(UndoPair& pair, CanvasDocument& scene, UndoStep&& step, const char* refusedMessage = nullptr);
    // Drops the oldest steps until the history is within its budget.
    void TrimHistory();
    // Lets go of steps no longer reachable (on a worker: they may hold whole pictures).
    static void ReleaseSteps(std::vector<UndoStep>&& steps);
    void InstallSceneObservers();
    // After New or Open: the Pose Editor and its selection emptied, undo
    // cleared, and the canvas view hosted again in mode 0.
    void ResetEditorStateForNewScene();
    void OnSceneObjectChanged();

    std::unique_ptr<SelectionToolController> mainSelectionTool_;
    std::unique_ptr<SelectionToolController> poseSelectionTool_;
    DocumentHost* host_ = nullptr;
    bool paintSessionsHeld_ = false;
    void HoldPaintSessions();
    DialogProvider* dialogs_ = nullptr;
    PaintSessionProvider* paintSessions_ = nullptr;
    PoseEditorProvider* poseEditor_ = nullptr;
    SmartFillProvider* smartFill_ = nullptr;
    bool modified_ = false;
    uint64_t editSerial_ = 0;
    std::string pathName_;
    uint64_t stepSerial_ = 0;
    std::unique_ptr<PendingInpaintResult> pendingInpaint_;
    // The destructor ends the jobs before any member goes.
    std::unique_ptr<DocumentWork> work_;
};

