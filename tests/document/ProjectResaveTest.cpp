// A project's image bytes stay in its file after it is read and a save copies
// them from there: whatever happened to the file meanwhile (deleted, replaced,
// saved elsewhere, given another name), what is saved is what was read, and
// a file changed in place loses nothing silently. So do the bytes of an
// imported image: they stay in the image's file until a save copies them.
#include "BitmapObjects.h"

#include "document/ProjectFile.h"
#include "platform/Files.h"
#include "scene/CanvasDocument.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes, uint64_t(1) << 30)) << path;
    return bytes;
}

void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    ASSERT_TRUE(WriteFileAtomic(path, bytes, &error)) << error;
}

// Two pictures (one larger than a save's 1 MiB pieces) and bytes that are no
// picture at all: all three are kept byte for byte.
CanvasDocument SceneWithImages() {
    CanvasDocument scene;
    scene.width = scene.height = 700;
    uint32_t seed = 7;
    const std::vector<uint8_t> noisy = PngOf(700, 600, [&](int, int) {
        seed = seed * 1664525u + 1013904223u;
        return 0xFF000000u | (seed >> 8);
    });
    EXPECT_GT(noisy.size(), size_t(1) << 20);
    scene.layers.back().objects.push_back(MakeBitmapObject("object_1", "Noise", 0, 0, 700, 600, noisy));
    scene.layers.back().objects.push_back(MakeSolidObject("object_2", "Red", 10, 10, 40, 30, 0xFFFF0000u));
    CanvasObject broken = MakeBitmapObject("object_3", "Broken", 0, 0, 8, 8, std::vector<uint8_t>(5000, 0x5A));
    scene.layers.back().objects.push_back(std::move(broken));
    return scene;
}

bool SamePixels(const BitmapPtr& a, const BitmapPtr& b) {
    if (!a || !b || a->Width() != b->Width() || a->Height() != b->Height()) return false;
    for (int y = 0; y < a->Height(); ++y)
        if (!std::equal(a->Row32(y), a->Row32(y) + a->Width(), b->Row32(y))) return false;
    return true;
}

// Writes bytes into the file itself, as a program that rewrites a file in
// place does (its inode is kept).
bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct TempDir {
    fs::path dir = fs::temp_directory_path() / ("resave_test_" + std::to_string(::getpid()));
    TempDir() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
    std::string operator/(const char* name) const { return (dir / name).string(); }
};

}  // namespace

TEST(ProjectResave, ImagesLeftInTheFileAreSavedByteForByteWhateverBecameOfIt) {
    const std::vector<uint8_t> original = WriteProjectBytes(SceneWithImages());
    const struct {
        const char* name;
        // Done to the opened file (at "a.qvk") before the save; gives the path saved to.
        std::function<std::string(const TempDir&)> meanwhile;
    } cases[] = {
        {"left alone", [](const TempDir& d) { return d / "a.qvk"; }},
        {"saved under another name", [](const TempDir& d) { return d / "b.qvk"; }},
        {"deleted",
         [](const TempDir& d) {
             fs::remove(d / "a.qvk");
             return d / "a.qvk";
         }},
        {"replaced by another program's save",
         [](const TempDir& d) {
             PutFile(d / "a.qvk", std::vector<uint8_t>(100, 1));
             return d / "a.qvk";
         }},
        {"given a second name (rewritten in place)",
         [](const TempDir& d) {
             fs::create_hard_link(d / "a.qvk", d / "link.qvk");
             return d / "a.qvk";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        PutFile(d / "a.qvk", original);
        CanvasDocument scene;
        std::string error;
        ASSERT_EQ(LoadProjectFile(d / "a.qvk", scene, &error), ProjectLoadResult::kLoaded) << error;
        for (const CanvasObject& o : scene.layers.back().objects) EXPECT_TRUE(o.parts[0].encoded.InSource());

        const std::string target = c.meanwhile(d);
        ASSERT_TRUE(SaveProjectFile(target, scene, &error)) << error;
        EXPECT_EQ(FileBytes(target), original);
        if (fs::exists(d / "link.qvk")) {
            EXPECT_EQ(FileBytes(d / "link.qvk"), original);
        }
        // The bytes are now read from the new file: saving once more, after
        // the first file is gone, still writes them.
        fs::remove(d / "a.qvk");
        ASSERT_TRUE(SaveProjectFile(d / "c.qvk", scene, &error)) << error;
        EXPECT_EQ(FileBytes(d / "c.qvk"), original);
        // And they decode as what was stored.
        ImagePart& noise = scene.layers.back().objects[0].parts[0];
        EXPECT_TRUE(SamePixels(noise.GetBitmap(), PictureOf(SceneWithImages().layers.back().objects[0])));
    }
}

TEST(ProjectResave, AFileChangedInPlaceKeepsWhatIsShownOrRefusesTheSave) {
    const CanvasDocument made = SceneWithImages();
    CanvasDocument pictures;  // without the bytes that are no picture
    pictures.layers.back().objects.assign(made.layers.back().objects.begin(), made.layers.back().objects.begin() + 2);
    const std::vector<uint8_t> original = WriteProjectBytes(pictures);
    const std::vector<uint8_t> theirs(original.size() + 10, 0x33);
    // Another program writes into the same file (its inode is kept).
    auto overwrite = [&](const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fwrite(theirs.data(), 1, theirs.size(), f), theirs.size());
        std::fclose(f);
    };

    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "pictures shown" : "pictures never decoded");
        TempDir d;
        PutFile(d / "a.qvk", original);
        CanvasDocument scene;
        std::string error;
        ASSERT_EQ(LoadProjectFile(d / "a.qvk", scene, &error), ProjectLoadResult::kLoaded) << error;
        if (shown) {
            for (CanvasObject& o : scene.layers.back().objects) ASSERT_TRUE(o.parts[0].GetBitmap());
        }
        overwrite(d / "a.qvk");
        const bool saved = SaveProjectFile(d / "a.qvk", scene, &error);
        if (!shown) {
            // Nothing to store: refused with the file named, and the other
            // program's file stays as it is.
            EXPECT_FALSE(saved);
            EXPECT_NE(error.find(d / "a.qvk"), std::string::npos) << error;
            EXPECT_NE(error.find("changed by another program"), std::string::npos) << error;
            EXPECT_EQ(FileBytes(d / "a.qvk"), theirs);
            continue;
        }
        // The pictures shown are stored (as PNG), pixel for pixel, and the
        // file saved is where they are read from afterwards.
        ASSERT_TRUE(saved) << error;
        CanvasDocument back;
        ASSERT_EQ(LoadProjectFile(d / "a.qvk", back, &error), ProjectLoadResult::kLoaded) << error;
        for (size_t i = 0; i < 2; ++i) {
            ImagePart& p = back.layers.back().objects[i].parts[0];
            EXPECT_TRUE(SamePixels(p.GetBitmap(), PictureOf(pictures.layers.back().objects[i])));
        }
        ASSERT_TRUE(SaveProjectFile(d / "b.qvk", scene, &error)) << error;
        EXPECT_EQ(FileBytes(d / "b.qvk"), FileBytes(d / "a.qvk"));
    }
}

TEST(ProjectResave, AnImportedImageIsSavedFromItsFileWhateverBecameOfIt) {
    // A JPEG larger than a save's 1 MiB pieces: the PNG a save would make of
    // its pixels differs from it, so what was copied from the file shows.
    cv::Mat noise(1000, 1200, CV_8UC3);
    cv::randu(noise, 0, 256);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", noise, jpeg));
    ASSERT_GT(jpeg.size(), size_t(1) << 20);
    const std::vector<uint8_t> theirs(jpeg.size() + 10, 0x33);
    const struct {
        const char* name;
        // Done to the imported file ("photo.jpg") after the import.
        std::function<void(const TempDir&)> meanwhile;
        bool bytesKept;  // the file's bytes are saved; otherwise its pixels are
        bool shown;      // the picture is still held by the scene
    } cases[] = {
        {"left alone", [](const TempDir&) {}, true, true},
        {"deleted", [](const TempDir& d) { fs::remove(d / "photo.jpg"); }, true, true},
        {"renamed", [](const TempDir& d) { fs::rename(d / "photo.jpg", d / "other.jpg"); }, true, true},
        {"replaced by another program's save", [&](const TempDir& d) { PutFile(d / "photo.jpg", theirs); }, true,
         true},
        {"changed in place", [&](const TempDir& d) { ASSERT_TRUE(WriteInPlace(d / "photo.jpg", theirs)); }, false, true},
        {"changed in place, the picture let go",
         [&](const TempDir& d) { ASSERT_TRUE(WriteInPlace(d / "photo.jpg", theirs)); }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        PutFile(d / "photo.jpg", jpeg);
        CanvasDocument scene;
        std::string error, id;
        ASSERT_TRUE(scene.ImportImageFile(d / "photo.jpg", error, &id)) << error;
        ImagePart& part = scene.FindObject(id)->parts[0];
        // Left in the file, not held beside the picture.
        EXPECT_TRUE(part.encoded.InSource());
        EXPECT_EQ(part.encoded.capacity(), 0u);
        const BitmapPtr imported = DecodeImage(jpeg);
        ASSERT_TRUE(SamePixels(part.decoded, imported));
        if (!c.shown) part.InvalidateDecoded();

        c.meanwhile(d);
        const bool saved = SaveProjectFile(d / "a.qvk", scene, &error);
        if (!c.shown) {
            // Nothing left to store: refused, naming the image's file.
            EXPECT_FALSE(saved);
            EXPECT_NE(error.find(d / "photo.jpg"), std::string::npos) << error;
            EXPECT_FALSE(fs::exists(d / "a.qvk"));
            continue;
        }
        ASSERT_TRUE(saved) << error;
        CanvasDocument back;
        ASSERT_EQ(LoadProjectFile(d / "a.qvk", back, &error), ProjectLoadResult::kLoaded) << error;
        ImagePart& read = back.layers.back().objects[0].parts[0];
        std::vector<uint8_t> stored;
        ASSERT_TRUE(read.encoded.ReadCopy(stored));
        EXPECT_EQ(stored == jpeg, c.bytesKept);
        EXPECT_TRUE(SamePixels(read.GetBitmap(), imported));
        // From now on the bytes are read from the project's file: the image's
        // file is let go, and a second save writes the same bytes.
        EXPECT_EQ(part.encoded.SourceName(), d / "a.qvk");
        fs::remove_all(d / "photo.jpg");
        ASSERT_TRUE(SaveProjectFile(d / "b.qvk", scene, &error)) << error;
        EXPECT_EQ(FileBytes(d / "b.qvk"), FileBytes(d / "a.qvk"));
    }
}
