#include "ui/qt/InstanceListener.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <exception>

namespace tq {

TInstanceListener::TInstanceListener(QObject* parent) : QObject(parent) {}

TInstanceListener::~TInstanceListener() { *alive_ = false; }

bool TInstanceListener::Listen(const std::string& path, std::string* error) {
    delete notifier_;
    notifier_ = nullptr;
    if (!server_.Listen(path, error)) return false;
    notifier_ = new QSocketNotifier(server_.Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { AcceptWaiting(); });
    return true;
}

void TInstanceListener::Post(const TInstanceMessage& message) {
    queue_.push_back(TPending{nullptr, message});
    ScheduleDrain();
}

void TInstanceListener::AcceptWaiting() {
    // One client per activation: the notifier fires again while more wait, and the
    // window gets its turn between them.
    std::unique_ptr<TInstanceRequest> request = server_.AcceptOne();
    if (!request) return;
    if (queue_.size() >= kMaxQueued) return;  // dropped: the sender sees no answer
    TInstanceMessage message = request->Message();
    queue_.push_back(TPending{std::move(request), std::move(message)});
    ScheduleDrain();
}

void TInstanceListener::ScheduleDrain() {
    // Handlers run from the event loop, not from inside the notifier's activation or
    // the caller of Post; while one runs, the loop that is draining picks up the rest.
    if (handling_ || drainScheduled_) return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

void TInstanceListener::Drain() {
    drainScheduled_ = false;
    if (handling_) return;
    handling_ = true;
    const std::shared_ptr<bool> alive = alive_;
    while (!queue_.empty()) {
        TPending item = std::move(queue_.front());
        queue_.pop_front();
        int32_t answer = 0;
        if (handler_) {
            // A copy: the handler may replace itself or destroy the listener.
            THandler handler = handler_;
            try {
                answer = handler(item.Message);
            } catch (const std::exception&) {
                answer = 0;  // the sender is answered all the same, and later messages still run
            }
        }
        if (item.Request) item.Request->Answer(answer);
        if (!*alive) return;
    }
    handling_ = false;
}

} // namespace tq
