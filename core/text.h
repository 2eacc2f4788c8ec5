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
// ASCII letters in lower case, every other byte as it is.
std::string lowered(std::string_view text);

// The length of the well-formed UTF-8 character that starts at `at` (1-4), or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF,
// cut short). Whatever echoes text it was sent escapes the bytes this refuses.
std::size_t utf8Length(std::string_view text, std::size_t at);
// Whether all of `text` is well-formed UTF-8, as every JSON text we write must be.
bool isUtf8(std::string_view text);

}  // namespace text
