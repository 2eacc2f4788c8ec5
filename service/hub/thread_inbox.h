// How another thread (a library's network loop) hands work to a QObject on the main thread:
// the items wait here under our own lock, and only a bare queued call to the receiver's
// drain() crosses over in a Qt event. Every hand-off is then ordered by a lock that the thread
// sanitizer sees, which Qt's own event queue is not.
#pragma once

#include <QMetaMethod>
#include <QObject>

#include <deque>
#include <mutex>

namespace service {

template <typename Item>
class ThreadInbox {
public:
    // `receiver` has an invokable `drain()` that calls take() until it says no.
    explicit ThreadInbox(QObject* receiver) : receiver_(receiver) {}

    // Any thread.
    void post(Item item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        const QMetaObject* type = receiver_->metaObject();
        type->method(type->indexOfMethod("drain()")).invoke(receiver_, Qt::QueuedConnection);
    }

    // The receiver's thread.
    bool take(Item& item)
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return false;
        item = std::move(items_.front());
        items_.pop_front();
        return true;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    QObject* receiver_;
    std::mutex mutex_;
    std::deque<Item> items_;
};

}  // namespace service
