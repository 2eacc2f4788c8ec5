// Idle cost: N silent devices checked out, each with its reader, for a while. Prints CPU time
// and the wake-ups of the reader threads per second.
#include "bench/process_usage.h"
#include "core/virtual_backend.h"
#include "hid/hid_device_controller.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using bench::cpuSeconds;
using bench::threadWakeups;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 1;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;

    hid::HidDeviceController controller;
    auto owned = std::make_unique<hid::VirtualBackend>();
    for (int i = 0; i < devices; ++i)
        owned->plug({0x0838, 0x0538, "Vantrel 16", {}, {65, 65, 0}, {}});
    controller.addBackend(std::move(owned));
    controller.scan();
    std::vector<hid::HidDeviceRef> refs;
    for (int i = 0; i < devices; ++i)
        refs.push_back(controller.checkOut(i));

    double cpuStart = 0;
    long wakeStart = 0;
    QTimer::singleShot(1000, [&] {  // let the start-up settle first
        cpuStart = cpuSeconds();
        wakeStart = threadWakeups();
    });
    QTimer::singleShot(1000 + seconds * 1000, [&] {
        const double cpu = cpuSeconds() - cpuStart;
        const long wakeups = threadWakeups() - wakeStart;
        std::printf("%d idle device(s): CPU %.4f %% of a core, %.1f wake-ups/s\n", devices, 100.0 * cpu / seconds,
                    double(wakeups) / seconds);
        refs.clear();
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
