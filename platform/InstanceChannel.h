#pragma once
// The main window's message interface between processes: a Unix-domain stream socket
// named after the listening process's ID, so the root value WinHandle (a DWORD) can
// say where a second process finds the running one.
//
// One connection carries one message. The client sends the message frame; the server
// reads it whole (bounded in size and time), sends a receipt, hands the message to the
// window and, once it has been handled, sends the handler's answer and closes. The
// client thereby waits until its message has been handled, as a sender of a window
// message does. Both sides check that the peer runs under the same user.
//
// Frames (integers little-endian):
//   message: "TQI1" | Number i32 | Kind i32 | text length u32 | extra length u32 | text | extra
//   receipt: "TQIR" | 0 i32
//   answer:  "TQIA" | answer i32

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tq {

// Message numbers of the window.
constexpr int32_t kMsgHandOver = 4045;    // a second instance asks the first to take over
constexpr int32_t kMsgCopyData = 74;      // a URL or a page's links (Kind below)
constexpr int32_t kMsgDropUrl = 4044;     // a URL dropped on the drop window
constexpr int32_t kMsgUploadFiles = 1286; // upload the files listed under \DropFile
constexpr int32_t kMsgNewSite = 1287;     // open the site manager's new-site wizard
constexpr int32_t kMsgRestore = 1288;     // restore the window

// Kinds of message 74: the links of a page, or only the ".SWF" ones; any other kind
// is one clicked URL (kCopyDataUrl is what we send for it).
constexpr int32_t kCopyDataUrl = 1;
constexpr int32_t kCopyDataLinks = 2;
constexpr int32_t kCopyDataSwfLinks = 4;

struct TInstanceMessage {
    int32_t Number = 0;
    int32_t Kind = 0;
    std::string Text;   // the URL, or the page's link list
    std::string Extra;  // the referer of a URL
};

// Largest text and extra part a message may carry; anything bigger is refused whole.
constexpr size_t kInstanceMaxText = 4u << 20;
constexpr size_t kInstanceMaxExtra = 64u << 10;
constexpr size_t kInstanceHeaderSize = 20;
constexpr size_t kInstanceReplySize = 8;

enum class TWireResult { NeedMore, Done, Bad };

// The message frame. Parts over the limits are not encodable: the caller checks first
// (EncodeInstanceMessage returns "" for them).
std::string EncodeInstanceMessage(const TInstanceMessage& message);
// Parses one message frame from the start of data. NeedMore: the frame is not complete
// yet (nothing else is known); Bad: wrong magic or a length over its limit; Done: message
// holds it and *used the frame's size. Costs O(1) until the frame is complete, so it can
// be called after every read.
TWireResult ParseInstanceMessage(const char* data, size_t len, TInstanceMessage& message,
                                 size_t* used);

enum class TReplyKind { Receipt, Answer };
std::string EncodeInstanceReply(TReplyKind kind, int32_t value);
// One reply frame (kInstanceReplySize bytes) from the start of data.
TWireResult ParseInstanceReply(const char* data, size_t len, TReplyKind& kind, int32_t& value);

// The folder holding the sockets: $XDG_RUNTIME_DIR when it is a folder of ours; else
// "tarvolin-" + uid under $TMPDIR (or /tmp), created 0700, and refused ("") when it is
// not a real folder, belongs to another user or is open to others.
std::string InstanceSocketDir();
// The socket of the instance with that process ID ("" when there is no safe folder).
std::string InstanceSocketPath(int32_t pid);

// One accepted client whose message has been read and acknowledged; it waits for the
// answer. Dropping it without Answer closes the connection (the client sees a failure).
class TInstanceRequest {
public:
    TInstanceRequest(int fd, TInstanceMessage message);
    ~TInstanceRequest();
    TInstanceRequest(const TInstanceRequest&) = delete;
    TInstanceRequest& operator=(const TInstanceRequest&) = delete;

    const TInstanceMessage& Message() const { return message_; }
    // Sends the answer without blocking and closes; false when the client has gone.
    bool Answer(int32_t answer);

private:
    int fd_;
    TInstanceMessage message_;
};

class TInstanceServer {
public:
    TInstanceServer() = default;
    ~TInstanceServer();  // closes and removes the socket file if it is still ours
    TInstanceServer(const TInstanceServer&) = delete;
    TInstanceServer& operator=(const TInstanceServer&) = delete;

    // Listens at path. A socket file that nobody listens on any more is replaced; one
    // that answers belongs to a live instance and is left alone (false), as is any file
    // that is not a socket. On failure *error says why.
    bool Listen(const std::string& path, std::string* error = nullptr);
    void Close();
    // The listening descriptor (non-blocking; readable when a client waits), or -1.
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Accepts one waiting client and reads its message within readTimeout, then sends
    // the receipt. Returns null when nobody waits, or when the client is another user,
    // sends a bad frame, or does not finish its message in time (its connection is
    // closed). Blocks the caller for at most readTimeout.
    std::unique_ptr<TInstanceRequest> AcceptOne(
        std::chrono::milliseconds readTimeout = std::chrono::milliseconds(1000));

private:
    int fd_ = -1;
    std::string path_;
    // The socket file we bound, so Close never removes a successor's socket.
    unsigned long dev_ = 0, ino_ = 0;
};

// No limit for the wait for the answer (only the closing of the connection ends it).
constexpr std::chrono::milliseconds kInstanceWaitForever{-1};

// Sends one message to the instance listening at path and waits for its answer.
// deliverTimeout bounds connecting, sending and the receipt; handledTimeout the wait
// from the receipt to the answer (kInstanceWaitForever: as long as the server lives).
// False on any failure, a server of another user, or a time-out.
bool SendInstanceMessage(const std::string& path, const TInstanceMessage& message,
                         int32_t& answer, std::chrono::milliseconds deliverTimeout,
                         std::chrono::milliseconds handledTimeout = kInstanceWaitForever);

} // namespace tq
