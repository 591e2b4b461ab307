#pragma once
// Where the file dialogs of the File menu start: in the current document's
// folder, else in the folder last used for that kind of file (kept in the
// settings), else in the user's Pictures or home folder. Never the program's
// working directory, which is wherever it was started from.
#include <string>

class Profile;

enum class FileDialogKind { Project, Import, Export };

// The folder to start in; empty only when not even a home folder is known.
std::string FileDialogStartFolder(FileDialogKind kind, const std::string& documentPath, const Profile* profile);
// Remembers the folder of a file the user chose in a dialog of that kind.
void RememberFileDialogFolder(FileDialogKind kind, const std::string& chosenPath, Profile* profile);
