// What table tests need without Qt, so that they build wherever the core does (Windows
// included): a named check that prints what it got and what it wanted, and the closing line and
// exit status of the whole program.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace check {

struct Tally {
    int passed = 0;
    int failed = 0;
};
inline Tally tally;

template <typename T>
std::string show(const T& value);

template <typename T>
std::string showOne(const T& value)
{
    if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, char>)
        return std::to_string(int{value});
    else if constexpr (std::is_same_v<T, std::string>)
        return '"' + value + '"';
    else {
        std::ostringstream text;
        text << value;
        return text.str();
    }
}

template <typename T>
std::string showOne(const std::vector<T>& values)
{
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + show(values[i]);
    return text + "}";
}

template <typename T>
std::string showOne(const std::optional<T>& value)
{
    return value ? show(*value) : "(none)";
}

template <typename T>
std::string show(const T& value)
{
    return showOne(value);
}

inline void that(const std::string& name, bool ok, const std::string& detail = {})
{
    if (ok) {
        ++tally.passed;
        return;
    }
    ++tally.failed;
    std::cerr << "FAIL " << name << (detail.empty() ? "" : ": " + detail) << '\n';
}

template <typename Got, typename Want>
void equal(const std::string& name, const Got& got, const Want& want)
{
    that(name, got == want, "got " + show(got) + ", want " + show(want));
}

// The line that test runners read, and the program's exit status.
inline int finish()
{
    std::cout << tally.passed << " passed, " << tally.failed << " failed\n";
    return tally.failed == 0 ? 0 : 1;
}

}  // namespace check

// One function per area of the core; main runs them all.
void commandTextCases();
void protocolCases();
void reportDescriptorCases();
void boardIdentityCases();
void textCases();
void platformCases();
void boardOperationsCases();
