/*
 * Converts wide strings to UTF-8, compares and lowers text by ASCII case, and checks UTF-8. toUtf8
 * joins surrogate pairs where wchar_t has two bytes and passes each code to appendUtf8, which
 * encodes it. In the other direction utf8Length judges one character, and isUtf8 steps through a
 * whole text by the lengths it returns.
 */
#include "core/text.h"

#include <cstdint>

namespace text {
namespace {

// The first byte carries the length mark and the top bits, each further byte six more bits: U+20AC
// becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;  // not a character: the replacement character stands in
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Independent of the locale. Bytes from 0x80 up pass unchanged, so multi-byte characters stay
// intact.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string toUtf8(const wchar_t* wide)
{
    std::string out;
    if (!wide)
        return out;
    for (const wchar_t* p = wide; *p; ++p) {
        auto code = static_cast<std::uint32_t>(*p);
        if constexpr (sizeof(wchar_t) == 2) {
            // A surrogate pair makes one character; a lone half becomes the replacement character.
            if (code >= 0xD800 && code <= 0xDBFF) {
                // Reading p[1] stays inside the string: *p is not the terminator, so at worst this
                // is, and zero is no low half.
                const auto next = static_cast<std::uint32_t>(p[1]);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step then
                    // skips the low half, which would otherwise come out as a replacement
                    // character.
                    code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
                    ++p;
                }
            }
        }
        appendUtf8(out, code);
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

std::size_t utf8Length(std::string_view text, std::size_t at)
{
    // Positions past the end read as 0, which no continuation range contains, so a character cut
    // short fails the ordinary range checks.
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
    if (at >= text.size())
        return 0;
    const unsigned first = byte(0);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes; hence the second byte starts at A0
        // here.
        if (first == 0xE0)
            low = 0xA0;  // overlong below
        else if (first == 0xED)
            high = 0x9F;  // surrogates above
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        else if (first == 0xF4)
            high = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // Only the second byte has a narrowed range; the later ones are checked against the full 80 to
    // BF.
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

bool isUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto length = utf8Length(text, at);
        // Any other length is at least 1, so the loop moves forward. Empty text passes.
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace text
