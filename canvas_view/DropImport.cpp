#include "canvas_view/DropImport.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentHost.h"
#include "document/DocumentJobs.h"
#include "platform/BackgroundWork.h"
#include "platform/Prompts.h"
#include "scene/CanvasDocument.h"

#include <cctype>
#include <memory>

bool IsSupportedImageFile(const std::string& name) {
    std::string s = name;
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto ends = [&s](const char* ext) {
        const std::string e(ext);
        return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    };
    return ends(".png") || ends(".jpg") || ends(".jpeg") || ends(".bmp");
}

namespace {
// The dropped files a drop reads: the supported ones, in order.
struct DropRead {
    std::vector<std::string> paths;
    std::vector<ImportedImage> images;
    std::vector<std::string> errors;  // one per path, empty when it was read
};

DropRead SupportedFiles(const std::vector<std::string>& paths) {
    DropRead read;
    for (const std::string& path : paths)
        if (IsSupportedImageFile(path)) read.paths.push_back(path);
    read.images.resize(read.paths.size());
    read.errors.resize(read.paths.size());
    return read;
}

void ReadFiles(DropRead& read, const CancelFlag* cancel) {
    for (size_t i = 0; i < read.paths.size() && !(cancel && cancel->Cancelled()); ++i)
        ReadImageForImport(read.paths[i], read.images[i], read.errors[i]);
}

// Adds what was read, each its own undo step, the k-th success at
// (x, y) + k * 24; a failed file does not advance the offset.
int AddFiles(CQuillfenEditorDoc& doc, DropRead& read, float x, float y, std::string& errors) {
    int imported = 0;
    float offset = 0;
    for (size_t i = 0; i < read.paths.size(); ++i) {
        std::string error = read.errors[i];
        if (error.empty() && doc.AddImportedImage(std::move(read.images[i]), x + offset, y + offset, error)) {
            offset += 24;
            ++imported;
        } else {
            errors += read.paths[i] + ": " + error + "\n";
        }
    }
    return imported;
}

void Report(CQuillfenEditorDoc& doc, const std::string& errors) {
    if (!errors.empty())
        if (DocumentHost* host = doc.Host())
            if (Prompts* prompts = host->GetPrompts()) ShowDropErrors(*prompts, errors);
}
}  // namespace

int ImportDroppedFiles(CQuillfenEditorDoc& doc, const std::vector<std::string>& paths, float x, float y,
                       std::string& errors) {
    DropRead read = SupportedFiles(paths);
    ReadFiles(read, nullptr);
    return AddFiles(doc, read, x, y, errors);
}

void ShowDropErrors(Prompts& prompts, const std::string& errors) {
    prompts.ShowMessage(MakeMessage(errors, PromptIcon::Exclamation));
}

int ImportDroppedFilesAndReport(CQuillfenEditorDoc& doc, const std::vector<std::string>& paths, float x, float y,
                                std::function<void(int)> landed) {
    auto read = std::make_shared<DropRead>(SupportedFiles(paths));
    const int taken = int(read->paths.size());
    if (taken == 0) return 0;
    // A camera's picture takes a third of a second or more to read and
    // decode: the files are read on a worker and land as the File > Import
    // job does, under its key, which every command, key, press and Save
    // completes first and a closing document cancels.
    static uint64_t drops = 0;
    BackgroundWork::Get().Submit(
        JobKey{JobKind::Import, nullptr, "drop", ++drops},
        [read](const CancelFlag& cancel) { ReadFiles(*read, &cancel); },
        [&doc, read, x, y, landed = std::move(landed)](JobOutcome outcome) {
            if (outcome != JobOutcome::Current) return;
            std::string errors;
            const int n = AddFiles(doc, *read, x, y, errors);
            Report(doc, errors);
            if (landed) landed(n);
        },
        DocumentJobs::ImportJobLabel(read->paths));
    return taken;
}
