#pragma once
// Ending the program on SIGTERM (a session manager, `kill`), SIGHUP (the
// terminal that started it closing, a logout) and SIGINT (Ctrl+C) in any
// state: the signal reaches the event loop through a pipe, so
// the quit runs on the user-interface thread, also while a modal dialog runs
// its own loop. What must not be cut (a save or an export being written) is
// finished before the program ends, however long it takes; a second signal
// ends the program at once, as SIGKILL does (every save is atomic, so what is
// already saved is never damaged).
#include <functional>

// Installs the handlers; onQuit runs on the user-interface thread at the
// first event loop after a signal. False when the pipe cannot be made (the
// signals then keep their default action, which ends the program at once).
bool InstallQuitSignals(std::function<void()> onQuit);
// Restores the default actions and closes the pipe.
void RemoveQuitSignals();
// Ends every running event loop, modal dialogs' included, and makes loops
// started afterwards return at once, until QApplication::exec runs again.
void QuitAllEventLoops(int code);
