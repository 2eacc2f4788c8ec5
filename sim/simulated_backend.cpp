#include "simulated_backend.h"

#include "hid/report_descriptor.h"

namespace sim {
namespace {

constexpr int kStatusIntervalMs = 100;

}  // namespace

SimulatedBoard::SimulatedBoard(std::shared_ptr<hid::VirtualDevice> device) : device_(std::move(device))
{
    device_->setWriteHook([this](std::span<const std::uint8_t> report) { onWrite(report); });
}

SimulatedBoard::~SimulatedBoard()
{
    device_->setWriteHook({});
}

void SimulatedBoard::onWrite(std::span<const std::uint8_t> report)
{
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = model_.apply(report);
    }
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

BoardModel SimulatedBoard::snapshot() const
{
    std::lock_guard lock(mutex_);
    return model_;
}

SimulatedBackend::SimulatedBackend(QObject* parent) : VirtualBackend(parent)
{
    heartbeat_.setInterval(kStatusIntervalMs);
    connect(&heartbeat_, &QTimer::timeout, this, [this] {
        for (const auto& board : boards_)
            board->sendStatus();
    });
}

SimulatedBackend::~SimulatedBackend() = default;

hid::VirtualDevice::Identity SimulatedBackend::boardIdentity(const QString& serial)
{
    return {0x0838, 0x0538, QStringLiteral("Vantrel 16"), serial, hid::parseReportLengths(boardReportDescriptor())};
}

SimulatedBoard& SimulatedBackend::attachBoard()
{
    auto device = plug(boardIdentity(QStringLiteral("SIM-%1").arg(serial_++, 4, 10, QLatin1Char('0'))));
    auto& board = *boards_.emplace_back(std::make_unique<SimulatedBoard>(std::move(device)));
    heartbeat_.start();
    return board;
}

void SimulatedBackend::detachBoard(SimulatedBoard& board)
{
    const auto it = std::find_if(boards_.begin(), boards_.end(), [&](const auto& b) { return b.get() == &board; });
    if (it == boards_.end())
        return;
    unplug((*it)->device());
    boards_.erase(it);
    if (boards_.empty())
        heartbeat_.stop();
}

}  // namespace sim
