/*
 * Writes tagged log lines to the console and finds the user's folders and the program's own
 * folder. Documents comes from the environment, then the user-dirs.dirs configuration file, then
 * $HOME/Documents. Pictures comes from the environment, then the xdg-user-dir command, then home.
 * GetAppDocumentsPath builds on GetDocumentsFolder and creates the folder it names. Each call
 * reads the environment afresh; no state is kept between calls.
 */
#include "platform/Log.h"

#include "platform/Files.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include <vector>

void LogInfo(const std::string& text) {
    std::cout << "[INFO] " << text << '\n';
    std::cout.flush();
}

void LogError(const std::string& text) {
    std::cerr << "[ERROR] " << text << '\n';
    std::cerr.flush();
}

namespace {
// Only trailing newlines, carriage returns and spaces go; leading blanks stay, so "a/b \r\n"
// becomes "a/b".
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

namespace {

// What xdg-user-dir DOCUMENTS answers, read from the same file it reads
// (without starting a shell for it): XDG_DOCUMENTS_DIR in user-dirs.dirs of
// the user's configuration folder, "$HOME/..." or an absolute path in double
// quotes. Empty when the file or the line is not there.
std::string ConfiguredDocumentsFolder(const char* home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME when set and non-empty, else $HOME/.config; with neither there is no file to
    // read.
    std::string folder = config && *config ? std::string(config) : home && *home ? JoinPath(home, ".config") : "";
    if (folder.empty()) return {};
    std::vector<uint8_t> bytes;
    // Any result other than kReadOk, including a missing file, gives the empty answer.
    if (ReadWholeFileChecked(JoinPath(folder, "user-dirs.dirs"), bytes, 1 << 20) != kReadOk) return {};
    const std::string text(bytes.begin(), bytes.end());
    std::string found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(at, end - at));
        // On a last line without a newline, `at` becomes size + 1, which ends the loop.
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // Only a value wrapped in double quotes counts; an unquoted line is skipped.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t k = 0; k < value.size(); ++k) {
            // A backslash makes the next character literal, so \" gives a quote; a lone trailing
            // backslash is kept.
            if (value[k] == '\\' && k + 1 < value.size()) ++k;
            unescaped += value[k];
        }
        // With HOME=/home/u, "$HOME/Docs" becomes "/home/u/Docs".
        if (unescaped.compare(0, 5, "$HOME") == 0) unescaped = std::string(home ? home : "") + unescaped.substr(5);
        found = unescaped;  // the last assignment counts, as in the shell
    }
    return found;
}

}  // namespace

std::string GetDocumentsFolder() {
    // The environment value wins without any check that the folder exists, unlike
    // GetPicturesFolder.
    if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && *d) return Trim(d);
    const char* home = std::getenv("HOME");
    const std::string out = Trim(ConfiguredDocumentsFolder(home));
    // A folder set to $HOME itself means none was configured.
    if (!out.empty() && out.front() == '/' && !(home && out == Trim(home))) return out;
    if (home && *home) return JoinPath(Trim(home), "Documents");
    return {};
}

std::string GetPicturesFolder() {
    if (const char* d = std::getenv("XDG_PICTURES_DIR"); d && *d && DirectoryExists(Trim(d))) return Trim(d);
    const char* home = std::getenv("HOME");
    const std::string homeDir = home ? Trim(home) : std::string();
    // The command's standard output is gathered 4096 bytes at a time; its errors are discarded.
    if (FILE* p = ::popen("xdg-user-dir PICTURES 2>/dev/null", "r")) {
        char buf[4096];
        std::string out;
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
        out = Trim(out);
        if (!out.empty() && out.front() == '/' && out != homeDir && DirectoryExists(out)) return out;
    }
    if (homeDir.empty()) return {};
    const std::string pictures = JoinPath(homeDir, "Pictures");
    return DirectoryExists(pictures) ? pictures : homeDir;
}

std::string GetAppDocumentsPath(const std::string& fileName, const std::string& subfolder) {
    std::string docs = GetDocumentsFolder();
    if (docs.empty()) return {};
    std::string path = JoinPath(docs, "Plindrow");
    if (!subfolder.empty()) path = JoinPath(path, subfolder);
    CreateDirectories(path);  // a failure shows in the caller's later file operations
    if (!fileName.empty()) return JoinPath(path, fileName);
    return path;
}

std::string GetProgramFolder() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink writes no terminator, and n equal to the buffer size may mean the path was cut.
        // The buffer therefore doubles and the call is retried.
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return ".";
        if (size_t(n) < buf.size()) {
            std::string exe(buf.data(), size_t(n));
            size_t p = exe.find_last_of('/');
            // "/usr/bin/app" gives "/usr/bin", "/app" gives "/", and a path without a slash gives
            // ".".
            return p == std::string::npos ? "." : (p == 0 ? "/" : exe.substr(0, p));
        }
        buf.resize(buf.size() * 2);
    }
}
