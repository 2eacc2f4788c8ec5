// Which devices are boards, the ids of the boards present, and which board a selector picks:
// the same rules in every program, with Linux and Windows device paths and ports.
#include "core/board_identity.h"
#include "core/text.h"
#include "tests/core/check.h"

#include <cstdlib>

using namespace board;

namespace {

// The vendor and product ids are always a board's, so the cases vary only in path, serial and
// port, the three things ids and selectors are built on.
hid::DeviceInfo device(std::string path, std::string serial, std::string port)
{
    return {std::move(path), {}, kBoardVendorId, kBoardProductId, "Vantrel 16", std::move(serial), std::move(port)};
}

// Holds most of the characters an id can't keep: backslashes, a question mark, hashes, ampersands
// and braces.
const std::string kWindowsPath = "\\\\?\\HID#VID_0838&PID_0538#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::string kWindowsPort = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";

}  // namespace

void boardIdentityCases()
{
    // Ids are worked out for the whole list at once, because a serial serves as an id only while
    // no other board has the same one. Next comes the port and last the path, both with the host
    // name in front. Each character that doesn't fit becomes one underscore and runs are not
    // merged: ")#" turns into "__".
    const struct {
        const char* name;
        std::vector<hid::DeviceInfo> boards;
        std::vector<std::string> expected;
    } ids[] = {
        {"serials of their own", {device("/dev/hidraw1", "SN1", "1-1"), device("/dev/hidraw2", "SN2", "1-2")},
         {"SN1", "SN2"}},
        {"a shared serial: the port", {device("/dev/hidraw1", "SAME", "1-1.1"), device("/dev/hidraw2", "SAME", "1-1.2")},
         {"lab1_port_1-1_1", "lab1_port_1-1_2"}},
        {"no serial, no port: the node", {device("/dev/hidraw3", "", "")}, {"lab1_hidraw3"}},
        {"a serial with odd characters", {device("/dev/hidraw1", "A.B/C 1", "")}, {"A_B_C_1"}},
        {"Windows: a shared serial and the location path",
         {device(kWindowsPath, "SAME", kWindowsPort), device(kWindowsPath + "x", "SAME", "")},
         {"lab1_port_PCIROOT_0__PCI_1400__USBROOT_0__USB_2_",
          "lab1_HID_VID_0838_PID_0538_7_1a2b3c_0_0000__4d1e55b2-f16f-11cf-88cb-001111000030_x"}},
    };
    for (const auto& c : ids)
        check::equal(std::string("ids: ") + c.name, boardIds(c.boards, "lab1"), c.expected);

    // Two boards with one serial. Their ids are written out by hand, so a mistake in boardIds()
    // can't hide one in select().
    const std::vector<FoundBoard> present = {
        {device("/dev/hidraw1", "SAME", "1-1.1"), "lab1_port_1-1_1", nullptr},
        {device(kWindowsPath, "SAME", kWindowsPort), "lab1_port_PCIROOT_0__PCI_1400__USBROOT_0__USB_2_", nullptr},
    };
    // No selector keeps each board, while an empty one matches none. The others must equal a whole
    // id, port, path or serial; a shared serial returns both boards, and the caller has to deal
    // with that.
    const struct {
        const char* selector;  // null: none given
        std::vector<std::string> picked;
    } selections[] = {
        {nullptr, {"/dev/hidraw1", kWindowsPath}},
        {"lab1_port_1-1_1", {"/dev/hidraw1"}},
        {"1-1.1", {"/dev/hidraw1"}},
        {"/dev/hidraw1", {"/dev/hidraw1"}},
        {"SAME", {"/dev/hidraw1", kWindowsPath}},
        {kWindowsPort.c_str(), {kWindowsPath}},
        {kWindowsPath.c_str(), {kWindowsPath}},
        {"", {}},
        {"1-1", {}},  // no prefixes
    };
    for (const auto& c : selections) {
        // A std::string must not be built from a null pointer, so the missing selector becomes an
        // empty text here and is told apart again by the pointer passed to select().
        const std::string selector = c.selector ? c.selector : "";
        std::vector<std::string> picked;
        for (const FoundBoard* found : select(present, c.selector ? &selector : nullptr))
            picked.push_back(found->info.path);
        check::equal("selector '" + (c.selector ? selector : "(none)") + "'", picked, c.picked);
    }

    // Either the ids or the product name is enough. The last row misses both by a little: product
    // 0539, and a name that only begins like the right one. A device without a product name is
    // listed by its ids.
    const struct {
        const char* name;
        hid::DeviceInfo info;
        bool board;
        std::string entry;
    } devices[] = {
        {"IDs", {"p", {}, 0x0838, 0x0538, "", "", ""}, true, "Device VID=0838 PID=0538"},
        {"product string in any case", {"p", {}, 0x1234, 0xABCD, "VANTREL 16", "", ""}, true, "VANTREL 16"},
        {"neither", {"p", {}, 0x0838, 0x0539, "Vantrel 160", "", ""}, false, "Vantrel 160"},
    };
    for (const auto& c : devices) {
        check::equal(std::string("is a board: ") + c.name, isBoard(c.info), c.board);
        check::equal(std::string("listed as: ") + c.name, entryText(c.info), c.entry);
    }

    // The name becomes part of ids, so it must be neither empty nor carry a domain: of
    // "lab1.example" only "lab1" may remain.
    const std::string host = hostName();
    check::that("host name: one label", !host.empty() && host.find('.') == std::string::npos, host);
#ifdef _WIN32
    // The machine's own name, as Windows gives it to every program (at most 15 characters there).
    if (const char* computer = std::getenv("COMPUTERNAME"))
        check::that("host name: the computer's", text::equalsIgnoringCase(host.substr(0, 15), computer),
                    host + " vs " + computer);
#endif
}
