// The document's entries in the command table: a handler and an update rule
// per command id. Each group of commands registers itself from one function
// here, so adding a group is adding one call.
#include "document/DocumentCommands.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/CanvasCommands.h"
#include "document/ConvertMerge.h"
#include "document/CopyPaste.h"
#include "document/DeleteCommands.h"
#include "document/ImageCommands.h"
#include "document/ImportExport.h"
#include "document/PoseCommands.h"
#include "document/SelectionCommands.h"
#include "document/SettingsToggles.h"
#include "platform/CommandTable.h"
#include "document/SelectionToolController.h"

#include <utility>

namespace {

using Rule = CommandTable::UpdateRule;

// Registers the document's commands in a command table. RegisterDocumentCommands first installs a
// hook that runs before any command, then calls each Register* group in turn. Each group builds
// the command families it needs, each holding only a reference to the document, and copies them
// into a handler and an update rule for every command id under CommandTarget::Document. Update
// rules enable items and set check marks from the document's current state each time the table
// asks. kToolRows is the one list of tool commands, shared by tool registration and
// ToolForCommand. Undo and Redo are registered first, handled directly by the document and enabled
// from CanUndo and CanRedo.
void RegisterUndoCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    table.Add(
        CommandTarget::Document, kCmdEditUndo, [&doc] { doc.OnEditUndo(); },
        [&doc](CommandUpdate& u) { u.Enable(doc.CanUndo()); });
    table.Add(
        CommandTarget::Document, kCmdEditRedo, [&doc] { doc.OnEditRedo(); },
        [&doc](CommandUpdate& u) { u.Enable(doc.CanRedo()); });
}

// A rule that only enables.
template <typename Pred>
Rule EnableWhen(Pred pred) {
    // The predicate is moved into the rule, which calls it on every update; for example,
    // EnableWhen on CanCopySelection enables Copy exactly when that call returns true.
    return [pred = std::move(pred)](CommandUpdate& u) { u.Enable(pred()); };
}

// A rule that enables and clears the check mark.
template <typename Pred>
Rule EnableUnchecked(Pred pred) {
    // Sets the check to false on every update, so these action commands never show a check mark,
    // whatever their state.
    return [pred = std::move(pred)](CommandUpdate& u) {
        u.Enable(pred());
        u.SetCheck(false);
    };
}

// One tool command: its command id and the tool value that is compared with doc.activeTool.
struct ToolRow {
    uint32_t id;
    int tool;
};

// Tool commands are registered in this order, and ToolForCommand returns the first row whose id
// matches.
constexpr ToolRow kToolRows[] = {
    {kCmdToolMove, kToolMove},
    {kCmdToolEyedropper, kToolEyedropper},
    {kCmdToolPose, kToolPose},
    {kCmdToolAddBone, kToolAddBone},
    {kCmdToolSelectMoveJoint, kToolSelectMoveJoint},
    {kCmdToolLinkJoints, kToolLinkJoints},
    {kCmdToolSkew, kToolSkew},
    {kCmdToolDistort, kToolDistort},
    {kCmdToolLight, kToolLight},
    {kCmdToolPaintBrush, kToolPaintBrush},
    {kCmdToolMixerBrush, kToolMixerBrush},
    {kCmdToolBlendBrush, kToolBlendBrush},
    {kCmdToolSmudgeBrush, kToolSmudgeBrush},
    {kCmdToolCloneBrush, kToolCloneBrush},
    {kCmdToolHealingCloneBrush, kToolHealingCloneBrush},
    {kCmdToolRecolorBrush, kToolRecolorBrush},
    {kCmdToolStencilKitbash, kToolStencilKitbash},
    {kCmdToolEraser, kToolEraser},
    {kCmdToolRectangleMarquee, kToolRectangleMarquee},
    {kCmdToolEllipseMarquee, kToolEllipseMarquee},
    {kCmdToolEllipseFromCenter, kToolEllipseFromCenter},
    {kCmdToolPolygonLasso, kToolPolygonLasso},
    {kCmdToolFreehandLasso, kToolFreehandLasso},
    {kCmdToolMagicWand, kToolMagicWand},
    {kCmdToolCurveLasso, kToolCurveLasso},
    {kCmdToolRefine, kToolRefine},
    {kCmdToolPaintMask, kToolPaintMask},
    {kCmdToolEraseMask, kToolEraseMask},
};

void RegisterToolCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    // One CanvasCommands is copied into every handler and rule; because it holds only a reference,
    // every copy acts on the same document.
    CanvasCommands canvas(doc);
    for (const ToolRow& row : kToolRows) {
        // The tool is copied by value into the lambdas, so each command keeps its own row's tool
        // after the loop moves on.
        const int tool = row.tool;
        CommandTable::Handler handler;
        // Select/Move Joint gets its own entry point; every other row goes through OnToolSelect
        // with its tool.
        if (tool == kToolSelectMoveJoint)
            handler = [canvas]() mutable { canvas.OnToolSelectMoveJoint(); };
        else
            handler = [canvas, tool]() mutable { canvas.OnToolSelect(tool); };
        // A tool command is enabled when IsToolAvailable allows its tool, and checked when that
        // tool is the document's active tool. Picking the eraser, for example, checks the
        // kCmdToolEraser row and unchecks the others.
        table.Add(CommandTarget::Document, row.id, std::move(handler), [&doc, canvas, tool](CommandUpdate& u) {
            u.Enable(canvas.IsToolAvailable(tool));
            u.SetCheck(doc.activeTool == tool);
        });
    }
}

// Each family's commands hold only a reference to the document, so the
// handlers and rules keep copies of them.
void RegisterEditAndFileCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    const auto T = CommandTarget::Document;
    ClipboardCommands clip(doc);
    DeleteCommands del(doc);
    table.Add(T, kCmdEditCopy, [clip]() mutable { clip.OnEditCopy(); },
              EnableWhen([clip] { return clip.CanCopySelection(); }));
    // Cut is enabled by whether the selected objects may be deleted, not by CanCopySelection. A
    // selection that can be copied but not deleted leaves Cut disabled.
    table.Add(T, kCmdEditCut, [clip]() mutable { clip.OnEditCut(); },
              EnableWhen([del] { return del.GetSelectionState(); }));
    table.Add(T, kCmdEditPaste, [clip]() mutable { clip.OnEditPaste(); },
              EnableWhen([clip] { return clip.CanPasteFromClipboard(); }));
    // Edit > Delete calls DeleteSelectedObjects only. The Delete key's choice between pixels, mask
    // and objects (DeleteSelected) is not used here.
    table.Add(T, kCmdEditDelete, [del]() mutable { del.OnEditDelete(); },
              EnableWhen([del] { return del.GetSelectionState(); }));
    // Enabled only when the main scene has at least two layers and its active layer id names one
    // of them, whichever scene is in use.
    table.Add(T, kCmdDeleteLayer, [del]() mutable { del.OnModifyDeleteLayer(); },
              EnableWhen([del] { return del.CanDeleteActiveLayer(); }));
    ConvertMergeCommands convert(doc);
    table.Add(T, kCmdConvertToBitmap, [convert]() mutable { convert.OnModifyConvertToBitmap(); },
              EnableWhen([convert] { return convert.CanConvertToBitmap(); }));
    ImportExportCommands files(doc);
    // Import and export are added with a handler only, with no update rule.
    table.Add(T, kCmdFileImportImage, [files]() mutable { files.OnFileImportImage(); });
    table.Add(T, kCmdFileExportPng, [files]() mutable { files.OnFileExportPng(); });
}

void RegisterCanvasCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    const auto T = CommandTarget::Document;
    CanvasCommands canvas(doc);
    table.Add(T, kCmdSetCanvasSize, [canvas]() mutable { canvas.OnModifySetCanvasSize(); },
              EnableWhen([&doc] { return doc.workspaceMode == kWorkspaceCanvas; }));
    // Add Layer, Insert Light Cone and Benchmark get handlers only.
    table.Add(T, kCmdAddLayer, [canvas]() mutable { canvas.OnModifyAddLayer(); });
    table.Add(T, kCmdInsertLightCone, [canvas]() mutable { canvas.OnInsertLightCone(); });
    table.Add(T, kCmdResetWarp, [canvas]() mutable { canvas.OnResetWarp(); },
              EnableWhen([canvas] { return canvas.CanResetWarp(); }));
    table.Add(T, kCmdBenchmark, [canvas]() mutable { canvas.OnBenchmark(); });
}

void RegisterSelectionAndImageCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    const auto T = CommandTarget::Document;
    SelectionCommands sel(doc);
    table.Add(T, kCmdSelectAll, [sel]() mutable { sel.OnSelectionSelectAll(); },
              EnableWhen([sel] { return sel.CanSelectAll(); }));
    // Deselect and Inverse share one predicate, CanDeselectOrInverse, so they are always enabled
    // together.
    table.Add(T, kCmdDeselect, [sel]() mutable { sel.OnSelectionDeselect(); },
              EnableWhen([sel] { return sel.CanDeselectOrInverse(); }));
    table.Add(T, kCmdReselect, [sel]() mutable { sel.OnSelectionReselect(); },
              EnableWhen([sel] { return sel.CanReselect(); }));
    table.Add(T, kCmdInverse, [sel]() mutable { sel.OnSelectionInverse(); },
              EnableWhen([sel] { return sel.CanDeselectOrInverse(); }));
    table.Add(T, kCmdSplitBitmap, [sel]() mutable { sel.OnSelectionSplitBitmap(); },
              EnableWhen([sel] { return sel.CanSplitBitmap(); }));
    // "Object Selection ..." has a state but nothing in the document runs it.
    const CanvasCommands canvas(doc);
    // Only an update rule is set for this id. Its enabled state follows IsSingleBitmapSelected.
    table.SetUpdateRule(T, kCmdObjectSelection, EnableWhen([canvas] { return canvas.IsSingleBitmapSelected(); }));

    ImageCommands image(doc);
    table.Add(T, kCmdAddMask, [image]() mutable { image.OnImageAddMask(); },
              EnableWhen([image] { return image.CanAddMask(); }));
    table.Add(T, kCmdInvert, [image]() mutable { image.OnImageInvert(); },
              EnableWhen([image] { return image.CanInvertOrBrightness(); }));
    table.Add(T, kCmdBrightness, [image]() mutable { image.OnAdjustBrightness(); },
              EnableWhen([image] { return image.CanInvertOrBrightness(); }));
    table.Add(T, kCmdInpaint, [image]() mutable { image.OnImageInpaint(); },
              EnableWhen([image] { return image.CanInpaint(); }));

    // Add to Source and Remove from Source work as a pair. Both are enabled by
    // CanEditInpaintSource. Remove is checked while the erase flag is set and Add while it is
    // clear. While editing is off, neither is checked.
    table.Add(T, kCmdInpaintAddSource, [image]() mutable { image.OnInpaintAddToSource(); },
              [image](CommandUpdate& u) {
                  const bool on = image.CanEditInpaintSource();
                  u.Enable(on);
                  u.SetCheck(on && !image.InpaintEraseFlag());
              });
    table.Add(T, kCmdInpaintRemoveSource, [image]() mutable { image.OnInpaintRemoveFromSource(); },
              [image](CommandUpdate& u) {
                  const bool on = image.CanEditInpaintSource();
                  u.Enable(on);
                  u.SetCheck(on && image.InpaintEraseFlag());
              });
    table.Add(T, kCmdInpaintSelectAllSource, [image]() mutable { image.OnInpaintSelectAllSource(); },
              EnableWhen([image] { return image.CanEditInpaintSource(); }));
    table.Add(T, kCmdInpaintClearSource, [image]() mutable { image.OnInpaintClearSource(); },
              EnableWhen([image] { return image.CanEditInpaintSource(); }));
}

void RegisterPoseEditorCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    const auto T = CommandTarget::Document;
    BoneCommands bones(doc);
    table.Add(T, kCmdCreateMultiObject, [bones]() mutable { bones.OnCreateMultiObject(); },
              EnableWhen([bones] { return bones.CanCreateMultiObject(); }));
    table.Add(T, kCmdGoToBoneEditor, [bones]() mutable { bones.EnterBoneEditor(); },
              EnableWhen([bones] { return bones.CanEnterBoneEditor(); }));
    table.Add(T, kCmdFinishBoneEditor, [&doc] { doc.FinishBoneEditor(); },
              EnableWhen([&doc] { return doc.IsPoseEditorOpen(); }));
    table.Add(T, kCmdBoneStretchable, [bones]() mutable { bones.OnBoneStretchable(); },
              [bones](CommandUpdate& u) {
                  // checked starts false, so the check stays off if CanToggleBone does not set it.
                  // The first argument is false for Stretchable and true for Round Endpoint.
                  bool checked = false;
                  u.Enable(bones.CanToggleBone(false, checked));
                  u.SetCheck(checked);
              });
    table.Add(T, kCmdBoneRoundEndpoint, [bones]() mutable { bones.OnBoneRoundEndpoint(); },
              [bones](CommandUpdate& u) {
                  bool checked = false;
                  u.Enable(bones.CanToggleBone(true, checked));
                  u.SetCheck(checked);
              });
    // Remove, Copy From Parent and Delete Bone use EnableUnchecked: they are enabled by their
    // predicates and never checked.
    table.Add(T, kCmdBoneRemove, [bones]() mutable { bones.OnBoneRemove(); },
              EnableUnchecked([bones] { return bones.CanRemoveBone(); }));
    table.Add(T, kCmdBoneCopyFromParent, [bones]() mutable { bones.OnBoneCopyFromParent(); },
              EnableUnchecked([bones] { return bones.CanCopyFromParent(); }));
    table.Add(T, kCmdDeleteBone, [bones]() mutable { bones.OnDeleteBone(); },
              EnableUnchecked([bones] { return bones.CanDeleteBone(); }));
    table.Add(T, kCmdBreakLink, [bones]() mutable { bones.OnBreakLink(); },
              EnableWhen([bones] { return bones.CanBreakLink(); }));
    // Test Bones, like Finish, is enabled whenever the Pose Editor is open.
    table.Add(T, kCmdTestBones, [bones]() mutable { bones.OnPosableTestBones(); },
              EnableWhen([&doc] { return doc.IsPoseEditorOpen(); }));
    table.Add(T, kCmdUsePartialIK, [bones]() mutable { bones.OnUsePartialIK(); }, [bones](CommandUpdate& u) {
        bool checked = false;
        // CanUsePartialIK returns whether the command is enabled and, through checked, whether it
        // is shown as on.
        u.Enable(bones.CanUsePartialIK(checked));
        u.SetCheck(checked);
    });
}

void RegisterSettingToggles(CQuillfenEditorDoc& doc, CommandTable& table) {
    SettingToggleCommands toggles(doc);
    // One command per row of kSettingToggles. The handler passes the row's command id to
    // OnSettingToggle, and the rule shows ReadSettingToggle of the same id as the check.
    for (const SettingToggle& toggle : kSettingToggles) {
        const uint32_t id = toggle.commandId;
        // Always available: the rule only shows the check.
        table.Add(CommandTarget::Document, id, [toggles, id]() mutable { toggles.OnSettingToggle(id); },
                  [&doc, id](CommandUpdate& u) { u.SetCheck(doc.ReadSettingToggle(id)); });
    }
}

}  // namespace

// A linear search over kToolRows. It returns -1 when the id is not a tool command, and kToolEraser
// for kCmdToolEraser.
int ToolForCommand(uint32_t commandId) {
    for (const ToolRow& row : kToolRows)
        if (row.id == commandId) return row.tool;
    return -1;
}

// Every handler and rule added below keeps a reference to doc, so doc must outlive the table's
// entries.
void RegisterDocumentCommands(CQuillfenEditorDoc& doc, CommandTable& table) {
    // A command acts on the selection the last magic-wand click makes, never
    // on the one before it while the fill is still running.
    table.SetBeforeExecute([] { CompleteJobsBeforeInput(); });
    RegisterUndoCommands(doc, table);
    RegisterEditAndFileCommands(doc, table);
    RegisterToolCommands(doc, table);
    RegisterCanvasCommands(doc, table);
    RegisterSelectionAndImageCommands(doc, table);
    RegisterPoseEditorCommands(doc, table);
    RegisterSettingToggles(doc, table);
}
