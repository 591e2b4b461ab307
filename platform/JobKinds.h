#pragma once
// Every kind of work the program runs off the interface thread, as rows of
// one table. What the program asks of its jobs as a group (the input held
// while they are pending, the work that ends before the program does, the
// jobs a closing document or a replaced scene ends) is read from the table's
// columns, never listed by hand, so a new kind answers each question where it
// is declared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Where a kind's work runs. Each lane has threads of its own, so none waits
// behind another's work. A lane's threads are either the scheduler's
// (BackgroundWork starts them for the kinds submitted to it) or an owner's
// (StartWorkThread, a SerialLane), never both: the table's ownThread column
// says which.
enum class WorkLane : uint8_t {
    Shared,      // the scheduler's workers (renders, thumbnails, files, the clipboard)
    Stroke,      // a paint session's strokes, in the order drawn; never behind an export
    Fill,        // the smart fill's copying and synthesis, which the user waits for
    Crew,        // helpers that share one dab's rows with the stroke lane
    Reclaim,     // memory given back to the system, in the order let go
    DecodeCheck, // a PNG's checksums read beside its decode
    StallWatch,  // the watcher that samples a stalled interface thread
};

enum class JobKind : uint8_t {
    Open,
    Save,
    Export,
    Compose,
    LiveRead,
    Thumbnail,
    MaskThumbnail,
    PreviewCopy,
    Encode,
    SelectionPack,
    Clipboard,
    ClipboardOffer,
    TextPaste,
    Paste,
    Import,
    SplitBitmap,
    Merge,
    SelectionFill,
    PoseFinish,
    PoseMultiObject,
    ProfileWrite,
    Stroke,
    SmartFill,
    DabRows,
    Reclaim,
    CrcCheck,
    WheelPicture,
    BrushLibraryLoad,
    BrushPreviews,
    MaskFill,
    StallWatch,
};

struct JobKindRow {
    JobKind kind;
    const char* name;
    WorkLane lane;
    // Keys, clicks and wheel turns wait while one is pending and act on what
    // it lands (a paste or an import being read).
    bool holdsInput;
    // Completed before any command, key, press or Save reads the document:
    // its finish edits the selection or the scene the user acts on next.
    bool completedFirst;
    // Written out before the program ends (what it makes is for someone
    // else, or a file the user asked for that a cut would leave unwritten).
    bool endsBeforeExit;
    // Cancelled and completed when the document it lands in closes.
    bool endsWithDocument;
    // Cancelled when a New or an Open replaces the scene it draws.
    bool endsWithScene;
    // Runs on a thread its owner starts for it (StartWorkThread, a
    // SerialLane) and is never submitted; else it is submitted, and runs on
    // the scheduler's workers of its lane, which nothing else starts.
    bool ownThread;
};

// clang-format off
inline constexpr JobKindRow kJobKinds[] = {
//   kind                      name                 lane                  input  first  exit   doc    scene  own
    {JobKind::Open,            "open",              WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::Save,            "save",              WorkLane::Shared,     false, false, true,  false, false, false},
    {JobKind::Export,          "export",            WorkLane::Shared,     false, false, true,  false, false, false},
    {JobKind::Compose,         "canvas",            WorkLane::Shared,     false, false, false, false, true , false},
    {JobKind::LiveRead,        "canvas-read",       WorkLane::Shared,     false, false, false, false, true , false},
    {JobKind::Thumbnail,       "thumb",             WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::MaskThumbnail,   "maskthumb",         WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::PreviewCopy,     "preview",           WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::Encode,          "encode",            WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::SelectionPack,   "selection-undo",    WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::Clipboard,       "clipboard",         WorkLane::Shared,     false, false, true,  true,  false, false},
    {JobKind::ClipboardOffer,  "clipboard-offer",   WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::TextPaste,       "text-paste",        WorkLane::Shared,     true,  false, false, false, false, false},
    {JobKind::Paste,           "paste",             WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::Import,          "import",            WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::SplitBitmap,     "split-bitmap",      WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::Merge,           "merge",             WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::SelectionFill,   "selection-fill",    WorkLane::Shared,     false, true,  false, false, false, false},
    {JobKind::PoseFinish,      "pose-finish",       WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::PoseMultiObject, "pose-multi-object", WorkLane::Shared,     true,  true,  false, true,  false, false},
    {JobKind::ProfileWrite,    "profile-write",     WorkLane::Shared,     false, false, true,  false, false, false},
    {JobKind::Stroke,          "stroke",            WorkLane::Stroke,     false, false, false, false, false, true },
    {JobKind::SmartFill,       "smart-fill",        WorkLane::Fill,       true,  false, false, true,  false, false},
    {JobKind::DabRows,         "dab-rows",          WorkLane::Crew,       false, false, false, false, false, true },
    {JobKind::Reclaim,         "reclaim",           WorkLane::Reclaim,    false, false, false, false, false, true },
    {JobKind::CrcCheck,        "crc-check",         WorkLane::DecodeCheck,false, false, false, false, false, true },
    {JobKind::WheelPicture,    "wheel-picture",     WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::BrushLibraryLoad,"brush-library",     WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::BrushPreviews,   "brush-previews",    WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::MaskFill,        "mask-fill",         WorkLane::Shared,     false, false, false, false, false, false},
    {JobKind::StallWatch,      "stall-watch",       WorkLane::StallWatch, false, false, false, false, false, true },
};
// clang-format on

inline constexpr size_t kJobKindCount = sizeof kJobKinds / sizeof kJobKinds[0];

constexpr bool JobKindsInOrder() {
    for (size_t i = 0; i < kJobKindCount; ++i)
        if (size_t(kJobKinds[i].kind) != i) return false;
    return kJobKindCount == size_t(JobKind::StallWatch) + 1;
}
static_assert(JobKindsInOrder(), "one row per kind, in the enumeration's order");

constexpr bool LanesKeptApart() {
    for (const JobKindRow& a : kJobKinds)
        for (const JobKindRow& b : kJobKinds)
            if (a.lane == b.lane && a.ownThread != b.ownThread) return false;
    return true;
}
static_assert(LanesKeptApart(), "a lane's threads are the scheduler's or an owner's, never both");

constexpr const JobKindRow& KindRow(JobKind kind) { return kJobKinds[size_t(kind)]; }

// A column of the table, for the questions asked of all pending jobs.
using JobKindColumn = bool JobKindRow::*;

// What a job computes: its kind and the thing it is for. A newer job of an
// equal key supersedes the older one.
struct JobKey {
    JobKey() = default;
    JobKey(JobKind k, const void* o = nullptr, std::string i = {}, uint64_t s = 0)
        : kind(k), owner(o), item(std::move(i)), serial(s) {}

    JobKind kind{};
    // The window or controller a per-owner job belongs to (a view's canvas,
    // a selection tool's fill); null for the document's own.
    const void* owner = nullptr;
    // The object a per-object job is for, or the file an export writes.
    std::string item;
    // One of many jobs of a kind that run side by side (each import read,
    // each encode); 0 where one at a time is meant.
    uint64_t serial = 0;

    friend bool operator==(const JobKey&, const JobKey&) = default;
};
