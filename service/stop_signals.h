// SIGTERM (systemd's stop) and SIGINT (Ctrl-C) on the event loop: the handler only writes a byte
// to a pipe, and the loop reads it back and says so. One at a time per process.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace service {

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    // Gives the signals back their former handlers.
    ~StopSignals() override;

    // False when the pipe could not be made: the signals then keep their former handlers.
    bool watching() const { return notifier_ != nullptr; }

signals:
    // Once for each signal that arrived.
    void received();

private:
    void drain();

    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction formerTerm_ {};
    struct sigaction formerInt_ {};
};

}  // namespace service
