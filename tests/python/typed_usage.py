# Checked by mypy --strict against the stubs (test_stubs.py), never run: how scripts use the
# module, which the stubs must accept as it is written.
import vantrel16


def use() -> None:
    for info in vantrel16.boards():
        print(info.id, info.path, info.port, info.serial, info.product, info.vid, info.pid)
    with vantrel16.simulate(2) as simulated, vantrel16.open(simulated[0].id) as board:
        board.on(5)
        board.on(1, "3-4")
        board.off("all")
        board.set({1: True, 12: False})
        board.set({"1-4": "on"})
        board.write(0x0012)
        board.write("0x0012", timeout=None)
        board.reset()
        board.pulse(3, ms=500)
        state: vantrel16.State = board.status(timeout=2.0)
        outputs: tuple[bool, ...] = state.outputs
        mask: int = state.inputs_mask | state.outputs_mask
        print(outputs, mask, state == vantrel16.State(outputs_mask=0x10))
        for changed in board.watch(timeout=None):
            print(changed.inputs)
        board.timer_load(3661)
        board.timer_start()
        board.timer_elapsed()
        board.timer_stop()
    try:
        vantrel16.open()
    except (vantrel16.NotFound, vantrel16.Ambiguous) as error:
        print(error)
    except OSError as error:  # AccessDenied, BoardError and Timeout are OSErrors too
        print(error)
