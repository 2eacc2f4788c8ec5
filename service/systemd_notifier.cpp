#include "service/systemd_notifier.h"

#include "service/hub/log.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace service {

SystemdNotifier::SystemdNotifier(QObject* parent) : QObject(parent)
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return;
    // Twice per period, as systemd advises: one late ping is not yet a restart.
    const auto ms = std::max<std::uint64_t>(1, usec / 2000);
    ping_.setInterval(static_cast<int>(std::min<std::uint64_t>(ms, 1u << 30)));
    connect(&ping_, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
    ping_.start();
    log::info("systemd watchdog: a ping every " + std::to_string(ping_.interval()) + " ms");
}

void SystemdNotifier::ready()
{
    sd_notify(0, "READY=1");
}

void SystemdNotifier::stopping()
{
    sd_notify(0, "STOPPING=1");
}

}  // namespace service
