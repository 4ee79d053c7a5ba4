// An FTP URL's path as the server reads it: from the login folder that the reply to
// PWD names, absolute only with %2F, decoded exactly once.

#include "ftp/FtpReply.h"
#include "ftp/FtpUrlParts.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(FtpUrlPath, ServerPathFromRawPathAndPwdReply) {
    struct Row {
        const char* raw;      // SplitURL's Path
        const char* pwd;      // the reply to PWD after the log-in
        const char* urlPath;  // FtpUrlPath
        const char* server;   // FtpServerPath below the folder PWD names
    } rows[] = {
        {"/pub/a.zip", "257 \"/home/u\" is the current directory", "pub/a.zip", "/home/u/pub/a.zip"},
        {"/pub/a.zip", "257 \"/\"", "pub/a.zip", "/pub/a.zip"},
        {"/%2Fetc/x", "257 \"/home/u\"", "/etc/x", "/etc/x"},
        {"/%2fetc/x", "257 \"/home/u\"", "/etc/x", "/etc/x"},
        {"/%2F", "257 \"/home/u\"", "/", "/"},
        {"//etc/x", "257 \"/home/u\"", "/etc/x", "/etc/x"},
        // Decoded once: the name holds the three characters "%2F", and is relative.
        {"/%252Fx", "257 \"/home/u\"", "%2Fx", "/home/u/%2Fx"},
        {"/a%2Fb", "257 \"/home/u\"", "a/b", "/home/u/a/b"},
        {"/my%20file.bin", "257 \"/home/u\"", "my file.bin", "/home/u/my file.bin"},
        // The login folder itself, with and without the "/" after the host.
        {"", "257 \"/home/u\"", "", "/home/u"},
        {"/", "257 \"/home/u\"", "", "/home/u"},
        {"/", "257 \"/\"", "", "/"},
        // A trailing "/" (a folder) stays; a login folder's own does not double.
        {"/dir/", "257 \"/home/u/\"", "dir/", "/home/u/dir/"},
        {"/dir/", "257 \"/\"", "dir/", "/dir/"},
        // The user's own "..": kept for the server to resolve.
        {"/../v/x", "257 \"/home/u\"", "../v/x", "/home/u/../v/x"},
        // Quotes doubled inside the folder's name; a folder named without quotes.
        {"/x", "257 \"/home/a \"\"b\"\" c\" is current", "x", "/home/a \"b\" c/x"},
        {"/x", "257 /home/u is the current directory", "x", "/home/u/x"},
        {"/x", "257 /home/u", "x", "/home/u/x"},
        // No folder in the reply, or not a path from the root: the path stays
        // relative, for the server to resolve from where the session stands.
        {"/x/y", "257 is your current location", "x/y", "x/y"},
        {"/x/y", "257 \"DISK$USER:[HOME]\"", "x/y", "x/y"},
        {"/%2Fx/y", "550 no", "/x/y", "/x/y"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.raw) + " | " + r.pwd);
        const std::string urlPath = FtpUrlPath(r.raw);
        EXPECT_EQ(urlPath, r.urlPath);
        EXPECT_EQ(FtpServerPath(urlPath, ParsePwdReply(r.pwd)), r.server);
    }
}

TEST(FtpUrlPath, DecodedPartsOfAUrl) {
    const TFtpUrlParts p = DecodeFtpUrlParts(SplitURL("ftp://u%40x:p%3Aw@h:21/%2Fsrv/a%20b"));
    EXPECT_EQ(p.User, "u@x");
    EXPECT_EQ(p.Password, "p:w");
    EXPECT_EQ(p.Path, "/srv/a b");
    EXPECT_EQ(DecodeFtpUrlParts(SplitURL("ftp://h")).Path, "");
}

} // namespace
} // namespace tq
