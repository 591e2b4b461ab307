// Image menu: Add Mask, Invert, Brightness and Inpaint, and the inpaint
// workspace's source tools.
#include "document/ImageCommands.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/ConvertMerge.h"
#include "document/DialogProvider.h"
#include "document/SmartFillProvider.h"
#include "platform/BackgroundWork.h"
#include "document/SelectionCommands.h"
#include "platform/Bitmap.h"
#include "platform/Prompts.h"
#include "scene/PixelOps.h"
#include "scene/SelectionMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::string ConvertForEffectQuestion(const std::string& objectName, const std::string& what) {
    return "Convert \"" + objectName + "\" to Bitmap to apply " + what +
           "?\n\nType-specific data (bones, light parameters, posable skeleton) will be discarded.";
}

namespace {

// Rounded half away from zero and at least 1; 0 for a side the bitmap caps refuse.
int32_t MaskSide(float value) {
    if (!std::isfinite(value)) return 0;
    const double r = std::max(1.0, std::round(double(value)));
    return r > double(kMaxBitmapSide) ? 0 : int32_t(r);
}

}  // namespace

// --- Add Mask ---

bool ImageCommands::CanAddMask() const {
    if (doc_.workspaceMode != kWorkspaceCanvas) return false;
    const CanvasDocument& mainScene = doc_.mainScene;
    const CanvasObject* o = FirstObjectWithId(mainScene, mainScene.primarySelectedId);
    return o && o->kind == kObjectBitmap && !o->HasUsableMask();
}

void ImageCommands::OnImageAddMask() {
    CanvasDocument& mainScene = doc_.mainScene;
    const CanvasObject* o = FirstObjectWithId(mainScene, mainScene.primarySelectedId);
    if (!o || o->kind != kObjectBitmap || o->HasUsableMask()) return;
    // The painting is stored first; the commit replaces the object's pixels
    // and would otherwise replace the new mask too.
    if (!doc_.CommitPaintSession()) return;
    o = FirstObjectWithId(mainScene, mainScene.primarySelectedId);
    if (!o || o->kind != kObjectBitmap || o->HasUsableMask()) return;
    const float fw = o->parts.empty() ? o->width : o->parts.front().pixelWidth;
    const float fh = o->parts.empty() ? o->height : o->parts.front().pixelHeight;
    const int32_t w = MaskSide(fw), h = MaskSide(fh);
    // A stored size beyond the caps is refused rather than allocated.
    if (w == 0 || h == 0 || !BitmapSizeAllowed(w, h)) return;
    // A 100 MP photo takes a 96 MB plane: recorded at once, its pages made
    // present and filled by a job once the frame showing the command is
    // drawn (whatever reads it sooner fills it on the spot).
    std::shared_ptr<PixelsBeingMade> fill;
    if (!doc_.SetObjectMask(o->id, SharedPlane::Filled(size_t(w) * size_t(h), 255, fill), w, h) || !fill) return;
    const auto submit = [fill] {
        BackgroundWork::Get().Submit(JobKey{JobKind::MaskFill, fill.get()},
                                     [fill](const CancelFlag& cancel) {
                                         if (!cancel.Cancelled()) fill->Complete();
                                     },
                                     nullptr);
    };
    if (!BackgroundWork::Get().Post(submit, true)) submit();
}

// --- Invert and Brightness ---

bool ImageCommands::CanInvertOrBrightness() const {
    const CanvasDocument& mainScene = doc_.mainScene;
    if (doc_.workspaceMode != kWorkspaceCanvas || mainScene.primarySelectedId.empty() ||
        mainScene.selectedIds.size() != 1)
        return false;
    return mainScene.FindObject(mainScene.primarySelectedId) != nullptr;
}

namespace {

// The selected main-scene object for an image command, converted to a bitmap
// first when the user agrees; null when the command stops.
CanvasObject* ObjectForImageCommand(CQuillfenEditorDoc& doc, Prompts* prompts, const std::string& what) {
    CanvasDocument& scene = doc.mainScene;
    if (doc.workspaceMode != kWorkspaceCanvas || scene.selectedIds.size() != 1) return nullptr;
    const std::string id = scene.primarySelectedId;
    CanvasObject* o = FirstObjectWithId(scene, id);
    if (!o) return nullptr;
    if (o->kind == kObjectBitmap) return o;
    if (!prompts || !prompts->AskYesNo(ConvertForEffectQuestion(o->name, what), PromptIcon::Exclamation))
        return nullptr;
    if (!ConvertMergeCommands(doc).ConvertObjectForEffect(id)) return nullptr;
    return FirstObjectWithId(scene, id);
}

}  // namespace

void ImageCommands::OnImageInvert() {
    CanvasObject* o = ObjectForImageCommand(doc_, doc_.GetPrompts(), "Invert");
    if (!o) return;
    const std::string id = o->id;

    // While painting the session inverts its own pixels, in its stroke history.
    if (DocumentEditSession* paintSession = doc_.paintSession; paintSession && paintSession->IsActive()) {
        paintSession->ApplyPixelOp(doc_, InvertPixelsMasked, nullptr);
        doc_.UpdateAllViews();
        return;
    }

    const CanvasDocument& mainScene = doc_.mainScene;
    const SelectionMask* selection = mainScene.selectionMask.get();
    if (mainScene.selectedMaskObjectId == id && o->HasUsableMask()) {
        std::vector<uint8_t> mask = o->maskPixels;
        const int W = o->maskWidth, H = o->maskHeight;
        int x = 0, y = 0, w = W, h = H;
        std::vector<uint8_t> coverage;
        const uint8_t* weights = nullptr;
        // The selection lines up with the mask only when the object lies
        // unrotated at the canvas origin at the mask's size.
        const bool aligned = o->rotation == 0 && o->x == 0 && o->y == 0 && int64_t(o->width) == W &&
                             int64_t(o->height) == H;
        if (aligned && selection && selection->HasSelection()) {
            int sx = 0, sy = 0, sw = 0, sh = 0;
            if (!selection->GetBounds(sx, sy, sw, sh)) return;
            const int x0 = std::max(sx, 0), y0 = std::max(sy, 0);
            const int x1 = std::min<int64_t>(int64_t(sx) + sw, W), y1 = std::min<int64_t>(int64_t(sy) + sh, H);
            if (x1 <= x0 || y1 <= y0) return;
            x = x0;
            y = y0;
            w = x1 - x0;
            h = y1 - y0;
            coverage.resize(size_t(w) * size_t(h));
            selection->ReadRect(x, y, w, h, coverage.data());
            weights = coverage.data();
        }
        ApplyPixelOpToRect(mask.data(), W, H, x, y, w, h, InvertMaskBytes, nullptr, weights, w);
        doc_.SetObjectMask(id, std::move(mask), W, H);
        return;
    }

    if (o->parts.empty() || o->parts.front().encoded.empty()) return;
    ImagePart& part = o->parts.front();
    const std::string partId = part.id;
    // From the picture the views draw (decoded once), and the new bytes are
    // encoded on a worker: a camera's picture is decoded, inverted and
    // encoded in under a second, far too long for the interface thread.
    const BitmapPtr decoded = part.GetBitmap();
    if (!decoded) return;
    BitmapPtr inverted = ApplyPixelOpToBitmap(decoded, InvertPixelsMasked, o, selection);
    if (!inverted) return;
    if (inverted == decoded) {
        doc_.ReplacePartImage(id, partId, part.encoded, decoded);
        return;
    }
    EncodedBytes bytes = EncodedBytes::Later(inverted, EncodeBitmapToPng, "Encoding the inverted picture\u2026");
    doc_.ReplacePartImage(id, partId, std::move(bytes), std::move(inverted));
}

void ImageCommands::OnAdjustBrightness() {
    if (!ObjectForImageCommand(doc_, doc_.GetPrompts(), "Brightness")) return;
    if (DialogProvider* dialogs = doc_.Dialogs()) dialogs->RunBrightnessDialog(doc_);
}

// --- Inpaint ---

bool ImageCommands::CanInpaint() const {
    return doc_.workspaceMode == kWorkspaceCanvas && doc_.paintSession && doc_.paintSession->IsActive() &&
           HasPixelSelection(doc_.mainScene);
}

void ImageCommands::OnImageInpaint() {
    Prompts* prompts = doc_.GetPrompts();
    DocumentEditSession* paintSession = doc_.paintSession;
    if (!paintSession || !paintSession->IsActive()) {
        if (prompts) prompts->Inform(kInpaintNeedsPaintSession);
        return;
    }
    if (!HasPixelSelection(doc_.mainScene)) {
        if (prompts) prompts->Inform(kInpaintNeedsSelection);
        return;
    }
    SmartFillProvider* smartFill = doc_.SmartFill();
    std::shared_ptr<InpaintSession>& inpaintSession = doc_.inpaintSession;
    if (!inpaintSession && smartFill) inpaintSession = smartFill->CreateSession();
    if (!smartFill || !inpaintSession) {
        inpaintSession.reset();
        if (prompts) prompts->Warn(kInpaintCannotStart);
        return;
    }
    // The session reads the painted pixels, so it begins before the paint
    // session is committed; the rest follows once its copying has landed.
    const std::shared_ptr<InpaintSession> session = inpaintSession;
    CQuillfenEditorDoc* doc = &doc_;
    smartFill->Begin(session, doc_,
                     [doc, session](bool began) { ImageCommands(*doc).EnterInpaintWorkspace(session, began); });
}

void ImageCommands::EnterInpaintWorkspace(const std::shared_ptr<InpaintSession>& session, bool began) {
    std::shared_ptr<InpaintSession>& inpaintSession = doc_.inpaintSession;
    // A session dropped meanwhile (the program ending) enters nothing.
    if (inpaintSession != session) return;
    Prompts* prompts = doc_.GetPrompts();
    if (!began) {
        inpaintSession.reset();
        if (prompts) prompts->Warn(kInpaintCannotStart);
        return;
    }
    const std::string id = doc_.paintSession ? doc_.paintSession->PaintedObjectId() : std::string();
    if (!doc_.CommitPaintSession()) {
        inpaintSession.reset();
        return;
    }
    // Taken after the commit, which stores the painting the session copied.
    const CanvasObject* filled = doc_.mainScene.FindObject(id);
    doc_.inpaintObjectRevision = filled ? filled->revision : 0;
    if (DocumentHost* host = doc_.Host()) host->SetWorkspaceMode(kWorkspaceInpaint);
}

void ImageCommands::EndSmartFill() {
    // Dropped first: the job's finish then lands nowhere, and the session's
    // images stay with the job until it has.
    doc_.inpaintSession.reset();
    BackgroundWork::Get().CancelKind(JobKind::SmartFill);
    BackgroundWork::Get().WaitKind(JobKind::SmartFill);
}

// --- Inpaint source tools ---

namespace {

bool AccessInpaintSource(const CQuillfenEditorDoc& doc, InpaintSourceAccess& access) {
    SmartFillProvider* smartFill = doc.SmartFill();
    return smartFill && doc.inpaintSession && smartFill->Access(*doc.inpaintSession, access);
}

}  // namespace

bool ImageCommands::CanEditInpaintSource() const {
    InpaintSourceAccess access;
    return doc_.workspaceMode == kWorkspaceInpaint && AccessInpaintSource(doc_, access) && access.active;
}

bool ImageCommands::InpaintEraseFlag() const {
    InpaintSourceAccess access;
    return AccessInpaintSource(doc_, access) && access.eraseFlag && *access.eraseFlag;
}

void ImageCommands::SetInpaintErase(bool erase) {
    InpaintSourceAccess access;
    if (!AccessInpaintSource(doc_, access)) return;
    if (access.eraseFlag) *access.eraseFlag = erase;
    doc_.UpdateAllViews();
}

void ImageCommands::OnInpaintAddToSource() { SetInpaintErase(false); }

void ImageCommands::OnInpaintRemoveFromSource() { SetInpaintErase(true); }

void ImageCommands::OnInpaintSelectAllSource() {
    InpaintSourceAccess a;
    if (!AccessInpaintSource(doc_, a)) return;
    if (a.active && a.hole && a.source && a.alpha && a.cropWidth > 0 && a.cropHeight > 0 &&
        a.holeStride >= a.cropWidth && a.sourceStride >= a.cropWidth && a.alphaStride >= a.cropWidth) {
        // Everything visible outside the hole may feed the fill.
        for (int32_t y = 0; y < a.cropHeight; ++y) {
            const uint8_t* hole = a.hole + int64_t(y) * a.holeStride;
            const uint8_t* alpha = a.alpha + int64_t(y) * a.alphaStride;
            uint8_t* source = a.source + int64_t(y) * a.sourceStride;
            for (int32_t x = 0; x < a.cropWidth; ++x) source[x] = (alpha[x] != 0 && hole[x] == 0) ? 255 : 0;
        }
    }
    doc_.UpdateAllViews();
}

void ImageCommands::OnInpaintClearSource() {
    InpaintSourceAccess a;
    if (!AccessInpaintSource(doc_, a)) return;
    if (a.active && a.source && a.cropWidth > 0 && a.cropHeight > 0 && a.sourceStride >= a.cropWidth)
        for (int32_t y = 0; y < a.cropHeight; ++y)
            std::memset(a.source + int64_t(y) * a.sourceStride, 0, size_t(a.cropWidth));
    doc_.UpdateAllViews();
}
