#include "document/DocumentJobs.h"

#include "document/CQuillfenEditorDoc.h"
#include "document/PoseEditorProvider.h"
#include "document/ProjectFile.h"
#include "document/SelectionToolController.h"
#include "platform/BackgroundWork.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PngEncode.h"
#include "platform/Prompts.h"
#include "scene/SceneRender.h"

#include <algorithm>
#include <filesystem>
#include <memory>

Prompts* DocumentJobs::GetPrompts() const { return doc_.GetPrompts(); }

JobKey DocumentJobs::ImportJobKey() { return {JobKind::Import}; }

std::string DocumentJobs::ImportJobLabel(const std::vector<std::string>& paths) {
    return paths.size() == 1 ? "Importing \"" + FileNameOf(paths.front()) + "\"\u2026"
                             : "Importing " + std::to_string(paths.size()) + " images\u2026";
}

JobKey DocumentJobs::PasteJobKey() { return {JobKind::Paste}; }

JobKey DocumentJobs::MergeJobKey() { return {JobKind::Merge}; }

JobKey DocumentJobs::SplitBitmapJobKey() { return {JobKind::SplitBitmap}; }

JobKey ExportJobKey(const std::string& path) { return {JobKind::Export, nullptr, path}; }

DocumentJobs& DocumentJobs::Of(CQuillfenEditorDoc& doc) {
    if (!doc.Work()) doc.SetWork(std::make_unique<DocumentJobs>(doc));
    // The only work a document keeps.
    return static_cast<DocumentJobs&>(*doc.Work());
}

void DocumentJobs::WaitForSave() {
    if (savePending_) BackgroundWork::Get().Wait({JobKind::Save});
}

void DocumentJobs::SaveInBackground(const std::string& path, std::function<void(bool saved)> done) {
    WaitForSave();
    // The Pose Editor's work goes back into the main scene first: its new
    // picture is made on a worker, and the file is written once it landed.
    if (!doc_.poseEditorObjectId.empty() && doc_.PoseEditor()) {
        CompleteJobsBeforeInput();
        const auto failed = [this, path, done](const std::string& why) {
            // Said once: a part that failed and told the user leaves why empty.
            if (!why.empty()) SaySaveFailed(doc_.GetPrompts(), path, why);
            if (done) done(false);
        };
        std::string why;
        const bool underWay = doc_.PoseEditor()->FinishBoneEditorThen(
            doc_, why, [this, path, done, failed](bool finished, const std::string& reason) {
                if (finished && doc_.poseEditorObjectId.empty()) SaveInBackground(path, done);
                else failed(reason);
            });
        if (!underWay) failed(why);
        return;
    }
    if (!doc_.PrepareSave(path)) {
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
        SavedInFile held;
    };
    std::shared_ptr<Save> save;
    try {
        save = std::make_shared<Save>();
        save->scene.width = doc_.mainScene.width;
        save->scene.height = doc_.mainScene.height;
        save->scene.canvasColour = doc_.mainScene.canvasColour;
        save->scene.activeLayerId = doc_.mainScene.activeLayerId;
        save->scene.primarySelectedId = doc_.mainScene.primarySelectedId;
        save->scene.layers = doc_.mainScene.layers;
    } catch (const std::bad_alloc&) {
        const std::string why = "Not enough memory to save the project.";
        SaySaveFailed(doc_.GetPrompts(), path, why);
        if (done) done(false);
        return;
    }
    // The copies' caches are the live objects' own: the writer needs none.
    for (Layer& layer : save->scene.layers)
        for (CanvasObject& o : layer.objects) o.caches = ObjectRenderCaches{};
    const uint64_t serial = doc_.EditSerial();
    savePending_ = true;
    const std::string name = std::filesystem::path(path).filename().string();
    BackgroundWork::Get().Submit(
        {JobKind::Save},
        [save, path](const CancelFlag&) {
            // Written whole even when cancelled: the atomic write either
            // replaces the file or leaves the old one.
            save->saved = SaveProjectFile(path, save->scene, &save->error, &save->held);
        },
        [this, save, path, done](JobOutcome outcome) {
            savePending_ = false;
            if (!save->saved) {
                SaySaveFailed(doc_.GetPrompts(), path, save->error);
                SayChangedSourceFiles(doc_.GetPrompts(), save->held.changedSources);
                if (done) done(false);
                return;
            }
            doc_.SaveLanded(save->held);
            doc_.SetPathName(path);
            // Saved as it is now unless edited meanwhile.
            if (outcome != JobOutcome::Stale) doc_.SetModifiedFlag(false);
            if (done) done(true);
        },
        "Saving " + name + "\u2026", JobCurrency{serial, [this] { return doc_.EditSerial(); }});
}

void DocumentJobs::ImportInOrder(const std::vector<std::string>& paths) {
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
                if (error.empty() && doc_.AddImportedImage(std::move(read->images[i]), -1, -1, error))
                    ++imported;
                else
                    failures += paths[i] + ": " + error + "\n";
            }
            if (!failures.empty())
                if (Prompts* p = doc_.GetPrompts())
                    p->Warn("Imported " + std::to_string(imported) + " image(s).\n\nFailed imports:\n" + failures);
        },
        ImportJobLabel(paths));
}

void DocumentJobs::Export(std::shared_ptr<CanvasDocument> snapshot, const std::string& target, int64_t width,
                          int64_t height, const std::string& pixels) {
    struct ExportResult {
        std::string error, warning;
        bool done = false;
        // The pictures whose bytes are still in a source: a file that no
        // longer gives them is said once the export is done (the picture
        // drawn is the one held; one not held fails the export).
        std::vector<EncodedBytes> inSource;
    };
    auto result = std::make_shared<ExportResult>();
    for (const Layer& layer : doc_.mainScene.layers)
        for (const CanvasObject& o : layer.objects) CollectSourcePictures(o, result->inSource);
    BackgroundWork::Get().Submit(
        ExportJobKey(target),
        [snapshot, result, target, width, height, pixels](const CancelFlag& cancel) {
            if (cancel.Cancelled()) return;
            std::string error;
            // Composing takes most of the time; the rest is encoding, whose
            // share is said once the picture is composed.
            constexpr double kComposeShare = 0.8;
            // A picture that is one opaque image covering the canvas is
            // written from that image, not from a canvas-size copy of it.
            if (const BitmapPtr same = ScenePictureAsItStands(*snapshot, int(width), int(height))) {
                cancel.SetProgress(kComposeShare);
                if (!WritePngFile(*same, target, &error)) result->error = error;
                else result->done = true;
                return;
            }
            // Composed and encoded a few rows at a time where the scene
            // allows it (the same file): the picture is then never whole,
            // nor a filter's output beside it. The snapshot is drawn once, so
            // its objects let go of their images as they are read (the
            // scene's own stay).
            {
                SceneInBands bands;
                switch (bands.Prepare(*snapshot, int(width), int(height), &error, &result->warning)) {
                case SceneInBands::Prepared::kFailed:
                    result->error = error.empty() ? "The picture could not be composed." : error;
                    return;
                case SceneInBands::Prepared::kReady: {
                    // The rows made are the share done; a newer export to
                    // the same file replaces this one.
                    const auto going = [&cancel](double share) {
                        cancel.SetProgress(share);
                        return !cancel.Cancelled();
                    };
                    if (!bands.WritePngFile(target, &error, going)) result->error = error;
                    else result->done = true;
                    return;
                }
                case SceneInBands::Prepared::kNotBanded: break;
                }
            }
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
            const auto composed = [&cancel](double fraction) { cancel.SetProgress(fraction * kComposeShare); };
            if (!RenderSceneImage(*snapshot, out, &error, &result->warning, composed)) {
                result->error = error.empty() ? "The picture could not be composed." : error;
                return;
            }
            // A newer export to the same file replaces this one.
            if (cancel.Cancelled()) return;
            cancel.SetProgress(kComposeShare);
            // Encoded straight into the file as the bands of rows are done.
            if (!WritePngFile(*image, target, &error)) result->error = error;
            else result->done = true;
        },
        [this, result, target](JobOutcome outcome) {
            // Every failure names the file and says why; an object that
            // cannot be drawn is named by the composer's reason.
            Prompts* p = doc_.GetPrompts();
            if (outcome != JobOutcome::Current || !p) return;
            // A file whose picture is not held fails the export, which says
            // so naming it; any other changed file is said on its own.
            std::vector<std::shared_ptr<ArchiveSource>> changed = UnreadableSources(result->inSource);
            std::erase_if(changed, [&](const std::shared_ptr<ArchiveSource>& s) {
                const bool named = !result->done && !s->Name().empty() && result->error.find(s->Name()) != std::string::npos;
                if (named) s->TakeChangeNotice();
                return named;
            });
            SayChangedSourceFiles(p, changed);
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
