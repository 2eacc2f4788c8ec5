/*
 * Recognises boards among the HID devices, gives each an id and finds those a selector names.
 * findBoards drives the work: it drops repeated paths within each backend, keeps what isBoard
 * accepts, then has boardIds name the whole list at once, because an id depends on which other
 * boards are present. select hands back pointers into the caller's vector, which must therefore
 * outlive them and stay unchanged.
 */
#include "core/board_identity.h"

#include "core/text.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace board {

std::string hex4(std::uint16_t value)
{
    // Room for four digits and the terminator; 0x838 is padded to "0838".
    char text[8];
    std::snprintf(text, sizeof text, "%.4X", unsigned{value});
    return text;
}

std::string entryText(const hid::DeviceInfo& device)
{
    if (!device.productString.empty())
        return device.productString;
    return "Device VID=" + hex4(device.vendorId) + " PID=" + hex4(device.productId);
}

bool isBoard(const hid::DeviceInfo& device)
{
    return (device.vendorId == kBoardVendorId && device.productId == kBoardProductId)
        || text::equalsIgnoringCase(device.productString, kBoardProductString);
}

std::string hostName()
{
    char name[256] = {};
#ifdef _WIN32
    // Winsock's gethostname fails until the program has started Winsock, which nothing else here needs.
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0')
        return "localhost";
#else
    // One byte less than the buffer, so the last zero stays even if a long name is cut without a
    // terminator.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
#endif
    std::string host = name;
    // A fully qualified name would put dots into every id; the first label is what people call the machine.
    host = host.substr(0, host.find('.'));
    // A name that starts with a dot has an empty first label. Without a dot, find gives npos and
    // substr keeps the whole name.
    return host.empty() ? "localhost" : host;
}

std::string sanitizedId(std::string_view text)
{
    std::string id(text);
    for (char& c : id) {
        // Plain ASCII ranges, so the locale has no say. A character of several bytes becomes
        // several underscores.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            c = '_';
    }
    return id;
}

std::vector<hid::DeviceInfo> uniqueByPath(std::vector<hid::DeviceInfo> devices)
{
    std::vector<hid::DeviceInfo> unique;
    unique.reserve(devices.size());
    for (auto& device : devices) {
        // The first entry of a path wins and the order is kept. The search is linear for each
        // device.
        const bool seen = std::any_of(unique.begin(), unique.end(), [&](const auto& d) { return d.path == device.path; });
        if (!seen)
            unique.push_back(std::move(device));
    }
    return unique;
}

namespace {

std::string nodeName(const std::string& path)
{
    // "/dev/hidraw3" gives "hidraw3"; a path without a separator is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> boardIds(const std::vector<hid::DeviceInfo>& boards, std::string_view host)
{
    std::vector<std::string> ids;
    ids.reserve(boards.size());
    for (const auto& board : boards) {
        // The count includes the board itself, so 1 means the serial is unique. Two boards with
        // serial "A1" both fall through to their port or node.
        const auto sameSerial = std::count_if(boards.begin(), boards.end(),
                                              [&](const auto& other) { return other.serialNumber == board.serialNumber; });
        std::string id;
        if (!board.serialNumber.empty() && sameSerial == 1)
            id = board.serialNumber;
        else if (!board.port.empty())
            id = std::string(host) + "_port_" + board.port;
        else
            id = std::string(host) + "_" + nodeName(board.path);
        // Cleaned last, so the serial, host and port all obey the same alphabet: host "lab" and
        // port "1-2.3" give "lab_port_1-2_3".
        ids.push_back(sanitizedId(id));
    }
    return ids;
}

std::vector<FoundBoard> findBoards(const std::vector<hid::Backend*>& backends, std::string_view host)
{
    std::vector<FoundBoard> found;
    std::vector<hid::DeviceInfo> infos;
    for (hid::Backend* backend : backends) {
        for (auto& device : uniqueByPath(backend->enumerate())) {
            if (isBoard(device)) {
                // Copied before the move on the next line empties device. The two vectors grow
                // together, so index i means the same board in both.
                infos.push_back(device);
                found.push_back({std::move(device), {}, backend});
            }
        }
    }
    // Only after the last backend, so that a serial shared across backends is noticed too.
    const auto ids = boardIds(infos, host);
    for (std::size_t i = 0; i < found.size(); ++i)
        found[i].id = ids[i];
    return found;
}

bool matches(const FoundBoard& board, std::string_view selector)
{
    // Otherwise an empty selector would match every board that has no serial or no port.
    if (selector.empty())
        return false;
    return board.id == selector || board.info.serialNumber == selector || board.info.port == selector
        || board.info.path == selector;
}

std::vector<const FoundBoard*> select(const std::vector<FoundBoard>& boards, const std::string* selector)
{
    std::vector<const FoundBoard*> picked;
    for (const auto& board : boards) {
        if (!selector || matches(board, *selector))
            picked.push_back(&board);
    }
    return picked;
}

}  // namespace board
