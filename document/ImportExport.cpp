// File > Import Image (any number of image files, each a new bitmap object
// of its own undo step) and File > Export as PNG (the main scene at canvas
// size as the canvas shows it, written atomically).
#include "document/CQuillfenEditorDoc.h"

#include "document/ClipboardFormats.h"
#include "document/DocumentHost.h"
#include "document/FileDialogFolders.h"
#include "platform/BackgroundWork.h"
#include "platform/Files.h"
#include "platform/PngEncode.h"
#include "platform/Prompts.h"
#include "scene/SceneRender.h"
#include "document/SelectionToolController.h"

#include <cmath>
#include <memory>

namespace {

constexpr const char* kImportFilter =
    "Image Files (*.png;*.jpg;*.jpeg;*.bmp)|*.png;*.jpg;*.jpeg;*.bmp|PNG Files (*.png)|*.png|"
    "JPEG Files (*.jpg;*.jpeg)|*.jpg;*.jpeg|Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";
constexpr const char* kExportFilter = "PNG Image (*.png)|*.png||";

// A canvas side as an output side: nearest integer, at least 1 (NaN gives 1).
int64_t OutputSide(float v) {
    const double r = std::round(double(v));
    if (!(r >= 1)) return 1;
    return r < 2147483647.0 ? int64_t(r) : 2147483647;
}

}  // namespace

void CQuillfenEditorDoc::OnFileImportImage() {
    Prompts* prompts = GetPrompts();
    if (!prompts) return;
    OpenFileRequest request;
    request.filters = ParseFileFilters(kImportFilter);
    request.multiSelect = true;
    request.fileMustExist = true;
    Profile* profile = host_ ? host_->GetProfile() : nullptr;
    request.initialFolder = FileDialogStartFolder(FileDialogKind::Import, GetPathName(), profile);
    const std::vector<std::string> paths = prompts->AskOpenFiles(request);
    if (paths.empty()) return;
    RememberFileDialogFolder(FileDialogKind::Import, paths.front(), profile);
    ImportImageFilesInOrder(paths);
}

void CQuillfenEditorDoc::ImportImageFilesInOrder(const std::vector<std::string>& paths) {
    if (paths.empty()) return;

    // Reading and decoding a camera's picture takes from a third of a second
    // to seconds: the files are read on a worker, in the order chosen, and
    // land together as a job every command, key, press and Save completes
    // first, each its own undo step.
    struct ImportRead {
        std::vector<ImportedImage> images;
        std::vector<std::string> errors;  // one per path, empty when it was read
    };
    auto read = std::make_shared<ImportRead>();
    static uint64_t imports = 0;
    BackgroundWork::Get().Submit(
        JobKey{JobKind::Import, nullptr, {}, ++imports},
        [paths, read](const CancelFlag& cancel) {
            read->images.resize(paths.size());
            read->errors.resize(paths.size());
            for (size_t i = 0; i < paths.size() && !cancel.Cancelled(); ++i)
                ReadImageForImport(paths[i], read->images[i], read->errors[i]);
        },
        [this, paths, read](JobOutcome outcome) {
            // A document closed meanwhile takes nothing.
            if (outcome != JobOutcome::Current) return;
            // Every file is tried; the failures are reported together at the end.
            int imported = 0;
            std::string failures;
            for (size_t i = 0; i < paths.size(); ++i) {
                std::string error = read->errors[i];
                if (error.empty() && AddImportedImage(std::move(read->images[i]), -1, -1, error))
                    ++imported;
                else
                    failures += paths[i] + ": " + error + "\n";
            }
            if (!failures.empty())
                if (Prompts* p = GetPrompts())
                    p->Warn("Imported " + std::to_string(imported) + " image(s).\n\nFailed imports:\n" + failures);
        },
        ImportJobLabel(paths));
}

JobKey CQuillfenEditorDoc::ImportJobKey() { return {JobKind::Import}; }

std::string CQuillfenEditorDoc::ImportJobLabel(const std::vector<std::string>& paths) {
    return paths.size() == 1 ? "Importing \"" + FileNameOf(paths.front()) + "\"\u2026"
                             : "Importing " + std::to_string(paths.size()) + " images\u2026";
}

std::string CQuillfenEditorDoc::GetTitle() const {
    const std::string name = FileNameOf(GetPathName());
    return name.empty() ? std::string(kDefaultDocumentName) : name;
}

std::string CQuillfenEditorDoc::ProposedPngName(const std::string& title) {
    const size_t dot = title.rfind('.');
    if (dot != std::string::npos && dot != 0) return title.substr(0, dot) + ".png";
    return title + ".png";
}

void CQuillfenEditorDoc::OnFileExportPng() {
    // The export shows what was painted: an open session is committed first,
    // and a painting that cannot be stored stops the export (the session has
    // said why).
    if (!CommitPaintSession()) return;
    const int64_t width = OutputSide(mainScene.width);
    const int64_t height = OutputSide(mainScene.height);

    Prompts* prompts = GetPrompts();
    if (!prompts) return;
    SaveFileRequest request;
    request.filters = ParseFileFilters(kExportFilter);
    request.defaultExtension = "png";
    Profile* profile = host_ ? host_->GetProfile() : nullptr;
    request.proposedName =
        JoinPath(FileDialogStartFolder(FileDialogKind::Export, GetPathName(), profile), ProposedPngName(GetTitle()));
    request.promptOverwrite = true;
    const std::optional<std::string> path = prompts->AskSaveFile(request);
    if (!path) return;
    RememberFileDialogFolder(FileDialogKind::Export, *path, profile);

    // Always the main scene, also while the Pose Editor is open.
    const std::string pixels = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (!BitmapSizeAllowed(width, height)) {
        prompts->Fail("Could not export \"" + *path + "\".\n\nThe canvas of " + pixels + " is too large for a picture.");
        return;
    }
    // Composing, encoding and writing a camera-sized canvas takes seconds:
    // they run on a worker from a snapshot of the scene as it is now, so the
    // file shows the picture the user exported whatever is edited meanwhile.
    struct ExportResult {
        std::string error, warning;
        bool done = false;
    };
    auto result = std::make_shared<ExportResult>();
    std::shared_ptr<CanvasDocument> snapshot = MakeRenderSnapshot(mainScene);
    const std::string target = *path;
    BackgroundWork::Get().Submit(
        ExportJobKey(target),
        [snapshot, result, target, width, height, pixels](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            BitmapPtr image = Bitmap::Create(int(width), int(height));
            if (!image) {
                result->error = "Not enough memory for a picture of " + pixels + ".";
                return;
            }
            ComposeOutput out;
            out.pixels = image->Data();
            out.width = image->Width();
            out.height = image->Height();
            out.rowPitch = image->Stride();
            // The live compositor's picture, filters, warps and every blend
            // mode included. An image with objects missing is never written.
            std::string error;
            if (!RenderSceneImage(*snapshot, out, &error, &result->warning)) {
                result->error = error.empty() ? "The picture could not be composed." : error;
                return;
            }
            // A newer export to the same file replaces this one.
            if (cancel.Cancelled()) return;
            // Encoded straight into the file as the bands of rows are done.
            if (!WritePngFile(*image, target, &error)) result->error = error;
            else result->done = true;
        },
        [this, result, target](JobOutcome outcome) {
            // Every failure names the file and says why; an object that
            // cannot be drawn is named by the composer's reason.
            Prompts* p = GetPrompts();
            if (outcome != JobOutcome::Current || !p) return;
            if (result->done) {
                // Written, but not quite as the filters ask: said, as for
                // images that cannot be shown.
                if (!result->warning.empty()) p->Warn("Exported \"" + target + "\".\n\n" + result->warning);
                return;
            }
            if (!result->error.empty()) p->Fail("Could not export \"" + target + "\".\n\n" + result->error);
        },
        "Exporting \"" + FileNameOf(target) + "\"\u2026");
}

JobKey ExportJobKey(const std::string& path) { return {JobKind::Export, nullptr, path}; }
