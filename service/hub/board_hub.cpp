/*
 * Keeps one record per board id and joins it to the device that has that id at the moment. Device
 * signals gather arrivals and mark departures; reconcile then settles ids over all present devices
 * and runs the arrival work. Reports pass through the safety and the inputs step before they
 * become the record's state and signals. Switching requests are admitted by the safety, noted in
 * commanded, and sent as a batch with one closing call. Records stay in boards_ for the hub's
 * life, so a returning board finds its counters and pending pulses.
 */
#include "service/hub/board_hub.h"

#include "core/board_identity.h"
#include "core/command_text.h"
#include "core/countdown.h"
#include "core/utc_time.h"
#include "service/hub/log.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <map>

namespace service {
namespace {

constexpr int kTickMs = 1000;
// A pulse's off that the board's queue refused, or that was not written, is tried again after this.
constexpr int kPulseRetryMs = 500;
// A restore file that could not be written is tried again after this.
constexpr int kSaveRetryMs = 1000;
// The longest time a crash can take counted edges with it.
constexpr int kInputSaveMs = 1000;

std::string defaultName(const std::string& id)
{
    return "Vantrel 16 (" + id + ")";
}

}  // namespace

const char* sourceName(Source source)
{
    switch (source) {
    case Source::Mqtt: return "mqtt";
    case Source::Http: return "http";
    case Source::Modbus: return "modbus";
    case Source::Safety: return "safety";
    }
    // Reached for a value that none of the cases names.
    return "?";
}

// The commands of one request, and the one call that says how their writes went.
struct Batch {
    BoardHub::Written written;
    // Writes handed to the device and not answered yet. send raises it before the write, so that
    // an answer given inside the write finds itself counted.
    int pending = 0;
    bool allWritten = true;
    bool sealed = false;  // every command of the request has been handed over

    // Runs after each answer and once more at the seal, whichever comes last making the call.
    // Without sealed, a first command answered at once would report the whole request as done; a
    // request with no commands is done at the seal.
    void finishIfDone()
    {
        if (sealed && pending == 0 && written) {
            // Emptied before the call, so that a callee that leads back here finds nothing to call
            // a second time.
            auto call = std::move(written);
            written = {};
            call(allWritten);
        }
    }
};

// The hub's own side of a record. boards and find hand out the BoardRecord part, and reportsOf
// casts it back, which holds because reconcile creates each record as a Board.
struct BoardHub::Board : BoardRecord {
    // Null when the configuration has no entry for the board. Looked up again at each reconcile.
    const BoardSettings* settings = nullptr;
    hid::HidDeviceRef ref;
    QTimer countdown;
    board::Countdown count;
    // Indexed by channel minus 1. A timer in a slot means that the pulse still owes its off;
    // emptying the slot cancels it.
    std::array<std::unique_ptr<QTimer>, 16> pulses;
    std::uint16_t commanded = 0;  // the outputs as the service last set them
    std::optional<InputStep> inputs;  // from the first arrival on
    // The reports handed to the hub; reportsOf adds those that the reader left out as repeats.
    ReportTally handed;
};

BoardHub::BoardHub(hid::HidDeviceController& controller, const Config& config, RestoreStore& store, InputStore& inputStore,
                   OnSinceStore& onSinceStore, QObject* parent)
    : QObject(parent), controller_(controller), config_(config), store_(store), inputStore_(inputStore), host_(board::hostName())
{
    safetyWake_.setSingleShot(true);
    // A coarse timer may fire early; the safety then only asks again.
    safetyWake_.setTimerType(Qt::PreciseTimer);
    connect(&safetyWake_, &QTimer::timeout, this, [this] { safety_->wake(); });
    safety_ = std::make_unique<Safety>(config_, static_cast<SafetyHost&>(*this), onSinceStore);
    saveRetry_.setSingleShot(true);
    saveRetry_.setInterval(kSaveRetryMs);
    connect(&saveRetry_, &QTimer::timeout, this, &BoardHub::retrySaves);
    inputSave_.setSingleShot(true);
    inputSave_.setInterval(kInputSaveMs);
    connect(&inputSave_, &QTimer::timeout, this, &BoardHub::saveInputs);
    // Arrivals and departures come first and are only taken note of; the change signal then lets
    // reconcile work out ids over the whole set at once.
    connect(&controller_, &hid::HidDeviceController::deviceArrived, this, &BoardHub::deviceArrived);
    connect(&controller_, &hid::HidDeviceController::deviceDeparted, this, &BoardHub::deviceDeparted);
    connect(&controller_, &hid::HidDeviceController::deviceChange, this, &BoardHub::reconcile);
    // Boards report every 100 ms whether anything changed or not: the repeats cost nothing here
    // unless the inputs step counts them.
    controller_.leaveOutRepeats([this](hid::HidDevice& device) { return needsRepeats(device); });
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

BoardHub::~BoardHub()
{
    controller_.leaveOutRepeats({});  // the controller may outlive us
    // Edges counted since the last save are still waiting for inputSave_, which ends with the hub.
    saveInputs();
}

// Boards that are away are listed too, with available false. The pointers stay good as long as the
// hub, since no record is removed.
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

// Null both for an unknown id and for a known board without settings.
const BoardSettings* BoardHub::settingsOf(std::string_view id) const
{
    const Board* board = lookUp(id);
    return board ? board->settings : nullptr;
}

// Reads the current device's repeats without taking them, so asking twice gives the same answer:
// 40 reports handed over and 160 left out make 200. Those of earlier devices are in handed
// already, put there by countRepeats.
ReportTally BoardHub::reportsOf(const BoardRecord& record) const
{
    const auto& board = static_cast<const Board&>(record);
    ReportTally tally = board.handed;
    if (board.ref) {
        const auto repeats = board.ref->repeatsLeftOut();
        tally.count += repeats.count;
        if (repeats.lastRead && (!tally.last || *repeats.lastRead > *tally.last))
            tally.last = repeats.lastRead;
    }
    return tally;
}

// Moves the device's left-out repeats into the board's own tally before the board loses it, since
// reportsOf can ask only a device that the board still holds. They are taken, not just read, so
// that they are not added again later.
void BoardHub::countRepeats(Board& board, hid::HidDevice& device)
{
    const auto repeats = device.takeRepeatsLeftOut();
    board.handed.count += repeats.count;
    if (repeats.lastRead && (!board.handed.last || *repeats.lastRead > *board.handed.last))
        board.handed.last = repeats.lastRead;
}

// A repeat matters while the board has no state to show, has no inputs step yet, or has a contact
// settling, where equal reports in a row are what the step waits for. Otherwise an equal report
// would change nothing but the tally.
bool BoardHub::needsRepeats(const hid::HidDevice& device) const
{
    for (const auto& board : boards_) {
        if (board->ref.get() == &device)
            return !board->state || !board->inputs || board->inputs->settling();
    }
    return true;  // not a board's yet: what it sent went to nobody
}

BoardHub::Board* BoardHub::lookUp(std::string_view id) const
{
    for (const auto& board : boards_) {
        if (board->id == id)
            return board.get();
    }
    return nullptr;
}

// The id given here is the one worked out from the devices, never the alias, since the alias is
// itself read from the settings found.
const BoardSettings* BoardHub::settingsFor(const hid::DeviceInfo& device, const std::string& id) const
{
    return findBoardSettings(config_.boards, id, device.serialNumber, device.port);
}

// The checkout is only held here; the device gets its id and record at the next reconcile.
void BoardHub::deviceArrived(hid::HidDevice* device)
{
    if (board::isBoard(device->info()))
        arrivals_.push_back(controller_.checkOut(*device));
}

// The board is marked as gone at once, while listChanged_ leaves the announcement to the next
// reconcile. A device that came and went before any reconcile is just dropped from the arrivals.
void BoardHub::deviceDeparted(hid::HidDevice* device)
{
    for (const auto& board : boards_) {
        if (board->available && board->ref.get() == device) {
            departed(*board);
            listChanged_ = true;
        }
    }
    std::erase_if(arrivals_, [device](const hid::HidDeviceRef& ref) { return ref.get() == device; });
}

// Works in a fixed order: gather the present devices, work out ids, give each device to its
// record, mark the boards left without one as departed, run the arrivals, and signal last.
// Listeners therefore see a finished list, and the start commands go out only when all devices are
// in place.
void BoardHub::reconcile()
{
    // Every board present: the ones the boards hold, then the arrivals. Ids are worked out over
    // all of them together, since a serial names a board only while no other present board has it.
    struct Present {
        hid::HidDevice* device;
        hid::HidDeviceRef ref;
        Board* holder;  // the board that had it checked out already, if any
    };
    std::vector<Present> present;
    for (const auto& board : boards_) {
        // An available board whose ref has become empty is not gathered, so it is treated as
        // departed further down.
        if (board->available && board->ref) {
            hid::HidDevice* device = board->ref.get();
            // The ref leaves the record here and returns below only if the device still belongs to
            // it. The plain pointer stays usable because present holds the ref meanwhile.
            present.push_back({device, std::move(board->ref), board.get()});
        }
    }
    for (auto& ref : arrivals_) {
        if (ref) {
            hid::HidDevice* device = ref.get();
            present.push_back({device, std::move(ref), nullptr});
        }
    }
    arrivals_.clear();

    std::vector<hid::DeviceInfo> infos;
    for (const auto& p : present)
        infos.push_back(p.device->info());
    // One id per entry of infos, in the same order, so index i means the same device in present,
    // infos and ids.
    const auto ids = board::boardIds(infos, host_);

    // Takes over and clears what deviceDeparted noted since the last time.
    bool listChanged = std::exchange(listChanged_, false);
    std::vector<Board*> seen;
    std::vector<Board*> newlyArrived;
    for (std::size_t i = 0; i < present.size(); ++i) {
        const auto* settings = settingsFor(infos[i], ids[i]);
        // An alias replaces the worked-out id as the record's key, so the kept outputs and
        // counters are filed under it as well.
        const std::string id = settings && !settings->alias.empty() ? settings->alias : ids[i];
        Board* board = lookUp(id);
        if (!board) {
            auto created = std::make_unique<Board>();
            created->id = id;
            created->countdown.setInterval(kTickMs);
            Board* raw = created.get();
            // The plain pointer is sound because the timer is a member of the record it points to.
            connect(&created->countdown, &QTimer::timeout, this, [this, raw] { tick(*raw); });
            boards_.push_back(std::move(created));
            board = raw;
            listChanged = true;
        }
        // The first device with a name keeps it. Held devices come before arrivals in present, so
        // a newcomer with the same alias does not push out the one in use. The ref of the device
        // left out is given up when reconcile returns.
        if (std::find(seen.begin(), seen.end(), board) != seen.end()) {
            log::warning("two boards are both called " + id + " (check the aliases); " + infos[i].path + " is left out");
            continue;
        }
        seen.push_back(board);
        board->settings = settings;
        board->ownId = ids[i];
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
        // The old holder's ref was moved out above, so departed could no longer count these for
        // it.
        if (present[i].holder && present[i].holder != board)
            countRepeats(*present[i].holder, *present[i].device);
        // Must follow departed, which empties the ref of the record.
        board->ref = std::move(present[i].ref);
        // A device that another board had may have left out repeats of what this one never saw.
        if (!sameDevice && board->ref)
            board->ref->askForNextReport();
        board->device = infos[i];
        // True for a new record, for a board that was away, and for one departed just above, so a
        // re-plugged board goes through the arrival work like any other.
        if (!board->available) {
            board->available = true;
            newlyArrived.push_back(board);
            listChanged = true;
        }
    }
    // Finds boards that lost their id as well as their device. If a second board with the same
    // serial is plugged in, the first no longer goes by that serial: its old record departs here
    // and its device arrives under another id.
    for (const auto& board : boards_) {
        if (board->available && std::find(seen.begin(), seen.end(), board.get()) == seen.end()) {
            departed(*board);
            listChanged = true;
        }
    }
    for (Board* board : newlyArrived)
        arrived(*board);
    // The list is announced before the single arrivals, so whoever hears of an arrival can already
    // have the board in its list.
    if (listChanged)
        emit boardsChanged();
    for (Board* board : newlyArrived)
        emit boardArrived(QString::fromStdString(board->id));
}

// Runs once each time a board becomes available. The inputs step and the safety are told first,
// because the safety is asked about this board further down; then on_start decides what is
// switched.
void BoardHub::arrived(Board& board)
{
    startInputs(board);
    safety_->boardArrived(board.id, board.settings ? &board.settings->safety : nullptr);
    log::info("board " + board.id + " at " + board.device.path + (board.device.port.empty() ? "" : " (port " + board.device.port + ")")
              + " is online");
    if (!board.ref)
        log::warning("board " + board.id + " could not be checked out");
    else if (const int code = board.ref->openError().code; code != 0)
        log::warning("board " + board.id + ": cannot open " + board.device.path + ": " + board.ref->openError().message
                     + ". Is the service in the group vantrel16, and the udev rule installed?");
    const StartPolicy policy = board.settings ? board.settings->onStart : StartPolicy::Keep;
    // Empty means that the outputs are left alone. Restore with nothing kept gives 0, which
    // switches everything off and so differs from Keep.
    std::optional<std::uint16_t> wanted;
    if (policy == StartPolicy::Off)
        wanted = 0;
    else if (policy == StartPolicy::Restore)
        wanted = store_.outputs(board.id).value_or(0);
    if (!wanted)
        return;
    // A board that is tripped as it arrives gets no mask, since that could undo its safe state.
    if (safety_->trip(board.id).tripped) {
        log::info("board " + board.id + " stays in its safe state while the controller is silent, not as on_start says");
        return;
    }
    // The board's state is not known yet: every channel is set as wanted (interlocked ons after the rest of their group).
    board.commanded = *wanted;
    // Comparing the mask with its own complement makes all 16 channels differ, so each is listed.
    // For 0x0005 the start is 0xFFFA: channels 1 and 3 go on, the other 14 off.
    const auto admitted = safety_->admit(board.id, board::switchesBetween(static_cast<std::uint16_t>(~*wanted), *wanted));
    if (admitted.refused) {
        log::warning("board " + board.id + ": the outputs to restore are not switched: " + admitted.refused.message);
        return;
    }
    // Only what may switch at once goes out here. An on that the safety holds back comes later
    // through releaseHeld.
    sendAll(board, board::switchCommands(admitted.now), safetyWritten(board.id, admitted.ticket, {}));
}

void BoardHub::departed(Board& board)
{
    log::info("board " + board.id + " is offline");
    safety_->boardDeparted(board.id);
    board.available = false;
    // Before the reset, which gives up the device that the repeats are read from. The ref is
    // already empty when reconcile has moved it out, and reconcile counts those itself.
    if (board.ref)
        countRepeats(board, *board.ref.get());
    board.ref.reset();  // queued commands are dropped with it
    // What it showed is history now: nothing is current again until it reports.
    board.state.reset();
    // Pending pulses keep running: a board back before one ends is switched off at its end.
    if (board.timerRunning) {
        board.countdown.stop();
        board.timerRunning = false;
        emit timerChanged(QString::fromStdString(board.id));
    }
}

// Brings one report to the board that holds the device; a report of a device no board holds is
// ignored. The tally and the safety get every report that arrives here, while the signals at the
// end are only for those that change the state.
void BoardHub::onReport(hid::HidDevice* device, QByteArrayView payload)
{
    for (const auto& board : boards_) {
        if (board->ref.get() != device)
            continue;
        ++board->handed.count;
        board->handed.last = std::chrono::steady_clock::now();
        auto state = board::BoardState::fromPayload(
            {reinterpret_cast<const std::uint8_t*>(payload.data()), static_cast<std::size_t>(payload.size())});
        safety_->report(board->id, state.outputs);
        if (!board->inputs)
            startInputs(*board);
        const auto edges = board->inputs->onReport(state.inputs);
        // The record shows the inputs as the step has settled them, not the raw contacts, so a
        // contact that is still settling does not show yet.
        state.inputs = *board->inputs->inputs();
        // Worked out before the state is replaced. With no earlier state, the first report counts
        // as a change and gets its contacts kept.
        const bool inputsChanged = !board->state || board->state->inputs != state.inputs;
        if (!edges.empty())
            board->counts = board->inputs->counts();
        if (inputsChanged)
            keepInputs(*board);
        // An empty state never equals a report, so the first one after an arrival goes on to the
        // signals even if the board looks as it did before it left.
        if (board->state == state)
            return;
        board->state = state;
        const QString id = QString::fromStdString(board->id);
        // Comes before the edge signals, so that a listener to an edge finds the new state and
        // counts in the record.
        emit stateChanged(id);
        if (edges.empty())
            return;
        // One time for all edges of the report, since they were read together.
        const QString time = QString::fromStdString(board::utcTime(std::chrono::system_clock::now()));
        for (const auto& edge : edges)
            emit inputChanged(id, edge.channel, edge.rising, time);
        return;
    }
}

// NotFound means that no device has had this id since the service started; Absent means that the
// record is there without a device. The callers use the pointer only after an empty failure.
board::Failure BoardHub::checkPresent(std::string_view id, Board*& board) const
{
    board = lookUp(id);
    if (!board)
        return {board::Failure::Kind::NotFound, "no board " + std::string(id)};
    if (!board->available || !board->ref)
        return {board::Failure::Kind::Absent, "board " + std::string(id) + " is offline"};
    return {};
}

// Returns false both when no report can be built for the device's report length and when the
// device refuses the write. sendAll handles the two alike.
bool BoardHub::send(Board& board, const board::Command& command, const std::shared_ptr<Batch>& batch)
{
    const auto report = board::buildCommandReport(command.code, command.p1, command.p2, board.ref->outputReportLength());
    if (!report)
        return false;
    ++batch->pending;
    const std::string id = board.id;
    // The answer may come after the hub is gone, so it keeps a guarded pointer and the id, and
    // looks the record up anew. The shared batch lives until its last answer.
    const bool accepted = board.ref->write(*report, [batch, id, hub = QPointer<BoardHub>(this)](hid::WriteResult result) {
        --batch->pending;
        if (result != hid::WriteResult::Written) {
            batch->allWritten = false;
            if (Board* failed = hub ? hub->lookUp(id) : nullptr)
                ++failed->writeFailures;
            log::warning("board " + id + ": a command was " + (result == hid::WriteResult::Failed ? "not written" : "dropped"));
        }
        batch->finishIfDone();
    });
    // A refused write is taken off again, or the batch would wait for it for good.
    if (!accepted)
        --batch->pending;
    return accepted;
}

// Stops at the first refused command, but those before it stay queued. If the second of three is
// refused, the first still goes out, the third is not tried, Busy is returned, and written gets
// false after the first is answered. So a failure from here comes with a call to written as well,
// unlike one from the checks before it.
board::Failure BoardHub::sendAll(Board& board, const std::vector<board::Command>& commands, Written written)
{
    auto batch = std::make_shared<Batch>();
    batch->written = std::move(written);
    board::Failure failure;
    for (const auto& command : commands) {
        if (!send(board, command, batch)) {
            batch->allWritten = false;
            failure = {board::Failure::Kind::Busy, "board " + board.id + " takes no more commands right now"};
            log::warning(failure.message);
            break;
        }
    }
    batch->sealed = true;
    batch->finishIfDone();
    return failure;
}

void BoardHub::count(Board& board, Source source)
{
    ++board.commands[static_cast<std::size_t>(source)];
}

// Deleting the timer also disarms an off on its way: endPulse's answer compares the slot with its
// own timer and then leaves the channel alone.
void BoardHub::cancelPulse(Board& board, int channel)
{
    board.pulses[static_cast<std::size_t>(channel - 1)].reset();
}

// Keeps commanded for a later start, and only for boards that restore. An equal mask is not stored
// again, which also makes this cheap for retrySaves to call for every board.
void BoardHub::remember(Board& board)
{
    if (!board.settings || board.settings->onStart != StartPolicy::Restore)
        return;
    if (store_.outputs(board.id) == board.commanded)
        return;
    if (const auto failure = store_.setOutputs(board.id, board.commanded)) {
        // Tried again until it works: a full disk once must not bring back an old mask later.
        if (!saveFailing_)
            log::warning("cannot keep the outputs of board " + board.id + ": " + failure.message + "; trying again");
        // One warning covers a whole run of failures; retrySaves clears the flag once everything
        // is kept.
        saveFailing_ = true;
        saveRetry_.start();
    }
}

// The timer fires once and only a failing remember starts it again, so a timer at rest after the
// loop means that every mask is kept.
void BoardHub::retrySaves()
{
    for (const auto& board : boards_)
        remember(*board);
    if (!saveRetry_.isActive()) {
        saveFailing_ = false;
        log::info("the outputs to restore are kept again");
    }
}

board::Failure BoardHub::setOutput(Source source, std::string_view id, int channel, bool on, Written written)
{
    return setChannels(source, id, {{channel, on}}, std::move(written));
}

// The common way for switching requests. Everything that can refuse comes before the first change,
// so a refused request cancels no pulse, changes no kept mask and is not counted.
board::Failure BoardHub::setChannels(Source source, std::string_view id, const std::vector<board::Switch>& changes, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    for (const auto& [channel, on] : changes) {
        if (channel < 1 || channel > board::kChannelCount)
            return {board::Failure::Kind::BadInput, "channel " + std::to_string(channel) + " does not exist: channels are 1-16"};
    }
    auto sorted = changes;
    std::sort(sorted.begin(), sorted.end());
    // The safety splits the request into what goes now and what it holds back. Say 1 and 2 are
    // interlocked, 1 is on and 2 is wanted: if now holds only the off of 1, commanded goes from
    // 0x0001 to 0x0003 with the request and to 0x0002 with the off, while the on of 2 follows
    // later.
    auto admitted = safety_->admit(board->id, sorted);
    if (admitted.refused)
        return std::move(admitted.refused);
    count(*board, source);
    // The newest command on a channel wins: an older pulse must not switch it off afterwards.
    for (const auto& [channel, on] : sorted)
        cancelPulse(*board, channel);
    // The offs the interlocks added are commanded too, so that nothing restores two of a group on.
    board->commanded = board::applySwitches(board::applySwitches(board->commanded, sorted), admitted.now);
    remember(*board);
    return sendAll(*board, board::switchCommands(admitted.now), safetyWritten(board->id, admitted.ticket, std::move(written)));
}

// Ticket 0 means that the safety awaits no answer, and the caller's function is passed on as it
// is. Otherwise the safety hears first and then the caller, who is told even if the hub is gone by
// then.
BoardHub::Written BoardHub::safetyWritten(const std::string& id, std::uint64_t ticket, Written written)
{
    if (ticket == 0)
        return written;
    return [hub = QPointer<BoardHub>(this), id, ticket, written = std::move(written)](bool allWritten) {
        if (hub)
            hub->safety_->written(id, ticket, allWritten);
        if (written)
            written(allWritten);
    };
}

board::Failure BoardHub::toggleOutput(Source source, std::string_view id, int channel, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    if (!board->state)
        return {board::Failure::Kind::StateUnknown, "board " + board->id + " has not reported its state yet"};
    // Turns round what the board last reported, not what was last commanded. Two toggles before
    // the next report therefore ask for the same value.
    return setOutput(source, id, channel, !board::BoardState::on(board->state->outputs, channel), std::move(written));
}

board::Failure BoardHub::setOutputs(Source source, std::string_view id, std::uint16_t mask, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    if (!board->state)
        return {board::Failure::Kind::StateUnknown, "board " + board->id + " has not reported its state yet"};
    // Asked before the pulses are cancelled and the held ons dropped, so a refused mask leaves
    // both as they were.
    if (auto refused = safety_->checkMask(board->id, mask))
        return refused;
    // A mask speaks for every channel, also those it leaves as they are: no pulse, and no on an
    // interlock held back, undoes it later.
    for (int k = 1; k <= board::kChannelCount; ++k)
        cancelPulse(*board, k);
    safety_->dropHeld(board->id);
    // Set whole here because setChannels applies only the differences, and commanded may differ
    // from the report on a channel that is not among them.
    board->commanded = mask;
    remember(*board);
    // Only channels that differ from the last report are sent: from 0x0003 to 0x0006, channel 1
    // goes off, channel 3 goes on, and channel 2 gets no command.
    return setChannels(source, id, board::switchesBetween(board->state->outputs, mask), std::move(written));
}

board::Failure BoardHub::pulse(Source source, std::string_view id, int channel, std::uint32_t ms, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    if (channel < 1 || channel > board::kChannelCount)
        return {board::Failure::Kind::BadInput, "channel " + std::to_string(channel) + " does not exist: channels are 1-16"};
    if (ms < 1 || ms > board::kLongestPulseMs)
        return {board::Failure::Kind::BadInput, "a pulse lasts " + board::pulseRangeText() + " ms, not " + std::to_string(ms)};
    // Also cancels an earlier pulse on the channel, so the new one must be stored after it. If the
    // on fails, no timer is started.
    if (auto failure = setOutput(source, id, channel, true, std::move(written)))
        return failure;
    // The pulse ends off, and that is what a restore brings back.
    const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
    // For channel 3 the bit is 0x0004, so a commanded 0x0005 becomes 0x0001 although the output is
    // on for now.
    board->commanded = static_cast<std::uint16_t>(board->commanded & ~bit);
    remember(*board);
    auto& pending = board->pulses[static_cast<std::size_t>(channel - 1)];
    pending = std::make_unique<QTimer>();
    pending->setSingleShot(true);
    pending->setTimerType(Qt::PreciseTimer);
    const std::string boardId = board->id;
    connect(pending.get(), &QTimer::timeout, this, [this, boardId, channel] { endPulse(boardId, channel); });
    // The time runs from here, once the on has been handed over, not from its write.
    pending->start(static_cast<int>(ms));
    return {};
}

// Called by the pulse's timer and, early, by stop. commanded already shows the channel off, so
// only the command is left to send.
void BoardHub::endPulse(const std::string& id, int channel)
{
    Board* board = lookUp(id);
    if (!board)
        return;
    const auto idx = static_cast<std::size_t>(channel - 1);
    // A guarded pointer, since a command on the channel can delete the timer before the off is
    // answered.
    QPointer<QTimer> pending = board->pulses[idx].get();
    if (!pending)
        return;
    pending->stop();  // at a stop this comes before its time
    if (!board->available || !board->ref) {
        log::warning("board " + id + " is away as the pulse on output " + std::to_string(channel)
                     + " ends: it could not be switched off");
        // This may be running inside the timer's own timeout signal, where deleting it directly
        // would pull it away from under the sender.
        board->pulses[idx].release()->deleteLater();
        return;
    }
    // An on that an interlock still holds back must not come after the pulse's end.
    safety_->admit(id, {{channel, false}});
    // The pulse stays pending until its off is written: a full queue or a failed write is tried
    // again, unless a command on the channel has taken over (which deletes the timer).
    sendAll(*board, {board::switchCommand(channel, false)}, [hub = QPointer<BoardHub>(this), id, idx, pending](bool written) {
        Board* target = hub ? hub->lookUp(id) : nullptr;
        // Nothing is left to do if the timer was deleted or the slot holds a newer pulse. When the
        // queue refuses the off, this runs before sendAll returns.
        if (!pending || !target || target->pulses[idx].get() != pending)
            return;
        if (written)
            target->pulses[idx].release()->deleteLater();
        else
            pending->start(kPulseRetryMs);
    });
}

board::Failure BoardHub::reset(Source source, std::string_view id, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    count(*board, source);
    for (int k = 1; k <= board::kChannelCount; ++k)
        cancelPulse(*board, k);
    // The reset does not pass through admit, so held ons are dropped here; one released later
    // would switch an output on again.
    safety_->dropHeld(board->id);
    board->commanded = 0;
    remember(*board);
    return sendAll(*board, {board::resetCommand()}, std::move(written));
}

// The hub counts alongside the board and sends the elapsed command when the period is over. The
// local countdown changes only once all commands are accepted, so after a failure an earlier one
// runs on with its old period.
board::Failure BoardHub::startTimer(Source source, std::string_view id, std::uint16_t seconds, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    count(*board, source);
    if (auto failure = sendAll(*board, board::timerLoadAndStartCommands(seconds), std::move(written)))
        return failure;
    board->timerPeriod = seconds;
    board->count.start(seconds);
    board->timerRunning = true;
    board->countdown.start();  // a new period starts its rhythm now
    emit timerChanged(QString::fromStdString(board->id));
    return {};
}

board::Failure BoardHub::stopTimer(Source source, std::string_view id, Written written)
{
    Board* board = nullptr;
    if (auto failure = checkPresent(id, board))
        return failure;
    count(*board, source);
    // The board switches every output off as it stops its countdown.
    for (int k = 1; k <= board::kChannelCount; ++k)
        cancelPulse(*board, k);
    safety_->dropHeld(board->id);
    board->commanded = 0;
    remember(*board);
    // The failure is kept for the end: the local countdown stops whether or not the queue took the
    // command.
    auto failure = sendAll(*board, {board::timerStopCommand()}, std::move(written));
    board->countdown.stop();
    if (board->timerRunning) {
        board->timerRunning = false;
        emit timerChanged(QString::fromStdString(board->id));
    }
    return failure;
}

// The counters belong to the service, so this works for a board that is away too; only an id
// without a record is refused.
board::Failure BoardHub::resetCount(Source source, std::string_view id, int channel)
{
    Board* board = lookUp(id);
    if (!board)
        return {board::Failure::Kind::NotFound, "no board " + std::string(id)};
    if (channel < 1 || channel > board::kChannelCount)
        return {board::Failure::Kind::BadInput, "input " + std::to_string(channel) + " does not exist: channels are 1-16"};
    if (!board->inputs)
        startInputs(*board);
    board->inputs->resetCount(channel);
    board->counts = board->inputs->counts();
    // Keeps the zeroed counter as well, or the next start would bring back the old count.
    keepInputs(*board);
    log::info("board " + board->id + ": the counter of input " + std::to_string(channel) + " was reset (" + sourceName(source) + ")");
    emit stateChanged(QString::fromStdString(board->id));
    return {};
}

// A board that comes back goes on with the contacts and counts it had. On the first arrival they
// come from the store, and without an entry there the counts start fresh and the contacts are
// unknown.
void BoardHub::startInputs(Board& board)
{
    const InputSettings settings = board.settings ? board.settings->inputs : InputSettings{};
    if (board.inputs) {
        // Reports in a row are broken by the time away: a change has to stand anew.
        board.inputs.emplace(settings, board.inputs->contacts(), board.inputs->counts());
        return;
    }
    const auto kept = inputStore_.find(board.id);
    board.inputs.emplace(settings, kept ? std::optional(kept->contacts) : std::nullopt, kept ? kept->counts : InputCounts{});
    board.counts = board.inputs->counts();
}

// A running save timer is left alone, so a steady stream of edges cannot put the save off. Changes
// at 0, 400 and 900 ms are all written at 1000 ms.
void BoardHub::keepInputs(Board& board)
{
    const auto contacts = board.inputs ? board.inputs->contacts() : std::nullopt;
    if (!contacts)
        return;  // nothing reported yet, and no counts to keep
    inputStore_.set(board.id, {*contacts, board.counts});
    if (inputStore_.unsaved() && !inputSave_.isActive())
        inputSave_.start();
}

void BoardHub::saveInputs()
{
    // Called early by stop and the destructor too; what a waiting timer would save is written now.
    inputSave_.stop();
    const auto failure = inputStore_.save();
    if (failure && !inputSaveFailed_)
        log::warning("cannot keep the input counters: " + failure.message);
    // A success clears this, so the next run of failures is logged again, once.
    inputSaveFailed_ = static_cast<bool>(failure);
}

void BoardHub::tick(Board& board)
{
    // The count comes first in the condition, so that the second is counted whether or not the
    // board is there.
    if (board.count.tick() && board.available)
        sendAll(board, {board::timerElapsedCommand()}, {});
}

// Calls done once, with the first of three outcomes: the masked outputs are shown, the board is
// gone, or patience runs out. With mask 0x0005 and outputs 0, a report of 0x00F2 is a match, as
// channels 1 and 3 are off and the others do not matter.
void BoardHub::whenShown(const std::string& id, std::uint16_t mask, std::uint16_t outputs,
                         std::chrono::milliseconds patience, std::function<void(Shown)> done)
{
    // The context of all the connections below, so deleting it ends them together. As a child of
    // the hub it goes with the hub, and done is then not called.
    auto* waiter = new QObject(this);
    // Each connection gets its own copy of this function, so the flag is shared between them. It
    // stops a second outcome that comes before deleteLater has taken effect.
    const auto finish = [waiter, done = std::move(done), finished = std::make_shared<bool>(false)](Shown how) {
        if (*finished)
            return;
        *finished = true;
        waiter->deleteLater();
        done(how);
    };
    const auto look = [this, id, mask, outputs, finish] {
        const Board* board = lookUp(id);
        if (!board || !board->available)
            finish(Shown::BoardGone);
        else if (board->state && (board->state->outputs & mask) == (outputs & mask))
            finish(Shown::Yes);
    };
    connect(this, &BoardHub::stateChanged, waiter, [id, look](const QString& changed) {
        if (changed.toStdString() == id)
            look();
    });
    // A departure gives no stateChanged, so it is noticed through the list.
    connect(this, &BoardHub::boardsChanged, waiter, look);
    // Queued even when the last report shows it already: the caller has returned by then.
    QMetaObject::invokeMethod(waiter, look, Qt::QueuedConnection);
    QTimer::singleShot(patience, waiter, [finish] { finish(Shown::TimedOut); });
}

// Switches off what must not stay on, waits until the boards report it, saves the counters and
// then calls done. The boards are waited for side by side, each with the same patience, so several
// slow ones take no longer than one.
void BoardHub::stop(std::chrono::milliseconds patience, std::function<void()> done)
{
    // The outputs each board must report off before the service goes: those of pending pulses,
    // and all of them on boards that switch off when the service stops. What is published last
    // then tells the truth.
    std::map<std::string, std::uint16_t> switchingOff;
    // Nothing the safety held back switches on while the service goes, and no trip starts.
    stopping_ = true;
    safetyWake_.stop();
    for (const auto& board : boards_) {
        board->countdown.stop();
        safety_->dropHeld(board->id);
        // No command can reach a board that is away, so it is not waited for either.
        if (!board->available)
            continue;
        // A pulse always ends off, even when the service stops before it ends.
        for (int k = 1; k <= board::kChannelCount; ++k) {
            if (board->pulses[static_cast<std::size_t>(k - 1)]) {
                switchingOff[board->id] |= static_cast<std::uint16_t>(1u << (k - 1));
                endPulse(board->id, k);
            }
        }
        if (!board->settings || board->settings->onStop != StopPolicy::Off)
            continue;
        // Replaces the bits collected from pulses: now all 16 outputs have to show off.
        switchingOff[board->id] = 0xFFFF;
        // Lists every channel as an off, whatever was last reported. commanded and the kept mask
        // are not touched, so switching off for the stop does not change what a later start
        // restores.
        sendAll(*board, board::switchCommands(board::switchesBetween(0xFFFF, 0)), {});
    }
    auto left = std::make_shared<std::size_t>(switchingOff.size());
    const auto finish = [this, done = std::move(done)] {
        saveInputs();  // the last reports' edges included
        done();
    };
    // Queued, so that done never runs inside stop, just as when there are boards to wait for.
    if (switchingOff.empty())
        return void(QMetaObject::invokeMethod(this, finish, Qt::QueuedConnection));
    // A board that holds its writes, or sends no report, does not hold the service up for long.
    for (const auto& [id, outputs] : switchingOff) {
        whenShown(id, outputs, 0, patience, [id, left, finish](Shown how) {
            if (how == Shown::TimedOut)
                log::warning("board " + id + " did not show its outputs off before the stop deadline");
            // A board that is gone counts as finished too, or the stop would never end.
            if (--*left == 0)
                finish();
        });
    }
}

void BoardHub::heartbeat()
{
    safety_->heartbeat();
}

void BoardHub::brokerConnected(bool connected)
{
    safety_->brokerConnected(connected);
}

TripView BoardHub::trip(std::string_view id) const
{
    return safety_->trip(std::string(id));
}

// How the safety itself switches. It does not go through admit, since the decision was made there,
// but it cancels pulses and updates commanded like any other command.
void BoardHub::safetySwitch(const std::string& id, const std::vector<board::Switch>& switches, std::function<void(bool)> written)
{
    Board* board = lookUp(id);
    if (!board || !board->available || !board->ref) {
        // Answered at once, so that the safety does not wait for a write that will not happen.
        if (written)
            written(false);
        return;
    }
    count(*board, Source::Safety);
    for (const auto& [channel, on] : switches)
        cancelPulse(*board, channel);
    board->commanded = board::applySwitches(board->commanded, switches);
    remember(*board);
    sendAll(*board, board::switchCommands(switches), [hub = QPointer<BoardHub>(this), written = std::move(written)](bool ok) {
        // The safety belongs to the hub, so once the hub is gone there is nobody left to tell.
        if (hub && written)
            written(ok);
    });
}

// The request that asked for this on already put it into commanded, so only the command is sent.
// For a board that is away the on is simply not sent.
void BoardHub::releaseHeld(const std::string& id, int channel)
{
    Board* board = lookUp(id);
    if (board && board->available && board->ref)
        sendAll(*board, {board::switchCommand(channel, true)}, {});
}

void BoardHub::safetyChanged(const std::string& id)
{
    emit tripChanged(QString::fromStdString(id));
}

// Each call replaces the wake asked for before, and an empty time cancels it. Once stop has begun,
// no wake is set any more.
void BoardHub::wakeAt(std::optional<std::chrono::steady_clock::time_point> when)
{
    if (!when || stopping_) {
        safetyWake_.stop();
        return;
    }
    // Rounded up, so that the wake does not come before its moment: 2.3 ms left become 3.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*when - std::chrono::steady_clock::now());
    // A moment already past gives 0 and fires on the next turn of the event loop. One too far off
    // for an int is cut to about 24.8 days.
    safetyWake_.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, std::numeric_limits<int>::max())));
}

}  // namespace service
