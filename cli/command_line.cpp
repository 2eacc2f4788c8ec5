/*
 * Turns the words of a command line into an Invocation or into one error text. A first pass takes
 * the options out and keeps the remaining words in order, so options may stand before, between or
 * after the command's words. Options tied to a single command can therefore be judged only after
 * that pass, once the command is known. The command word is then looked up, refined by a second
 * lookup for timer, and a closing switch reads the arguments it expects. The first problem met
 * ends the parsing.
 */
#include "cli/command_line.h"

#include <map>

namespace cli {

// The defaults, ranges and exit statuses quoted here are plain text, so a change to
// kDefaultPulseMs, kDefaultTimeoutMs or ExitStatus has to be repeated by hand. The extern
// declaration in the header gives this constant external linkage; without it ctl.cpp could not
// link to it.
const char* const kUsage =
    "usage: vantrel16ctl [--device SEL] [--json] [--timeout MS] COMMAND [ARGS]\n"
    "\n"
    "Switches the outputs of Vantrel 16 USB I/O boards and reads their inputs.\n"
    "\n"
    "commands:\n"
    "  list [--all]             the boards present (--all: every HID device)\n"
    "  status                   wait for the board's next status report and show it\n"
    "  on CH...                 switch outputs on          CH: 5, 1-4, 1,3,5 or all\n"
    "  off CH...                switch outputs off\n"
    "  set CH=on|off ...        switch several, each as given\n"
    "  toggle CH...             invert outputs (reads the state first)\n"
    "  write MASK               make the outputs equal MASK (decimal or 0x hex);\n"
    "                           switches only what differs\n"
    "  reset                    switch every output off\n"
    "  pulse CH... [--ms N]     switch on, wait N ms (default 500), switch off;\n"
    "                           Ctrl-C or SIGTERM still switches them off\n"
    "  watch                    print the state at the first report and every change,\n"
    "                           until Ctrl-C\n"
    "  timer load SECONDS       load the board's countdown (0-65535 s)\n"
    "  timer start              start it\n"
    "  timer elapsed            tell the board a period has run out\n"
    "  timer stop               stop it\n"
    "  timer run H:M:S|SECONDS  load, start, and tell the board every period + 1 s,\n"
    "                           showing the time left, until Ctrl-C\n"
    "\n"
    "options:\n"
    "  --device SEL   the board whose id, serial, USB port or device node is SEL\n"
    "                 (default: $VANTREL16_DEVICE, else the only board present)\n"
    "  --json         print JSON only on standard output\n"
    "  --timeout MS   how long to wait for a status report (default 2000)\n"
    "  --help, --version\n"
    "\n"
    "exit status: 0 done, 1 the board failed (write, no report in time, unplugged),\n"
    "2 usage error, 3 no board or several matched, 4 permission denied.\n";

namespace {

using Result = board::Parsed<Invocation>;

// Splits "--name=value"; `value` is empty when there was no '='.
bool splitOption(const std::string& word, std::string& name, std::optional<std::string>& value)
{
    // A bare "--" is no option here, and the caller then refuses it as unknown, so there is no
    // marker that ends the options.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0)
        return false;
    // The first '=' splits, so "--device=a=b" yields the value "a=b". "--device=" yields a value
    // that is present but empty, which the caller tells apart from no value at all.
    const auto equals = word.find('=');
    name = word.substr(0, equals);
    if (equals != std::string::npos)
        value = word.substr(equals + 1);
    return true;
}

// Help and Version have no entry because they are reached through options, not through a command
// word.
const std::map<std::string, Command, std::less<>> kCommands = {
    {"list", Command::List},     {"status", Command::Status}, {"on", Command::On},
    {"off", Command::Off},       {"set", Command::Set},       {"toggle", Command::Toggle},
    {"write", Command::Write},   {"reset", Command::Reset},   {"pulse", Command::Pulse},
    {"watch", Command::Watch},   {"timer", Command::TimerRun},  // refined by the subcommand
};

const std::map<std::string, Command, std::less<>> kTimerCommands = {
    {"load", Command::TimerLoad}, {"start", Command::TimerStart}, {"elapsed", Command::TimerElapsed},
    {"stop", Command::TimerStop}, {"run", Command::TimerRun},
};

// Lets each check below leave the parser with a single return statement.
Result usage(std::string why)
{
    return Result::fail(std::move(why));
}

}  // namespace

board::Parsed<Invocation> parseCommandLine(const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& environmentDevice)
{
    Invocation invocation;
    // Set before the options are read, so that --device replaces it.
    invocation.device = environmentDevice;
    std::vector<std::string> words;  // the command and its arguments, options taken out
    bool pulseLengthGiven = false;
    bool allGiven = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        std::string name;
        std::optional<std::string> value;
        // Answered on the spot with a fresh Invocation, so options read earlier have no effect and
        // later words are not checked: "on --help --bogus" shows the help, while "--bogus --help"
        // fails at the first word.
        if (word == "-h" || word == "--help" || word == "--version") {
            Invocation asked;
            asked.command = word == "--version" ? Command::Version : Command::Help;
            return {asked, {}};
        }
        if (!splitOption(word, name, value)) {
            // A lone "-" passes as an ordinary word, but "-1" does not: "write -1" is reported as
            // an unknown option.
            if (word.size() > 1 && word[0] == '-')
                return usage("unknown option '" + word + "'; see vantrel16ctl --help");
            words.push_back(word);
            continue;
        }
        const bool takesValue = name == "--device" || name == "--timeout" || name == "--ms";
        // "--timeout 500" and "--timeout=500" mean the same. The following word is taken whatever
        // it looks like, so "--device --json" makes "--json" the selector, and advancing i keeps
        // that word from being read again as an option.
        if (takesValue && !value) {
            if (i + 1 >= arguments.size())
                return usage("option " + name + " needs a value");
            value = arguments[++i];
        }
        if (!takesValue && value)
            return usage("option " + name + " takes no value");
        if (name == "--device") {
            if (value->empty())
                return usage("--device needs a board's id, serial, USB port or device node");
            invocation.device = *value;
        } else if (name == "--json") {
            invocation.json = true;
        } else if (name == "--timeout") {
            // The limit is one hour in milliseconds, which fits an int, so the cast below loses
            // nothing. Zero is within that limit and has to be refused separately.
            const auto ms = board::parseDecimal(*value, 3'600'000);
            if (!ms || *ms == 0)
                return usage("bad timeout '" + *value + "': use 1-3600000 milliseconds");
            invocation.timeoutMs = static_cast<int>(*ms);
        } else if (name == "--ms") {
            const auto ms = board::parsePulseMs(*value);
            if (!ms)
                return usage(ms.error);
            invocation.pulseMs = *ms.value;
            // Remembered apart from the number, because "--ms 500" leaves the same pulseMs as the
            // default and the command may not have been read yet.
            pulseLengthGiven = true;
        } else if (name == "--all") {
            allGiven = true;
        } else {
            return usage("unknown option '" + name + "'; see vantrel16ctl --help");
        }
    }

    if (words.empty())
        return usage("no command given; see vantrel16ctl --help");
    const auto found = kCommands.find(words[0]);
    if (found == kCommands.end())
        return usage("unknown command '" + words[0] + "'; see vantrel16ctl --help");
    invocation.command = found->second;
    // A copy, so that words stays whole for the messages below that quote the command.
    std::vector<std::string> args(words.begin() + 1, words.end());

    // Tests the word rather than the Command, since the table's entry for timer is the same value
    // as "timer run". For "timer load 30", args shrinks from {load, 30} to {30}.
    if (words[0] == "timer") {
        if (args.empty())
            return usage("timer needs one of: load, start, elapsed, stop, run");
        const auto sub = kTimerCommands.find(args[0]);
        if (sub == kTimerCommands.end())
            return usage("unknown timer command '" + args[0] + "': use load, start, elapsed, stop or run");
        invocation.command = sub->second;
        args.erase(args.begin());
    }
    // Refused rather than ignored: "--ms 200 on 3" would otherwise switch output 3 on and leave it
    // on.
    if (pulseLengthGiven && invocation.command != Command::Pulse)
        return usage("--ms belongs to pulse");
    if (allGiven && invocation.command != Command::List)
        return usage("--all belongs to list");
    invocation.all = allGiven;

    switch (invocation.command) {
    case Command::List:
    case Command::Status:
    case Command::Reset:
    case Command::Watch:
    case Command::TimerStart:
    case Command::TimerElapsed:
    case Command::TimerStop:
        // words[1] exists whenever words[0] is "timer", because a timer without a subcommand was
        // turned away above. "timer start 5" gives "'5' is too much: timer start takes no
        // arguments".
        if (!args.empty())
            return usage("'" + args.front() + "' is too much: " + words[0] + (words[0] == "timer" ? " " + words[1] : "")
                         + " takes no arguments");
        break;
    case Command::On:
    case Command::Off:
    case Command::Toggle:
    case Command::Pulse: {
        auto channels = board::parseChannelList(args);
        if (!channels)
            return usage(channels.error);
        invocation.channels = std::move(*channels.value);
        break;
    }
    case Command::Set: {
        if (args.empty())
            return usage("set needs CH=on or CH=off, for example: set 1=on 2-4=off");
        // Gathers the settings of every argument, so add can refuse one in view of those before
        // it; why then supplies the message. "1=on 2-4=off" makes two calls, one with the channels
        // of "1" and one with those of "2-4".
        board::SwitchSettings settings;
        for (const auto& arg : args) {
            const auto equals = arg.find('=');
            if (equals == std::string::npos)
                return usage("bad setting '" + arg + "': use CH=on or CH=off");
            auto channels = board::parseChannels(std::string_view(arg).substr(0, equals));
            if (!channels)
                return usage(channels.error);
            const auto on = board::parseOnOff(std::string_view(arg).substr(equals + 1));
            if (!on)
                return usage(on.error);
            if (!settings.add(*channels.value, *on.value))
                return usage(settings.why());
        }
        invocation.settings = settings.switches();
        break;
    }
    case Command::Write: {
        if (args.size() != 1)
            return usage("write needs one MASK (decimal or 0x hex), for example: write 0x0012");
        const auto mask = board::parseMask(args[0]);
        if (!mask)
            return usage(mask.error);
        // Only the wanted pattern is stored; comparing it with the board's outputs has to wait
        // until a report has been read.
        invocation.mask = *mask.value;
        break;
    }
    case Command::TimerLoad: {
        if (args.size() != 1)
            return usage("timer load needs SECONDS (0-65535)");
        const auto seconds = board::parseSeconds(args[0]);
        if (!seconds)
            return usage(seconds.error);
        invocation.seconds = *seconds.value;
        break;
    }
    case Command::TimerRun: {
        if (args.size() != 1)
            return usage("timer run needs a period: H:M:S or SECONDS");
        const auto period = board::parsePeriod(args[0]);
        if (!period)
            return usage(period.error);
        // Shares its field with timer load. At 16 bits it holds at most 65535 s, which is
        // 18:12:15.
        invocation.seconds = *period.value;
        break;
    }
    // Not reached, as both returned from the option loop. They are listed, and default is left
    // out, so that a compiler can warn when a new Command is not handled here.
    case Command::Help:
    case Command::Version: break;
    }
    return {std::move(invocation), {}};
}

}  // namespace cli
