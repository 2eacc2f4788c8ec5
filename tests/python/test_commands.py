"""vantrel16's calls against virtual boards behind the same backend seam as real ones: what
reaches the board byte for byte, which board a selector picks, and bad input that sends
nothing."""

import errno

import pytest

import vantrel16
from helpers import commands

WRITES = [
    # (call, outputs before, command reports expected)
    ("on", lambda b: b.on(5), 0, [(2, 0, 16)]),
    ("on, in channel order", lambda b: b.on(16, "1-2", 9), 0, [(2, 0, 1), (2, 0, 2), (2, 1, 0), (2, 128, 0)]),
    ("on, each channel once", lambda b: b.on(5, "4-5", 5), 0, [(2, 0, 8), (2, 0, 16)]),
    ("off", lambda b: b.off("1,16"), 0, [(3, 0, 1), (3, 128, 0)]),
    ("off, all", lambda b: b.off("all"), 0, [(3, 0, 1 << k) for k in range(8)] + [(3, 1 << k, 0) for k in range(8)]),
    ("set, in channel order", lambda b: b.set({12: True, 3: False}), 0, [(3, 0, 4), (2, 8, 0)]),
    ("set, words", lambda b: b.set({"1-2": "on", 16: "OFF"}), 0, [(2, 0, 1), (2, 0, 2), (3, 128, 0)]),
    ("write switches what differs", lambda b: b.write(0x0012), 0x0003, [(3, 0, 1), (2, 0, 16)]),
    ("write, a word", lambda b: b.write("0x8000"), 0, [(2, 128, 0)]),
    ("write, nothing differs", lambda b: b.write(3), 0x0003, []),
    ("reset", lambda b: b.reset(), 0, [(4, 0, 77)]),
    ("timer load", lambda b: b.timer_load(3661), 0, [(5, 14, 77)]),
    ("timer load, largest", lambda b: b.timer_load(65535), 0, [(5, 255, 255)]),
    ("timer start", lambda b: b.timer_start(), 0, [(6, 0, 7)]),
    ("timer elapsed", lambda b: b.timer_elapsed(), 0, [(7, 0, 18)]),
    ("timer stop", lambda b: b.timer_stop(), 0, [(4, 0, 12)]),
    ("pulse", lambda b: b.pulse(3, 4, ms=20), 0, [(2, 0, 4), (2, 0, 8), (3, 0, 4), (3, 0, 8)]),
]


@pytest.mark.parametrize("call, before, expected", [case[1:] for case in WRITES], ids=[case[0] for case in WRITES])
def test_calls_write_exactly_their_reports(rig, call, before, expected):
    device = rig.attach_board(outputs=before)
    with vantrel16.open() as board:
        assert call(board) is None
    assert commands(device) == expected


BAD_INPUT = [
    # (call, exception, what its message says)
    ("channel 0", lambda b: b.on(0), ValueError, "bad channel '0': channels are 1-16"),
    ("channel 17", lambda b: b.off(17), ValueError, "bad channel '17'"),
    ("a bad channel among good ones", lambda b: b.on(1, 2, 17), ValueError, "bad channel '17'"),
    ("a backward range", lambda b: b.on("4-1"), ValueError, "bad channel range '4-1'"),
    ("no channel", lambda b: b.on(), ValueError, "no channel given"),
    ("a float for a channel", lambda b: b.on(1.0), TypeError, "not float"),
    ("mask above 0xFFFF", lambda b: b.write(0x10000), ValueError, "bad mask '65536': use 0-65535 or 0x0000-0xFFFF"),
    ("negative mask", lambda b: b.write(-1), ValueError, "bad mask '-1'"),
    ("timer load 70000", lambda b: b.timer_load(70000), ValueError, "bad number of seconds '70000': use 0-65535"),
    ("pulse of 0 ms", lambda b: b.pulse(1, ms=0), ValueError, "bad pulse length '0': use 1-3600000 milliseconds"),
    ("pulse without a channel", lambda b: b.pulse(ms=10), ValueError, "no channel given"),
    ("negative timeout", lambda b: b.status(timeout=-1), ValueError, "timeout must be a positive number of seconds"),
    ("write, zero timeout", lambda b: b.write(0, timeout=0), ValueError, "timeout must be a positive number"),
    ("watch, NaN timeout", lambda b: b.watch(timeout=float("nan")), ValueError, "not nan"),
    ("set both ways", lambda b: b.set({1: True, "1-2": False}), ValueError, "channel 1 is set both on and off"),
    ("set, a bad state word", lambda b: b.set({1: "maybe"}), ValueError, "bad state 'maybe': use on or off"),
    ("set, nothing", lambda b: b.set({}), ValueError, "at least one channel"),
    ("set, not a mapping", lambda b: b.set([1, 2]), TypeError, "mapping of channel to state"),
]


@pytest.mark.parametrize(
    "call, error, message", [case[1:] for case in BAD_INPUT], ids=[case[0] for case in BAD_INPUT]
)
def test_bad_input_sends_nothing(rig, call, error, message):
    device = rig.attach_board()
    with vantrel16.open() as board:
        with pytest.raises(error) as raised:
            call(board)
    assert message in str(raised.value)
    assert device.writes() == []


def test_a_closed_board_refuses_every_call(rig):
    device = rig.attach_board()
    with vantrel16.open() as board:
        pass
    board.close()  # again: nothing happens
    assert board.closed and repr(board) == "<vantrel16.Board id='SIM0001' path='virtual:0' closed>"
    for call in (lambda: board.on(1), lambda: board.pulse(1, ms=1), lambda: board.write(0), board.reset,
                 board.timer_stop, board.status, board.watch):
        with pytest.raises(ValueError, match="I/O operation on closed board"):
            call()
    assert device.writes() == []


def two_boards_with_one_serial(rig):
    return rig.plug(serial="SAME", port="1-1.1"), rig.plug(serial="SAME", port="1-1.2")


@pytest.mark.parametrize(
    "selector, picked",
    [("bench7_port_1-1_2", 1), ("1-1.2", 1), ("virtual:0", 0), ("bench7_port_1-1_1", 0)],
    ids=["id", "port", "path", "the other id"],
)
def test_a_selector_picks_one_of_two_boards(rig, selector, picked):
    boards = two_boards_with_one_serial(rig)
    with vantrel16.open(selector) as board:
        board.on(1)
    assert [len(device.writes()) for device in boards] == [int(i == picked) for i in range(2)]
    assert board.info.port == ["1-1.1", "1-1.2"][picked]


OPEN_FAILURES = [
    # (selector, exception, the message's first line)
    (None, vantrel16.Ambiguous, "2 boards are present; choose one with vantrel16.open(ID), ID its id, serial, USB port or node:"),
    ("SAME", vantrel16.Ambiguous, "2 boards match 'SAME'; choose one by its id:"),
    ("SN404", vantrel16.NotFound, "no board matches 'SN404'; the boards present:"),
]


@pytest.mark.parametrize("selector, error, first_line", OPEN_FAILURES, ids=["no selector", "shared serial", "no match"])
def test_a_selector_that_does_not_pick_one_board_says_which_are_there(rig, selector, error, first_line):
    boards = two_boards_with_one_serial(rig)
    with pytest.raises(error) as raised:
        vantrel16.open(selector)
    assert str(raised.value).split("\n") == [
        first_line,
        "  bench7_port_1-1_1  virtual:0  port 1-1.1  serial SAME",
        "  bench7_port_1-1_2  virtual:1  port 1-1.2  serial SAME",
    ]
    assert all(device.writes() == [] for device in boards)


def test_boards_lists_only_boards_with_what_picks_them(rig):
    assert vantrel16.boards() == []
    with pytest.raises(vantrel16.NotFound, match="^no board found$"):
        vantrel16.open()
    rig.plug(serial="SN90", port="3-2")
    rig.plug(vid=0x046D, pid=0xC077, product="Mouse", port="3-1")
    rig.plug(vid=0x1234, pid=0x5678, product="VANTREL 16", port="3-4")  # known by its product string
    listed = [(b.id, b.path, b.port, b.serial, b.product, b.vid, b.pid) for b in vantrel16.boards()]
    assert listed == [
        ("SN90", "virtual:0", "3-2", "SN90", "Vantrel 16", "0838", "0538"),
        ("bench7_port_3-4", "virtual:2", "3-4", "", "VANTREL 16", "1234", "5678"),
    ]
    assert repr(vantrel16.boards()[0]) == (
        "BoardInfo(id='SN90', path='virtual:0', port='3-2', serial='SN90', product='Vantrel 16', vid='0838', pid='0538')"
    )


BOARD_FAILURES = [
    # (what goes wrong, the call, exception, message)
    ("a write fails", lambda d: d.set_write_fails(True), lambda: vantrel16.open().on(1),
     vantrel16.BoardError, "board SN1: writing to the board failed"),
    ("permission denied", lambda d: d.set_open_error(errno.EACCES), vantrel16.open,
     vantrel16.AccessDenied, "permission denied opening virtual:0. The board's node is not open to you. Install the "
     "udev rule 70-vantrel16.rules (it comes with the vantrel16 package) and replug the board, or add yourself to the "
     "group vantrel16 (sudo usermod -aG vantrel16 $USER) and log in again."),
    ("opening fails otherwise", lambda d: d.set_open_error(errno.EIO), vantrel16.open,
     vantrel16.BoardError, "cannot open virtual:0: Input/output error"),
    ("a silent board", lambda d: None, lambda: vantrel16.open().status(timeout=0.05),
     vantrel16.Timeout, "board SN1 sent no status report within 50 ms"),
]


@pytest.mark.parametrize(
    "spoil, call, error, message", [case[1:] for case in BOARD_FAILURES], ids=[case[0] for case in BOARD_FAILURES]
)
def test_failures_raise_the_command_line_tools_messages(rig, spoil, call, error, message):
    device = rig.plug(serial="SN1")
    spoil(device)
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
    assert isinstance(raised.value, vantrel16.Error)


@pytest.mark.parametrize(
    "call, message",
    [(lambda b: b.on(1), "board SN1: writing to the board failed"),
     (lambda b: b.status(), "board SN1 went away"),
     (lambda b: b.watch(), "board SN1 went away")],
    ids=["command", "status", "watch"],
)
def test_a_board_unplugged_while_open_fails_every_call(rig, call, message):
    device = rig.plug(serial="SN1")
    with vantrel16.open() as board:
        board.on(2)  # the board has taken a command
        device.unplug()
        with pytest.raises(vantrel16.BoardError, match=f"^{message}$"):
            call(board)


def test_a_device_whose_output_report_cannot_carry_a_command_gets_nothing(rig):
    device = rig.plug(serial="SN1", output_length=2)
    with vantrel16.open() as board, pytest.raises(vantrel16.BoardError, match="no output report that can carry"):
        board.on(1)
    assert device.writes() == []
