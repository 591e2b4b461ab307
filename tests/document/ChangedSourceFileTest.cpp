// A project saved, whose file another program then changes: truncated, or
// rewritten in place with its size and modification time set back. The
// editor holds the picture it showed; Save, Save As, the quit prompt's Save,
// Export and Copy each give that picture, and the user is told once that
// the file changed (one message for the file, whatever met it first).
#include "DocumentFixture.h"

#include "document/ClipboardFormats.h"
#include "document/DocumentJobs.h"
#include "document/ProjectFile.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "document/CopyPaste.h"
#include "document/ImportExport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool SamePixels(const BitmapPtr& a, const BitmapPtr& b) {
    if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
    for (int y = 0; y < a->Height(); ++y)
        if (!std::equal(a->Row32(y), a->Row32(y) + a->Width(), b->Row32(y))) return false;
    return true;
}

BitmapPtr DecodeFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return nullptr;
    return DecodeImage(bytes);
}

// The picture the project at path holds for its only imported object.
BitmapPtr PictureSavedIn(const std::string& path) {
    CanvasDocument scene;
    std::string error;
    EXPECT_EQ(LoadProjectFile(path, scene, &error), ProjectLoadResult::kLoaded) << error;
    for (Layer& layer : scene.layers)
        for (CanvasObject& o : layer.objects)
            if (!o.parts.empty()) return o.parts[0].GetBitmap();
    return nullptr;
}

// What another program does to the saved file.
void Truncate(const std::string& path) { fs::resize_file(path, 1000); }

// 4 KiB in the middle zeroed in place; the size stays and the modification
// time is set back, so that only the bytes themselves tell.
void ZeroInPlaceKeepingTime(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<char> zeros(4096, 0);
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), off_t(before.st_size / 2 - 2048)), ssize_t(zeros.size()));
    ::close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// An editor that imported a photo (a JPEG: a picture written from pixels
// is a PNG, so what a command wrote shows) and saved the project.
struct SavedProject {
    fs::path dir = fs::temp_directory_path() / ("changed_source_" + std::to_string(::getpid()));
    DocumentEnv env;
    MemoryClipboard clipboard;
    BitmapPtr photo;
    std::string project, exportedBefore;

    SavedProject() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        cv::Mat noise(200, 320, CV_8UC3);
        cv::randu(noise, 0, 256);
        std::vector<uint8_t> jpeg;
        EXPECT_TRUE(cv::imencode(".jpg", noise, jpeg));
        const std::string photoPath = Path("photo.jpg");
        EXPECT_TRUE(WriteFileAtomic(photoPath, jpeg));
        photo = DecodeImage(jpeg);
        // A canvas the photo fits as it is, small enough to export quickly.
        env.doc.mainScene.width = 400;
        env.doc.mainScene.height = 300;
        env.doc.SetClipboard(&clipboard);
        DocumentJobs::Of(env.doc).ImportInOrder({photoPath});
        project = Path("project.qvk");
        bool saved = false;
        DocumentJobs::Of(env.doc).SaveInBackground(project, [&](bool ok) { saved = ok; });
        EXPECT_TRUE(saved);
        exportedBefore = Path("before.png");
        env.host.prompts.QueueSaveFile(exportedBefore);
        ImportExportCommands(env.doc).OnFileExportPng();
        EXPECT_TRUE(env.host.prompts.MessageTexts().empty());
    }
    ~SavedProject() {
        env.doc.SetClipboard(nullptr);
        fs::remove_all(dir);
    }
    std::string Path(const char* name) const { return (dir / name).string(); }

    // The messages that say the project's file changed.
    size_t ChangeMessages() const {
        size_t n = 0;
        for (const std::string& text : env.host.prompts.MessageTexts())
            if (text.find(project) != std::string::npos && text.find("changed by another program") != std::string::npos)
                ++n;
        return n;
    }
};

// A command and where it put the picture: true when that is the photo.
struct Command {
    const char* name;
    std::function<bool(SavedProject&)> run;
};

const Command kCommands[] = {
    {"Save",
     [](SavedProject& p) {
         bool saved = false;
         DocumentJobs::Of(p.env.doc).SaveInBackground(p.project, [&](bool ok) { saved = ok; });
         return saved && SamePixels(PictureSavedIn(p.project), p.photo);
     }},
    {"Save As",
     [](SavedProject& p) {
         const std::string other = p.Path("other.qvk");
         bool saved = false;
         DocumentJobs::Of(p.env.doc).SaveInBackground(other, [&](bool ok) { saved = ok; });
         return saved && SamePixels(PictureSavedIn(other), p.photo);
     }},
    {"the quit prompt's Save",
     [](SavedProject& p) {
         return p.env.doc.OnSaveDocument(p.project) && SamePixels(PictureSavedIn(p.project), p.photo);
     }},
    {"Export",
     [](SavedProject& p) {
         const std::string exported = p.Path("after.png");
         p.env.host.prompts.QueueSaveFile(exported);
         ImportExportCommands(p.env.doc).OnFileExportPng();
         return SamePixels(DecodeFile(exported), DecodeFile(p.exportedBefore));
     }},
    {"Copy",
     [](SavedProject& p) {
         std::vector<uint8_t> payload;
         CanvasObject copied;
         return ClipboardCommands(p.env.doc).CopySelectionToClipboard() &&
                p.clipboard.GetData(kCanvasObjectClipFormat, payload) &&
                ReadObjectPayload(payload.data(), payload.size(), copied) && copied.parts.size() == 1 &&
                SamePixels(copied.parts[0].GetBitmap(), p.photo);
     }},
};

}  // namespace

TEST(ChangedSourceFile, EveryCommandGivesThePictureShownAndTheUserIsToldOnce) {
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
        // Whether a command that needs no bytes from the file finds the change
        // (an export draws the picture held; only the file's size or time
        // tell it without reading the bytes).
        bool seenWithoutReading;
    } changes[] = {
        {"truncated", Truncate, true},
        {"4 KiB zeroed in place, its time set back", ZeroInPlaceKeepingTime, false},
    };
    for (const auto& change : changes)
        for (const Command& first : kCommands) {
            SCOPED_TRACE(std::string(change.name) + ", then " + first.name);
            SavedProject p;
            change.change(p.project);
            EXPECT_TRUE(first.run(p));
            const bool reads = std::string(first.name) != "Export";
            EXPECT_EQ(p.ChangeMessages(), reads || change.seenWithoutReading ? 1u : 0u);
            // Whatever comes next gives the picture too, and says nothing more
            // of the file.
            for (const Command& next : kCommands) {
                SCOPED_TRACE(std::string("then ") + next.name);
                EXPECT_TRUE(next.run(p));
            }
            EXPECT_EQ(p.ChangeMessages(), 1u);
            EXPECT_EQ(p.env.host.prompts.MessageTexts().size(), 1u);
        }
}

// Without the picture (never decoded: a hidden object's picture is let go
// once checked), nothing is made up: the save is refused naming the file,
// and the export fails saying why rather than leave the object out.
TEST(ChangedSourceFile, APictureNeitherReadNorHeldFailsTheSaveAndTheExport) {
    SavedProject p;
    {
        // Opened again, the picture not yet shown.
        CanvasDocument reopened;
        ASSERT_EQ(LoadProjectFile(p.project, reopened), ProjectLoadResult::kLoaded);
        p.env.doc.mainScene.layers = reopened.layers;
    }
    Truncate(p.project);
    EXPECT_FALSE(p.env.doc.OnSaveDocument(p.Path("other.qvk")));
    EXPECT_FALSE(fs::exists(p.Path("other.qvk")));
    const std::string exported = p.Path("after.png");
    p.env.host.prompts.QueueSaveFile(exported);
    ImportExportCommands(p.env.doc).OnFileExportPng();
    EXPECT_FALSE(fs::exists(exported));
    const std::vector<std::string> messages = p.env.host.prompts.MessageTexts();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Failed to save"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(p.project), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("Could not export"), std::string::npos) << messages[1];
    EXPECT_NE(messages[1].find("can no longer be read"), std::string::npos) << messages[1];
}
