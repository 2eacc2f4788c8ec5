#include "hid/device_poller.h"

#include "core/quiet_thread.h"
#include "core/worker_threads.h"
#include "hid/device_reader.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>

namespace hid {
namespace {

// Marks the wake-up descriptor's events; a watched device's carry its Watched.
constexpr std::uint64_t kWakeUpKey = 0;

}  // namespace

std::shared_ptr<DevicePoller> DevicePoller::start(ReadySink ready)
{
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return nullptr;
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = kWakeUpKey;
    if (epollFd < 0 || ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &interest) != 0) {
        ::close(wakeFd);
        if (epollFd >= 0)
            ::close(epollFd);
        return nullptr;
    }
    std::shared_ptr<DevicePoller> poller(new DevicePoller(std::move(ready), wakeFd, epollFd));
    threads::startWorker([self = poller] { self->run(); });
    return poller;
}

DevicePoller::DevicePoller(ReadySink ready, int wakeFd, int epollFd)
    : ready_(std::move(ready)), wakeFd_(wakeFd), epollFd_(epollFd)
{
}

DevicePoller::~DevicePoller()
{
    ::close(epollFd_);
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
    int fd = -1;
    bool armed = false;           // in the epoll set's interest now
    Clock::time_point restUntil{};  // after a failed read, as a reader thread pauses
};

// Milliseconds until `when`, rounded up so that a rest is never cut short.
int millisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

}  // namespace

void DevicePoller::run()
{
    threads::keepSignalsAway();
    pthread_setname_np(pthread_self(), "hid-poller");  // as top -H and the benchmarks show it
    // epoll rather than poll: the set is handed to the kernel once, not on every wait, which on
    // boards that report out of step (a wake-up per report) was most of this thread's time.
    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<epoll_event> events;
    std::vector<Watched*> gone;
    Batch batch;
    const auto takeWakeUp = [this] {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read(wakeFd_, &count, sizeof count);
    };
    // In the set or out of it, not in it with no events: the kernel reports a hang-up even then,
    // and a device that has gone would wake us for ever.
    const auto arm = [this](Watched& w, bool wanted) {
        if (w.armed == wanted || w.fd < 0)
            return;
        if (wanted) {
            epoll_event interest{};
            interest.events = EPOLLIN;
            interest.data.ptr = &w;
            w.armed = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, w.fd, &interest) == 0;
        } else {
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.fd, nullptr);
            w.armed = false;
        }
    };
    // Out of the set before the handle closes: a closed descriptor's number may come back with
    // another device.
    const auto leave = [&arm](Watched& w, bool wasGone) {
        arm(w, false);
        w.reader->finishPolled(wasGone);
    };

    for (;;) {
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            stopping = stop_;
            for (auto& reader : joining_) {
                auto w = std::make_unique<Watched>();
                w->fd = reader->pollDescriptor();
                w->reader = std::move(reader);
                watched.push_back(std::move(w));
            }
            joining_.clear();
        }
        if (stopping) {
            for (const auto& w : watched)
                leave(*w, false);
            return;
        }
        std::erase_if(watched, [&](const std::unique_ptr<Watched>& w) {
            if (!w->reader->stopRequested())
                return false;
            leave(*w, false);  // given back: its handle closes here, outside any wait
            return true;
        });

        auto now = Clock::now();
        int timeout = -1;
        for (const auto& w : watched) {
            const bool resting = w->restUntil > now;
            if (resting) {
                const int rest = millisecondsUntil(w->restUntil, now);
                timeout = timeout < 0 ? rest : std::min(timeout, rest);
            }
            arm(*w, !resting && w->reader->hasRoom());  // a full one: its handled() wakes us
        }
        events.resize(watched.size() + 1);
        int ready = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeout);

        // Boards that report together do not wake us at the same instant: after reading what
        // was ready, a look without waiting finds those that became ready meanwhile, so that
        // they go to the UI thread in this batch rather than costing both threads a wake-up
        // more. Bounded, so that a device that never stops cannot hold a batch back.
        constexpr int kLooks = 4;
        for (int look = 0; ready > 0 && look < kLooks; ++look) {
            now = Clock::now();
            for (const epoll_event& event : std::span(events.data(), static_cast<std::size_t>(ready))) {
                if (event.data.u64 == kWakeUpKey) {
                    takeWakeUp();  // the set changed: taken into account on the next round
                    continue;
                }
                Watched& w = *static_cast<Watched*>(event.data.ptr);
                bool tell = false;
                const auto outcome = w.reader->readAvailable(tell);
                if (tell)
                    batch.push_back(w.reader);
                // A node that hangs up has gone once what it held is read (hidapi says the same).
                const bool hungUp = (event.events & (EPOLLHUP | EPOLLERR)) != 0 && outcome == DeviceReader::Polled::Read;
                if (outcome == DeviceReader::Polled::Gone || hungUp)
                    gone.push_back(&w);
                else if (outcome == DeviceReader::Polled::Failed)
                    w.restUntil = now + w.reader->retryDelay();
                if (outcome != DeviceReader::Polled::Read || hungUp)
                    arm(w, false);  // out of the next look: gone, resting, or full
            }
            ready = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
        }
        if (!batch.empty())
            ready_(std::exchange(batch, {}));  // what a device sent comes before the news that it went
        for (Watched* w : gone) {
            leave(*w, true);
            std::erase_if(watched, [w](const std::unique_ptr<Watched>& each) { return each.get() == w; });
        }
        gone.clear();
    }
}

}  // namespace hid
