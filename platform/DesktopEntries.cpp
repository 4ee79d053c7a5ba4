/*
 * Writes and removes the program's two desktop entry files and runs the desktop helpers.
 * DesktopEntryText builds an entry by quoting the program path with QuoteExecArg and then escaping
 * it with EscapeValue. Register writes that text atomically and then refreshes the cache through
 * the injected runner. RunDesktopTool locates a helper with FindOnPath and starts it with
 * posix_spawn, with no shell, and waits for it to exit.
 */
#include "platform/DesktopEntries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/AtomicFile.h"
#include "foundation/PathUtils.h"
#include "platform/Desktop.h"

// The child gets this process's environment through posix_spawn.
extern char** environ;

namespace tq {

namespace {

// Characters that make an Exec argument need quotes.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The cast keeps UTF-8 bytes (0x80 and up) from counting as control characters; only bytes below
// 0x20 and DEL do.
bool HasControlChar(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A string value of the entry file: "\" is the file's own escape character.
std::string EscapeValue(const std::string& s) {
    // Each backslash is doubled: a\b becomes a\\b.
    std::string r;
    for (char c : s) {
        if (c == '\\') r += '\\';
        r += c;
    }
    return r;
}

std::string ErrorText(int err) {
    return std::strerror(err);
}

} // namespace

std::string UserApplicationsDir() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute value counts; an unset, empty or relative XDG_DATA_HOME falls back to the
    // home folder.
    if (data != nullptr && data[0] == '/') return JoinLocalPath(data, "applications");
    return JoinLocalPath(HomeDir(), ".local/share/applications");
}

std::string QuoteExecArg(const std::string& arg) {
    std::string body;
    for (char c : arg) {
        // "%" is doubled first, so a literal percent sign in the path is not read as a field code:
        // "/opt/50%/x" becomes "/opt/50%%/x".
        if (c == '%') body += '%';
        body += c;
    }
    // Bare only when non-empty and free of reserved characters; an empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(kReserved) == std::string::npos) return body;
    std::string r = "\"";
    for (char c : body) {
        // Example: /a b/c$ holds a space and a "$", so it becomes "/a b/c\$" in quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string DesktopEntryText(TDesktopEntry entry, const std::string& programPath) {
    if (programPath.empty() || programPath[0] != '/' || HasControlChar(programPath)) return {};
    // Quoting comes before escaping, so the backslashes added by quoting are doubled as well. The
    // example above is stored as "/a b/c\\$".
    const std::string program = EscapeValue(QuoteExecArg(programPath));
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    if (entry == TDesktopEntry::Links) {
        text += "Name=云棹\nName[en]=Tarvolin\nComment=用云棹下载链接\n";
        text += "Exec=" + program + " --add-url %u\n";
        text += "MimeType=";
        // Each type is followed by ";", including the last one.
        for (const char* type : kLinkSchemeTypes) text += std::string(type) + ";";
        text += "\n";
    } else {
        text += "Name=用云棹上传\nName[en]=Upload with Tarvolin\nComment=用云棹的FTP客户端上传文件\n";
        text += "Exec=" + program + " --upload %F\n";
        text += "MimeType=application/octet-stream;\n";
    }
    text += "Icon=tarvolin\nTerminal=false\nNoDisplay=true\n";
    return text;
}

std::string FindOnPath(const std::string& name, const std::string& searchPath) {
    if (name.empty()) return {};
    const auto runnable = [](const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    // A name containing "/" is checked as given, with no search.
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    size_t start = 0;
    // The "<=" also visits the element after the last colon. For "/usr/bin:", this visits
    // "/usr/bin" and then "" (skipped), and the loop ends once start reaches 10.
    while (start <= searchPath.size()) {
        size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string dir = searchPath.substr(start, end - start);
        start = end + 1;
        // An empty or relative element would mean the current folder: never.
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = JoinLocalPath(dir, name);
        if (runnable(candidate)) return candidate;
    }
    return {};
}

int RunDesktopTool(const std::vector<std::string>& args) {
    if (args.empty()) return -1;
    const char* path = std::getenv("PATH");
    // When PATH is unset, only /usr/bin and /bin are searched.
    const std::string program = FindOnPath(args[0], path != nullptr ? path : "/usr/bin:/bin");
    if (program.empty()) return -1;
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers; the strings in args outlive the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves no child to wait for.
    if (rc != 0) return -1;
    int status = 0;
    // Waiting restarts after a signal interruption; any other waitpid error gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A helper killed by a signal gives 128 plus the signal number, e.g. 137 for signal 9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TDesktopEntries::TDesktopEntries(std::string programPath, std::string appsDir, TToolRunner run)
    : programPath_(std::move(programPath)), appsDir_(std::move(appsDir)), run_(std::move(run)) {}

std::string TDesktopEntries::EntryPath(TDesktopEntry entry) const {
    return JoinLocalPath(appsDir_, entry == TDesktopEntry::Links ? kLinksEntryName : kUploadEntryName);
}

bool TDesktopEntries::Registered(TDesktopEntry entry) const {
    return FileExists(EntryPath(entry));
}

bool TDesktopEntries::Register(TDesktopEntry entry, std::string* error) {
    const std::string text = DesktopEntryText(entry, programPath_);
    if (text.empty()) {
        if (error) *error = "程序路径无效: " + programPath_;
        return false;
    }
    if (!ForceDirectories(appsDir_, 0700)) {
        // errno is read straight after the failing call, before anything else can change it.
        if (error) *error = appsDir_ + ": " + ErrorText(errno);
        return false;
    }
    // Desktops read the entries as other programs: readable by all, like the folder's
    // other entries.
    if (!WriteFileAtomically(EntryPath(entry), text, 0644)) {
        if (error) *error = EntryPath(entry) + ": " + ErrorText(errno);
        return false;
    }
    // The cache is refreshed only after a successful write, and the helper's result is ignored.
    RefreshCache();
    return true;
}

bool TDesktopEntries::Unregister(TDesktopEntry entry, std::string* error) {
    const std::string path = EntryPath(entry);
    struct stat st {};
    // lstat inspects the link itself rather than its target, so a symlink with the entry's name is
    // unlinked. A missing file already counts as removed.
    if (lstat(path.c_str(), &st) != 0) return true;
    // A folder of that name is not ours to delete.
    if (S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0) {
        // For a directory no call has failed, so EISDIR is reported instead of errno.
        if (error) *error = path + ": " + ErrorText(S_ISDIR(st.st_mode) ? EISDIR : errno);
        return false;
    }
    RefreshCache();
    return true;
}

bool TDesktopEntries::MakeDefaultDownloader(std::string* error) {
    if (!Register(TDesktopEntry::Links, error)) return false;
    std::vector<std::string> argv{"xdg-mime", "default", kLinksEntryName};
    for (const char* type : kLinkSchemeTypes) argv.emplace_back(type);
    // xdg-mime's exit status is ignored; the result rests only on the entry being written.
    if (run_) run_(argv);
    return true;
}

void TDesktopEntries::RefreshCache() {
    // Without a runner, the cache is left alone.
    if (run_) run_({"update-desktop-database", appsDir_});
}

} // namespace tq
