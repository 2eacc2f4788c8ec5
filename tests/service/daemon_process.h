// The real vantrel16d as a process of its own, for the tests that need what only the program
// has: its signals, its exit status, its environment, its memory and log as a whole.
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>

namespace testing {

// Writes `config` into `dir` and starts vantrel16d on it with `boards` simulated boards and its
// state in `dir`. `environment` goes on top of the test's own; an empty value removes a variable.
// False when the program did not start.
[[nodiscard]] inline bool startDaemon(QProcess& daemon, const QTemporaryDir& dir, const QByteArray& config, int boards,
                                      const std::map<QString, QString>& environment = {})
{
    QFile file(dir.filePath(QStringLiteral("vantrel16d.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    file.close();
    auto variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QStringLiteral("STATE_DIRECTORY"), dir.path());
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            variables.remove(name);
        else
            variables.insert(name, value);
    }
    daemon.setProcessEnvironment(variables);
    daemon.start(QStringLiteral(VANTREL16D_PATH),
                 {QStringLiteral("--config"), file.fileName(), QStringLiteral("--simulate"), QString::number(boards)});
    return daemon.waitForStarted(30000);
}

// The configuration of a service that talks to the broker on `port` and serves no HTTP.
inline QByteArray brokerOnlyConfig(int port)
{
    return QStringLiteral("[mqtt]\nurl = mqtt://127.0.0.1:%1\n[http]\nlisten = off\n").arg(port).toUtf8();
}

}  // namespace testing
