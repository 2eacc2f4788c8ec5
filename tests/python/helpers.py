"""What the tests of vantrel16 share: reading what a virtual device was sent, making the status
reports a board sends, and a Ctrl-C for the main thread at the right moment."""

import signal
import threading

from vantrel16._core import _testing

Rig = _testing.Rig

# Bounds only end a hang when something is broken: nothing here waits that long when it works.
PATIENCE = 10.0


def commands(device):
    """The first three bytes of each report written, as a tuple. A report whose other bytes are
    not zero, or that is not 65 bytes long, stays whole so that it shows up in a comparison."""
    result = []
    for report in device.writes():
        plain = len(report) == 65 and not any(report[3:])
        result.append(tuple(report[:3]) if plain else report)
    return result


def status_report(outputs=0, inputs=0):
    """A status report as the board sends it: report ID 1, inputs 9-16, 1-8, outputs 9-16, 1-8."""
    return bytes([1, inputs >> 8, inputs & 0xFF, outputs >> 8, outputs & 0xFF]) + bytes(60)


class CtrlC:
    """Sends SIGINT to the main thread from another thread once `ready()` returns true, as a
    user pressing Ctrl-C in the middle of a call. `ready` waits (bounded) for the call to be
    under way; `came_in_time` says whether it was, so that a test does not pass on a signal that
    came before the call began."""

    def __init__(self, ready):
        self.came_in_time = False
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()

    def _run(self, ready):
        self.came_in_time = ready()
        # Sent even when the call was not seen under way, so that a broken test ends.
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    def join(self):
        self._thread.join()
