#include "core/json_text.h"

#include "core/text.h"

#include <cstdio>

namespace json {

std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (const auto length = text::utf8Length(text, i); length > 0 && static_cast<unsigned char>(c) >= 0x20) {
                out.append(text, i, length);  // UTF-8 passes through as it is
                i += length;
                continue;
            }
            // A control character, or a byte that is not UTF-8 (an id from a URL, a payload):
            // the text stays valid JSON, and the byte is still there to be seen.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        }
        ++i;
    }
    return out + "\"";
}

Object& Object::field(std::string_view key, std::string_view jsonValue)
{
    if (!body_.empty())
        body_ += ", ";
    body_ += quote(key);
    body_ += ": ";
    body_ += jsonValue;
    return *this;
}

Object& Object::add(std::string_view key, std::string_view value)
{
    return field(key, quote(value));
}

Object& Object::add(std::string_view key, std::int64_t value)
{
    return field(key, std::to_string(value));
}

Object& Object::add(std::string_view key, bool value)
{
    return field(key, value ? "true" : "false");
}

Object& Object::addNull(std::string_view key)
{
    return field(key, "null");
}

Object& Object::addRaw(std::string_view key, std::string_view text)
{
    return field(key, text);
}

std::string array(const std::vector<std::string>& jsonValues)
{
    std::string out = "[";
    for (std::size_t i = 0; i < jsonValues.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += jsonValues[i];
    }
    return out + "]";
}

std::string boolArray(const std::vector<bool>& values)
{
    std::vector<std::string> words;
    words.reserve(values.size());
    for (const bool v : values)
        words.emplace_back(v ? "true" : "false");
    return array(words);
}

}  // namespace json
