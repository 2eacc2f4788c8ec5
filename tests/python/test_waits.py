"""The calls that wait for the board: what status() and watch() read, that they let other
Python threads run meanwhile, and that Ctrl-C ends them (a pulse switching its outputs off
first)."""

import threading

import pytest

import vantrel16
from helpers import PATIENCE, CtrlC, commands, status_report


def answer_once_waiting(rig, device, opens, report):
    """Queues `report` once the module has opened its `opens`-th handle: the reader of the call
    under test, which only sees reports sent after it opened."""

    def answer():
        assert rig.wait_for_opens(opens, PATIENCE)
        device.queue_report(report)  # needs the interpreter lock the waiting call must have let go

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    return thread


def test_status_reads_the_next_report_while_other_threads_run(rig):
    device = rig.plug(serial="SN1")
    with vantrel16.open() as board:
        device.queue_report(status_report(outputs=0x0001))  # before the call: not the answer
        answering = answer_once_waiting(rig, device, 2, status_report(outputs=0x0010, inputs=0x8101))
        state = board.status(timeout=PATIENCE)
        answering.join()
    assert state == vantrel16.State(outputs_mask=0x0010, inputs_mask=0x8101)
    assert (state.outputs_mask, state.inputs_mask) == (0x0010, 0x8101)
    assert state.outputs == tuple(k == 5 for k in range(1, 17))
    assert state.inputs == tuple(k in (1, 9, 16) for k in range(1, 17))
    assert repr(state) == "State(outputs_mask=0x0010, inputs_mask=0x8101)"


def test_watch_gives_the_first_state_and_every_change_then_the_board_going(rig):
    device = rig.plug(serial="SN1")
    with vantrel16.open() as board:
        states = board.watch()
        device.queue_report(status_report(outputs=0))
        assert next(states) == vantrel16.State(0, 0)
        for outputs in (0, 0, 0x0010):  # reports that change nothing are passed over
            device.queue_report(status_report(outputs=outputs))
        assert next(states) == vantrel16.State(0x0010, 0)
        device.unplug()
        with pytest.raises(vantrel16.BoardError, match="^board SN1 went away$"):
            next(states)


def test_watch_with_a_timeout_ends_when_the_board_is_silent(rig):
    rig.plug(serial="SN1")
    with vantrel16.open() as board, pytest.raises(vantrel16.Timeout, match="within 50 ms"):
        next(board.watch(timeout=0.05))


def test_a_board_switches_while_another_thread_watches_it(rig):
    device = rig.attach_board()
    with vantrel16.open() as board:
        states = board.watch()
        assert next(states) == vantrel16.State(0, 0)
        seen = []
        watcher = threading.Thread(target=lambda: seen.append(next(states)), daemon=True)
        watcher.start()
        assert device.wait_until_taken(2, PATIENCE)  # the watcher is reading reports that change nothing
        board.on(5)
        watcher.join(PATIENCE)
    assert seen == [vantrel16.State(0x0010, 0x0010)]


INTERRUPTED = [
    # (board: a simulated one or a silent one, the call, how the test knows it is under way,
    #  what the board got)
    ("pulse", "simulated", lambda b: b.pulse(2, 9, ms=int(PATIENCE * 1000)), lambda rig, d: d.wait_for_writes(2, PATIENCE),
     [(2, 0, 2), (2, 1, 0), (3, 0, 2), (3, 1, 0)]),
    ("status", "silent", lambda b: b.status(timeout=PATIENCE), lambda rig, d: rig.wait_for_opens(2, PATIENCE), []),
    ("write", "silent", lambda b: b.write(0xFFFF, timeout=PATIENCE), lambda rig, d: rig.wait_for_opens(2, PATIENCE), []),
    ("watch", "simulated", lambda b: [s for s in b.watch()], lambda rig, d: d.wait_until_taken(2, PATIENCE), []),
]


@pytest.mark.parametrize(
    "kind, call, under_way, expected", [case[1:] for case in INTERRUPTED], ids=[case[0] for case in INTERRUPTED]
)
def test_ctrl_c_ends_a_wait(rig, kind, call, under_way, expected):
    device = rig.attach_board() if kind == "simulated" else rig.plug(serial="SN1")
    with vantrel16.open() as board:
        ctrl_c = CtrlC(lambda: under_way(rig, device))
        with pytest.raises(KeyboardInterrupt):
            call(board)
        ctrl_c.join()
        assert ctrl_c.came_in_time
        board.on(1)  # still usable
    assert commands(device) == expected + [(2, 0, 1)]


def test_a_pulse_that_cannot_switch_off_after_ctrl_c_says_so(rig):
    device = rig.attach_board()

    def fail_writes_once_on():
        on = device.wait_for_writes(1, PATIENCE)
        device.set_write_fails(True)
        return on

    with vantrel16.open() as board:
        ctrl_c = CtrlC(fail_writes_once_on)
        with pytest.raises(vantrel16.BoardError, match="^board SIM0001: writing to the board failed$") as raised:
            board.pulse(7, ms=int(PATIENCE * 1000))
        ctrl_c.join()
    assert ctrl_c.came_in_time
    assert isinstance(raised.value.__cause__, KeyboardInterrupt)
    assert commands(device) == [(2, 0, 64)]
