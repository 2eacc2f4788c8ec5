#include "hid/device_poller.h"

#include "core/quiet_thread.h"
#include "hid/device_reader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

namespace hid {

std::shared_ptr<DevicePoller> DevicePoller::start(ReadySink ready)
{
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return nullptr;
    std::shared_ptr<DevicePoller> poller(new DevicePoller(std::move(ready), wakeFd));
    std::thread([self = poller] { self->run(); }).detach();
    return poller;
}

DevicePoller::DevicePoller(ReadySink ready, int wakeFd) : ready_(std::move(ready)), wakeFd_(wakeFd) {}

DevicePoller::~DevicePoller()
{
    ::close(wakeFd_);
}

void DevicePoller::add(std::shared_ptr<DeviceReader> reader)
{
    {
        std::lock_guard lock(mutex_);
        joining_.push_back(std::move(reader));
    }
    wake();
}

void DevicePoller::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);  // fails only when already set
}

void DevicePoller::stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
}

namespace {

using Clock = std::chrono::steady_clock;

struct Watched {
    std::shared_ptr<DeviceReader> reader;
    Clock::time_point restUntil{};  // after a failed read, as a reader thread pauses
};

constexpr timespec kNoWait{0, 0};

// The earlier of `current` (negative: none) and the time until `when`.
timespec earlier(const timespec* current, Clock::time_point when, Clock::time_point now)
{
    const auto left = std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(when - now));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec next{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    if (current && (current->tv_sec < next.tv_sec || (current->tv_sec == next.tv_sec && current->tv_nsec < next.tv_nsec)))
        return *current;
    return next;
}

}  // namespace

void DevicePoller::run()
{
    threads::keepSignalsAway();
    pthread_setname_np(pthread_self(), "hid-poller");  // as top -H and the benchmarks show it
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    std::vector<std::size_t> polled;  // index into `watched` of fds[1...]
    std::vector<std::size_t> gone;
    Batch batch;
    const auto takeWakeUp = [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read(wakeFd_, &count, sizeof count);
    };

    for (;;) {
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stop_;
            for (auto& reader : joining_)
                watched.push_back({std::move(reader), {}});
            joining_.clear();
        }
        if (stopping) {
            for (const auto& w : watched)
                w.reader->finishPolled(false);
            return;
        }
        std::erase_if(watched, [](const Watched& w) {
            if (!w.reader->stopRequested())
                return false;
            w.reader->finishPolled(false);  // given back: its handle closes here, outside any wait
            return true;
        });

        auto now = Clock::now();
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        polled.clear();
        timespec timeout{};
        bool timed = false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].restUntil > now) {
                timeout = earlier(timed ? &timeout : nullptr, watched[i].restUntil, now);
                timed = true;
                continue;
            }
            if (!watched[i].reader->hasRoom())
                continue;  // its handled() wakes us
            fds.push_back(pollfd{watched[i].reader->pollDescriptor(), POLLIN, 0});
            polled.push_back(i);
        }
        int ready = ::ppoll(fds.data(), fds.size(), timed ? &timeout : nullptr, nullptr);

        // Boards that report together do not wake us at the same instant: after reading what
        // was ready, a look without waiting finds those that became ready meanwhile, so that
        // they go to the UI thread in this batch rather than costing both threads a wake-up
        // more. Bounded, so that a device that never stops cannot hold a batch back.
        constexpr int kLooks = 4;
        for (int look = 0; ready > 0 && look < kLooks; ++look) {
            if (fds[0].revents != 0)
                takeWakeUp();  // the set changed: taken into account on the next round
            fds[0].events = 0;
            now = Clock::now();
            for (std::size_t k = 1; k < fds.size(); ++k) {
                const short events = fds[k].revents;
                if (events == 0)
                    continue;
                Watched& w = watched[polled[k - 1]];
                bool tell = false;
                const auto outcome = w.reader->readAvailable(tell);
                if (tell)
                    batch.push_back(w.reader);
                // A node that hangs up has gone once what it held is read (hidapi says the same).
                const bool hungUp = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0 && outcome == DeviceReader::Polled::Read;
                if (outcome == DeviceReader::Polled::Gone || hungUp)
                    gone.push_back(polled[k - 1]);
                else if (outcome == DeviceReader::Polled::Failed)
                    w.restUntil = now + w.reader->retryDelay();
                if (outcome != DeviceReader::Polled::Read || hungUp)
                    fds[k].fd = -1;  // out of the next look: gone, resting, or full
            }
            ready = ::ppoll(fds.data(), fds.size(), &kNoWait, nullptr);
        }
        if (!batch.empty())
            ready_(std::exchange(batch, {}));  // what a device sent comes before the news that it went
        std::sort(gone.begin(), gone.end());
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            watched[*it].reader->finishPolled(true);
            watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        gone.clear();
    }
}

}  // namespace hid
