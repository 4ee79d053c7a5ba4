// Names from a server reach the terminal without their control characters: a remote
// file whose name holds an escape sequence, listed by "ftp ls" from pyftpdlib and read
// by "parse-listing".

#include "tests/support/FtpServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tq::test;

namespace {

// A name that would retitle the terminal window and clear the screen.
const std::string kEvilName = "a\x1b]0;owned\x07" "b\x1b[2Jc.txt";
const std::string kShownName = "a?]0;owned?b?[2Jc.txt";

bool HasControl(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
            return true;
    return false;
}

TEST(CliControlChars, FtpLsShowsRemoteNamesWithoutControlCharacters)
{
    TempDir work;
    auto server = StartPyftpdlib(work.path());
    if (!server)
        GTEST_SKIP() << "pyftpdlib is not available";
    WriteFile(server->FilesDir + "/" + kEvilName, "x");
    WriteFile(server->FilesDir + "/plain.txt", "y");
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "ftp", "ls", "--user", server->User, "--password", server->Password,
                          "ftp://127.0.0.1:" + std::to_string(server->Port) + server->RemoteDir + "/"},
                         &out),
              0) << out;
    EXPECT_NE(out.find(kShownName), std::string::npos) << out;
    EXPECT_NE(out.find("plain.txt\n"), std::string::npos) << out;
    EXPECT_FALSE(HasControl(out)) << out;
}

TEST(CliControlChars, ParseListingPrintsNamesWithoutControlCharacters)
{
    const std::string listing = "-rw-r--r--   1 ftp  ftp   5 Jan  1  2020 " + kEvilName + "\r\n"
                                "lrwxrwxrwx   1 ftp  ftp   5 Jan  1  2020 ln -> \x1b[31mtarget\r\n";
    std::string out;
    ASSERT_EQ(RunProgram({TQ_CLI_PATH, "parse-listing", "--syst", "215 UNIX Type: L8"}, &out, listing), 0);
    EXPECT_NE(out.find("\t" + kShownName + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t?[31mtarget\tln\n"), std::string::npos) << out;
    // Only the field separators and line ends remain.
    std::string withoutTabs;
    for (char c : out)
        if (c != '\t')
            withoutTabs += c;
    EXPECT_FALSE(HasControl(withoutTabs)) << out;
}

} // namespace
