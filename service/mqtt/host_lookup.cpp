#include "service/mqtt/host_lookup.h"

#include "core/worker_threads.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>

namespace service {

// What the lookup's thread and the owner share. The thread holds it for as long as it runs, so
// it outlives an owner that goes first.
struct HostLookup::Shared {
    std::mutex mutex;
    HostLookup* owner = nullptr;  // null once the owner is gone
    QStringList addresses;
    QString error;
};

HostLookup::HostLookup(QObject* parent) : QObject(parent) {}

HostLookup::~HostLookup()
{
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
}

bool HostLookup::isAddress(const std::string& host)
{
    in6_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 || ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

void HostLookup::start(const std::string& host)
{
    if (pending_)
        return;
    pending_ = true;
    shared_ = std::make_shared<Shared>();
    shared_->owner = this;
    threads::startWorker([shared = shared_, host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        QStringList addresses;
        for (const addrinfo* a = rc == 0 ? found : nullptr; a; a = a->ai_next) {
            char text[NI_MAXHOST];
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0
                && !addresses.contains(QString::fromLatin1(text)))
                addresses.append(QString::fromLatin1(text));
        }
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard lock(shared->mutex);
        shared->addresses = addresses;
        if (rc != 0)
            shared->error = QString::fromLocal8Bit(::gai_strerror(rc));
        else if (addresses.isEmpty())
            shared->error = QStringLiteral("no address");
        // Under the lock: the owner cannot go between the check and the call.
        if (shared->owner)
            QMetaObject::invokeMethod(shared->owner, "deliver", Qt::QueuedConnection);
    });
}

void HostLookup::deliver()
{
    QStringList addresses;
    QString error;
    {
        std::lock_guard lock(shared_->mutex);
        addresses = shared_->addresses;
        error = shared_->error;
    }
    pending_ = false;
    emit finished(addresses, error);
}

}  // namespace service
