// Holds every large class of the program to the size it has, in methods and
// in fields, so that new work lands in classes beside them instead of
// refilling them. The count is the project's own scripts/class-size (members
// declared in the class body). Raise a ceiling only with a reason; better,
// move the new members into a class of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    int maxFields;
};

// Every class over 40 methods, at the size it has today.
constexpr Ceiling kCeilings[] = {
    {"CQuillfenEditorDoc", 105, 37},      {"CCanvasLayoutView", 100, 29}, {"CPosableImageEditorView", 86, 37},
    {"BitmapPaintSession", 83, 48},       {"CMainFrame", 50, 25},         {"SessionDisplay", 50, 17},
    {"CanvasDocument", 45, 24},           {"BackgroundWork", 43, 14},     {"CQuillfenEditorApp", 42, 19},
};

const std::regex kCounted(R"((\w+): (\d+) methods, (\d+) fields)");

TEST(ClassSize, TheLargestClassesStayWithinTheirCeilings) {
    for (const Ceiling& c : kCeilings) {
        const std::string line = ClassSizeLine(c.cls);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kCounted)) << c.cls << ": scripts/class-size printed: " << line;
        EXPECT_LE(std::stoi(m[2].str()), c.maxMethods)
            << line << "  (ceiling " << c.maxMethods
            << " methods: put the new members in a class of their own beside it)";
        EXPECT_LE(std::stoi(m[3].str()), c.maxFields)
            << line << "  (ceiling " << c.maxFields << " fields: the state belongs with the class that uses it)";
    }
}

// A class that grows past 40 methods is seen here, not years later.
TEST(ClassSize, NoClassOutsideTheTableHasOver40Methods) {
    const std::string out = ClassSizeLine("--over 40");
    ASSERT_NE(out.find("methods"), std::string::npos) << "scripts/class-size --over 40 printed: " << out;
    for (std::sregex_iterator it(out.begin(), out.end(), kCounted), end; it != end; ++it) {
        const std::string cls = (*it)[1].str();
        const bool listed = std::any_of(std::begin(kCeilings), std::end(kCeilings),
                                        [&](const Ceiling& c) { return cls == c.cls; });
        EXPECT_TRUE(listed) << it->str() << ": over 40 methods and without a ceiling";
    }
}

// The counter itself: a method defined in its declaration is a method
// whatever follows its parameter list, and braces that initialize a field or
// fill a default argument do not end a declaration.
TEST(ClassSize, CountsMethodsWhateverFollowsTheirParameterList) {
    const fs::path dir = fs::path(::testing::TempDir()) / "class_size_fixture";
    fs::remove_all(dir);
    fs::create_directories(dir / "core");
    std::ofstream(dir / "core" / "Sample.h") << R"(
class QLineEdit;
class Sample : public Base {
    Q_OBJECT
public:
    using Base::Base;
    ~Sample() override;
    bool IsActive() const override { return active_; }
    void Stop() noexcept { }
    int Size() const final { return 0; }
    auto Name() const -> std::string { return {}; }
    Sample& operator=(const Sample&) = default;
    Sample(const Sample&) = delete;
    void Submit(int id, JobCurrency currency = {});
    bool ReadMagic(const char (&tag)[5]);
    Sample() : a_{1}, b_{2} {}
signals:
    void Changed();
private:
    struct Binding { int id; };
    template <class U> struct rebind { using other = U; };
    enum class Mode { A, B };
    bool active_ = false;
    int a_{0}, b_{0};
    QColor background{}, thumb{};
    std::function<void(int)> callback_;
    void (*hook_)(int) = nullptr;
    class QLineEdit* edit_ = nullptr;
    float box_[5] = {0, 0, 0, 0, 0};
    static constexpr int kMax = Limit(3);
};
)";
    const std::string command = "python3 '" + (SourceRoot() / "scripts" / "class-size").string() + "' Sample '" +
                                dir.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string line;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), static_cast<int>(buf.size()), pipe.get())) line += buf.data();
    EXPECT_NE(line.find("Sample: 11 methods, 10 fields"), std::string::npos) << line;
}

}  // namespace
