#pragma once
// Request headers of the user's choosing (tarvolin-cli --header, --user-agent, --cookie,
// the option UserAgent): the checks that keep them one header line each, and the rule
// that a given header takes the place of the client's own of the same name. Pure text,
// no I/O.

#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct TRequestHeader {
    std::string Name;   // as given; compared without ASCII letter case
    std::string Value;  // without surrounding blanks
};
using TRequestHeaders = std::vector<TRequestHeader>;

// False when text holds CR, LF or NUL: sent as it stands, such a value would end the
// header line and let the rest pass as further headers or a body.
bool IsHeaderValueText(std::string_view text);
// A header name: one or more token characters (letters, digits, !#$%&'*+-.^_`|~).
bool IsHeaderName(std::string_view name);
// Headers the client itself must write (Host, Range, If-Range, Content-Length,
// Transfer-Encoding, Connection): the user may not give them.
bool IsClientControlledHeader(std::string_view name);
// "Name: value" (blanks around the value dropped; the value may be empty). False with a
// message for a text without a name before ":", a name that is not a token, a value
// holding CR, LF or NUL, or a header the client controls.
bool ParseHeaderArg(std::string_view text, TRequestHeader& header, std::string& error);
// Adds header to list; one of the same name already there is replaced (in its place).
void SetRequestHeader(TRequestHeaders& list, TRequestHeader header);
// The list's header of that name, or null.
const TRequestHeader* FindRequestHeader(const TRequestHeaders& list, std::string_view name);

} // namespace tq
