// Looks a broker's host name up on a thread of its own: a name server that does not answer then
// holds up that thread only, never the event loop (nor a stop). The answer comes back on the
// owner's thread; a lookup whose owner is gone by then is forgotten.
#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <string>

namespace service {

class HostLookup : public QObject {
    Q_OBJECT
public:
    explicit HostLookup(QObject* parent = nullptr);
    ~HostLookup() override;

    // An IPv4 or IPv6 address needs no lookup.
    static bool isAddress(const std::string& host);

    // Starts looking `host` up, unless a lookup is under way already.
    void start(const std::string& host);
    bool pending() const { return pending_; }

signals:
    // The host's addresses, numeric, in the resolver's order; none, and why, when it failed.
    void finished(const QStringList& addresses, const QString& error);

private:
    struct Shared;
    Q_INVOKABLE void deliver();

    std::shared_ptr<Shared> shared_;
    bool pending_ = false;
};

}  // namespace service
