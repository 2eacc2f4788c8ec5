// Small text helpers shared by every program: wide strings from the system in UTF-8, and the
// letter-case rule that board names are compared with.
#pragma once

#include <string>
#include <string_view>

namespace text {

// wchar_t holds UTF-32 on Linux and UTF-16 on Windows; both become UTF-8. Null gives "".
std::string toUtf8(const wchar_t* wide);

// Equal ignoring the case of ASCII letters. The names we compare with are ASCII, and no other
// character folds onto an ASCII letter that occurs in them.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace text
