/*
 * Chooses where a file dialog starts and stores the folder of a chosen file under one settings key
 * per dialog kind, so FileDialogStartFolder reads back what RememberFileDialogFolder wrote.
 */
#include "document/FileDialogFolders.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Profile.h"

namespace {

const char* ValueName(FileDialogKind kind) {
    switch (kind) {
    case FileDialogKind::Project: return "LastProjectFolder";
    case FileDialogKind::Import: return "LastImportFolder";
    case FileDialogKind::Export: return "LastExportFolder";
    }
    // Reached only for a value outside the three kinds, which then shares the project key.
    return "LastProjectFolder";
}

}  // namespace

std::string FileDialogStartFolder(FileDialogKind kind, const std::string& documentPath, const Profile* profile) {
    // Only absolute folders that still exist: a relative one would again be
    // read against the working directory.
    const auto usable = [](const std::string& folder) { return !folder.empty() && folder.front() == '/' && DirectoryExists(folder); };
    if (const std::string folder = FolderOf(documentPath); usable(folder)) return folder;
    if (profile)
        if (const std::string last = profile->GetAppString("Settings", ValueName(kind), ""); usable(last)) return last;
    // Reached when neither the document's folder nor the remembered one is usable.
    return GetPicturesFolder();
}

void RememberFileDialogFolder(FileDialogKind kind, const std::string& chosenPath, Profile* profile) {
    const std::string folder = FolderOf(chosenPath);
    // An empty or relative folder is not stored, matching what the start folder would accept.
    if (profile && !folder.empty() && folder.front() == '/') profile->WriteAppString("Settings", ValueName(kind), folder);
}
