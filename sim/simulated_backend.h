// Virtual boards served like real devices: listed as "Vantrel 16" with the board's IDs and
// serials SIM0001, SIM0002, ..., answering commands through the board model and sending their
// status report on every change and every 100 ms (from one heartbeat thread for all of them, so
// that programs without an event loop can use them too).
#pragma once

#include "core/virtual_backend.h"
#include "sim/board_model.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sim {

class SimulatedBoard {
public:
    explicit SimulatedBoard(std::shared_ptr<hid::VirtualDevice> device);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    const std::shared_ptr<hid::VirtualDevice>& device() const { return device_; }
    void sendStatus();
    // The same without setting the device's poll descriptors (see VirtualDevice::announceReports).
    void sendStatusUnannounced();
    // Runs `change` on the model under its lock, then reports the new state.
    template <typename Change>
    void change(Change&& what)
    {
        {
            std::lock_guard lock(mutex_);
            what(model_);
        }
        sendStatus();
    }
    BoardModel snapshot() const;
    // A command report written to the board.
    void onWrite(std::span<const std::uint8_t> report);

private:
    std::shared_ptr<hid::VirtualDevice> device_;
    mutable std::mutex mutex_;  // writes may come from any thread
    BoardModel model_;
};

class SimulatedBackend final : public hid::VirtualBackend {
public:
    SimulatedBackend();
    ~SimulatedBackend() override;

    static hid::VirtualDevice::Identity boardIdentity(std::string serial);

    // The next board gets the next serial unless given one; `path` as for plug().
    SimulatedBoard& attachBoard(std::string path = {}, std::string serial = {});
    void detachBoard(SimulatedBoard& board);
    std::vector<SimulatedBoard*> boards() const;

private:
    void beat();

    mutable std::mutex boardsMutex_;
    std::vector<std::shared_ptr<SimulatedBoard>> boards_;
    int serial_ = 1;
    std::condition_variable stopBeating_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

}  // namespace sim
