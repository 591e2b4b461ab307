#pragma once
// The Image menu's messages: Add Mask, Invert, Brightness and Inpaint show
// these texts (Inpaint's failures, and the offer to convert a posable object
// or a light cone into a bitmap first).
#include <memory>
#include <string>

inline constexpr const char* kInpaintNeedsPaintSession =
    "Inpaint requires bitmap editing mode (a brush tool active on a Bitmap).";
inline constexpr const char* kInpaintNeedsSelection =
    "Inpaint needs a selection \xE2\x80\x94 use a selection tool to mark the area to fill.";
inline constexpr const char* kInpaintCannotStart = "Couldn't start the inpaint workspace.";

// "Convert \"<name>\" to Bitmap to apply <what>?" with the warning that the
// object's type-specific data goes.
std::string ConvertForEffectQuestion(const std::string& objectName, const std::string& what);

class CQuillfenEditorDoc;
class InpaintSession;

// The Image menu's commands and their update rules: Add Mask, Invert,
// Brightness, Inpaint with the workspace it opens, and that workspace's
// source tools. Holds only the document; registered with the command table.
class ImageCommands {
public:
    explicit ImageCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanAddMask() const;
    void OnImageAddMask();
    bool CanInvertOrBrightness() const;
    void OnImageInvert();
    void OnAdjustBrightness();
    bool CanInpaint() const;
    // Starts entering the inpaint workspace; it is entered once the session's
    // copying (a job) has landed.
    void OnImageInpaint();
    // Its copying landed: the paint session is committed and the workspace shown.
    void EnterInpaintWorkspace(const std::shared_ptr<InpaintSession>& session, bool began);
    // The program ending: a smart fill's job is cancelled and waited for, and
    // lands nowhere (the session being entered or filled is dropped).
    void EndSmartFill();
    // Inpaint source tools: whether they act, the add / remove switch, and
    // Select All and Clear of the source.
    bool CanEditInpaintSource() const;
    bool InpaintEraseFlag() const;
    // The brush adds to the source region, or takes from it.
    void OnInpaintAddToSource();
    void OnInpaintRemoveFromSource();
    void OnInpaintSelectAllSource();
    void OnInpaintClearSource();

private:
    void SetInpaintErase(bool erase);
    CQuillfenEditorDoc& doc_;
};
