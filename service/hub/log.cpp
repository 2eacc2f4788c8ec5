/*
 * Writes log lines to standard error and quotes foreign text for them. info(), warning() and
 * error() hand a priority and a prefix to write(), which builds the line and sends it out under a
 * mutex. quote() writes nothing itself; it returns text to put into a message.
 */
#include "service/hub/log.h"

#include "core/text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace service::log {
namespace {

void write(int priority, const char* word, std::string_view message)
{
    // Looked up once, at the first message.
    static const bool toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
    static std::mutex mutex;
    std::string line;
    if (toJournal) {
        line = "<";
        line += std::to_string(priority);
        line += '>';
    } else {
        line = "vantrel16d: ";
        line += word;
    }
    line.append(message);
    // A message stays one line of text: a board's name could hold a line break, and what was
    // sent is quoted with its control characters escaped.
    for (char& c : line) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // be blanked too.
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = ' ';
    }
    // Added after the loop, which would turn it into a space.
    line += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void info(std::string_view message)
{
    write(6, "", message);
}

void warning(std::string_view message)
{
    write(4, "warning: ", message);
}

void error(std::string_view message)
{
    write(3, "error: ", message);
}

std::string quote(std::string_view sent)
{
    std::string out = "'";
    std::size_t i = 0;
    while (i < sent.size() && i < kMostQuoted) {
        const auto c = static_cast<unsigned char>(sent[i]);
        const std::size_t length = text::utf8Length(sent, i);
        // C1 controls (U+0080-U+009F) steer terminals as much as ESC does.
        const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && length == 2 && static_cast<unsigned char>(sent[i + 1]) < 0xA0);
        // A character that would cross the limit is escaped instead: a two-byte one at index 199
        // gives \xNN for its first byte, and the loop ends at 200.
        if (length == 0 || control || i + length > kMostQuoted) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
            ++i;
            continue;
        }
        // Otherwise a sent \x41 would read like an escaped byte.
        if (c == '\\' || c == '\'')
            out += '\\';
        out.append(sent, i, length);
        i += length;
    }
    out += '\'';
    if (sent.size() > kMostQuoted)
        out += " (" + std::to_string(kMostQuoted) + " of " + std::to_string(sent.size()) + " bytes)";
    return out;
}

}  // namespace service::log
