// The program: start-up, the message loop and exit.
#include "app/StartupOptions.h"
#include "app/ui/CQuillfenEditorApp.h"
#include "platform/BackgroundWork.h"
#include "platform/Files.h"
#include "platform/LargePages.h"
#include "platform/Log.h"
#include "platform/MatMemory.h"
#include "platform/WorkShare.h"
#include "platform/qt/JobInputQueue.h"
#include "platform/qt/QtBackgroundWork.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QuitSignals.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Start-up, the message loop and exit; returns the exit code. Everything the
// program owns, the toolkit included, is gone when it returns.
int Run(int argc, char** argv) {
    // A save that reaches the file-size limit fails and cleans up instead of
    // killing the program with its temporary file left behind.
    IgnoreFileSizeLimitSignal();
    // Without a display Qt would abort with its own backtrace; say plainly what is missing.
    const std::string reason =
        MissingDisplayReason(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!reason.empty()) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 2;
    }
    QApplication qapp(argc, argv);
    // Heavy work runs on workers from here on; tests keep it inline.
    InstallBackgroundWorkPoster();
    // Pictures this thread lets go of (a job's result replacing the last
    // one) are returned to the system by a thread of their own.
    DeferLargeUnmapsOnThisThread();
    // Threads are made now, not in the middle of a frame: this thread's team
    // for the pixel loops, and all of the toolkit's own painting helpers,
    // which would otherwise be made one by one at the first large fills and
    // image draws, and end after 30 s idle to be made again at the next.
    StartParallelTeamOnThisThread();
    InstallMappedMatMemory();
    StartToolkitPoolThreads();
    StartInterfaceStallProbe();
    // Keys and clicks that come while a job of a kind that holds input is
    // pending (a paste or an import being read, a split, a merge or the Pose
    // Editor's Finish or Create Multi-Object making its pictures) act once it
    // has landed, without the interface waiting for it.
    JobInputQueue heldWhileReading;
    std::vector<std::string> args;
    for (const QString& a : QApplication::arguments()) args.push_back(a.toStdString());

    // SIGTERM and Ctrl+C end the program in any state, without questions
    // (a start-up warning or a save prompt open included), once what is
    // being written is whole; a second one ends it at once.
    InstallQuitSignals([] {
        if (CQuillfenEditorApp* a = CQuillfenEditorApp::Instance()) a->EndOnSignal();
        else QuitAllEventLoops(0);
    });

    CQuillfenEditorApp app;
    int code = 1;
    // A request to end that came during start-up (while a warning was
    // shown) is not lost: the message loop is then not entered at all.
    if (app.InitInstance(args)) code = app.Ending() ? 0 : QApplication::exec();
    // A save or an export asked for is written before the program ends (also
    // when a signal asked it to end), and so is a copy's payload, which the
    // toolkit hands to the clipboard keeper as it closes, while one runs on
    // the display to take it (with none it would end unread with the
    // program); what else still runs in the background computes for nobody now.
    if (!QtClipboard::HandedOverAtExit()) BackgroundWork::Get().DropClipboardWork();
    if (BackgroundWork::Get().PendingWhere(&JobKindRow::endsBeforeExit))
        LogInfo("Finishing the files being written before ending");
    BackgroundWork::Get().EndBeforeExit();
    return app.ExitInstance(code);
}
}  // namespace

int main(int argc, char** argv) {
    const int code = Run(argc, argv);
    // The program's own objects, its settings and the toolkit (which hands the
    // clipboard over) are closed by now. What remains are the shared
    // libraries' finalizers, which once kept the process alive for a
    // noticeable time after Exit: skip them.
    std::fflush(nullptr);
    std::_Exit(code);
}
