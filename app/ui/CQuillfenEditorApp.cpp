#include "app/ui/CQuillfenEditorApp.h"

#include "brushes/BrushLibrary.h"
#include "brushes/ui/CPropTabBrush.h"
#include "brushes/ui/CPropTabStencil.h"
#include "selection/ui/CPropTabSelection.h"

#include "app/AppOwnedObjects.h"
#include "app/SeedBrushLibraries.h"
#include "app/StartupOptions.h"
#include "app/ui/CMainFrame.h"
#include "app/ui/ShortcutsDialog.h"
#include "brushes/BrushLibrary.h"
#include "brushes/StencilLibraryStore.h"
#include "brushes/StencilOverlay.h"
#include "canvas_view/ui/CCanvasLayoutView.h"
#include "document/CQuillfenEditorDoc.h"
#include "document/DocumentJobs.h"
#include "document/ImageCommands.h"
#include "document/CommandIds.h"
#include "document/DocumentCommands.h"
#include "document/DialogProvider.h"
#include "document/ProjectFile.h"
#include "document/FileDialogFolders.h"
#include "filters/ui/CEffectDialog.h"
#include "filters/ui/CPropTabEffect.h"
#include "platform/BackgroundWork.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Profile.h"
#include "platform/Prompts.h"
#include "platform/qt/CommandUi.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtProfile.h"
#include "platform/qt/QtPrompts.h"
#include "platform/qt/QuitSignals.h"
#include "platform/qt/TextFieldClipboard.h"
#include "scene/ObjectRender.h"
#include "posable/PoseEditorSession.h"
#include "posable/ui/CPosableImageEditorView.h"
#include "posable/ui/CPropTabBone.h"
#include "selection/InpaintSession.h"
#include "selection/ui/CInpaintProgressWnd.h"
#include "selection/ui/CInpaintView.h"
#include "posable/ui/CPropTabPose.h"
#include "posable/ui/CTestBonesDlg.h"
#include "properties/ui/CPropDialogs.h"
#include "properties/ui/CPropertiesPane.h"

#include "platform/qt/EditorTheme.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QStyle>
#include <QTimer>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {
CQuillfenEditorApp* g_app = nullptr;

// The document's modal dialogs, each opened over the main frame: the canvas
// size dialog (PropDialogProvider), Test Bones from the Pose Editor's
// provider, the adjustment dialogs from the filters.
class AppDialogs : public PropDialogProvider {
public:
    void RunBrightnessDialog(CQuillfenEditorDoc& doc) override { RunBrightnessAdjustment(doc, parent); }
    void RunTestBonesDialog(const CanvasDocument& poseScene, const std::vector<JointLink>& links) override {
        testBones.RunTestBonesDialog(poseScene, links);
    }
    TestBonesDialogProvider testBones;
};
constexpr int kRecentFileCount = 4;
const char* kRecentSection = "Recent File List";

// The background job that reads a project being opened.
const JobKey kOpenJobKey{JobKind::Open};
// How long start-up waits for the project it reads while the window is made,
// so that the window shows it from its first frame: longer than a small
// project takes, short enough never to hold up the window noticeably.
constexpr double kStartupOpenWait = 0.06;
// A larger file is not read in that time (a camera's photo is tens of MB):
// waiting for it would only hold up the window.
constexpr uint64_t kStartupOpenWaitBytes = uint64_t(8) << 20;

const std::vector<FileFilter>& ProjectFilters() {
    static const std::vector<FileFilter> f{{"Plindrow Documents (*.qvk)", {"*.qvk"}}, {"All Files (*.*)", {"*"}}};
    return f;
}

// The process-wide objects of the brushes subsystem. The current brush
// library is registered with the brushes code for as long as it lives.
void InstallBrushesObjectFactories() {
    GetAppObjectFactories().makeBrushLibrary = [] {
        std::shared_ptr<BrushLibrary> library(new BrushLibrary, [](BrushLibrary* l) {
            SetCurrentBrushLibrary(nullptr);
            delete l;
        });
        SetCurrentBrushLibrary(library.get());
        return library;
    };
    // The stencil store and overlay: the stencil brush reads the overlay's
    // placed stencil for as long as the overlay lives.
    GetAppObjectFactories().makeStencilStore = [] {
        std::shared_ptr<StencilLibraryStore> store(new StencilLibraryStore, [](StencilLibraryStore* s) {
            SetCurrentStencilStore(nullptr);
            delete s;
        });
        SetCurrentStencilStore(store.get());
        return store;
    };
    GetAppObjectFactories().makeStencilOverlay = [] {
        std::shared_ptr<StencilOverlay> overlay(new StencilOverlay, [](StencilOverlay* o) {
            SetCurrentStencilOverlay(nullptr);
            delete o;
        });
        SetCurrentStencilOverlay(overlay.get());
        return overlay;
    };
}

// Where the brush and stencil libraries are looked for, the user's seeded
// from the installed ones; the current brush library starts loading.
void PlaceBrushAndStencilLibraries(Profile& profile, const std::string& programFolder) {
    // The user's brushes folder is only made when there is something to copy into it.
    const std::string installedBrushes = programFolder.empty() ? std::string() : JoinPath(programFolder, "Brushes");
    SeedUserBrushLibraries(profile, installedBrushes,
                           DirectoryExists(installedBrushes) ? GetAppDocumentsPath("", "brushes") : std::string());
    // Where the current brush library is looked for (the folder is made on first use).
    const std::string documents = GetDocumentsFolder();
    SetBrushLibraryPlaces({documents.empty() ? std::string("brushes") : JoinPath(JoinPath(documents, "Plindrow"), "brushes"),
                           installedBrushes, &profile});
    // The current library is read on a worker while the window is made; the
    // brush tabs show it when it lands (anything that needs it before then
    // waits for it).
    BeginLoadingBrushLibrary([] {
        if (CPropertiesPane* pane = CPropertiesPane::Instance())
            for (PropTabKind kind : {PropTabKind::Brush, PropTabKind::StencilBrush})
                if (IPropertyTab* tab = pane->FindTab(kind)) tab->Refresh();
    });
    // The stencil libraries: the user's under Documents (or beside the working
    // folder without one) and the installed ones beside the program.
    SetStencilPlaces({documents.empty() ? std::string("stencils") : JoinPath(JoinPath(documents, "Plindrow"), "stencils"),
                      programFolder.empty() ? std::string() : JoinPath(programFolder, "stencils"), &profile});
}

}  // namespace

struct CQuillfenEditorApp::PendingOpen : ProjectToOpen {
    bool landed = false;          // read, waiting to be put in place
    bool takeWhenLanded = false;  // put in place as soon as it lands
    // The document as the open began: edits made while the file was read are
    // asked about before they are replaced.
    bool modified = false;
    size_t undoSteps = 0, redoSteps = 0;
};

CQuillfenEditorApp::CQuillfenEditorApp() { g_app = this; }

CQuillfenEditorApp::~CQuillfenEditorApp() {
    DropPendingOpen();  // its finish, still to run, then returns without this
    if (recentSavePending_) {
        recentSavePending_ = false;
        SaveRecentFiles();
    }
    // A smart fill still running reads the paint session the frame's view
    // holds: it ends before the frame does, landing nowhere.
    if (doc_) ImageCommands(*doc_).EndSmartFill();
    if (!exited_) DeleteAppOwnedObjects();
    GetInpaintSmartFillProvider().SetJobView(nullptr);  // it names the frame
    if (auto* qc = dynamic_cast<QtClipboard*>(clipboard_.get())) qc->SetOfferListener(nullptr);
    // The file dialogs kept for the frame go before it, the one used last
    // going last: each writes Qt's dialog settings as it goes.
    if (auto* qp = dynamic_cast<QtPrompts*>(prompts_.get())) qp->SetParent(nullptr);
    frame_.reset();
    doc_.reset();
    // The brushes code was handed the profile and the prompts for the run:
    // take them back before they are destroyed, so no later library or tab
    // reads through a dangling pointer.
    if (sharedServices_) {
        SetBrushLibraryPlaces({});
        SetStencilPlaces({});
        SetBrushTabPrompts(nullptr);
        RegisterStencilTab(nullptr);
    }
    if (g_app == this) g_app = nullptr;
}

CQuillfenEditorApp* CQuillfenEditorApp::Instance() { return g_app; }

void CQuillfenEditorApp::UseServices(std::unique_ptr<Profile> profile, std::unique_ptr<Prompts> prompts,
                                     std::unique_ptr<IClipboard> clipboard) {
    profile_ = std::move(profile);
    prompts_ = std::move(prompts);
    textFieldClipboard_.reset();
    clipboard_ = std::move(clipboard);
}

bool CQuillfenEditorApp::InitInstance(const std::vector<std::string>& args) {
    QApplication::setApplicationName(appTitle_);
    QApplication::setApplicationDisplayName(appTitle_);
    QApplication::setOrganizationName("Vostrel");
    ApplyEditorTheme();

    InstallBrushesObjectFactories();
    CreateAppOwnedObjects();
    // The brush tabs join the properties pane before the frame makes it.
    RegisterBrushTabs();
    RegisterSelectionTabs();

    // The per-user profile and the recent-file list of four entries.
    if (!profile_) profile_ = std::make_unique<QtProfile>();
    if (!prompts_) prompts_ = std::make_unique<QtPrompts>();
    if (!clipboard_) clipboard_ = std::make_unique<QtClipboard>();
    if (auto* qc = dynamic_cast<QtClipboard*>(clipboard_.get()))
        textFieldClipboard_ = std::make_unique<TextFieldClipboard>(*qc, prompts_.get());
    sharedServices_ = true;
    SetBrushTabPrompts(prompts_.get());
    RegisterStencilTab(prompts_.get());
    RegisterPoseTabs();
    RegisterEyedropperTab();
    RegisterBoneTabs();
    LoadRecentFiles();

    if (programFolder.empty()) programFolder = GetProgramFolder();
    // The command line's project, or the demonstration project beside the
    // program, is read on a worker while the window is made.
    const StartupOptions options = ParseStartupOptions(args, programFolder);
    if (!options.fileToOpen.empty()) BeginOpen(options.fileToOpen, false);
    PlaceBrushAndStencilLibraries(*profile_, programFolder);

    // Document, frame and view.
    doc_ = std::make_unique<CQuillfenEditorDoc>();
    frame_ = std::make_unique<CMainFrame>(commands_, prompts_.get(), profile_.get());
    auto makeCanvasView = [](QWidget* parent) -> CView* { return new CCanvasLayoutView(parent); };
    frame_->viewFactories[0] = makeCanvasView;
    frame_->viewFactories[1] = [](QWidget* parent) -> CView* { return new CPosableImageEditorView(parent); };
    static PosableEditorProvider poseEditor;  // stateless: one for the run
    doc_->SetPoseEditorProvider(&poseEditor);
    frame_->viewFactories[2] = [](QWidget* parent) -> CView* { return new CInpaintView(parent); };
    doc_->SetSmartFillProvider(&GetInpaintSmartFillProvider());
    static TestBonesDialogProvider testBones;  // Test Bones, until a fuller dialog provider is installed
    if (!doc_->Dialogs()) doc_->SetDialogProvider(&testBones);
    frame_->canClose = [this] { return SaveModified(); };
    if (auto* qp = dynamic_cast<QtPrompts*>(prompts_.get())) qp->SetParent(frame_.get());
    RegisterEffectTab();  // the pane creates its tabs with the frame
    if (!frame_->Create(makeCanvasView, doc_.get())) return false;
    // Entering the inpaint workspace copies the picture as a job, shown by
    // the fill's progress window.
    GetInpaintSmartFillProvider().SetJobView(CInpaintProgressWnd::View(frame_.get()));
    doc_->SetHost(frame_.get());
    doc_->SetClipboard(clipboard_.get());
    // Paste's state follows once another program has said what it offers
    // (a menu that is open then shows it).
    if (auto* qc = dynamic_cast<QtClipboard*>(clipboard_.get()))
        qc->SetOfferListener([frame = frame_.get()] { frame->CommandUiBinding().ScheduleUpdate(); });
    doc_->SetPaintSessionProvider(frame_.get());
    static AppDialogs dialogs;  // stateless but for its parent: one for the run
    dialogs.parent = frame_.get();
    doc_->SetDialogProvider(&dialogs);
    RegisterDocumentCommands(*doc_, commands_);
    RegisterCommands();
    // The title's mark follows the modified flag (what the save prompt asks
    // by) whenever the commands' states are brought up to date: after every
    // command, input and landing job.
    QObject::connect(&frame_->CommandUiBinding(), &CommandUi::Updated, frame_.get(), [this] { UpdateTitle(); });
    RefreshRecentMenu();

    // The project read meanwhile is put in place before the window shows;
    // one that takes longer lands after it (the empty canvas shows until then).
    const auto openStart = std::chrono::steady_clock::now();
    doc_->OnNewDocument();
    if (pendingOpen_) {
        std::error_code sizeError;
        const uint64_t bytes = std::filesystem::file_size(pendingOpen_->path, sizeError);
        if (!sizeError && bytes <= kStartupOpenWaitBytes) BackgroundWork::Get().WaitFor(kOpenJobKey, kStartupOpenWait);
        if (!TakeOpened() && pendingOpen_) pendingOpen_->takeWhenLanded = true;
    }
    const double openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - openStart).count();
    // The view fits the canvas to its size, so the frame is laid out first.
    frame_->PlaceInitially(QSize(1280, 860));
    frame_->LayoutNow();
    if (CView* v = frame_->GetWorkspaceView()) v->OnInitialUpdate();
    // A project still being read: the window says so until its picture is drawn.
    if (pendingOpen_)
        if (auto* view = dynamic_cast<CCanvasLayoutView*>(frame_->GetWorkspaceView()))
            view->ShowOpening("Opening " + FileNameOf(pendingOpen_->path) + "\u2026");
    viewsReady_ = true;
    UpdateTitle();

    if (showMainWindow) {
        frame_->show();
        if (std::getenv("PLINDROW_TIMING")) {
            // Opt-in timing of opening the project and composing the first
            // frame, for checking start-up speed by hand.
            if (auto* view = dynamic_cast<CCanvasLayoutView*>(frame_->GetWorkspaceView())) {
                const auto drawStart = std::chrono::steady_clock::now();
                view->RenderToBackBuffer();
                const double drawMs =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawStart).count();
                char line[160];
                std::snprintf(line, sizeof line, "Timing: project opened in %.1f ms, first frame drawn in %.1f ms",
                              openMs, drawMs);
                LogInfo(line);
            }
        }
    }
    LogInfo("Startup initialized");
    return true;
}

int CQuillfenEditorApp::ExitInstance(int exitCode) {
    if (exited_) return exitCode;
    exited_ = true;
    if (recentSavePending_) {
        recentSavePending_ = false;
        SaveRecentFiles();
    }
    LogInfo("Application exiting");
    if (doc_) ImageCommands(*doc_).EndSmartFill();
    DeleteAppOwnedObjects();
    return exitCode;
}

void CQuillfenEditorApp::RegisterCommands() {
    auto app = CommandTarget::Application;
    commands_.Add(app, kCmdFileNew, [this] { OnFileNew(); });
    commands_.Add(app, kCmdFileOpen, [this] { OnFileOpen(); });
    // The document's own save handlers take precedence when it registers them.
    commands_.Add(app, kCmdFileSave, [this] { OnFileSaveInBackground(); });
    commands_.Add(app, kCmdFileSaveAs, [this] { OnFileSaveAsInBackground(); });
    commands_.Add(app, kCmdFilePrintSetup, [this] { OnFilePrintSetup(); });
    commands_.Add(app, kCmdAppAbout, [this] { OnAppAbout(); });
    commands_.Add(app, kCmdHelpShortcuts, [this] { ShowKeyboardShortcuts(frame_.get()); });
    commands_.Add(app, kCmdAppExit, [this] { OnAppExit(); });
}

void CQuillfenEditorApp::UpdateTitle() {
    if (!frame_ || !doc_) return;
    // "*name.qvk - Plindrow" while the document holds unsaved changes, as
    // desktop programs mark them.
    // A paint session's strokes change the document when they land (one
    // still on the stroke lane, on an object made for painting, lands only
    // when something asks): the question would be asked of them already.
    const DocumentEditSession* session = doc_->paintSession;
    const bool painting = session && session->IsActive() && session->CanUndoStroke();
    const QString title =
        QString::fromStdString((doc_->IsModified() || painting ? "*" : "") + doc_->GetTitle() + " - " + appTitle_);
    if (frame_->windowTitle() != title) frame_->setWindowTitle(title);
}

bool CQuillfenEditorApp::SaveModified() {
    if (ending_ || !doc_) return true;
    // The question is asked of everything the user did: a stroke released
    // just before, still on the stroke lane, or an object still being made
    // changes the document when it lands, and a save still writing decides
    // whether anything is left unsaved.
    doc_->LandPendingWork();
    UpdateTitle();  // the title marks what the question is about
    if (!doc_->IsModified() || !prompts_) return true;
    PromptAnswer a = prompts_->ShowMessage(
        MakeMessage("Save changes to " + doc_->GetTitle() + "?", PromptIcon::Exclamation, PromptButtons::YesNoCancel));
    if (a == PromptAnswer::Cancel) return false;
    if (a == PromptAnswer::Yes) return OnFileSave();
    return true;
}

void CQuillfenEditorApp::EndOnSignal() {
    if (!ending_) {
        ending_ = true;
        LogInfo(doc_ && doc_->IsModified() ? "Ending on request; the unsaved changes are not saved"
                                           : "Ending on request");
    }
    QuitAllEventLoops(0);
}

void CQuillfenEditorApp::OnFileNew() {
    if (!doc_ || !SaveModified()) return;
    DropPendingOpen();
    doc_->OnNewDocument();
    doc_->SetPathName("");
    if (frame_) frame_->UpdateAllViews();
    UpdateTitle();
}

void CQuillfenEditorApp::BeginOpen(const std::string& path, bool takeWhenLanded) {
    auto open = std::make_shared<PendingOpen>();
    open->path = path;
    open->takeWhenLanded = takeWhenLanded;
    if (doc_) {
        open->modified = doc_->IsModified();
        open->undoSteps = doc_->mainUndo.undo.size();
        open->redoSteps = doc_->mainUndo.redo.size();
    }
    pendingOpen_ = open;
    BackgroundWork::Get().Submit(
        kOpenJobKey,
        [open](const CancelFlag& cancel) {
            ReadProjectToOpen(*open, &cancel);
        },
        [this, open](JobOutcome outcome) {
            if (outcome != JobOutcome::Current) return;  // dropped (the application may be gone)
            open->landed = true;
            if (open->takeWhenLanded) TakeOpened();
            OpeningLanded();
        },
        "Opening " + FileNameOf(path) + "\u2026",
        // Current while it is still the open waited for: a New or another
        // open meanwhile drops it.
        JobCurrency::While([this, alive = std::weak_ptr<int>(alive_), open] {
            return !alive.expired() && pendingOpen_ == open;
        }));
}

bool CQuillfenEditorApp::TakeOpened() {
    if (!pendingOpen_ || !pendingOpen_->landed || !doc_) return false;
    const std::shared_ptr<PendingOpen> open = std::move(pendingOpen_);
    pendingOpen_.reset();
    const bool edited = (doc_->IsModified() && !open->modified) || doc_->mainUndo.undo.size() != open->undoSteps ||
                        doc_->mainUndo.redo.size() != open->redoSteps;
    if (edited && !SaveModified()) return false;
    if (!doc_->OnOpenDocument(*open)) return false;
    AddToRecentFiles(open->path);
    if (frame_) frame_->UpdateAllViews();
    UpdateTitle();
    if (viewsReady_ && frame_)
        if (CView* v = frame_->GetWorkspaceView()) v->OnInitialUpdate();
    return true;
}

void CQuillfenEditorApp::DropPendingOpen() {
    if (!pendingOpen_) return;
    pendingOpen_.reset();
    BackgroundWork::Get().Cancel(kOpenJobKey);
    OpeningLanded();
}

void CQuillfenEditorApp::OpeningLanded() {
    if (!frame_) return;
    if (auto* view = dynamic_cast<CCanvasLayoutView*>(frame_->GetWorkspaceView())) view->OpeningLanded();
}

void CQuillfenEditorApp::OpenDocumentFileInBackground(const std::string& path) {
    if (!doc_) return;
    BeginOpen(path, true);
}

void CQuillfenEditorApp::OnFileOpen() {
    if (!doc_ || !prompts_ || !SaveModified()) return;
    OpenFileRequest r;
    r.filters = ProjectFilters();
    r.defaultExtension = "qvk";
    r.initialFolder = FileDialogStartFolder(FileDialogKind::Project, doc_->GetPathName(), profile_.get());
    std::vector<std::string> files = prompts_->AskOpenFiles(r);
    if (files.empty()) return;
    RememberFileDialogFolder(FileDialogKind::Project, files.front(), profile_.get());
    OpenDocumentFileInBackground(files.front());
}

bool CQuillfenEditorApp::OnFileSave() {
    if (!doc_) return false;
    if (doc_->GetPathName().empty()) return OnFileSaveAs();
    if (!doc_->OnSaveDocument(doc_->GetPathName())) return false;
    doc_->SetModifiedFlag(false);
    UpdateTitle();
    return true;
}

void CQuillfenEditorApp::OnFileSaveInBackground() {
    if (!doc_) return;
    if (doc_->GetPathName().empty()) {
        OnFileSaveAsInBackground();
        return;
    }
    // The file is written on a worker (the status bar and a busy cursor say
    // so when it takes a while); the title follows when it is done.
    DocumentJobs::Of(*doc_).SaveInBackground(doc_->GetPathName(), [this](bool saved) {
        if (saved) UpdateTitle();
    });
}

std::optional<std::string> CQuillfenEditorApp::AskSaveAsPath() {
    if (!doc_ || !prompts_) return std::nullopt;
    SaveFileRequest r;
    r.filters = ProjectFilters();
    r.defaultExtension = "qvk";
    const std::string& current = doc_->GetPathName();
    r.proposedName = JoinPath(FileDialogStartFolder(FileDialogKind::Project, current, profile_.get()),
                              current.empty() ? std::string(kDefaultDocumentName) + ".qvk" : FileNameOf(current));
    std::optional<std::string> path = prompts_->AskSaveFile(r);
    if (path) RememberFileDialogFolder(FileDialogKind::Project, *path, profile_.get());
    return path;
}

void CQuillfenEditorApp::OnFileSaveAsInBackground() {
    const std::optional<std::string> path = AskSaveAsPath();
    if (!path) return;
    // Written on a worker as Save is; the file's name becomes the
    // document's once it is written.
    DocumentJobs::Of(*doc_).SaveInBackground(*path, [this, written = *path](bool saved) {
        if (!saved) return;
        AddToRecentFiles(written);
        UpdateTitle();
    });
}

bool CQuillfenEditorApp::OnFileSaveAs() {
    const std::optional<std::string> path = AskSaveAsPath();
    if (!path) return false;
    if (!doc_->OnSaveDocument(*path)) return false;
    doc_->SetPathName(*path);
    doc_->SetModifiedFlag(false);
    AddToRecentFiles(*path);
    UpdateTitle();
    return true;
}

void CQuillfenEditorApp::OnFilePrintSetup() {
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    QPageSetupDialog dlg(printer_.get(), frame_.get());
    dlg.exec();
}

void CQuillfenEditorApp::OnAppAbout() {
    QDialog dlg(frame_.get());
    ConfigureAboutDialog(dlg);
    dlg.exec();
}

void CQuillfenEditorApp::ConfigureAboutDialog(QDialog& dlg) {
    const QString title = "About Plindrow";
    dlg.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(new QLabel("Plindrow, Version 1.0", &dlg));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    layout->addWidget(buttons);
    // A title bar cuts its text short rather than widen the window: the
    // dialog is made wide enough for the title beside the window manager's
    // icon and buttons (taken as six title-bar heights). Window managers draw
    // titles in a font of their own, often larger and bold: half as much
    // again as the dialog's bold font gives room for it.
    QFont titleFont = dlg.font();
    titleFont.setBold(true);
    const int titleBar = dlg.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dlg);
    const int needed = QFontMetrics(titleFont).horizontalAdvance(title) * 3 / 2 + 6 * std::max(titleBar, 24);
    dlg.setMinimumWidth(std::max(needed, layout->sizeHint().width()));
}

void CQuillfenEditorApp::OnAppExit() {
    if (frame_) frame_->close();
}

void CQuillfenEditorApp::LoadRecentFiles() {
    recent_.clear();
    if (!profile_) return;
    for (int i = 1; i <= kRecentFileCount; ++i) {
        std::string p = profile_->GetAppString(kRecentSection, "File" + std::to_string(i), "");
        if (!p.empty()) recent_.push_back(p);
    }
}

void CQuillfenEditorApp::SaveRecentFiles() {
    if (!profile_) return;
    // One write of the profile for the whole list, not one per entry.
    profile_->BeginBatch();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const std::string name = "File" + std::to_string(i);
        if (size_t(i) <= recent_.size()) profile_->WriteAppString(kRecentSection, name, recent_[size_t(i) - 1]);
        else profile_->DeleteValue(AppProfileSection(kRecentSection), name);
    }
    profile_->EndBatch();
}

void CQuillfenEditorApp::AddToRecentFiles(const std::string& path) {
    // As typed on the command line ("w/x.qvk") the entry would open only
    // from the folder it was typed in, not from a desktop launcher.
    const std::string entry = AbsolutePath(path);
    std::erase(recent_, entry);
    recent_.insert(recent_.begin(), entry);
    if (recent_.size() > size_t(kRecentFileCount)) recent_.resize(kRecentFileCount);
    RecentFilesChanged();
}

void CQuillfenEditorApp::RemoveFromRecentFiles(const std::string& path) {
    std::erase(recent_, path);
    RecentFilesChanged();
}

void CQuillfenEditorApp::RecentFilesChanged() {
    RefreshRecentMenu();
    // Written once the current event is done (each value rewrites the profile
    // and waits for the disk): opening a project does not wait for it too.
    // The exit writes it if the event loop never came back.
    if (!frame_) {
        SaveRecentFiles();
        return;
    }
    if (recentSavePending_) return;
    recentSavePending_ = true;
    QTimer::singleShot(0, frame_.get(), [this] {
        if (!recentSavePending_) return;
        recentSavePending_ = false;
        SaveRecentFiles();
    });
}

void CQuillfenEditorApp::RefreshRecentMenu() {
    if (!frame_) return;
    frame_->SetRecentFiles(recent_, [this](const std::string& p) { OpenRecentFile(p); });
}

void CQuillfenEditorApp::OpenRecentFile(const std::string& path) {
    // A file deleted or moved away since is said to be gone, before any
    // question about this document's changes, and its entry leaves the list.
    if (!FileExists(path)) {
        RemoveFromRecentFiles(path);
        LogError("Cannot open \"" + path + "\": the file no longer exists");
        if (prompts_)
            prompts_->Warn("Failed to open document.\n\nThe file " + path +
                           " no longer exists. It is removed from the recent files.");
        return;
    }
    if (!SaveModified()) return;
    OpenDocumentFileInBackground(path);
}
