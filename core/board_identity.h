// Which HID devices are boards, what each board present is called (its id), and which board a
// user's selector picks. Every program applies these same rules.
#pragma once

#include "core/hid_backend.h"

#include <string>
#include <string_view>
#include <vector>

namespace board {

inline constexpr std::uint16_t kBoardVendorId = 0x0838;
inline constexpr std::uint16_t kBoardProductId = 0x0538;
inline constexpr std::string_view kBoardProductString = "Vantrel 16";
// How the window lists a board without a product string.
inline constexpr std::string_view kBoardIdText = "Device VID=0838 PID=0538";

// The text a device is listed under: its product string, else "Device VID=%.4X PID=%.4X".
std::string entryText(const hid::DeviceInfo& device);
// A board has the board's vendor and product IDs, or its product string in any letter case.
bool isBoard(const hid::DeviceInfo& device);
// Four upper-case hex digits, as the window shows IDs.
std::string hex4(std::uint16_t value);

// This machine's name as ids use it; "localhost" when the system has none.
std::string hostName();
// Every character outside A-Z a-z 0-9 _ - becomes _.
std::string sanitizedId(std::string_view text);

// One board present, with where it came from.
struct FoundBoard {
    hid::DeviceInfo info;
    std::string id;
    hid::Backend* backend = nullptr;
};

// Drops repeated paths of one backend: hidraw lists a node once per top-level usage.
std::vector<hid::DeviceInfo> uniqueByPath(std::vector<hid::DeviceInfo> devices);

// The id of each board of `boards`, in order: its serial when no other board present shares it,
// else <host>_port_<port> on USB, else <host>_<node>.
std::vector<std::string> boardIds(const std::vector<hid::DeviceInfo>& boards, std::string_view host);

// The boards present on every backend, in the backends' order, with their ids.
std::vector<FoundBoard> findBoards(const std::vector<hid::Backend*>& backends, std::string_view host);

// Whether `selector` names this board: its id, serial, port or path.
bool matches(const FoundBoard& board, std::string_view selector);

// The boards a selector picks; without one, every board present.
std::vector<const FoundBoard*> select(const std::vector<FoundBoard>& boards, const std::string* selector);

}  // namespace board
