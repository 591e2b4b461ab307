#pragma once
// The Image menu's messages: Add Mask, Invert, Brightness and Inpaint show
// these texts (Inpaint's failures, and the offer to convert a posable object
// or a light cone into a bitmap first).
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

// The Image menu's commands and update rules that are not the document's own
// operations: Add Mask, Invert, and the inpaint workspace's source switch.
// Holds only the document; registered with the command table.
class ImageCommands {
public:
    explicit ImageCommands(CQuillfenEditorDoc& doc) : doc_(doc) {}

    bool CanAddMask() const;
    void OnImageAddMask();
    bool CanInvertOrBrightness() const;
    void OnImageInvert();
    bool CanInpaint() const;
    // Inpaint source tools: whether they act, and the add / remove switch.
    bool CanEditInpaintSource() const;
    bool InpaintEraseFlag() const;
    void SetInpaintErase(bool erase);

private:
    CQuillfenEditorDoc& doc_;
};
