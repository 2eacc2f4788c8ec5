/*
 * Simulates boards behind the virtual HID backend. A written command reaches a board through its
 * device's write hook, runs on the model and, if the outputs changed, comes back as a queued
 * status report; a heartbeat thread queues one for every board in each round as well. One mutex
 * guards the list of boards and another each board's model; the heartbeat takes the list's first,
 * then the model's.
 */
#include "sim/simulated_backend.h"

#include "core/quiet_thread.h"

#include <algorithm>
#include <cstdio>

#ifdef __linux__
#include <pthread.h>
#endif

namespace sim {

SimulatedBoard::SimulatedBoard(std::shared_ptr<hid::VirtualDevice> device) : device_(std::move(device)) {}

SimulatedBoard::~SimulatedBoard() = default;

void SimulatedBoard::onWrite(std::span<const std::uint8_t> report)
{
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = model_.apply(report);
    }
    // Sent after the lock is released: sendStatus() takes the same non-recursive mutex and would
    // deadlock inside it.
    if (changed)
        sendStatus();
}

void SimulatedBoard::sendStatus()
{
    std::vector<std::uint8_t> report;
    {
        std::lock_guard lock(mutex_);
        report = model_.statusReport();
    }
    device_->queueReport(std::move(report));
}

void SimulatedBoard::sendStatusUnannounced()
{
    std::vector<std::uint8_t> report;
    {
        std::lock_guard lock(mutex_);
        report = model_.statusReport();
    }
    device_->queueReportUnannounced(std::move(report));
}

BoardModel SimulatedBoard::snapshot() const
{
    std::lock_guard lock(mutex_);
    return model_;
}

// The thread starts here and uses the mutex, the condition variable and the flag at once, so
// heartbeat_ must stay the last member declared.
SimulatedBackend::SimulatedBackend() : heartbeat_([this] { beat(); }) {}

SimulatedBackend::~SimulatedBackend()
{
    {
        // Set under the mutex, or the heartbeat could test the flag, miss the notification and
        // sleep on. The lock must be free again before the join, because the thread needs it to
        // wake up.
        std::lock_guard lock(boardsMutex_);
        stopping_ = true;
    }
    stopBeating_.notify_all();
    heartbeat_.join();
}

void SimulatedBackend::beat()
{
    threads::keepSignalsAway();
#ifdef __linux__
    pthread_setname_np(pthread_self(), "sim-heartbeat");  // as top -H and the benchmarks show it
#endif
    std::unique_lock lock(boardsMutex_);
    // The wait gives up the lock and holds it again for the round, so no board leaves the list
    // midway. A timeout yields false and runs a round; a stop yields true and ends the loop.
    while (!stopBeating_.wait_for(lock, std::chrono::milliseconds(kStatusIntervalMs), [this] { return stopping_; })) {
        // Every board's report first, then the wake-ups: a reader that polls them all (as
        // vantrel16d does) finds the whole round on its first wake-up, and this thread meets
        // none of their locks held by it.
        for (const auto& board : boards_)
            board->sendStatusUnannounced();
        for (const auto& board : boards_)
            board->device()->announceReports();
    }
}

hid::VirtualDevice::Identity SimulatedBackend::boardIdentity(std::string serial)
{
    return {0x0838, 0x0538, "Vantrel 16", std::move(serial), hid::parseReportLengths(boardReportDescriptor()), {}};
}

SimulatedBoard& SimulatedBackend::attachBoard(std::string path, std::string serial)
{
    // A number is used up only when no serial was given: the first such board is SIM0001, even
    // after boards with serials of their own.
    if (serial.empty()) {
        std::lock_guard lock(boardsMutex_);
        char text[16];
        std::snprintf(text, sizeof text, "SIM%04d", serial_++);
        serial = text;
    }
    auto device = plug(boardIdentity(std::move(serial)), std::move(path));
    // The hook holds the board weakly; a shared pointer would form a cycle, as the board already
    // owns its device.
    auto board = std::make_shared<SimulatedBoard>(device);
    // A writer thread may be inside the hook while the board is detached: it holds the board.
    device->setWriteHook([weak = std::weak_ptr<SimulatedBoard>(board)](std::span<const std::uint8_t> report) {
        if (const auto alive = weak.lock())
            alive->onWrite(report);
    });
    std::lock_guard lock(boardsMutex_);
    // The list holds pointers, so the returned reference survives the vector's growth and is good
    // until detachBoard().
    return *boards_.emplace_back(std::move(board));
}

void SimulatedBackend::detachBoard(SimulatedBoard& board)
{
    // Keeps the board alive until its device is unplugged, which happens outside the lock. A board
    // that is not in the list is ignored.
    std::shared_ptr<SimulatedBoard> gone;
    {
        std::lock_guard lock(boardsMutex_);
        const auto it = std::find_if(boards_.begin(), boards_.end(), [&](const auto& b) { return b.get() == &board; });
        if (it == boards_.end())
            return;
        gone = std::move(*it);
        boards_.erase(it);
    }
    unplug(gone->device());
}

std::vector<SimulatedBoard*> SimulatedBackend::boards() const
{
    std::lock_guard lock(boardsMutex_);
    std::vector<SimulatedBoard*> all;
    for (const auto& board : boards_)
        all.push_back(board.get());
    return all;
}

}  // namespace sim
