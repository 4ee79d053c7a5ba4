#pragma once
// The window's end of the instance channel: accepts messages from other processes on
// the Qt thread and hands them, one at a time and in order of arrival, to the handler.
//
// A handler may open modal dialogs. Messages that arrive meanwhile are accepted (their
// senders get the receipt) and queued; they are handled after the running handler has
// returned, never inside it. Each sender gets the handler's answer when its message is
// done. The listener may be destroyed inside a handler; queued senders then see their
// connection close without an answer.

#include "platform/InstanceChannel.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace tq {

class TInstanceListener : public QObject {
    Q_OBJECT
public:
    using THandler = std::function<int32_t(const TInstanceMessage&)>;

    explicit TInstanceListener(QObject* parent = nullptr);
    ~TInstanceListener() override;

    // Starts listening at path (see TInstanceServer::Listen).
    bool Listen(const std::string& path, std::string* error = nullptr);
    const std::string& Path() const { return server_.Path(); }

    void SetHandler(THandler handler) { handler_ = std::move(handler); }
    // Queues a message of this process itself (the request of its own command line),
    // handled in turn like one that came over the socket.
    void Post(const TInstanceMessage& message);

    // Messages accepted and not yet handed to the handler.
    size_t PendingCount() const { return queue_.size(); }

    // Most messages kept waiting while a handler runs; later ones are turned away.
    static constexpr size_t kMaxQueued = 64;

private:
    struct TPending {
        std::unique_ptr<TInstanceRequest> Request;  // null for a posted message
        TInstanceMessage Message;
    };

    void AcceptWaiting();
    void ScheduleDrain();
    void Drain();

    TInstanceServer server_;
    QSocketNotifier* notifier_ = nullptr;
    THandler handler_;
    std::deque<TPending> queue_;
    bool handling_ = false;
    bool drainScheduled_ = false;
    // Cleared on destruction, so a handler that destroyed us is noticed on return.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tq
