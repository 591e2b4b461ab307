// File > Import Image (any number of image files, each a new bitmap object
// of its own undo step) and File > Export as PNG (the main scene at canvas
// size as the canvas shows it, written atomically).
#include "document/ImportExport.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/ClipboardFormats.h"
#include "document/DocumentHost.h"
#include "document/DocumentJobs.h"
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

void ImportExportCommands::OnFileImportImage() {
    Prompts* prompts = doc_.GetPrompts();
    if (!prompts) return;
    OpenFileRequest request;
    request.filters = ParseFileFilters(kImportFilter);
    request.multiSelect = true;
    request.fileMustExist = true;
    DocumentHost* host = doc_.Host();
    Profile* profile = host ? host->GetProfile() : nullptr;
    request.initialFolder = FileDialogStartFolder(FileDialogKind::Import, doc_.GetPathName(), profile);
    const std::vector<std::string> paths = prompts->AskOpenFiles(request);
    if (paths.empty()) return;
    RememberFileDialogFolder(FileDialogKind::Import, paths.front(), profile);
    DocumentJobs::Of(doc_).ImportInOrder(paths);
}

std::string ImportExportCommands::ProposedPngName(const std::string& title) {
    const size_t dot = title.rfind('.');
    if (dot != std::string::npos && dot != 0) return title.substr(0, dot) + ".png";
    return title + ".png";
}

void ImportExportCommands::OnFileExportPng() {
    // The export shows what was painted: an open session is committed first,
    // and a painting that cannot be stored stops the export (the session has
    // said why).
    if (!doc_.CommitPaintSession()) return;
    const CanvasDocument& mainScene = doc_.mainScene;
    const int64_t width = OutputSide(mainScene.width);
    const int64_t height = OutputSide(mainScene.height);

    Prompts* prompts = doc_.GetPrompts();
    if (!prompts) return;
    SaveFileRequest request;
    request.filters = ParseFileFilters(kExportFilter);
    request.defaultExtension = "png";
    DocumentHost* host = doc_.Host();
    Profile* profile = host ? host->GetProfile() : nullptr;
    request.proposedName = JoinPath(FileDialogStartFolder(FileDialogKind::Export, doc_.GetPathName(), profile),
                                    ProposedPngName(doc_.GetTitle()));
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
    DocumentJobs::Of(doc_).Export(MakeRenderSnapshot(mainScene), *path, width, height, pixels);
}

