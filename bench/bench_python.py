"""The Python module's own cost: board.on(5) on an open (simulated) board, beside the same write
from C++ through the core (bench_core_write), and how long `import vantrel16` takes.
    PYTHONPATH=build/bench/python python3 bench/bench_python.py build/bench/bench/bench_core_write
Prints every figure; asserts nothing."""

import statistics
import subprocess
import sys
import time

import vantrel16

BATCHES, CALLS, RUNS = 200, 1000, 21


def median_per_call(step):
    per_call = []
    for _ in range(BATCHES):
        start = time.perf_counter_ns()
        for _ in range(CALLS):
            step()
        per_call.append((time.perf_counter_ns() - start) / CALLS)
    return statistics.median(per_call)


def median_ms(command):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def import_self_cumulative_us():
    """-X importtime's cumulative figure for vantrel16, median of RUNS fresh interpreters."""
    figures = []
    for _ in range(RUNS):
        said = subprocess.run([sys.executable, "-X", "importtime", "-c", "import vantrel16"],
                              capture_output=True, text=True, check=True).stderr
        for line in said.splitlines():
            fields = [field.strip() for field in line.removeprefix("import time:").split("|")]
            if fields[-1] == "vantrel16":
                figures.append(int(fields[1]))
    return statistics.median(figures)


core = float(subprocess.run([sys.argv[1], str(BATCHES), str(CALLS)], capture_output=True, text=True,
                            check=True).stdout)
with vantrel16.simulate(1), vantrel16.open() as board:
    on = board.on
    on(5)  # learns the report length
    python = median_per_call(lambda: on(5))
    loop = median_per_call(lambda: None)  # the batch loop and a Python call, with nothing in it
print(f"board.on(5): {python / 1000:.2f} us per call (median of {BATCHES} batches of {CALLS})")
print(f"the same write from C++ through the core: {core / 1000:.2f} us")
print(f"the binding's own cost: {(python - core) / 1000:.2f} us, of which the benchmark's loop and call: "
      f"{loop / 1000:.2f} us")
bare = median_ms([sys.executable, "-c", "pass"])
imported = median_ms([sys.executable, "-c", "import vantrel16"])
print(f"python3 -c 'import vantrel16': {imported:.1f} ms; python3 -c pass: {bare:.1f} ms; "
      f"import alone (-X importtime, cumulative): {import_self_cumulative_us() / 1000:.2f} ms")
