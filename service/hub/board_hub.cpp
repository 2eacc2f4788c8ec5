#include "service/hub/board_hub.h"

#include "core/board_identity.h"
#include "core/command_text.h"
#include "service/hub/log.h"

#include <algorithm>

namespace service {
namespace {

constexpr int kStopPatienceMs = 3000;
constexpr int kTickMs = 1000;

std::string defaultName(const std::string& id)
{
    return "Vantrel 16 (" + id + ")";
}

}  // namespace

// The commands of one request, and the one call that says how their writes went.
struct Batch {
    BoardHub::Written written;
    int pending = 0;
    bool allWritten = true;
    bool sealed = false;  // every command of the request has been handed over

    void finishIfDone()
    {
        if (sealed && pending == 0 && written) {
            auto call = std::move(written);
            written = {};
            call(allWritten);
        }
    }
};

struct BoardHub::Board : BoardRecord {
    const BoardSettings* settings = nullptr;
    hid::HidDeviceRef ref;
    QTimer countdown;
    std::int32_t count = 0;
    std::array<std::unique_ptr<QTimer>, 16> pulses;
    std::uint16_t commanded = 0;  // the outputs as the service last set them
};

BoardHub::BoardHub(hid::HidDeviceController& controller, const Config& config, RestoreStore& store, QObject* parent)
    : QObject(parent), controller_(controller), config_(config), store_(store), host_(board::hostName())
{
    connect(&controller_, &hid::HidDeviceController::deviceChange, this, &BoardHub::rescan);
    connect(&controller_, &hid::HidDeviceController::deviceData, this,
            [this](hid::HidDevice* device, quint8, QByteArrayView payload) { onReport(device, payload); });
    connect(&controller_, &hid::HidDeviceController::deviceDataError, this,
            [this](hid::HidDevice* device, const hid::OsError& error) {
                for (const auto& board : boards_) {
                    if (board->ref.get() == device)
                        log::warning("board " + board->id + ": reading failed: " + error.message);
                }
            });
}

BoardHub::~BoardHub() = default;

std::vector<const BoardRecord*> BoardHub::boards() const
{
    std::vector<const BoardRecord*> all;
    for (const auto& board : boards_)
        all.push_back(board.get());
    return all;
}

const BoardRecord* BoardHub::find(std::string_view id) const
{
    return lookUp(id);
}

BoardHub::Board* BoardHub::lookUp(std::string_view id) const
{
    for (const auto& board : boards_) {
        if (board->id == id)
            return board.get();
    }
    return nullptr;
}

const BoardSettings* BoardHub::settingsFor(const hid::DeviceInfo& device, const std::string& id) const
{
    for (const auto& settings : config_.boards) {
        if (settings.key == id || (!device.serialNumber.empty() && settings.key == device.serialNumber)
            || (!device.port.empty() && settings.key == device.port))
            return &settings;
    }
    return nullptr;
}

void BoardHub::rescan()
{
    // Every board present, checked out (kept when it is the same device as before).
    struct Present {
        hid::HidDevice* device;
        hid::HidDeviceRef ref;
        Board* holder;  // the board that had it checked out already, if any
    };
    std::vector<Present> present;
    controller_.setEnumerateHandler([&](hid::HidDevice& device, int index) {
        if (!board::isBoard(device.info()))
            return true;
        hid::HidDeviceRef ref;
        Board* holder = nullptr;
        for (auto& board : boards_) {
            if (board->ref.get() == &device) {
                ref = std::move(board->ref);
                holder = board.get();
            }
        }
        if (!ref)
            ref = controller_.checkOut(index);
        present.push_back({&device, std::move(ref), holder});
        return true;
    });
    controller_.enumerate();
    controller_.setEnumerateHandler({});

    std::vector<hid::DeviceInfo> infos;
    for (const auto& p : present)
        infos.push_back(p.device->info());
    const auto ids = board::boardIds(infos, host_);

    bool listChanged = false;
    std::vector<Board*> seen;
    std::vector<Board*> newlyArrived;
    for (std::size_t i = 0; i < present.size(); ++i) {
        const auto* settings = settingsFor(infos[i], ids[i]);
        const std::string id = settings && !settings->alias.empty() ? settings->alias : ids[i];
        Board* board = lookUp(id);
        if (!board) {
            auto created = std::make_unique<Board>();
            created->id = id;
            created->countdown.setInterval(kTickMs);
            Board* raw = created.get();
            connect(&created->countdown, &QTimer::timeout, this, [this, raw] { tick(*raw); });
            boards_.push_back(std::move(created));
            board = raw;
            listChanged = true;
        }
        if (std::find(seen.begin(), seen.end(), board) != seen.end()) {
            log::warning("two boards are both called " + id + " (check the aliases); " + infos[i].path + " is left out");
            continue;
        }
        seen.push_back(board);
        board->settings = settings;
        board->name = settings && !settings->name.empty() ? settings->name : defaultName(id);
        for (int k = 0; k < 16; ++k) {
            const auto idx = static_cast<std::size_t>(k);
            board->outputNames[idx] = settings && !settings->outputNames[idx].empty() ? settings->outputNames[idx]
                                                                                       : "Выход " + std::to_string(k + 1);
            board->inputNames[idx] = settings && !settings->inputNames[idx].empty() ? settings->inputNames[idx]
                                                                                     : "Вход " + std::to_string(k + 1);
        }
        // Another board plugged or unplugged leaves this one alone: same device, same board.
        const bool sameDevice = board->available && present[i].holder == board;
        if (board->available && !sameDevice)
            departed(*board);  // re-plugged between two scans: a new arrival
        board->ref = std::move(present[i].ref);
        board->device = infos[i];
        if (!board->available) {
            board->available = true;
            newlyArrived.push_back(board);
            listChanged = true;
        }
    }
    for (const auto& board : boards_) {
        if (board->available && std::find(seen.begin(), seen.end(), board.get()) == seen.end()) {
            departed(*board);
            listChanged = true;
        }
    }
    for (Board* board : newlyArrived)
        arrived(*board);
    if (listChanged)
        emit boardsChanged();
    for (Board* board : newlyArrived)
        emit boardArrived(QString::fromStdString(board->id));
}

void BoardHub::arrived(Board& board)
{
    log::info("board " + board.id + " at " + board.device.path + (board.device.port.empty() ? "" : " (port " + board.device.port + ")")
              + " is online");
    if (!board.ref)
        log::warning("board " + board.id + " could not be checked out");
    else if (const int code = board.ref->openError().code; code != 0)
        log::warning("board " + board.id + ": cannot open " + board.device.path + ": " + board.ref->openError().message
                     + ". Is the service in the group vantrel16, and the udev rule installed?");
    const StartPolicy policy = board.settings ? board.settings->onStart : StartPolicy::Keep;
    std::optional<std::uint16_t> wanted;
    if (policy == StartPolicy::Off)
        wanted = 0;
    else if (policy == StartPolicy::Restore)
        wanted = store_.outputs(board.id).value_or(0);
    if (!wanted)
        return;
    // The board's state is not known yet: every channel is set as wanted.
    std::vector<board::Command> commands;
    for (int k = 1; k <= board::kChannelCount; ++k)
        commands.push_back(board::switchCommand(k, board::BoardState::on(*wanted, k)));
    board.commanded = *wanted;
    sendAll(board, commands, {});
}

void BoardHub::departed(Board& board)
{
    log::info("board " + board.id + " is offline");
    board.available = false;
    board.ref.reset();  // queued commands are dropped with it
    for (auto& pending : board.pulses)
        pending.reset();  // a pending off has no board to go to
    if (board.timerRunning) {
        board.countdown.stop();
        board.timerRunning = false;
        emit timerChanged(QString::fromStdString(board.id));
    }
}

void BoardHub::onReport(hid::HidDevice* device, QByteArrayView payload)
{
    for (const auto& board : boards_) {
        if (board->ref.get() != device)
            continue;
        const auto state = board::BoardState::fromPayload(
            {reinterpret_cast<const std::uint8_t*>(payload.data()), static_cast<std::size_t>(payload.size())});
        if (board->state == state)
            return;
        board->state = state;
        emit stateChanged(QString::fromStdString(board->id));
        return;
    }
}

Outcome BoardHub::checkPresent(std::string_view id, Board*& board) const
{
    board = lookUp(id);
    if (!board)
        return {Outcome::Kind::UnknownBoard, "no board " + std::string(id)};
    if (!board->available || !board->ref)
        return {Outcome::Kind::Absent, "board " + std::string(id) + " is offline"};
    return {};
}

bool BoardHub::send(Board& board, const board::Command& command, const std::shared_ptr<Batch>& batch)
{
    const auto report = board::buildCommandReport(command.code, command.p1, command.p2, board.ref->outputReportLength());
    if (!report)
        return false;
    ++batch->pending;
    const std::string id = board.id;
    const bool accepted = board.ref->write(*report, [batch, id](hid::WriteResult result) {
        --batch->pending;
        if (result != hid::WriteResult::Written) {
            batch->allWritten = false;
            log::warning("board " + id + ": a command was " + (result == hid::WriteResult::Failed ? "not written" : "dropped"));
        }
        batch->finishIfDone();
    });
    if (!accepted)
        --batch->pending;
    return accepted;
}

Outcome BoardHub::sendAll(Board& board, const std::vector<board::Command>& commands, Written written)
{
    auto batch = std::make_shared<Batch>();
    batch->written = std::move(written);
    Outcome outcome;
    for (const auto& command : commands) {
        if (!send(board, command, batch)) {
            batch->allWritten = false;
            outcome = {Outcome::Kind::Busy, "board " + board.id + " takes no more commands right now"};
            log::warning(outcome.message);
            break;
        }
    }
    batch->sealed = true;
    batch->finishIfDone();
    return outcome;
}

void BoardHub::cancelPulse(Board& board, int channel)
{
    board.pulses[static_cast<std::size_t>(channel - 1)].reset();
}

void BoardHub::remember(Board& board)
{
    if (!board.settings || board.settings->onStart != StartPolicy::Restore)
        return;
    if (store_.outputs(board.id) == board.commanded)
        return;
    if (!store_.setOutputs(board.id, board.commanded))
        log::warning("cannot keep the outputs of board " + board.id + ": " + store_.lastError());
}

Outcome BoardHub::setOutput(std::string_view id, int channel, bool on, Written written)
{
    return setChannels(id, {{channel, on}}, std::move(written));
}

Outcome BoardHub::setChannels(std::string_view id, const std::vector<std::pair<int, bool>>& changes, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    for (const auto& [channel, on] : changes) {
        if (channel < 1 || channel > board::kChannelCount)
            return {Outcome::Kind::BadInput, "channel " + std::to_string(channel) + " does not exist: channels are 1-16"};
    }
    auto sorted = changes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<board::Command> commands;
    for (const auto& [channel, on] : sorted) {
        cancelPulse(*board, channel);
        commands.push_back(board::switchCommand(channel, on));
        const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
        board->commanded = static_cast<std::uint16_t>(on ? board->commanded | bit : board->commanded & ~bit);
    }
    remember(*board);
    return sendAll(*board, commands, std::move(written));
}

Outcome BoardHub::toggleOutput(std::string_view id, int channel, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    if (!board->state)
        return {Outcome::Kind::StateUnknown, "board " + board->id + " has not reported its state yet"};
    return setOutput(id, channel, !board::BoardState::on(board->state->outputs, channel), std::move(written));
}

Outcome BoardHub::setOutputs(std::string_view id, std::uint16_t mask, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    if (!board->state)
        return {Outcome::Kind::StateUnknown, "board " + board->id + " has not reported its state yet"};
    std::vector<std::pair<int, bool>> changes;
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const bool on = board::BoardState::on(mask, k);
        if (on != board::BoardState::on(board->state->outputs, k))
            changes.emplace_back(k, on);
    }
    board->commanded = mask;
    remember(*board);
    return setChannels(id, changes, std::move(written));
}

Outcome BoardHub::pulse(std::string_view id, int channel, std::uint32_t ms, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    if (channel < 1 || channel > board::kChannelCount)
        return {Outcome::Kind::BadInput, "channel " + std::to_string(channel) + " does not exist: channels are 1-16"};
    if (ms < 1 || ms > board::kLongestPulseMs)
        return {Outcome::Kind::BadInput, "a pulse lasts 1-3600000 ms, not " + std::to_string(ms)};
    auto outcome = setOutput(id, channel, true, std::move(written));
    if (!outcome)
        return outcome;
    // The pulse ends off, and that is what a restore brings back.
    const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
    board->commanded = static_cast<std::uint16_t>(board->commanded & ~bit);
    remember(*board);
    auto& pending = board->pulses[static_cast<std::size_t>(channel - 1)];
    pending = std::make_unique<QTimer>();
    pending->setSingleShot(true);
    pending->setTimerType(Qt::PreciseTimer);
    const std::string boardId = board->id;
    connect(pending.get(), &QTimer::timeout, this, [this, boardId, channel] {
        Board* target = lookUp(boardId);
        if (!target || !target->available)
            return;
        target->pulses[static_cast<std::size_t>(channel - 1)].release()->deleteLater();
        sendAll(*target, {board::switchCommand(channel, false)}, {});
    });
    pending->start(static_cast<int>(ms));
    return outcome;
}

Outcome BoardHub::reset(std::string_view id, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    for (int k = 1; k <= board::kChannelCount; ++k)
        cancelPulse(*board, k);
    board->commanded = 0;
    remember(*board);
    return sendAll(*board, {{board::cmdStopReset, 0, board::kStopResetFromPanel}}, std::move(written));
}

Outcome BoardHub::startTimer(std::string_view id, std::uint16_t seconds, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    const auto words = board::splitWord(seconds);
    auto outcome = sendAll(*board, {{board::cmdTimerLoad, words.p1, words.p2}, {board::cmdTimerStart, 0, board::kTimerStartParam}},
                           std::move(written));
    if (!outcome)
        return outcome;
    board->timerPeriod = seconds;
    board->count = seconds;
    board->timerRunning = true;
    board->countdown.start();  // a new period starts its rhythm now
    emit timerChanged(QString::fromStdString(board->id));
    return outcome;
}

Outcome BoardHub::stopTimer(std::string_view id, Written written)
{
    Board* board = nullptr;
    if (auto outcome = checkPresent(id, board); !outcome)
        return outcome;
    auto outcome = sendAll(*board, {{board::cmdStopReset, 0, board::kStopResetFromTimer}}, std::move(written));
    board->countdown.stop();
    if (board->timerRunning) {
        board->timerRunning = false;
        emit timerChanged(QString::fromStdString(board->id));
    }
    return outcome;
}

void BoardHub::tick(Board& board)
{
    // As the timer window counts: down to 0 one step a second, then the board is told.
    if (--board.count < 0) {
        board.count = board.timerPeriod;
        if (board.available)
            sendAll(board, {{board::cmdTimerElapsed, 0, board::kTimerElapsedParam}}, {});
    }
}

void BoardHub::stop(std::function<void()> done)
{
    // The boards that switch off when the service stops, until they report all outputs off: what
    // is published last then tells the truth.
    auto switchingOff = std::make_shared<std::vector<std::string>>();
    auto finished = std::make_shared<bool>(false);
    auto finish = std::make_shared<std::function<void()>>([done = std::move(done), finished] {
        if (*finished)
            return;
        *finished = true;
        done();
    });
    const auto settled = [this, switchingOff, finish] {
        std::erase_if(*switchingOff, [this](const std::string& id) {
            const Board* board = lookUp(id);
            return !board || !board->available || (board->state && board->state->outputs == 0);
        });
        if (switchingOff->empty())
            (*finish)();
    };
    for (const auto& board : boards_) {
        board->countdown.stop();
        for (auto& pulse : board->pulses)
            pulse.reset();
        if (!board->available || !board->settings || board->settings->onStop != StopPolicy::Off)
            continue;
        std::vector<board::Command> commands;
        for (int k = 1; k <= board::kChannelCount; ++k)
            commands.push_back(board::switchCommand(k, false));
        switchingOff->push_back(board->id);
        sendAll(*board, commands, {});
    }
    connect(this, &BoardHub::stateChanged, this, settled);
    QMetaObject::invokeMethod(this, settled, Qt::QueuedConnection);
    // A board that holds its writes, or sends no report, does not hold the service up for long.
    QTimer::singleShot(kStopPatienceMs, this, [finish] { (*finish)(); });
}

}  // namespace service
