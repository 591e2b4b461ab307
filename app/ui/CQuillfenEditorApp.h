#pragma once
// The application object: starts the services the program relies on, owns
// the process-wide objects, joins the document, the main frame and the
// canvas view, opens the project named on the command line (or the
// demonstration project beside the program) and shows the main window; at
// exit it frees what it owns.
#include "platform/CommandTable.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CMainFrame;
class QDialog;
class QPrinter;
class CQuillfenEditorDoc;
class IClipboard;
class TextFieldClipboard;
class Profile;
class Prompts;

class CQuillfenEditorApp {
public:
    CQuillfenEditorApp();
    ~CQuillfenEditorApp();

    // Start-up; true when the main window is shown. args is the command line
    // (args[0] the program). Services given here replace the real ones (tests).
    bool InitInstance(const std::vector<std::string>& args);
    // Exit; returns the exit code to use.
    int ExitInstance(int exitCode);

    // Installs test doubles before InitInstance.
    void UseServices(std::unique_ptr<Profile> profile, std::unique_ptr<Prompts> prompts,
                     std::unique_ptr<IClipboard> clipboard);
    // Whether InitInstance shows the main window (tests leave it hidden).
    bool showMainWindow = true;
    // Where the demonstration project and the installed brushes are looked
    // for; empty: the folder of the running program.
    std::string programFolder;

    CMainFrame* MainFrame() const { return frame_.get(); }
    CQuillfenEditorDoc* Document() const { return doc_.get(); }
    CommandTable& Commands() { return commands_; }
    Profile* GetProfile() const { return profile_.get(); }
    Prompts* GetPrompts() const { return prompts_.get(); }

    // The commands the application answers.
    void OnFileNew();
    void OnFileOpen();
    bool OnFileSave();
    // Ctrl+S and the Save button: the file is written beside the interface.
    void OnFileSaveInBackground();
    // The menu's Save As: the file is written on a worker. OnFileSaveAs
    // writes it before returning, for the paths that act on the outcome
    // (the question before closing a document).
    void OnFileSaveAsInBackground();
    bool OnFileSaveAs();
    void OnAppAbout();
    // The page setup of the desktop's printing; what the user sets there is
    // kept for the rest of the session.
    void OnFilePrintSetup();
    QPrinter* PageSetupPrinter() const { return printer_.get(); }
    // Builds the about dialog's contents and size into dlg (shown by OnAppAbout).
    static void ConfigureAboutDialog(QDialog& dlg);
    void OnAppExit();
    // Opens a project, read on a worker so the window answers while a large
    // project is read; it is put in place when it lands. A file that cannot
    // be read or is no project leaves the open document, the title and the
    // recent files as they were. A New or an Open chosen meanwhile drops it.
    void OpenDocumentFileInBackground(const std::string& path);
    // A project is being read for OpenDocumentFileInBackground or start-up.
    bool OpenPending() const { return pendingOpen_ != nullptr; }
    // Asks to save a modified document: false when the user cancelled.
    // Once the program is ending on a signal it asks nothing and answers true.
    bool SaveModified();
    // A termination request (SIGTERM, SIGINT): ends the program without any
    // question, closing whatever dialog is open. Unsaved changes stay
    // unsaved; the file on disk is not touched.
    void EndOnSignal();
    bool Ending() const { return ending_; }
    std::vector<std::string> RecentFiles() const { return recent_; }

    static CQuillfenEditorApp* Instance();

private:
    // Asks where to save the project as; the folder is remembered.
    std::optional<std::string> AskSaveAsPath();
    void RegisterCommands();
    // Entries are absolute paths, so that they open from any working folder.
    void AddToRecentFiles(const std::string& path);
    void RemoveFromRecentFiles(const std::string& path);
    // The menu shows the list, and the profile gets it once the current event is done.
    void RecentFilesChanged();
    // A recent file chosen from the menu.
    void OpenRecentFile(const std::string& path);
    void LoadRecentFiles();
    void SaveRecentFiles();
    void RefreshRecentMenu();
    void UpdateTitle();
    struct PendingOpen;
    void BeginOpen(const std::string& path, bool takeWhenLanded);
    bool TakeOpened();
    void DropPendingOpen();
    // The first window's opening text goes with the next whole picture.
    void OpeningLanded();

    // Application title; names the profile subkey.
    const char* appTitle_ = "Plindrow";
    CommandTable commands_;
    std::unique_ptr<Profile> profile_;
    std::unique_ptr<Prompts> prompts_;
    std::unique_ptr<IClipboard> clipboard_;
    // Paste in text fields while another program holds the clipboard.
    std::unique_ptr<TextFieldClipboard> textFieldClipboard_;
    std::unique_ptr<CQuillfenEditorDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    std::vector<std::string> recent_;
    std::unique_ptr<QPrinter> printer_;  // made on the first Print Setup
    std::shared_ptr<PendingOpen> pendingOpen_;
    bool viewsReady_ = false;  // the start-up layout and first fit are done
    bool recentSavePending_ = false;  // the recent files wait to be written to the profile
    bool exited_ = false;
    bool ending_ = false;
    // Whether the profile and prompts were handed to the brushes code.
    bool sharedServices_ = false;
    // Gone first as the application goes: a job landing after it (the
    // open's, cancelled by the destructor) then reads nothing of it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
