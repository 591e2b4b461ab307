// Holds the three largest classes of the program to the sizes they were
// brought down to, so that new work lands in classes beside them instead of
// refilling them. The count is the project's own scripts/class-size (methods
// declared in the class body). Raise a ceiling only with a reason; better,
// move the new members into a class of their own.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path SourceRoot() { return fs::canonical(fs::path(TEST_FIXTURES_DIR) / ".." / ".."); }

// What scripts/class-size prints for one class, or the empty string.
std::string ClassSizeLine(const std::string& cls) {
    const fs::path root = SourceRoot();
    const std::string command =
        "python3 '" + (root / "scripts" / "class-size").string() + "' " + cls + " '" + root.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), static_cast<int>(buf.size()), pipe.get())) out += buf.data();
    return out;
}

struct Ceiling {
    const char* cls;
    int maxMethods;
};

TEST(ClassSize, TheLargestClassesStayWithinTheirCeilings) {
    const Ceiling ceilings[] = {
        {"CQuillfenEditorDoc", 110},
        {"CCanvasLayoutView", 100},
        {"BitmapPaintSession", 76},
    };
    static const std::regex counted(R"((\d+) methods, (\d+) fields)");
    for (const Ceiling& c : ceilings) {
        const std::string line = ClassSizeLine(c.cls);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, counted)) << c.cls << ": scripts/class-size printed: " << line;
        EXPECT_LE(std::stoi(m[1].str()), c.maxMethods)
            << line << "  (ceiling " << c.maxMethods
            << " methods: put the new members in a class of their own beside it)";
    }
}

}  // namespace
