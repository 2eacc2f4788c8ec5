/*
 * Decides when outputs are held back or switched off: for interlocked groups, longest on-times and
 * a controller that has fallen silent. A command goes through admit(), which refuses it or returns
 * the switches to write now, and written() then tells how that write went. report() brings in what
 * the board shows, and wake() handles deadlines that have come. They share one Board record per
 * id, and rearm() keeps a single wake-up with the host for whatever is due next. Switching that
 * starts here goes out through the host.
 */
#include "service/hub/safety.h"

#include "core/command_text.h"
#include "core/json_text.h"
#include "core/utc_time.h"
#include "service/hub/log.h"

#include <algorithm>
#include <bit>

namespace service {
namespace {

using std::chrono::milliseconds;

// An output held back by an interlock waits this long beyond the gap for the rest of its group to
// show off; a board that never shows it does not get the output switched on at some odd time later.
constexpr milliseconds kHeldPatience{5000};
// An off the safety sent that the board's reports do not show yet is sent again after this.
constexpr milliseconds kResendAfter{1000};

// Channel 1 gives 0x0001 and channel 16 gives 0x8000; the channel must be 1-16.
std::uint16_t bit(int channel)
{
    return static_cast<std::uint16_t>(1u << (channel - 1));
}

// 2000 ms reads "2 s", while 1500 ms stays "1500 ms", so nothing is rounded away.
std::string secondsText(milliseconds ms)
{
    return ms.count() % 1000 == 0 ? std::to_string(ms.count() / 1000) + " s" : std::to_string(ms.count()) + " ms";
}

// The index of the output's interlock group, or -1 for none. The first match is the only one, as
// no output is in two groups.
int groupOf(const BoardSafety& settings, int channel)
{
    for (std::size_t g = 0; g < settings.interlocks.size(); ++g) {
        if (settings.interlocks[g] & bit(channel))
            return static_cast<int>(g);
    }
    return -1;
}

}  // namespace

std::string tripJson(const TripView& trip)
{
    json::Object object;
    object.add("tripped", trip.tripped);
    if (trip.tripped)
        object.add("reason", trip.reason).add("since", trip.since);
    return object.str();
}

// The steady clock measures gaps and deadlines, which a change of the system's time must not move;
// the wall clock gives the times that are kept or shown.
SafetyClock SafetyClock::system()
{
    return {[] { return std::chrono::steady_clock::now(); }, [] { return std::chrono::system_clock::now(); }};
}

// Both silences are counted from here, so a controller that never speaks at all trips as well.
// lastHeartbeat_ is read from clock_, so clock_ has to be declared before it in the class.
Safety::Safety(const Config& config, SafetyHost& host, OnSinceStore& store, SafetyClock clock)
    : settings_(config.safety), host_(host), store_(store), clock_(std::move(clock)), lastHeartbeat_(clock_.now())
{
    if (settings_.brokerTimeout.count() > 0)
        brokerAwaySince_ = lastHeartbeat_;  // not connected yet
    rearm();
}

// Creates the record when there is none. The methods that must not add an unknown id look it up
// with find() instead.
Safety::Board& Safety::board(const std::string& id)
{
    return boards_[id];
}

void Safety::boardArrived(const std::string& id, const BoardSafety* settings)
{
    // What was known of an earlier stay is cleared, except the ticket counter: it runs on, so a
    // late result of a write from before cannot match an on held from now on.
    Board& b = board(id);
    b.settings = settings ? *settings : BoardSafety{};
    b.present = true;
    b.reported.reset();
    b.commanded = 0;
    b.held.clear();
    const auto groups = b.settings.interlocks.size();
    // The earliest time point stands for "not seen off yet"; plan() tests for it before it
    // subtracts.
    b.groupOffSince.assign(groups, TimePoint::min());
    b.groupClash.assign(groups, false);
    b.clashSent.assign(groups, TimePoint::min());
    b.offDue = {};
    // With no output marked as shown off, the first report that shows one off also removes a time
    // kept from an earlier run.
    b.shownOff = 0;
    if (tripped_ && b.settings.onSilence == SilencePolicy::Safe) {
        log::warning("board " + id + " arrived while the controller is silent: to its safe state");
        applySafeState(id, b);
        host_.safetyChanged(id);
    }
    rearm();
}

void Safety::boardDeparted(const std::string& id)
{
    Board& b = board(id);
    // The record and its settings stay, so trip() still answers for a board that is away.
    b.present = false;
    b.reported.reset();
    b.held.clear();
    b.offDue = {};  // counted again from the time kept, when it is back and shows them on
    rearm();
}

// The order matters: the off times are brought up to date first, checkGroups() then drops held ons
// of a clashing group, and only after that may releaseDue() let any go.
void Safety::report(const std::string& id, std::uint16_t outputs)
{
    const auto it = boards_.find(id);
    if (it == boards_.end())
        return;
    Board& b = it->second;
    const auto before = b.reported;
    b.reported = outputs;
    const auto& groups = b.settings.interlocks;
    if (groups.empty() && b.held.empty() && std::none_of(b.settings.maxOn.begin(), b.settings.maxOn.end(),
                                                         [](milliseconds ms) { return ms.count() > 0; }))
        return;  // the usual board: nothing to look at
    const auto now = clock_.now();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // Starts the gap only when the group goes from on to off. With no report before, the group
        // counts as having been on, so a first report that shows it off starts the gap too.
        if ((outputs & groups[g]) == 0 && (before.value_or(groups[g]) & groups[g]) != 0)
            b.groupOffSince[g] = now;
    }
    for (auto& held : b.held) {
        if ((outputs & held.others) != 0)
            held.othersOff.reset();  // another program switched one on again
        else if (held.offsWritten && !held.othersOff)
            held.othersOff = now;
    }
    checkGroups(id, b, outputs, now);
    trackOnTimes(id, b, outputs, now);
    releaseDue(id, b, now);
    rearm(now);
}

// Refuses a mask with two or more outputs of one group. For the group 0x0007, the mask 0x0005
// leaves two bits and is refused; 0x0004 leaves one and passes.
board::Failure Safety::checkMask(const std::string& id, std::uint16_t mask) const
{
    const auto it = boards_.find(id);
    if (it == boards_.end())
        return {};
    for (const auto group : it->second.settings.interlocks) {
        const auto both = static_cast<std::uint16_t>(mask & group);
        if (std::popcount(both) > 1)
            return {board::Failure::Kind::Interlocked, "board " + id + ": outputs " + board::formatChannels(both, ", ")
                                                           + " are interlocked: switch on one of them at a time"};
    }
    return {};
}

// Checks a command against the interlocks and returns what to write now. Ticket 0 means that no
// interlock applies and written() has nothing to follow up.
Safety::Admitted Safety::admit(const std::string& id, const std::vector<board::Switch>& switches)
{
    const auto it = boards_.find(id);
    if (it == boards_.end())
        return {{}, switches, 0};
    Board& b = it->second;
    if (b.settings.interlocks.empty())
        return {{}, switches, 0};
    std::uint16_t ons = 0;
    for (const auto& [channel, on] : switches)
        ons = on ? static_cast<std::uint16_t>(ons | bit(channel)) : ons;
    // Comes before anything is changed, so a refused command leaves the ons already held as they
    // were.
    if (auto refused = checkMask(id, ons))
        return {std::move(refused), {}, 0};
    // The newest command decides: an on held for an older one is forgotten when this one switches
    // its output, or another of its group on.
    std::erase_if(b.held, [&](const Held& held) {
        return std::any_of(switches.begin(), switches.end(), [&](const board::Switch& s) {
            return s.first == held.channel || (s.second && (held.others & bit(s.first)) != 0);
        });
    });
    const auto ticket = ++b.tickets;
    Admitted admitted{{}, plan(b, switches, ticket), ticket};
    rearm();
    return admitted;
}

// Splits a command into switches to write now and ons to hold. With outputs 1 and 2 interlocked
// and 1 reported on, "2 on" becomes "1 off" now, and 2 is held until 1 has shown off for the gap.
std::vector<board::Switch> Safety::plan(Board& b, const std::vector<board::Switch>& switches, std::uint64_t ticket)
{
    const auto now = clock_.now();
    std::vector<board::Switch> out;
    std::uint16_t offs = 0;
    for (const auto& [channel, on] : switches) {
        const int g = groupOf(b.settings, channel);
        if (!on || g < 0) {
            out.emplace_back(channel, on);
            continue;
        }
        const auto group = b.settings.interlocks[static_cast<std::size_t>(g)];
        const auto others = static_cast<std::uint16_t>(group & ~bit(channel));
        // A state not reported yet may have any of them on.
        const auto maybeOn = static_cast<std::uint16_t>((b.reported.value_or(0xFFFF) | b.commanded) & others);
        // With a gap of 500 ms, the on is given up 5.5 s from now.
        Held held{channel, others, ticket, false, std::nullopt, now + b.settings.interlockGap + kHeldPatience};
        if (maybeOn) {
            offs = static_cast<std::uint16_t>(offs | maybeOn);
        } else {
            // The others are off already, so no off has to be written and only the rest of the gap
            // is waited out: off for 200 ms of a 500 ms gap leaves 300 ms.
            const auto offSince = b.groupOffSince[static_cast<std::size_t>(g)];
            if (offSince == TimePoint::min() || now - offSince >= b.settings.interlockGap) {
                out.emplace_back(channel, true);
                continue;
            }
            held.offsWritten = true;
            held.othersOff = offSince;
        }
        b.held.push_back(held);
    }
    for (int k = 1; k <= 16; ++k) {
        // An output the command switches itself does not get a second switch.
        const bool switched = std::any_of(out.begin(), out.end(), [k](const board::Switch& s) { return s.first == k; });
        if ((offs & bit(k)) && !switched)
            out.emplace_back(k, false);
    }
    std::sort(out.begin(), out.end());
    // Covers the time until a report shows the change. A held on is not among these switches, so
    // it does not count as commanded before its release.
    b.commanded = board::applySwitches(b.commanded, out);
    return out;
}

// Takes the result of the write that admit() or applySafeState() gave this ticket. Held ons of
// other tickets are left alone, since this write says nothing about their offs.
void Safety::written(const std::string& id, std::uint64_t ticket, bool allWritten)
{
    const auto it = boards_.find(id);
    if (it == boards_.end() || ticket == 0)
        return;
    Board& b = it->second;
    std::erase_if(b.held, [&](Held& held) {
        if (held.ticket != ticket)
            return false;
        if (!allWritten) {
            log::warning("board " + id + ": output " + std::to_string(held.channel)
                         + " stays off: the rest of its interlock group could not be switched off");
            return true;
        }
        // Written means the board has taken the offs. A report that already shows them off may
        // have been handed over before this news (they travel on different threads); the board
        // sends a report after every write anyway, and repeats of the last one are left out, so
        // none might follow to say it again.
        held.offsWritten = true;
        if (b.reported && (*b.reported & held.others) == 0)
            held.othersOff = clock_.now();
        return false;
    });
    rearm();
}

void Safety::dropHeld(const std::string& id)
{
    const auto it = boards_.find(id);
    if (it == boards_.end())
        return;
    it->second.held.clear();
    // The next plan() then goes by the reports alone, or takes every output as possibly on if
    // there is none.
    it->second.commanded = 0;
    rearm();
}

// Lets go the held ons whose gap has passed and gives up those that waited too long. The host is
// called only after the walk through the list, so a call back from it cannot change the list in
// the middle.
void Safety::releaseDue(const std::string& id, Board& b, TimePoint now)
{
    std::vector<int> release;
    std::erase_if(b.held, [&](const Held& held) {
        const bool othersOff = b.reported && (*b.reported & held.others) == 0;
        // Tested before the patience, so an on that becomes free just as its time runs out is
        // still released. The last report must also still show the others off.
        if (held.othersOff && othersOff && now - *held.othersOff >= b.settings.interlockGap) {
            release.push_back(held.channel);
            return true;
        }
        if (now >= held.giveUp) {
            log::warning("board " + id + ": output " + std::to_string(held.channel) + " stays off: the rest of its"
                         + " interlock group did not show off in time");
            return true;
        }
        return false;
    });
    for (const int channel : release) {
        b.commanded = static_cast<std::uint16_t>(b.commanded | bit(channel));
        host_.releaseHeld(id, channel);
    }
}

// Switches a whole group off when two or more of it show on: for the group 0x0007 and a report of
// 0x0005, outputs 1, 2 and 3 all get an off. The warning comes once per clash; the offs are
// repeated, at most once a second, while reports still show it.
void Safety::checkGroups(const std::string& id, Board& b, std::uint16_t outputs, TimePoint now)
{
    const auto& groups = b.settings.interlocks;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto on = static_cast<std::uint16_t>(outputs & groups[g]);
        if (std::popcount(on) < 2) {
            b.groupClash[g] = false;
            continue;
        }
        // clashSent is read only during a clash, when it holds a real time; subtracting the
        // earliest time point would overflow.
        if (b.groupClash[g] && now - b.clashSent[g] < kResendAfter)
            continue;
        if (!b.groupClash[g])
            log::warning("board " + id + ": outputs " + board::formatChannels(on, ", ") + " are interlocked but on together: the group "
                         + board::formatChannels(groups[g], ", ") + " goes off");
        b.groupClash[g] = true;
        b.clashSent[g] = now;
        // A held on would otherwise switch an output on again after the group has gone off.
        std::erase_if(b.held, [&](const Held& held) { return (groups[g] & bit(held.channel)) != 0; });
        std::vector<board::Switch> offs;
        for (int k = 1; k <= 16; ++k) {
            if (groups[g] & bit(k))
                offs.emplace_back(k, false);
        }
        b.commanded = static_cast<std::uint16_t>(b.commanded & ~groups[g]);
        host_.safetySwitch(id, offs, {});
    }
}

// Sets or clears the time at which each output with a longest on-time must go off. Outputs without
// one are skipped and nothing is kept for them.
void Safety::trackOnTimes(const std::string& id, Board& b, std::uint16_t outputs, TimePoint now)
{
    for (int k = 1; k <= 16; ++k) {
        const auto longest = b.settings.maxOn[static_cast<std::size_t>(k - 1)];
        if (longest.count() == 0)
            continue;
        auto& due = b.offDue[static_cast<std::size_t>(k - 1)];
        if (!(outputs & bit(k))) {
            if (b.shownOff & bit(k))
                continue;  // the time kept is gone already: nearly every report
            due.reset();
            keep(id, k, std::nullopt);
            b.shownOff = static_cast<std::uint16_t>(b.shownOff | bit(k));
            continue;
        }
        b.shownOff = static_cast<std::uint16_t>(b.shownOff & ~bit(k));
        // A deadline once set stays, also the later one that wake() sets for sending the off
        // again; further reports do not push it back.
        if (due)
            continue;
        // Counted from when it was first seen on, also by a service that ran before this one.
        const auto wall = clock_.wallNow();
        auto since = store_.find(id, k);
        // A time in the future means the system clock was set back, so counting starts over.
        if (!since || *since > wall) {
            since = wall;
            keep(id, k, since);
        }
        // With a longest time of 60 s and an output first seen on 45 s ago, 15 s are left. After
        // 120 s the elapsed time is capped at 60 s, so the output is due at once.
        const auto elapsed = std::min(std::chrono::duration_cast<milliseconds>(wall - *since), longest);
        due = now + (longest - elapsed);
    }
}

void Safety::keep(const std::string& id, int channel, std::optional<std::chrono::system_clock::time_point> since)
{
    const auto failure = store_.set(id, channel, since);
    if (failure && !keepFailing_)
        log::warning("cannot keep when outputs were first seen on: " + failure.message
                     + "; a restart would give them a fresh full on-time");
    // Remembers the last result, so a run of failures is logged once and a new one after a success
    // is logged again.
    keepFailing_ = static_cast<bool>(failure);
}

// Puts every output in its safe state by way of plan(), so a safe on in an interlock group still
// waits for the others to go off. It does not pass through admit() and is not refused there.
void Safety::applySafeState(const std::string& id, Board& b)
{
    b.held.clear();
    // Every channel, whatever was reported: the state of a board that just arrived is not known.
    const auto safe = b.settings.safeState;
    const auto ticket = ++b.tickets;
    const auto switches = plan(b, board::switchesBetween(static_cast<std::uint16_t>(~safe), safe), ticket);
    // The callback takes the id and ticket, not the record, and written() looks the board up
    // again. It also holds this, so the object must outlive it.
    host_.safetySwitch(id, switches, [this, id, ticket](bool allWritten) { written(id, ticket, allWritten); });
}

bool Safety::silenceTrips(const Board& board) const
{
    return board.settings.onSilence == SilencePolicy::Safe;
}

// Starts or ends the one trip that both kinds of silence share. It ends only when neither is left:
// after a heartbeat trip, a returning heartbeat does not end it while the broker has been away for
// its timeout, and the reason stays "heartbeat".
void Safety::evaluateSilence()
{
    const auto now = clock_.now();
    const bool heartbeatGone = settings_.heartbeatTimeout.count() > 0 && now - lastHeartbeat_ >= settings_.heartbeatTimeout;
    const bool brokerGone = brokerAwaySince_ && now - *brokerAwaySince_ >= settings_.brokerTimeout;
    if (!tripped_ && (heartbeatGone || brokerGone)) {
        tripped_ = true;
        reason_ = heartbeatGone ? "heartbeat" : "broker";
        since_ = board::utcTime(clock_.wallNow());
        std::string names;
        for (const auto& [id, b] : boards_) {
            if (b.present && silenceTrips(b))
                names += (names.empty() ? "" : ", ") + id;
        }
        log::warning(std::string(heartbeatGone ? "no heartbeat for " + secondsText(settings_.heartbeatTimeout)
                                               : "the broker unreachable for " + secondsText(settings_.brokerTimeout))
                     + ": " + (names.empty() ? "no board present to put in its safe state" : "to the safe state: " + names));
        for (auto& [id, b] : boards_) {
            if (!silenceTrips(b))
                continue;
            // An absent board cannot be switched now; boardArrived() does it if the trip still
            // lasts. Its trip state has changed all the same, so the host is told.
            if (b.present)
                applySafeState(id, b);
            host_.safetyChanged(id);
        }
    } else if (tripped_ && !heartbeatGone && !brokerGone) {
        tripped_ = false;
        log::info(std::string(reason_ == "heartbeat" ? "a heartbeat came" : "the broker is back")
                  + ": the trip has ended; the outputs stay as they are until the next command");
        for (const auto& [id, b] : boards_) {
            if (silenceTrips(b))
                host_.safetyChanged(id);
        }
    }
}

void Safety::heartbeat()
{
    // Set before the evaluation, so that this heartbeat can end a trip at once.
    lastHeartbeat_ = clock_.now();
    evaluateSilence();
    rearm();
}

void Safety::brokerConnected(bool connected)
{
    // With no timeout the away time stays unset, and evaluateSilence() never sees the broker as
    // gone.
    if (settings_.brokerTimeout.count() == 0)
        return;
    // Being told "not connected" again keeps the first time, so repeated failed attempts do not
    // put off the trip.
    if (connected)
        brokerAwaySince_.reset();
    else if (!brokerAwaySince_)
        brokerAwaySince_ = clock_.now();
    evaluateSilence();
    rearm();
}

void Safety::wake()
{
    // The wake-up asked for is used up, so rearm() must ask again even for the same time.
    armedKnown_ = false;  // the host's timer has fired
    evaluateSilence();
    const auto now = clock_.now();
    for (auto& [id, b] : boards_) {
        if (!b.present)
            continue;
        for (int k = 1; k <= 16; ++k) {
            auto& due = b.offDue[static_cast<std::size_t>(k - 1)];
            if (!due || now < *due)
                continue;
            log::warning("board " + id + ": output " + std::to_string(k) + " has been on for its longest time ("
                         + secondsText(b.settings.maxOn[static_cast<std::size_t>(k - 1)]) + "): switched off");
            // Before releaseDue() below, which could otherwise switch this output straight on
            // again.
            std::erase_if(b.held, [k](const Held& held) { return held.channel == k; });
            b.commanded = static_cast<std::uint16_t>(b.commanded & ~bit(k));
            due = now + kResendAfter;  // again, should the board not show it off by then
            host_.safetySwitch(id, {{k, false}}, {});
        }
        releaseDue(id, b, now);
    }
    rearm(now);
}

// Tells of a trip only for a known board that goes to its safe state on silence; any other reads
// as not tripped.
TripView Safety::trip(const std::string& id) const
{
    const auto it = boards_.find(id);
    if (!tripped_ || it == boards_.end() || !silenceTrips(it->second))
        return {};
    return {true, reason_, since_};
}

void Safety::rearm()
{
    rearm(clock_.now());
}

// Finds the earliest time at which something has to be done and asks the host to wake this object
// then. Absent boards are left out, as nothing can be switched on them.
void Safety::rearm(TimePoint now)
{
    std::optional<TimePoint> next;
    const auto consider = [&](TimePoint when) {
        if (!next || when < *next)
            next = when;
    };
    if (settings_.heartbeatTimeout.count() > 0 && lastHeartbeat_ + settings_.heartbeatTimeout > now)
        consider(lastHeartbeat_ + settings_.heartbeatTimeout);
    if (brokerAwaySince_ && *brokerAwaySince_ + settings_.brokerTimeout > now)
        consider(*brokerAwaySince_ + settings_.brokerTimeout);
    for (const auto& [id, b] : boards_) {
        if (!b.present)
            continue;
        for (const auto& due : b.offDue) {
            // Taken even when it has passed already: an output whose time ran out while the
            // service was down needs a wake at once.
            if (due)
                consider(*due);
        }
        for (const auto& held : b.held) {
            consider(held.giveUp);
            if (held.othersOff)
                consider(*held.othersOff + b.settings.interlockGap);
        }
    }
    // Reports come often and mostly change no deadline, so the host is called only when the time
    // differs. An empty time counts as well: it tells the host that nothing is waiting.
    if (armedKnown_ && next == armed_)
        return;
    armedKnown_ = true;
    armed_ = next;
    host_.wakeAt(next);
}

}  // namespace service
