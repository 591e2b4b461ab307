// Holds the source tree to its layers: every `#include "..."` of a source file
// must point at its own layer or one below it, and no file of the core library
// may include one of the window library. Bottom first:
//   platform/ (core) -> kernels (filters/, selection/) -> scene/ -> document/
//   -> the subsystems' core code (posable/, brushes/, canvas_view/,
//      properties/) -> window kit (platform/qt/) -> views and panes
//      (<folder>/ui/) -> app/ (and app/ui/, the frame).
// Every file's layer is its folder's. The core files of filters/ and
// selection/ are kernels, pixels in and pixels out: they include only the
// platform and other kernels, never the scene, the document or anything above;
// code of theirs that needs more lives in the folder of the layer it needs,
// save the smart fill's session, which works on the document and sits with
// its engine in selection/ at the subsystems' layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPlatform = 10, kKernel = 20, kScene = 30, kDocument = 40, kSubsystem = 50, kWindowKit = 60,
              kViews = 70, kShell = 80;

const std::vector<std::string> kSourceFolders{"platform", "filters",     "selection",  "scene",   "document",
                                              "posable",  "brushes",     "canvas_view", "properties", "app"};

// Includes that break the order today, each with the reason it is tolerated.
// Keep this tiny; an entry that is no longer needed fails the test so that it
// is removed.
const std::set<std::pair<std::string, std::string>> kAllowed{};

fs::path SourceRoot() { return fs::canonical(fs::path(TEST_FIXTURES_DIR) / ".." / ".."); }

struct SourceFile {
    std::string path;  // relative to the source root, with '/'
    std::vector<std::string> includes;  // resolved the same way, existing files only
};

// The first two folder names of a path ("canvas_view", "ui").
std::pair<std::string, std::string> TopFolders(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string part; std::getline(ss, part, '/');) parts.push_back(part);
    parts.pop_back();  // the file name
    return {parts.size() > 0 ? parts[0] : "", parts.size() > 1 ? parts[1] : ""};
}

// The layer of a file by its folder; -1 when its folder has none.
int LayerOf(const std::string& path) {
    auto [top, sub] = TopFolders(path);
    if (top == "platform") return sub == "qt" ? kWindowKit : kPlatform;
    if (top == "app") return kShell;
    if (sub == "ui") return kViews;
    if (path == "selection/InpaintSession.h" || path == "selection/InpaintSession.cpp" ||
        path == "selection/InpaintApply.h" || path == "selection/InpaintApply.cpp")
        return kSubsystem;
    if (top == "filters" || top == "selection") return kKernel;
    if (top == "scene") return kScene;
    if (top == "document") return kDocument;
    if (top == "posable" || top == "brushes" || top == "canvas_view" || top == "properties") return kSubsystem;
    return -1;
}

// Files of the window library: views, panes and the window kit; the program
// itself (app/main.cpp) links it too.
bool IsUiFile(const std::string& path) {
    auto [top, sub] = TopFolders(path);
    return sub == "ui" || (top == "platform" && sub == "qt") || path == "app/main.cpp";
}

std::vector<SourceFile> ReadSources(const fs::path& root) {
    static const std::regex includeLine(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<SourceFile> files;
    for (const std::string& folder : kSourceFolders) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            SourceFile file;
            file.path = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::smatch m;
            for (std::string line; std::getline(in, line);) {
                if (!std::regex_search(line, m, includeLine)) continue;
                // From the source root as the build's include path has it,
                // else beside the including file; generated files (moc) are
                // neither and are left alone.
                fs::path target = root / m[1].str();
                if (!fs::is_regular_file(target)) target = entry.path().parent_path() / m[1].str();
                if (!fs::is_regular_file(target)) continue;
                file.includes.push_back(fs::relative(fs::canonical(target), root).generic_string());
            }
            files.push_back(std::move(file));
        }
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

std::map<std::string, int> Layers(const std::vector<SourceFile>& files, std::vector<std::string>& errors) {
    std::map<std::string, int> layer;
    for (const SourceFile& f : files) {
        if (int l = LayerOf(f.path); l >= 0)
            layer[f.path] = l;
        else
            errors.push_back(f.path + " is in a folder without a layer");
    }
    return layer;
}

std::string LayerName(int l) {
    switch (l) {
        case kPlatform: return "platform (core)";
        case kKernel: return "kernel";
        case kScene: return "scene";
        case kDocument: return "document";
        case kSubsystem: return "subsystem core";
        case kWindowKit: return "window kit";
        case kViews: return "views and panes";
        case kShell: return "app";
        default: return "layer " + std::to_string(l);
    }
}

// Every include that goes up a layer or from the core library into the window
// library, as "file -> include (why)".
std::vector<std::string> Violations(const std::vector<SourceFile>& files, std::set<std::pair<std::string, std::string>>& used) {
    std::vector<std::string> errors;
    std::map<std::string, int> layer = Layers(files, errors);
    for (const SourceFile& f : files) {
        for (const std::string& inc : f.includes) {
            auto it = layer.find(inc);
            if (it == layer.end()) continue;  // not a source file of the layered folders
            std::string why;
            if (it->second > layer[f.path])
                why = "from " + LayerName(layer[f.path]) + " up to " + LayerName(it->second);
            else if (!IsUiFile(f.path) && IsUiFile(inc))
                why = "the core library includes a file of the window library";
            if (why.empty()) continue;
            if (kAllowed.count({f.path, inc})) {
                used.insert({f.path, inc});
                continue;
            }
            errors.push_back(f.path + " -> " + inc + " (" + why + ")");
        }
    }
    return errors;
}

std::string Lines(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& line : v) s += "  " + line + "\n";
    return s;
}

}  // namespace

TEST(IncludeLayers, NoIncludeReachesUpOrIntoTheWindowLibrary) {
    std::vector<SourceFile> files = ReadSources(SourceRoot());
    ASSERT_GT(files.size(), 50u) << "source tree not found from " << SourceRoot();
    std::set<std::pair<std::string, std::string>> used;
    std::vector<std::string> errors = Violations(files, used);
    EXPECT_TRUE(errors.empty()) << "includes against the layer order:\n" << Lines(errors);
    std::vector<std::string> stale;
    for (const auto& entry : kAllowed)
        if (!used.count(entry)) stale.push_back(entry.first + " -> " + entry.second);
    EXPECT_TRUE(stale.empty()) << "allowed includes that no longer break the order; remove them from kAllowed:\n"
                               << Lines(stale);
}

// The rule itself on a small made-up tree, so that a fault in the scan does
// not pass silently as a clean tree.
TEST(IncludeLayers, RuleCatchesUpwardAndCoreToUiIncludes) {
    struct Case {
        const char* name;
        std::vector<SourceFile> files;
        size_t violations;
    };
    const std::vector<Case> cases{
        {"downward includes are fine",
         {{"scene/A.cpp", {"platform/B.h", "filters/K.h"}},
          {"platform/B.h", {}},
          {"filters/K.h", {"platform/B.h"}},
          {"canvas_view/ui/V.cpp", {"platform/qt/W.h", "document/D.h"}},
          {"platform/qt/W.h", {"platform/B.h"}},
          {"document/D.h", {"scene/A.cpp"}}},
         0},
        {"scene includes the document",
         {{"scene/A.cpp", {"document/D.h"}}, {"document/D.h", {}}},
         1},
        {"a view includes the frame",
         {{"canvas_view/ui/V.cpp", {"app/ui/CMainFrame.h"}}, {"app/ui/CMainFrame.h", {}}},
         1},
        {"core includes the window kit",
         {{"canvas_view/G.cpp", {"platform/qt/W.h"}}, {"platform/qt/W.h", {}}},
         1},
        {"app core includes app ui",
         {{"app/M.cpp", {"app/ui/F.h"}}, {"app/ui/F.h", {}}},
         1},
        {"kernels include kernels and the platform",
         {{"selection/T.cpp", {"selection/T.h", "filters/K.h", "platform/B.h"}},
          {"selection/T.h", {}},
          {"filters/K.h", {}},
          {"platform/B.h", {}}},
         0},
        {"a kernel includes the scene, the document or a subsystem",
         {{"selection/T.cpp", {"scene/A.h", "document/D.h"}},
          {"filters/K.h", {"brushes/P.h"}},
          {"scene/A.h", {}},
          {"document/D.h", {}},
          {"brushes/P.h", {}}},
         3},
        {"a kernel's ui includes the document",
         {{"filters/ui/V.cpp", {"document/D.h", "filters/K.h"}}, {"document/D.h", {}}, {"filters/K.h", {}}},
         0},
    };
    for (const Case& c : cases) {
        std::set<std::pair<std::string, std::string>> used;
        EXPECT_EQ(Violations(c.files, used).size(), c.violations) << c.name;
    }
}
