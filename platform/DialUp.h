#pragma once
// Dial-up networking: the entries a user can dial, dialing one asynchronously with
// progress reports, hanging up, and whether a dialed connection is up.
//
// Linux has no system-wide dial-up entries; the program runs on TNullDialUp, which
// knows none, is never connected and fails every dial at once, so the dial-up window
// still runs its retry flow and says why. A real backend (a modem or PPP helper) would
// implement the same interface.
//
// Threads: every call is made from one thread (the window's). Reports reach the
// callback on that thread; a backend may report from inside Dial() itself (the null
// backend does), so a caller that cannot take a report there queues it.

#include <functional>
#include <string>
#include <vector>

namespace tq {

// The state a report carries when the connection is up.
constexpr int kDialConnected = 8192;

struct TDialProgress {
    int State = 0;     // kDialConnected once connected; other values are steps
    int Error = 0;     // non-zero: the dial failed
    std::string Text;  // what to show the user
};

class TDialUp {
public:
    using TReport = std::function<void(const TDialProgress&)>;

    virtual ~TDialUp() = default;

    // The names of the entries that can be dialed.
    virtual std::vector<std::string> Entries() = 0;
    // Starts dialing the entry; every step, the failure or the connection is reported.
    // False when the dial could not even start (nothing is reported then).
    virtual bool Dial(const std::string& entry, TReport report) = 0;
    // Ends the dial in progress or the connection it made; nothing when there is none.
    virtual void HangUp() = 0;
    // Whether any dialed connection is up.
    virtual bool Connected() = 0;
};

// What the null backend reports for every dial.
inline constexpr const char* kNoDialUpText = "本系统没有可用的拨号连接";
constexpr int kNoDialUpError = 623;  // "the entry was not found", as the system numbers it

class TNullDialUp : public TDialUp {
public:
    std::vector<std::string> Entries() override;
    // Reports kNoDialUpError at once (before it returns) and returns true.
    bool Dial(const std::string& entry, TReport report) override;
    void HangUp() override;
    bool Connected() override;
};

} // namespace tq
