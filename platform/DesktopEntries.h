#pragma once
// The program's place in the desktop ("系统外壳"): two entries in the user's own
// applications folder. One makes the program a handler of http, https and ftp links
// (started as "<program> --add-url URL"), the other offers it in "open with" for any
// file, which hands the files to the FTP client ("<program> --upload FILE...").
//
// Only the user's folder is touched and only our two files are written or removed.
// Each entry is written whole to a temporary sibling and renamed over the old one.
// The desktop's helpers are started with an argument vector, never a shell, and only
// when installed: update-desktop-database refreshes the folder's cache after every
// change, xdg-mime makes the link entry the default handler when asked. Their failures
// change nothing about the entries themselves.

#include <functional>
#include <string>
#include <vector>

namespace tq {

enum class TDesktopEntry { Links, Upload };

inline constexpr const char* kLinksEntryName = "tarvolin-links.desktop";
inline constexpr const char* kUploadEntryName = "tarvolin-upload.desktop";

// The link schemes the link entry handles.
inline constexpr const char* kLinkSchemeTypes[] = {"x-scheme-handler/http", "x-scheme-handler/https",
                                                   "x-scheme-handler/ftp"};

// $XDG_DATA_HOME/applications when XDG_DATA_HOME is an absolute path (relative ones
// are ignored, as the base-directory rules say), else ~/.local/share/applications.
std::string UserApplicationsDir();

// One argument of an Exec line as the entry format wants it: quoted when it holds a
// reserved character, with ", `, $ and \ escaped inside the quotes, and "%" doubled.
// The result is the line's text before the file's own escaping of "\".
std::string QuoteExecArg(const std::string& arg);

// The whole text of an entry for the program at programPath. Empty when the path
// cannot stand in an entry: not absolute, or holding control characters.
std::string DesktopEntryText(TDesktopEntry entry, const std::string& programPath);

// Starts a desktop helper and waits for it: argv[0] is looked up on PATH, standard
// input and output are /dev/null. Returns the exit status, -1 when the helper is not
// installed or could not be started.
using TToolRunner = std::function<int(const std::vector<std::string>& argv)>;
int RunDesktopTool(const std::vector<std::string>& argv);

// The executable file called name in the ":"-separated folders of searchPath; a name
// with a "/" is taken as it is. "" when there is none.
std::string FindOnPath(const std::string& name, const std::string& searchPath);

class TDesktopEntries {
public:
    // programPath: the program the entries start (absolute). appsDir: the folder that
    // receives them. run: how the helpers are started (tests record them instead).
    explicit TDesktopEntries(std::string programPath, std::string appsDir = UserApplicationsDir(),
                             TToolRunner run = RunDesktopTool);

    const std::string& ApplicationsDir() const { return appsDir_; }
    std::string EntryPath(TDesktopEntry entry) const;
    bool Registered(TDesktopEntry entry) const;

    // Writes the entry (creating the folder, mode 0700, when missing) and refreshes the
    // desktop's cache. False with *error when the entry could not be written; an old
    // entry then stays as it was.
    bool Register(TDesktopEntry entry, std::string* error = nullptr);
    // Removes our file, and nothing else; true when it is gone (or was never there).
    bool Unregister(TDesktopEntry entry, std::string* error = nullptr);
    // Register(Links), then "xdg-mime default" for the link schemes when xdg-mime is
    // installed. False only when the entry could not be written.
    bool MakeDefaultDownloader(std::string* error = nullptr);

private:
    void RefreshCache();

    std::string programPath_;
    std::string appsDir_;
    TToolRunner run_;
};

} // namespace tq
