/*
 * Answers the session driver's questions for the command-line ftp verbs. AskOverwrite first checks
 * the preset Existing choice, and only for Ask and Default does it ask on the terminal through
 * ReadTerminalLine; a rename either gets a generated name from FreeName or one the user types.
 * RequestPassword reads through the same helper with echo off. EditFile runs the argument list
 * that EditorCommand builds in a child process and waits for it, counting only exit status 0 as
 * success.
 */
#include "cli/FtpPrompter.h"

#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tq::cli {

namespace {

// One line from the terminal, with or without echo; false when there is no terminal.
bool ReadTerminalLine(const std::string& prompt, std::string& line, bool echo) {
    // The controlling terminal is opened directly instead of stdin, so the question still reaches
    // the user when standard input or output is redirected; with no terminal the caller gets
    // false.
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    (void)!::write(fd, prompt.data(), prompt.size());
    termios saved{};
    // Echo is switched off only when asked and only when the current attributes could be read;
    // restore records whether they must be put back afterwards.
    const bool restore = !echo && ::tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    line.clear();
    char c;
    bool got = false;
    // Reads one byte at a time up to a newline or end of input, dropping carriage returns so a CR
    // LF line reads the same. got becomes true on the first byte, so a bare Enter still counts as
    // an answer, but end of input before any byte gives false.
    while (::read(fd, &c, 1) == 1) {
        got = true;
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    // With echo off the user's newline was not shown, so one is written to keep later output on a
    // fresh line.
    if (restore) {
        ::tcsetattr(fd, TCSANOW, &saved);
        (void)!::write(fd, "\n", 1);
    }
    ::close(fd);
    return got;
}

// A name beside the target that no earlier file has: local targets are checked, a
// remote one gets the time, which no earlier upload can have had.
std::string FreeName(const TOverwriteQuestion& q) {
    std::string base = StripFileExt(q.TargetName);
    const std::string ext = ExtractFileExt(q.TargetName);
    // For a download, UniqueFileName adjusts base in place against the files already in TargetDir;
    // the extension is put back unchanged.
    if (q.Direction == kAskDownload) {
        UniqueFileName(q.TargetDir, base, ext);
        return AddFileExt(base, ext);
    }
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The stamp has the form _YYYYmmddHHMMSS in local time and goes between base and extension, so
    // report.txt becomes report_YYYYmmddHHMMSS.txt.
    std::strftime(stamp, sizeof stamp, "_%Y%m%d%H%M%S", &tm);
    return AddFileExt(base + stamp, ext);
}

} // namespace

// The match is exact and case-sensitive. Default has no name, so it can only remain from not
// parsing; on false, choice is left untouched.
bool ParseExistingChoice(const std::string& text, TExistingChoice& choice) {
    static const std::pair<const char*, TExistingChoice> names[] = {
        {"skip", TExistingChoice::Skip},     {"overwrite", TExistingChoice::Overwrite},
        {"resume", TExistingChoice::Resume}, {"rename", TExistingChoice::Rename},
        {"ask", TExistingChoice::Ask},
    };
    for (const auto& [name, value] : names)
        if (text == name) {
            choice = value;
            return true;
        }
    return false;
}

TExistAnswer TCliRequests::AskOverwrite(const TOverwriteQuestion& q) {
    TExistAnswer a;
    // Resume, Rename and Overwrite answer without asking. Skip returns the default-constructed
    // answer. Default and Ask fall through to the terminal question.
    switch (Existing) {
    case TExistingChoice::Resume:
        a.Choice = kAnswerResumeExisting;
        return a;
    case TExistingChoice::Rename:
        a.Choice = kAnswerRenameExisting;
        a.NewName = FreeName(q);
        return a;
    case TExistingChoice::Overwrite:
        a.Choice = kAnswerOverwriteExisting;
        return a;
    case TExistingChoice::Skip:
        return a;
    default:
        break;
    }
    // The path is joined by local or remote rules according to the direction, and both sizes are
    // shown so the user can judge whether a resume makes sense.
    const std::string target = q.Direction == kAskDownload ? JoinLocalPath(q.TargetDir, q.TargetName)
                                                           : JoinRemotePath(q.TargetDir, q.TargetName);
    const std::string prompt = "\n" + PrintableText(target) + " 已存在 (目标 " + std::to_string(q.Target.FileSize) +
                               " 字节, 源 " + std::to_string(q.Source.FileSize) +
                               " 字节)\n[s]跳过 [o]覆盖 [r]续传 [n]改名 (S/O 用于全部): ";
    std::string line;
    // Without a terminal nothing is overwritten.
    if (!ReadTerminalLine(prompt, line, true)) return a;
    const std::string answer = Trim(line);
    // A bare Enter counts as skip.
    const char c = answer.empty() ? 's' : answer[0];
    // An upper-case letter sets ApplyToAll, so "O" overwrites this file and every later collision.
    // The cast to unsigned char keeps isupper and tolower defined for non-ASCII bytes.
    a.ApplyToAll = std::isupper(static_cast<unsigned char>(c)) != 0;
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'o': a.Choice = kAnswerOverwriteExisting; break;
    case 'r': a.Choice = kAnswerResumeExisting; break;
    case 'n': {
        a.Choice = kAnswerRenameExisting;
        std::string name;
        // A rename reads a second line; no terminal or a blank name turns the answer into a skip.
        if (ReadTerminalLine("输入新文件名: ", name, true) && !Trim(name).empty())
            a.NewName = Trim(name);
        else
            a.Choice = kAnswerSkipExisting;  // "操作取消"
        break;
    }
    // Any other letter, 's' included, skips.
    default: a.Choice = kAnswerSkipExisting; break;
    }
    return a;
}

bool TCliRequests::RequestPassword(const std::string& siteName, std::string& password) {
    // Echo is off. An empty password is treated as a refusal, the same as having no terminal.
    return ReadTerminalLine("输入密码 (" + PrintableText(siteName) + "): ", password, false) && !password.empty();
}

std::vector<std::string> EditorCommand(const std::string& path) {
    const char* visual = std::getenv("VISUAL");
    const char* editor = std::getenv("EDITOR");
    // A non-empty VISUAL wins over EDITOR, then vi; a variable set to the empty string counts as
    // unset.
    std::string text = visual && *visual ? visual : editor && *editor ? editor : "vi";
    std::vector<std::string> argv;
    std::string word;
    // The text is split at spaces and tabs only, with no quoting: "code --wait" gives {"code",
    // "--wait"}, and an editor path containing a blank falls apart into several words.
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) argv.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) argv.push_back(word);
    // A variable made only of blanks yields no words, so vi is used instead.
    if (argv.empty()) argv.push_back("vi");
    argv.push_back(path);
    return argv;
}

bool TCliRequests::EditFile(const std::string& path) {
    const std::vector<std::string> args = EditorCommand(path);
    std::vector<char*> argv;
    // The pointers point into args, which lives until waitpid returns; execvp needs the list to
    // end with a null pointer.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // In the child, execvp returns only on failure. _exit(127) then ends the child without running
    // the parent's exit handlers or flushing its copied stdio buffers.
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "tarvolin-cli ftp: cannot start the editor %s\n", argv[0]);
        ::_exit(127);
    }
    int status = 0;
    // The wait is repeated when a signal interrupts it while the editor is still open; any other
    // error counts as failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // An editor that failed (or was not found) sends nothing back.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tq::cli
