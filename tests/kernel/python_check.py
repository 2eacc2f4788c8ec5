"""Runs inside the test VM: the Python module against the uhid board through the kernel's hidraw.
    python3 python_check.py BUILD_DIR
"""

import itertools
import signal
import subprocess
import sys
import threading
import time

build = sys.argv[1]
sys.path.insert(0, f"{build}/python")
import vantrel16  # noqa: E402  (from the build folder)

# Bounds only end a hang: the guest runs under full emulation on a machine that may be busy.
PATIENCE = 60.0


def eventually(condition):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        assert time.monotonic() < deadline, "gave up waiting"
        time.sleep(0.1)


log = "/tmp/python-board.log"
open(log, "w").close()
tool = subprocess.Popen([f"{build}/sim/vantrel16-board", "--log", log], stdout=subprocess.DEVNULL)
try:
    eventually(lambda: vantrel16.boards())
    [info] = vantrel16.boards()
    listed = (info.id, info.serial, info.port, info.product, info.vid, info.pid)
    assert listed == ("UHID-0001", "UHID-0001", "", "Vantrel 16", "0838", "0538"), listed
    assert info.path.startswith("/dev/hidraw"), info.path

    with vantrel16.open("UHID-0001") as board:
        board.on(5)
        # The board takes the command on its own time; its reports say when it has.
        changes = itertools.islice(board.watch(timeout=PATIENCE), 3)
        assert any(state.outputs_mask == 16 for state in changes), "output 5 never came on"
        state = board.status(timeout=PATIENCE)
        assert state == vantrel16.State(outputs_mask=16, inputs_mask=16), state
        with open(log) as received:
            assert "02 00 10 00" in received.read(), "the board did not get 02 00 10"

        # Ctrl-C during a watch, as hidraw delivers it: the read on the main thread cut short.
        main = threading.main_thread().ident
        threading.Timer(1.0, signal.pthread_kill, (main, signal.SIGINT)).start()
        try:
            for _ in board.watch():
                pass
            raise AssertionError("the watch ended without Ctrl-C")
        except KeyboardInterrupt:
            pass
finally:
    tool.terminate()
    tool.wait()
print("python: vantrel16 against hidraw: 1 passed, 0 failed")
