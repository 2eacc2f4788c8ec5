// How another thread (a reader, a writer, a library's network loop) hands work to a QObject on
// the main thread: the items wait here under our own lock, and only a bare queued call to the
// receiver's drain() crosses over in a Qt event. Every hand-off is then ordered by a lock that
// the thread sanitizer sees, which Qt's own event queue is not.
#pragma once

#include <QMetaMethod>
#include <QObject>

#include <deque>
#include <mutex>

namespace hid {

template <typename Item>
class ThreadInbox {
public:
    // `receiver` has an invokable `drain()` that calls take() until it says no.
    explicit ThreadInbox(QObject* receiver)
        : receiver_(receiver),
          drain_(receiver->metaObject()->method(receiver->metaObject()->indexOfMethod("drain()")))
    {
    }

    // Any thread. Nothing is taken once the inbox is closed.
    void post(Item item)
    {
        std::lock_guard lock(mutex_);
        if (!receiver_)
            return;
        items_.push_back(std::move(item));
        // Under the lock, so that close() cannot let the receiver go between the check and the call.
        drain_.invoke(receiver_, Qt::QueuedConnection);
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
        std::deque<Item> left;
        std::lock_guard lock(mutex_);
        left.swap(items_);
    }

    // The receiver is going: threads that outlive it post into nothing from now on. What was
    // waiting is destroyed after the lock is released.
    void close()
    {
        std::deque<Item> left;
        {
            std::lock_guard lock(mutex_);
            receiver_ = nullptr;
            left.swap(items_);
        }
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
    const QMetaMethod drain_;
    std::deque<Item> items_;
};

}  // namespace hid
