/*
 * Builds one page of metrics by appending to a single string. Starting a family writes its two
 * header lines and keeps its name, and each sample repeats that name with its labels and value. A
 * family must therefore be started before its samples, and they must be finished before the next
 * one starts.
 */
#include "service/metrics/exposition.h"

#include <charconv>
#include <cmath>

namespace service::metrics {

void Exposition::family(std::string_view name, Type type, std::string_view help)
{
    family_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    // Help text escapes only backslashes and line breaks.
    for (char c : help) {
        if (c == '\\')
            text_ += "\\\\";
        else if (c == '\n')
            text_ += "\\n";
        else
            text_ += c;
    }
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

void Exposition::name(const Labels& labels)
{
    text_ += family_;
    if (labels.empty())
        return;
    text_ += '{';
    bool first = true;
    for (const auto& [label, value] : labels) {
        if (!first)
            text_ += ',';
        first = false;
        text_ += label;
        text_ += "=\"";
        // The value stands in quotes, so a quote inside it is escaped too, unlike in help text:
        // a"b becomes a\"b.
        for (char c : value) {
            if (c == '\\')
                text_ += "\\\\";
            else if (c == '"')
                text_ += "\\\"";
            else if (c == '\n')
                text_ += "\\n";
            else
                text_ += c;
        }
        text_ += '"';
    }
    text_ += '}';
}

void Exposition::sample(const Labels& labels, std::uint64_t value)
{
    name(labels);
    text_ += ' ';
    text_ += std::to_string(value);
    text_ += '\n';
}

void Exposition::sample(const Labels& labels, double value)
{
    name(labels);
    text_ += ' ';
    if (std::isnan(value)) {
        text_ += "NaN";
    } else if (std::isinf(value)) {
        text_ += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308,
        // so the conversion cannot run out of room.
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;  // the shortest exact form
        text_.append(digits, end);
    }
    text_ += '\n';
}

}  // namespace service::metrics
