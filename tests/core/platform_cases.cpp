// What the system says about devices: wide texts from hidapi, a device that is not there, and
// hidapi itself starting on this system.
#include "core/device_location.h"
#include "core/json_text.h"
#include "core/text.h"
#include "tests/core/check.h"

#include <hidapi/hidapi.h>

#include <cerrno>

void textCases()
{
    // UTF-16 on Windows (a pair of surrogates for one character), UTF-32 elsewhere.
    const std::wstring plug = sizeof(wchar_t) == 2 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDD0C)}
                                                    : std::wstring{wchar_t(0x1F50C)};
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"ASCII", L"Vantrel 16", "Vantrel 16"},
        {"Cyrillic", L"\x041F\x043B\x0430\x0442\x0430", "\xD0\x9F\xD0\xBB\xD0\xB0\xD1\x82\xD0\xB0"},
        {"beyond 16 bits", plug + L"!", "\xF0\x9F\x94\x8C!"},
        {"a lone surrogate", std::wstring{wchar_t(0xD800)} + L"a", "\xEF\xBF\xBD" "a"},
    };
    for (const auto& c : cases)
        check::equal(std::string("UTF-8 of ") + c.name, text::toUtf8(c.wide.c_str()), c.utf8);
    check::equal("UTF-8 of nothing", text::toUtf8(nullptr), std::string());

    // What a JSON answer echoes stays valid UTF-8 JSON, whatever bytes it was sent.
    const struct {
        const char* name;
        std::string raw;
        std::string quoted;
        bool wellFormed;  // the raw bytes as UTF-8
    } quotes[] = {
        {"quotes and controls", "a\"b\\c\n\x01", R"("a\"b\\c\n\u0001")", true},
        {"Cyrillic and beyond 16 bits", "\xD0\x9F\xF0\x9F\x94\x8C", "\"\xD0\x9F\xF0\x9F\x94\x8C\"", true},
        {"bytes that are not UTF-8", "\xFF\xFE", R"("\u00ff\u00fe")", false},
        {"a character cut short", "a\xD0", R"("a\u00d0")", false},
        {"an overlong slash", "\xC0\xAF", R"("\u00c0\u00af")", false},
        {"a surrogate", "\xED\xA0\x80", R"("\u00ed\u00a0\u0080")", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")", false},
    };
    for (const auto& c : quotes) {
        check::equal(std::string("JSON of ") + c.name, json::quote(c.raw), c.quoted);
        check::equal(std::string("UTF-8 or not: ") + c.name, text::isUtf8(c.raw), c.wellFormed);
        check::equal(std::string("JSON of ") + c.name + " is UTF-8", text::isUtf8(c.quoted), true);
    }
}

void platformCases()
{
#ifdef _WIN32
    const std::string missing = "\\\\?\\HID#VID_0000&PID_0000#0&0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
#else
    const std::string missing = "/dev/hidraw-vantrel-missing";
#endif
    // A reader that loses its device asks whether it is still there, to end quietly.
    check::equal("a missing device is not present", hid::platform::present(missing), false);
    const int failure = hid::platform::openFailure(missing);
    check::that("a missing device fails to open as missing", failure == ENOENT || failure == ENODEV,
                std::to_string(failure));
    check::that("a missing device has no report lengths", !hid::platform::reportLengths(missing));
    check::equal("a missing device has no port", hid::platform::locate(missing).port, std::string());

    // An unpatched hidapi 0.13 does not start under Wine 8: it then lists no device, silently.
    check::equal("hidapi starts", hid_init(), 0);
    hid_exit();
}
