/*
 * Turns what the board finder returns into the values Python sees, and opens the board that a
 * selector names. Listing and opening both copy the current source, search with the interpreter
 * lock released, and hold the lock again before they raise or hand anything back. The rest renders
 * boards and channel masks as Python text and tuples.
 */
#include "python/boards.h"

namespace vantrel16py {
namespace {

constexpr const char* kHowToChoose = "choose one with vantrel16.open(ID), ID its id, serial, USB port or node";

std::string hostOf(const Source& source)
{
    return source.host.empty() ? board::hostName() : source.host;
}

}  // namespace

BoardInfo infoOf(const board::FoundBoard& found)
{
    const auto& info = found.info;
    return {found.id, info.path, info.port, info.serialNumber, info.productString, board::hex4(info.vendorId),
            board::hex4(info.productId)};
}

std::string repr(const BoardInfo& info)
{
    auto quoted = [](const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); };
    return "BoardInfo(id=" + quoted(info.id) + ", path=" + quoted(info.path) + ", port=" + quoted(info.port)
           + ", serial=" + quoted(info.serial) + ", product=" + quoted(info.product) + ", vid=" + quoted(info.vid)
           + ", pid=" + quoted(info.pid) + ")";
}

py::tuple channelStates(std::uint16_t mask)
{
    // Channels count from 1, tuple elements from 0: mask 0x8001 gives True at elements 0 and 15,
    // for channels 1 and 16.
    py::tuple states(board::kChannelCount);
    for (int k = 1; k <= board::kChannelCount; ++k)
        states[static_cast<std::size_t>(k - 1)] = py::bool_(BoardState::on(mask, k));
    return states;
}

std::string repr(const Board& board)
{
    auto quoted = [](const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); };
    return "<vantrel16.Board id=" + quoted(board.found().id) + " path=" + quoted(board.found().info.path)
           + (board.closed() ? " closed>" : ">");
}

std::vector<BoardInfo> listBoards()
{
    const Source source = currentSource();
    const std::string host = hostOf(source);
    std::vector<board::FoundBoard> found;
    {
        // The local source shares ownership of the backend, so it outlives the search even if
        // another thread replaces the current source meanwhile.
        py::gil_scoped_release released;
        found = board::findBoards({source.backend.get()}, host);
    }
    std::vector<BoardInfo> infos;
    for (const auto& one : found)
        infos.push_back(infoOf(one));
    return infos;
}

std::shared_ptr<Board> openBoard(const std::optional<std::string>& selector)
{
    if (selector && selector->empty())
        throw py::value_error("open() takes a board's id, serial, USB port or device node, or None for the only "
                              "board; '' names none");
    const Source source = currentSource();
    const std::string host = hostOf(source);
    board::OpenedBoard opened;
    {
        py::gil_scoped_release released;
        opened = board::openBoard({source.backend.get()}, host, selector ? &*selector : nullptr, kHowToChoose);
    }
    if (opened.failure)
        raise(opened.failure);
    // The Board takes its own share of the backend, which its session needs for as long as the
    // board is open.
    return std::make_shared<Board>(source.backend, std::move(opened.board), std::move(opened.session));
}

}  // namespace vantrel16py
