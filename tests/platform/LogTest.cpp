/*
 * Tests the logging helpers and the folder lookups. Log lines go to stdout or stderr with a level
 * prefix. The app's documents path creates folders but not files. The documents folder comes from
 * the environment or from user-dirs.dirs. The program folder is absolute and exists. The folder
 * tests point environment variables at a temp folder named for this process and restore them
 * afterwards, because the lookups read process-wide state.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(Log, LinesCarryTheirPrefix) {
    // Both streams are captured, since info lines are expected on stdout and error lines on
    // stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogInfo("Startup initialized");
    LogError("GDI+ initialization failed");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] Startup initialized\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ERROR] GDI+ initialization failed\n");
}

TEST(Log, AppDocumentsPathCreatesOnlyFolders) {
    namespace fs = std::filesystem;
    fs::path docs = fs::temp_directory_path() / ("plindrow_docs_" + std::to_string(::getpid()));
    // Whether the variable was set is kept apart from its value, so an unset variable is unset
    // again rather than set to empty.
    const char* old = std::getenv("XDG_DOCUMENTS_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_DOCUMENTS_DIR", (docs.string() + "/").c_str(), 1);

    // The variable ends in "/", yet the result must join with a single separator.
    std::string brushes = GetAppDocumentsPath("", "brushes");
    EXPECT_EQ(brushes, docs.string() + "/Plindrow/brushes");  // no doubled separator
    EXPECT_TRUE(fs::is_directory(brushes));
    EXPECT_EQ(GetAppDocumentsPath(), docs.string() + "/Plindrow");
    // A file name only yields its path: the file itself must not be made.
    std::string file = GetAppDocumentsPath("a.brs");
    EXPECT_EQ(file, docs.string() + "/Plindrow/a.brs");
    EXPECT_FALSE(fs::exists(file));

    if (old) ::setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_DOCUMENTS_DIR");
    fs::remove_all(docs);
}

// Without XDG_DOCUMENTS_DIR set, the folder comes from user-dirs.dirs in the
// configuration folder, as xdg-user-dir gives it.
TEST(Log, DocumentsFolderFromTheUserDirsFile) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("plindrow_userdirs_" + std::to_string(::getpid()));
    fs::create_directories(root / "config");
    // Gives a pair of whether the variable was set and its value, for restore below.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return std::make_pair(v != nullptr, std::string(v ? v : ""));
    };
    const auto docs = keep("XDG_DOCUMENTS_DIR"), config = keep("XDG_CONFIG_HOME"), home = keep("HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", "/home/someone", 1);
    const struct {
        const char* file;  // nullptr: no file
        std::string want;
    } cases[] = {
        {nullptr, "/home/someone/Documents"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/someone/Documents"},
        {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n", "/home/someone/My Papers"},
        {"XDG_DOCUMENTS_DIR=\"/data/papers\"\n", "/data/papers"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/someone/Documents"},  // set to the home folder: none
    };
    for (const auto& c : cases) {
        // Clears the previous case's file so a case without one really has none.
        fs::remove(root / "config" / "user-dirs.dirs");
        if (c.file) {
            FILE* f = std::fopen((root / "config" / "user-dirs.dirs").c_str(), "w");
            ASSERT_TRUE(f);
            std::fputs(c.file, f);
            std::fclose(f);
        }
        // The file's text is streamed into the failure message to name the failing case.
        EXPECT_EQ(GetDocumentsFolder(), c.want) << (c.file ? c.file : "(no file)");
    }
    auto restore = [](const char* name, const std::pair<bool, std::string>& v) {
        if (v.first) ::setenv(name, v.second.c_str(), 1);
        else ::unsetenv(name);
    };
    restore("XDG_DOCUMENTS_DIR", docs);
    restore("XDG_CONFIG_HOME", config);
    restore("HOME", home);
    fs::remove_all(root);
}

TEST(Log, ProgramFolderIsAbsolute) {
    std::string dir = GetProgramFolder();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_TRUE(std::filesystem::exists(dir));
}

}  // namespace
