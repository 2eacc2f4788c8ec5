// The board's operations as every program sends them: the named commands, switching only what
// differs, merging settings, the pulse sequence and the countdown.
#include "core/countdown.h"
#include "core/protocol.h"
#include "core/pulse.h"
#include "core/switching.h"
#include "tests/core/check.h"

using namespace board;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const Command& command)
{
    return {command.code, command.p1, command.p2};
}

std::string switchesText(const std::vector<Switch>& switches)
{
    std::string text;
    for (const auto& [channel, on] : switches)
        text += std::to_string(channel) + (on ? "+ " : "- ");
    return text;
}

}  // namespace

void boardOperationsCases()
{
    // The named commands, byte for byte.
    const struct {
        const char* name;
        Command command;
        Bytes want;
    } named[] = {
        {"reset", resetCommand(), {4, 0, 77}},
        {"timer load 3661", timerLoadCommand(3661), {5, 0x0E, 0x4D}},
        {"timer load 65535", timerLoadCommand(0xFFFF), {5, 0xFF, 0xFF}},
        {"timer start", timerStartCommand(), {6, 0, 7}},
        {"timer elapsed", timerElapsedCommand(), {7, 0, 18}},
        {"timer stop", timerStopCommand(), {4, 0, 12}},
    };
    for (const auto& row : named)
        check::equal(row.name, bytes(row.command), row.want);
    const auto loadAndStart = timerLoadAndStartCommands(300);
    check::that("load and start: two commands", loadAndStart.size() == 2);
    check::equal("load and start: load first", bytes(loadAndStart.at(0)), Bytes{5, 1, 44});
    check::equal("load and start: then start", bytes(loadAndStart.at(1)), Bytes{6, 0, 7});

    // Only what differs, in channel order.
    const struct {
        std::uint16_t from, to;
        const char* want;
    } differences[] = {
        {0x0000, 0x0000, ""},
        {0x0000, 0x0012, "2+ 5+ "},
        {0x8001, 0x0003, "2+ 16- "},
        {0xFFFF, 0x0000, "1- 2- 3- 4- 5- 6- 7- 8- 9- 10- 11- 12- 13- 14- 15- 16- "},
    };
    for (const auto& row : differences) {
        const auto switches = switchesBetween(row.from, row.to);
        check::equal("between " + std::to_string(row.from) + " and " + std::to_string(row.to), switchesText(switches),
                     std::string(row.want));
        check::equal("applied " + std::to_string(row.to), applySwitches(row.from, switches), row.to);
    }
    check::equal("switch commands in the order given", bytes(switchCommands({{9, true}, {1, false}}).at(0)),
                 Bytes{2, 1, 0});

    // Settings merge into channel order; asking for both states of one channel is refused.
    SwitchSettings settings;
    check::that("1-3 on", settings.add({1, 2, 3}, true));
    check::that("9 off", settings.add({9}, false));
    check::that("2 on again", settings.add({2}, true));
    check::equal("merged", switchesText(settings.switches()), std::string("1+ 2+ 3+ 9- "));
    check::that("3 off refused", !settings.add({3}, false));
    check::equal("why", settings.why(), std::string("channel 3 is set both on and off"));

    // The pulse: every output that went on goes off again, whatever the wait or the writes did.
    const struct {
        const char* name;
        int failOn;   // the channel whose on-write fails, 0 for none
        int failOff;  // the channel whose off-write fails, 0 for none
        bool waitCompletes;
        const char* wantSent;
        bool wantWaited;
    } pulses[] = {
        {"in full", 0, 0, true, "1+ 5+ 1- 5- ", true},
        {"cut short", 0, 0, false, "1+ 5+ 1- 5- ", false},
        {"second on fails", 5, 0, true, "1+ 5+ 1- ", false},
        {"first off fails", 0, 1, true, "1+ 5+ 1- 5- ", true},
    };
    for (const auto& row : pulses) {
        std::vector<Switch> sent;
        bool waited = false;
        const auto run = runPulse(
            {1, 5},
            [&](int channel, bool on) {
                sent.emplace_back(channel, on);
                const bool fails = channel == (on ? row.failOn : row.failOff);
                return fails ? Failure{Failure::Kind::Io, "no"} : Failure{};
            },
            [&] {
                waited = true;
                return row.waitCompletes;
            });
        const std::string name = std::string("pulse ") + row.name;
        check::equal(name + ": sent", switchesText(sent), std::string(row.wantSent));
        check::equal(name + ": waited in full", run.waitedInFull, row.wantWaited);
        check::equal(name + ": no wait after a failed on", waited, row.failOn == 0);
        check::equal(name + ": on failure", bool(run.onFailure), row.failOn != 0);
        check::equal(name + ": off failure", bool(run.offFailure), row.failOff != 0);
    }

    // The countdown shows the period down to 0, then tells the board on the next tick and starts over.
    Countdown countdown;
    countdown.start(2);
    std::string shown;
    for (int tick = 0; tick < 7; ++tick) {
        shown += std::to_string(countdown.left);
        shown += countdown.tick() ? "! " : " ";
    }
    check::equal("countdown of 2", shown, std::string("2 1 0! 2 1 0! 2 "));
    countdown.start(0);
    check::that("a period of 0 elapses on every tick", countdown.tick() && countdown.tick() && countdown.left == 0);
}
