"""The Vantrel 16 board from Python: 16 outputs and 16 inputs over USB HID.

For test rigs and lab scripts, on the same board access as the command-line tool vantrel16ctl,
with the same rules for picking a board and the same messages::

    import vantrel16

    for info in vantrel16.boards():          # the boards present
        print(info.id, info.path, info.port)

    with vantrel16.open() as board:          # the only board; or open("SN90"), open("1-1.2")
        board.on(5)                          # also on(1, 2, 3), on("1-4"), off("all")
        board.set({1: True, 12: False})
        board.write(0x0012)                  # outputs 2 and 5 on, every other off
        board.pulse(3, ms=500)
        print(board.status().inputs_mask)
        for state in board.watch():          # the first state, then every change, until Ctrl-C
            print(state.inputs)

Channels are numbered 1-16; a mask has bit k-1 for channel k. Waiting calls (status, watch,
write, pulse) release the interpreter lock, and Ctrl-C ends them with KeyboardInterrupt; a
pulse switches its outputs off again first.

Failures raise one exception each, all subclasses of vantrel16.Error: NotFound and Ambiguous
(the selector matched no board, or several), AccessDenied (the message says how to get access),
BoardError (a write or read failed, the board went away) and Timeout (no status report in
time). Bad arguments raise ValueError or TypeError, and nothing is sent to the board then.

To test a script without hardware, run it inside ``with vantrel16.simulate(n):``: the virtual
boards SIM0001, SIM0002, ... then stand in for the real ones, inputs wired back to outputs.
"""

from . import _core
from ._core import (
    Ambiguous,
    AccessDenied,
    Board,
    BoardError,
    BoardInfo,
    Error,
    NotFound,
    Simulation,
    State,
    Timeout,
    Watch,
    __version__,
)

__all__ = [
    "Ambiguous",
    "AccessDenied",
    "Board",
    "BoardError",
    "BoardInfo",
    "Error",
    "NotFound",
    "Simulation",
    "State",
    "Timeout",
    "Watch",
    "boards",
    "open",
    "simulate",
]


def boards():
    """The boards present, as a list of BoardInfo.

    Each has id, path, port, serial, product, vid and pid (hex digits: "0838").
    """
    return _core.boards()


def open(selector=None):
    """Open one board and return it as a Board, best in a with block.

        with vantrel16.open("SN90") as board:
            board.on(5)

    The selector is a board's id, serial, USB port or device node, as for
    vantrel16ctl --device; without one, the only board present. NotFound when
    nothing matches, Ambiguous when several boards do (the messages list the
    boards), AccessDenied when the system will not let us open it, BoardError
    when opening fails otherwise.
    """
    return _core.open(selector)


def simulate(n=1):
    """Virtual boards in place of the real ones while a with block lasts.

        with vantrel16.simulate(2):
            ...  # boards() lists SIM0001 and SIM0002; open("SIM0002") opens one

    Their inputs are wired back to their outputs, as with a loop-back plug, and
    each sends its status report on every change and every 100 ms. Every
    boards() and open() inside the block uses them, from any thread; boards
    still open when it ends see theirs go away. n is 0-64. The block's value is
    the list of the virtual boards, as boards() gives it.
    """
    return _core.simulate(n)
