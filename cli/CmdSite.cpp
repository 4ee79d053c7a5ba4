// tarvolin-cli site: the site store in DATA/ftpData (the site manager's tree of folders
// and sites). Passwords are never printed.

#include "cli/Commands.h"
#include "cli/SiteLookup.h"
#include "cli/FtpTarget.h"
#include "cli/JobSession.h"

#include "config/TQnOption.h"
#include "config/TQnOptionDef.h"
#include "foundation/PathUtils.h"
#include "foundation/TextUtils.h"
#include "ftp/FtpMangeSave.h"
#include "ftp/ListCache.h"
#include "ftp/SiteImport.h"
#include "store/StoreBackup.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace tq::cli {

namespace {

// Printed to standard error when no subcommand is given, to standard output for help, and after
// the message of a parse error or an unknown subcommand.
constexpr const char* kUsage =
    "usage: tarvolin-cli site list                     the tree: ID, kind, caption, server\n"
    "       tarvolin-cli site show SITE                every field and option slot\n"
    "       tarvolin-cli site add --name NAME URL [OPTIONS]\n"
    "       tarvolin-cli site edit SITE [--name NAME] [--url URL] [OPTIONS]\n"
    "       tarvolin-cli site remove SITE              a site, or a folder with all in it\n"
    "       tarvolin-cli site mkdir NAME [--folder FOLDER]\n"
    "       tarvolin-cli site import FILE              a WorkData.DBF or WORKJOB.dbf table\n"
    "                                                  (or the folder holding one)\n"
    "       tarvolin-cli site cache SITE [DIR]         the cached listings and upload records;\n"
    "                                                  with DIR, that directory's entries\n"
    "SITE and FOLDER: an ID or a caption.\n"
    "URL: SCHEME://[user[:password]@]host[:port][/path] with SCHEME ftp, ftps (TLS from\n"
    "     the first byte, port 990) or ftpes (TLS required before the log-in, port 21);\n"
    "     the path becomes the remote start directory: it starts in the folder the log-in\n"
    "     lands in, which add and edit log in once to learn (%2F at its start: at the\n"
    "     server's root, no log-in needed). A password in the URL is visible to other\n"
    "     users in the process list: use --password-stdin.\n"
    "OPTIONS:\n"
    "  --folder FOLDER        add: the folder to add to (default: the root folder);\n"
    "                         edit: move the site or folder there\n"
    "  --local DIR            local start directory\n"
    "  --remote PATH          remote start directory\n"
    "  --user NAME            login name\n"
    "  --password-stdin       read the password from the first line of standard input\n"
    "  --save-password, --no-save-password\n"
    "  --passive, --active    data connections\n"
    "  --set NAME=VALUE       an option slot by name (PasvMode, ReLoginCount...) or\n"
    "                         number (0 to 34); \"site show\" lists them\n"
    "Exit codes: 0 done, 1 a store file could not be read or written, 2 usage errors\n"
    "and unknown sites.\n";

// A usage error: told under the command's name, exit code 2.
int Usage(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli site: %s\n", message.c_str());
    return kExitUsage;
}

// For store files that cannot be read or written, and for failed saves: exit code 1.
int Failed(const std::string& message) {
    std::fprintf(stderr, "tarvolin-cli site: %s\n", message.c_str());
    return kExitFailed;
}

// The site store's folder, below the work folder.
std::string FtpDataDirOf(const CliContext& ctx) { return JoinLocalPath(WorkDirOf(ctx), kFtpDataDirName); }

// Changes asked for by add and edit; unset members leave the site as it is.
struct TSiteArgs {
    // Arguments that are not options, in their order: the SITE, NAME, URL, FILE or DIR the
    // subcommand takes.
    std::vector<std::string> words;
    // Each one is set only when its option was given, so edit changes only what was asked for.
    std::optional<std::string> name, url, folder, local, remote, user;
    bool passwordStdin = false;
    // Unset, on or off: --save-password / --no-save-password and --passive / --active. The last
    // one given wins.
    std::optional<bool> savePassword, passive;
    // Slot and value pairs in the order given. They are applied in that order, so a later --set
    // for the same slot wins.
    std::vector<std::pair<int, int32_t>> slots;
};

// One or two digits are read as a slot number and must be below kSiteOptionCount. Any other text
// is compared, ignoring case, with the names of the slots whose name is not empty. For example,
// "3" gives slot 3, "pasvmode" finds PasvMode, and "007" is treated as a name.
std::optional<int> SlotOf(const std::string& name) {
    if (!name.empty() && name.size() <= 2 && name.find_first_not_of("0123456789") == std::string::npos) {
        const int n = std::stoi(name);
        if (n < kSiteOptionCount) return n;
        return std::nullopt;
    }
    for (int i = 0; i < kSiteOptionCount; ++i)
        if (*SiteOptionName(i) && UpperCase(SiteOptionName(i)) == UpperCase(name)) return i;
    return std::nullopt;
}

// At most 11 characters, enough for "-2147483648". The whole text must be consumed and the value
// must fit in int32_t, so "2147483648" and "12x" are refused. A parse exception gives nullopt.
std::optional<int32_t> Int32Of(const std::string& text) {
    if (text.empty() || text.size() > 11) return std::nullopt;
    size_t pos = 0;
    try {
        const long long v = std::stoll(text, &pos);
        if (pos != text.size() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// False with a message for an unknown or incomplete option.
bool ParseSiteArgs(const Args& args, TSiteArgs& a, std::string& error) {
    // Options and words can come in any order. An option's value is always the next argument, even
    // when it starts with "-": "--name --user" sets the name to "--user".
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // Returns false when the option is the last argument. The loop then reports "needs a
        // value".
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        bool ok = true;
        if (s == "--name") ok = value(a.name);
        else if (s == "--url") ok = value(a.url);
        else if (s == "--folder") ok = value(a.folder);
        else if (s == "--local") ok = value(a.local);
        else if (s == "--remote") ok = value(a.remote);
        else if (s == "--user") ok = value(a.user);
        else if (s == "--password-stdin") a.passwordStdin = true;
        else if (s == "--save-password") a.savePassword = true;
        else if (s == "--no-save-password") a.savePassword = false;
        else if (s == "--passive") a.passive = true;
        else if (s == "--active") a.passive = false;
        else if (s == "--set") {
            // The text is split at its first "=": "A=1=2" gives the value "1=2", which Int32Of
            // refuses.
            std::optional<std::string> pair;
            ok = value(pair);
            if (ok) {
                const size_t eq = pair->find('=');
                const auto slot = eq == std::string::npos ? std::nullopt : SlotOf(pair->substr(0, eq));
                const auto v = eq == std::string::npos ? std::nullopt : Int32Of(pair->substr(eq + 1));
                if (!slot || !v) {
                    error = "--set takes NAME=VALUE with an option slot name or number (0 to 34) and "
                            "an integer, not \"" + *pair + "\"";
                    return false;
                }
                a.slots.emplace_back(*slot, *v);
            }
        } else if (s.size() > 1 && s[0] == '-') {
            error = "unknown option " + s;
            return false;
        } else {
            a.words.push_back(s);
        }
        if (!ok) {
            error = s + " needs a value";
            return false;
        }
    }
    return true;
}

// Reads the first line of standard input and drops one trailing CR. An empty line gives an empty
// password. The result is false only when no line can be read.
bool ReadPasswordLine(std::string& password) {
    if (!std::getline(std::cin, password)) return false;
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// The store opened on DATA/ftpData; with mustExist a missing store is not created.
// Opened for writing, it keeps other programs' changes out until it is freed.
std::unique_ptr<TFtpMangeSave> OpenSites(const CliContext& ctx, bool mustExist, TSiteStoreAccess access,
                                         int& exitCode) {
    // With mustExist, a missing tree file is a usage error (exit 2) and nothing is created. A
    // store that fails to open is exit 1, with the store's message.
    const std::string dir = FtpDataDirOf(ctx);
    if (mustExist && !FileExists(JoinLocalPath(dir, kFtpTreeFile))) {
        exitCode = Usage("no site store in " + dir + " yet (\"site add\" or \"site mkdir\" makes one)");
        return nullptr;
    }
    auto store = std::make_unique<TFtpMangeSave>();
    if (!store->OpenStore(dir, access)) {
        exitCode = Failed(store->LastMessage());
        return nullptr;
    }
    // A rebuilt tree is told once, by the command that found the damage.
    if (!store->RepairNote().empty()) std::fprintf(stderr, "tarvolin-cli site: %s\n", store->RepairNote().c_str());
    return store;
}

// A node named by ID or caption; an error (exit code 2) when none or several match.
TQNIndexData* Resolve(TFtpMangeSave& store, const std::string& text, int& exitCode) {
    // An all-digit text of at most nine digits, which keeps stoi within int, is first tried as an
    // ID. If no node has that ID it is matched as a caption, so a caption "42" is still found when
    // no ID 42 exists.
    if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
        if (TQNIndexData* n = store.FindNode(std::stoi(text))) return n;
    const std::vector<TQNIndexData*> found = store.FindByCaption(text);
    if (found.size() == 1) return found[0];
    if (found.empty()) {
        exitCode = Usage("no site or folder \"" + text + "\" (\"site list\" shows them)");
    } else {
        std::string message = "\"";
        message += text;
        message += "\" names several sites or folders; use an ID:";
        for (const TQNIndexData* n : found) {
            message += ' ';
            message += std::to_string(n->ID);
        }
        exitCode = Usage(message);
    }
    return nullptr;
}

std::string ServerText(const TFTPMangeData& d) {
    const char* scheme = "ftp";
    switch (SiteEncryption(d)) {
    case TFtpEncryption::Implicit: scheme = "ftps"; break;
    case TFtpEncryption::ExplicitRequired: scheme = "ftpes"; break;
    default: break;
    }
    const bool v6 = d.ServerName.find(':') != std::string::npos;
    return std::string(scheme) + "://" + (v6 ? "[" + d.ServerName + "]" : d.ServerName) + ":" + d.Port;
}

// Applies the arguments of add or edit to a site. An exit code on a usage error.
std::optional<int> ApplySiteArgs(const TSiteArgs& a, TFTPMangeData& site) {
    // Applied in this order: name, URL, --user, the password from standard input, --local,
    // --remote, --passive, --save-password, then the --set slots. A later step overrides an
    // earlier one for the same field, and the Encryption and SavePassword checks run last.
    std::optional<std::string> urlPath;
    if (a.name) {
        if (Trim(*a.name).empty()) return Usage("--name must not be blank");
        site.SiteName = *a.name;
    }
    if (a.url) {
        TFtpTarget target;
        std::string error;
        if (!ParseFtpTarget(*a.url, target, error)) return Usage(error);
        site.ServerName = target.Host;
        site.Port = target.Port;
        urlPath = target.Path;
        SetSiteEncryption(site, FtpEncryptionOfKind(target.Kind));
        // A user in the URL also replaces the stored password, with an empty one when the URL
        // gives none.
        if (target.HasUser) {
            site.UserName = target.User;
            SetSiteOption(site, SiteOpt::LoginType, 0);
            site.PassWord = target.Password;
            if (target.HasPassword)
                std::fprintf(stderr, "tarvolin-cli site: warning: the password in the URL is visible to "
                                     "other users in the process list; --password-stdin reads it from "
                                     "standard input\n");
        }
    }
    // --user overrides the user from the URL and also sets LoginType to 0.
    if (a.user) {
        site.UserName = *a.user;
        SetSiteOption(site, SiteOpt::LoginType, 0);
    }
    if (a.passwordStdin) {
        std::string password;
        if (!ReadPasswordLine(password)) return Usage("--password-stdin: nothing on standard input");
        site.PassWord = password;
    }
    // Checked after every source of the password has been applied.
    if (site.PassWord.size() > kMaxStoredPassword)
        return Usage("a password of more than " + std::to_string(kMaxStoredPassword) +
                     " bytes cannot be stored");
    if (a.local) site.LocalPath = *a.local;
    if (a.remote) {
        // --remote wins over the URL's path and is stored as given.
        site.RemotePath = *a.remote;
    } else if (urlPath) {
        // The record keeps a server path: the URL's path starts in the login folder,
        // which a log-in learns when the path is relative ("" is that folder itself:
        // the session stays where it logs in).
        std::string error;
        site.RemotePath.clear();
        if (!urlPath->empty() && !AbsoluteServerPath(site, {}, *urlPath, site.RemotePath, error))
            return Failed(error + "; give the remote folder as an absolute path (--remote /PATH or "
                                  "ftp://host/%2FPATH)");
    }
    if (a.passive) SetSiteOption(site, SiteOpt::PasvMode, *a.passive ? 1 : 0);
    if (a.savePassword) SetSiteOption(site, SiteOpt::SavePassword, *a.savePassword ? 1 : 0);
    // The slots come after --passive and --save-password, so --set PasvMode=... or
    // SavePassword=... overrides them.
    for (const auto& [slot, value] : a.slots) SetSiteOption(site, slot, value);
    // An Encryption slot value that SiteEncryption does not read back unchanged is refused.
    if (SiteEncryption(site) != TFtpEncryption(GetSiteOption(site, SiteOpt::Encryption)))
        return Usage("Encryption takes 0 (plain), 1 (TLS if offered), 2 (TLS required) or 3 (implicit TLS)");
    // With SavePassword 0 the password is never kept, so --no-save-password on edit also drops a
    // stored one.
    if (GetSiteOption(site, SiteOpt::SavePassword) == 0) site.PassWord.clear();
    return std::nullopt;
}

// Unlike the other subcommands, a missing store is not an error here: a note is printed and the
// exit code is 0.
int ListSites(const CliContext& ctx) {
    const std::string dir = FtpDataDirOf(ctx);
    if (!FileExists(JoinLocalPath(dir, kFtpTreeFile))) {
        std::printf("No site store in %s yet.\n", dir.c_str());
        return kExitOk;
    }
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Read, exitCode);
    if (!store) return exitCode;
    std::string out;
    // Depth is counted by walking up the parents, with two spaces of indent per level under the
    // ID.
    store->Tree().ForEach([&](TQNTreeNode& n) {
        int depth = 0;
        for (TQNTreeNode* p = n.Parent; p; p = p->Parent) ++depth;
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(n.Data->ID);
        if (n.Data->IsClass) {
            out += "  folder  " + n.Data->Caption + "\n";
            return;
        }
        // d is used only when the record loaded, and unreadable records are marked instead.
        const TFTPMangeData* d = store->SiteData(*n.Data);
        out += "  site    " + n.Data->Caption + "  " +
               (store->SiteLoadFailed(*n.Data) ? std::string("(record unreadable)") : ServerText(*d)) + "\n";
    });
    std::fputs(out.c_str(), stdout);
    return kExitOk;
}

// Prints the node, its parent's caption when the parent is found, and for a folder only its child
// count. For a site it also prints every field and every option slot, with "(not used)" for slots
// without a name. The password shows only as "(none)" or "(saved)".
int ShowSite(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.size() != 1) return Usage("show takes one SITE");
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Read, exitCode);
    if (!store) return exitCode;
    TQNIndexData* node = Resolve(*store, a.words[0], exitCode);
    if (!node) return exitCode;
    const TQNIndexData* parent = store->FindNode(node->ParentID);
    std::printf("ID: %d\nKind: %s\nCaption: %s\nFolder: %d%s%s\n", node->ID, node->IsClass ? "folder" : "site",
                node->Caption.c_str(), node->ParentID, parent ? " " : "", parent ? parent->Caption.c_str() : "");
    if (node->IsClass) {
        std::printf("Contains: %zu\n", node->Node->Children.size());
        return kExitOk;
    }
    const TFTPMangeData& d = *store->SiteData(*node);
    if (store->SiteLoadFailed(*node)) std::printf("Record: unreadable (defaults shown)\n");
    std::printf("SiteName: %s\nServerName: %s\nPort: %s\nUserName: %s\nPassWord: %s\n", d.SiteName.c_str(),
                d.ServerName.c_str(), d.Port.c_str(), d.UserName.c_str(), d.PassWord.empty() ? "(none)" : "(saved)");
    const std::optional<std::string> folder = store->SiteFolder(d);
    std::printf("DataDir: %s%s%s\n", d.DataDir.c_str(), folder ? "  " : "", folder ? folder->c_str() : "");
    const std::pair<const char*, const std::string*> texts[] = {
        {"LocalPath", &d.LocalPath},         {"RemotePath", &d.RemotePath},
        {"DiskShowMasks", &d.DiskShowMasks}, {"DiskHideMasks", &d.DiskHideMasks},
        {"FtpShowMasks", &d.FtpShowMasks},   {"FtpHideMasks", &d.FtpHideMasks}};
    for (const auto& [name, value] : texts) std::printf("%s: %s\n", name, value->c_str());
    std::printf("Options:\n");
    for (int i = 0; i < kSiteOptionCount; ++i)
        std::printf("  %2d  %-16s %d\n", i, *SiteOptionName(i) ? SiteOptionName(i) : "(not used)",
                    GetSiteOption(d, i));
    return kExitOk;
}

// The site needs a working folder and a readable record. The ServerType slot is clamped into
// 0..255 to fit the uint8_t argument: for example, -1 becomes 0 and 300 becomes 255.
int ShowCache(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.empty() || a.words.size() > 2) return Usage("cache takes SITE and an optional remote DIR");
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Read, exitCode);
    if (!store) return exitCode;
    TQNIndexData* node = Resolve(*store, a.words[0], exitCode);
    if (!node) return exitCode;
    if (node->IsClass) return Usage("\"" + a.words[0] + "\" is a folder, not a site");
    const TFTPMangeData& d = *store->SiteData(*node);
    const std::optional<std::string> folder = store->SiteFolder(d);
    if (!folder || store->SiteLoadFailed(*node)) {
        std::fprintf(stderr, "tarvolin-cli site: %s has no usable working folder\n", node->Caption.c_str());
        return kExitFailed;
    }
    const int serverType = GetSiteOption(d, SiteOpt::ServerType);
    DescribeSiteCache(std::cout, *folder, a.words.size() == 2 ? a.words[1] : std::string(),
                      static_cast<uint8_t>(std::clamp(serverType, 0, 255)));
    std::cout.flush();
    return kExitOk;
}

// The single word is passed as the URL through a copy of the arguments, so add and edit share
// ApplySiteArgs. The site is settled before the store is opened for writing. mustExist is false,
// so the first add creates the store.
int AddSite(const CliContext& ctx, const TSiteArgs& a) {
    if (!a.name) return Usage("add needs --name NAME");
    if (a.words.size() != 1) return Usage("add takes one URL");
    auto site = NewFTPMangeData();
    TSiteArgs withUrl = a;
    withUrl.url = a.words[0];
    if (const auto exit = ApplySiteArgs(withUrl, *site)) return *exit;
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, false, TSiteStoreAccess::Write, exitCode);
    if (!store) return exitCode;
    TQNIndexData* folder = store->Root();
    if (a.folder && !(folder = Resolve(*store, *a.folder, exitCode))) return exitCode;
    // Sites can only be added under a folder: the root, or the one --folder names.
    if (!folder->IsClass) return Usage(kMsgSiteUnderSite);
    // Copied before the record is moved into the store.
    const std::string name = site->SiteName;
    TQNIndexData* node = store->AddSite(*folder, std::move(site));
    if (!node) return Failed(store->LastMessage());
    // A failed save throws and becomes exit code 1, after the success line is skipped.
    try {
        store->SaveTree();
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
    std::printf("%d  site  %s  added to %d %s\n", node->ID, name.c_str(), folder->ID, folder->Caption.c_str());
    return kExitOk;
}

// Folders accept only --name and --folder. Sites are edited on a copy of their record that goes
// back through ChangeSite. The move comes after the change, and the tree is saved once at the end.
int EditSite(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.size() != 1) return Usage("edit takes one SITE");
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Write, exitCode);
    if (!store) return exitCode;
    TQNIndexData* node = Resolve(*store, a.words[0], exitCode);
    if (!node) return exitCode;
    TQNIndexData* target = nullptr;
    if (a.folder && !(target = Resolve(*store, *a.folder, exitCode))) return exitCode;
    if (target && !target->IsClass) return Usage(kMsgSiteUnderSite);
    // The folder check also refuses options with no effect, such as --active.
    if (node->IsClass) {
        if (a.url || a.local || a.remote || a.user || a.passwordStdin || a.savePassword || a.passive ||
            !a.slots.empty())
            return Usage("a folder has only a name (--name) and a place (--folder)");
        if (a.name && !store->RenameFolder(*node, *a.name)) return Failed("cannot rename");
    } else {
        auto changed = std::make_unique<TFTPMangeData>(*store->SiteData(*node));
        if (const auto exit = ApplySiteArgs(a, *changed)) return *exit;
        if (!store->ChangeSite(*node, *changed)) return Failed("cannot store the site: " + store->LastMessage());
    }
    if (target && !store->MoveNode(*node, *target))
        return Usage("cannot move " + std::to_string(node->ID) + " into " + std::to_string(target->ID));
    try {
        store->SaveTree();
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
    std::printf("%d  %s  %s  changed\n", node->ID, node->IsClass ? "folder" : "site", node->Caption.c_str());
    return kExitOk;
}

// DeleteNode's true argument lets a folder go with everything in it, as the usage text says. Its
// refusal message becomes a usage error.
int RemoveNode(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.size() != 1) return Usage("remove takes one SITE or FOLDER");
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Write, exitCode);
    if (!store) return exitCode;
    TQNIndexData* node = Resolve(*store, a.words[0], exitCode);
    if (!node) return exitCode;
    // Built before the deletion, while the node can still be read.
    const std::string what = std::to_string(node->ID) + "  " + node->Caption;
    if (!store->DeleteNode(*node, true)) return Usage(store->LastMessage());
    try {
        store->SaveTree();
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
    std::printf("%s  removed\n", what.c_str());
    return kExitOk;
}

// Blank names are refused. Where the folder may go is left to AddFolder, whose refusal is a usage
// error.
int MakeFolder(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.size() != 1 || Trim(a.words[0]).empty()) return Usage("mkdir takes one NAME");
    int exitCode = kExitOk;
    auto store = OpenSites(ctx, false, TSiteStoreAccess::Write, exitCode);
    if (!store) return exitCode;
    TQNIndexData* parent = store->Root();
    if (a.folder && !(parent = Resolve(*store, *a.folder, exitCode))) return exitCode;
    TQNIndexData* folder = store->AddFolder(*parent, a.words[0]);
    if (!folder) return Usage(store->LastMessage());
    try {
        store->SaveTree();
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
    std::printf("%d  folder  %s  added to %d %s\n", folder->ID, folder->Caption.c_str(), parent->ID,
                parent->Caption.c_str());
    return kExitOk;
}

// A folder is searched for a V282 table first, then a V17 one. The store is opened and backed up
// before BeginWrite allows the import. The folder line is printed even when the import then fails.
// Only a successful import retires the table.
int ImportTable(const CliContext& ctx, const TSiteArgs& a) {
    if (a.words.size() != 1) return Usage("import takes one FILE");
    std::string table = a.words[0];
    if (DirExists(table)) {
        std::optional<std::string> found = FindSiteTable(table, TSiteTableVersion::V282);
        if (!found) found = FindSiteTable(table, TSiteTableVersion::V17);
        if (!found) return Usage(std::string(kMsgNoTable282) + " / " + kMsgNoTable17 + ": " + table);
        table = *found;
    } else if (!FileExists(table)) {
        return Usage("no such file: " + table);
    }
    std::string error;
    const std::optional<TSiteTableVersion> version = SiteTableVersionOf(table, error);
    if (!version) return Failed(error);
    const std::string workDir = WorkDirOf(ctx);
    int exitCode = kExitOk;
    // Opened first, so that a damaged tree is rebuilt before the backup copies it.
    auto store = OpenSites(ctx, false, TSiteStoreAccess::Read, exitCode);
    if (!store) return exitCode;
    // A backup of the stores comes first, as the window's import makes one.
    TQNoption options;
    int32_t bakID = options.ReadIntOpt(ioLastBakID);
    std::string backupError;
    if (!BackupData(workDir, true, options.ReadIntOpt(ioMaxBak), bakID, &backupError))
        return Failed("backup failed: " + backupError);
    // bakID now holds the value BackupData left, and it is stored for the next backup.
    options.WriteIntOpt(ioLastBakID, bakID);
    if (!store->BeginWrite()) return Failed(store->LastMessage());
    const TSiteImportResult r = ImportSiteTable(*store, table, *version);
    if (r.Folder)
        std::printf("%d  folder  %s: %d folders, %d sites imported\n", r.Folder->ID, r.Folder->Caption.c_str(),
                    r.Folders, r.Sites);
    if (!r.Ok) return Failed(r.Error);
    // The table is retired only after a full import. The message says so only when RetireSiteTable
    // reports success.
    if (RetireSiteTable(table, workDir)) std::printf("%s moved to %s.bak\n", table.c_str(), table.c_str());
    return kExitOk;
}

} // namespace

// A help option anywhere after the subcommand wins, even as an option's value: "site add --name
// -h" prints the usage. All options are parsed for every subcommand, so one a subcommand does not
// use is accepted and ignored.
int CmdSite(const CliContext& ctx, const Args& args) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string verb = args[0];
    const Args rest(args.begin() + 1, args.end());
    if (verb == "-h" || verb == "--help" ||
        std::find_if(rest.begin(), rest.end(), [](const std::string& s) { return s == "-h" || s == "--help"; }) !=
            rest.end()) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    TSiteArgs a;
    std::string error;
    if (!ParseSiteArgs(rest, a, error)) return Usage(error + "\n" + kUsage);
    try {
        // list accepts options but no words.
        if (verb == "list") return a.words.empty() ? ListSites(ctx) : Usage("list takes no argument");
        if (verb == "show") return ShowSite(ctx, a);
        if (verb == "add") return AddSite(ctx, a);
        if (verb == "edit") return EditSite(ctx, a);
        if (verb == "remove") return RemoveNode(ctx, a);
        if (verb == "mkdir") return MakeFolder(ctx, a);
        if (verb == "import") return ImportTable(ctx, a);
        if (verb == "cache") return ShowCache(ctx, a);
    } catch (const std::exception& e) {
        // An exception thrown by any subcommand becomes exit code 1 with its message.
        return Failed(e.what());
    }
    return Usage("unknown subcommand \"" + verb + "\"\n" + kUsage);
}

} // namespace tq::cli

namespace tq::cli {

// Finds a stored site by ID or caption in a read-only store and copies its record into site.
// Folders and unreadable records fail with exitCode set. workDir is set only on success, and the
// store is closed again before returning.
bool LoadStoredSite(const CliContext& ctx, const std::string& text, TFTPMangeData& site, std::string& workDir,
                    int& exitCode) {
    auto store = OpenSites(ctx, true, TSiteStoreAccess::Read, exitCode);
    if (!store) return false;
    TQNIndexData* node = Resolve(*store, text, exitCode);
    if (!node) return false;
    if (node->IsClass) {
        exitCode = Usage("\"" + text + "\" is a folder, not a site");
        return false;
    }
    const TFTPMangeData* d = store->SiteData(*node);
    if (!d || store->SiteLoadFailed(*node)) {
        exitCode = Failed("the record of site \"" + text + "\" cannot be read");
        return false;
    }
    CopyFTPMangeData(*d, site, false);
    workDir = WorkDirOf(ctx);
    return true;
}

} // namespace tq::cli
