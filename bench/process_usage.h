// What a benchmark process costs while it waits: CPU time and the wake-ups of all its threads.
#pragma once

#include <QDir>
#include <QFile>

#include <sys/resource.h>

namespace bench {

inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The run time (the scheduler's, in nanoseconds: clock ticks are too coarse for a tenth of a
// percent) and the wake-ups of this process's threads, but the one named `leftOut` (if any).
struct ThreadUsage {
    double cpuSeconds = 0;
    long wakeups = 0;
    ThreadUsage operator-(const ThreadUsage& earlier) const
    {
        return {cpuSeconds - earlier.cpuSeconds, wakeups - earlier.wakeups};
    }
};

inline ThreadUsage threadUsage(const char* leftOut = nullptr)
{
    ThreadUsage usage;
    for (const auto& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto read = [&](const char* name) {
            QFile file(QStringLiteral("/proc/self/task/%1/%2").arg(task, QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        if (leftOut && read("comm").trimmed() == leftOut)
            continue;
        usage.cpuSeconds += read("schedstat").split(' ').first().toDouble() / 1e9;
        for (const auto& line : read("status").split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                usage.wakeups += line.split(':').last().trimmed().toLong();
        }
    }
    return usage;
}

inline long threadWakeups()
{
    return threadUsage().wakeups;
}

}  // namespace bench
