// Virtual boards served like real devices: listed as "Vantrel 16" with the board's IDs,
// answering commands through the board model and sending status reports on every change and
// every 100 ms.
#pragma once

#include "board_model.h"

#include "hid/virtual_backend.h"

#include <QTimer>

#include <mutex>

namespace sim {

class SimulatedBoard {
public:
    explicit SimulatedBoard(std::shared_ptr<hid::VirtualDevice> device);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    const std::shared_ptr<hid::VirtualDevice>& device() const { return device_; }
    void sendStatus();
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

private:
    void onWrite(std::span<const std::uint8_t> report);

    std::shared_ptr<hid::VirtualDevice> device_;
    mutable std::mutex mutex_;  // writes may come from any thread
    BoardModel model_;
};

class SimulatedBackend final : public hid::VirtualBackend {
    Q_OBJECT
public:
    explicit SimulatedBackend(QObject* parent = nullptr);
    ~SimulatedBackend() override;

    static hid::VirtualDevice::Identity boardIdentity(const QString& serial);

    SimulatedBoard& attachBoard();
    void detachBoard(SimulatedBoard& board);
    const std::vector<std::unique_ptr<SimulatedBoard>>& boards() const { return boards_; }

private:
    std::vector<std::unique_ptr<SimulatedBoard>> boards_;
    QTimer heartbeat_;
    int serial_ = 1;
};

}  // namespace sim
