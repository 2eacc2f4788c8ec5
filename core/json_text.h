// Writing JSON text: enough for the objects our programs print and publish, with keys in the
// order they are added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// A JSON string literal, quotes included.
std::string quote(std::string_view text);

class Object {
public:
    Object& add(std::string_view key, std::string_view value);  // a string
    Object& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    Object& add(std::string_view key, std::int64_t value);
    Object& add(std::string_view key, int value) { return add(key, std::int64_t{value}); }
    Object& add(std::string_view key, bool value);
    Object& addNull(std::string_view key);
    // `text` must already be JSON (an object, an array).
    Object& addRaw(std::string_view key, std::string_view text);

    std::string str() const { return "{" + body_ + "}"; }

private:
    Object& field(std::string_view key, std::string_view jsonValue);
    std::string body_;
};

std::string array(const std::vector<std::string>& jsonValues);
std::string boolArray(const std::vector<bool>& values);

}  // namespace json
