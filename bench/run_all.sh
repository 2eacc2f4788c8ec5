#!/usr/bin/env bash
# Builds the release benchmarks and measures: status-report throughput and click latency
# (Google Benchmark), start-up and memory against a bare Qt window, the idle cost of
# checked-out devices, and the Python module's cost per call and to import. Takes about three
# minutes; prints every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
bin=build/bench
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

echo "== machine =="
echo "$(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "Qt $(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null), hidapi $(dpkg-query -W -f='${Version}' libhidapi-hidraw0 2>/dev/null)"

echo "== report path and click latency =="
"$bin/bench/bench_report_path" --benchmark_counters_tabular=true 2>/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
startup_ms() {  # command...: median time from starting it to its "ready" line, of 21 runs, in ms
    for _ in $(seq 21); do
        start=$(date +%s%N)
        ready=$(VANTREL_QUIT_WHEN_READY=1 "$@" 2>/dev/null | awk '/^ready / {print $2}')
        echo $(( (ready - start) / 1000 ))
    done | median | awk '{printf "%.1f", $1 / 1000}'
}
echo "== start-up (median of 21, to the window shown with its device list filled) =="
program=$(startup_ms "$bin/app/vantrel16" --simulate)
minimal=$(startup_ms "$bin/bench/minimal_window")
echo "vantrel16 --simulate: $program ms; bare Qt window: $minimal ms; ratio $(awk -v a="$program" -v b="$minimal" 'BEGIN {printf "%.2f", a / b}')"

echo "== memory (offscreen) =="
rss_kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
"$bin/app/vantrel16" --simulate >/dev/null 2>&1 &
pid=$!
samples=()
for _ in $(seq 12); do
    sleep 5
    samples+=("$(rss_kib $pid VmRSS)")
done
program_peak=$(rss_kib $pid VmHWM)
kill $pid
"$bin/bench/minimal_window" >/dev/null 2>&1 &
pid=$!
sleep 3
minimal_peak=$(rss_kib $pid VmHWM)
kill $pid
echo "vantrel16 --simulate, RSS every 5 s over 60 s (KiB): ${samples[*]}"
echo "peak: vantrel16 $program_peak KiB, bare Qt window $minimal_peak KiB; limit 1.2 x bare + 5 MiB = $(( minimal_peak * 12 / 10 + 5120 )) KiB"

echo "== exit (median of 21, from the last window closing to the process gone) =="
for _ in $(seq 21); do
    closing=$("$bin/bench/bench_exit" 2>/dev/null | awk '/^closing / {print $2}')
    gone=$(date +%s%N)
    echo $(( (gone - closing) / 1000 ))
done | median | awk '{printf "with a silent board and a stalled write: %.1f ms\n", $1 / 1000}'

echo "== idle cost (10 s each) =="
"$bin/bench/bench_idle" 1 10
"$bin/bench/bench_idle" 10 10

echo "== Python module (median of 200 batches of 1,000 calls; import: median of 21) =="
PYTHONPATH=$bin/python /usr/bin/python3 bench/bench_python.py "$bin/bench/bench_core_write"

echo "== vantrel16d (broker on loopback, virtual boards) =="
"$bin/bench/bench_service" 2>/dev/null

echo "== vantrel16d inputs step (per report; counters file under a 10 Hz input, 10 s) =="
"$bin/bench/bench_input_step" --benchmark_counters_tabular=true 2>/dev/null

echo "== vantrel16d safety (silence to the safe state's report, 100 rounds) =="
"$bin/bench/bench_safety_trip" 2>/dev/null

echo "== vantrel16d on Modbus TCP (libmodbus clients; 32 pollers: 10 s idle, 10 s polling) =="
"$bin/bench/bench_modbus" 2>/dev/null

echo "== vantrel16d idle (10 s each) =="
for mode in silent in-step out-of-step; do
    "$bin/bench/bench_service_idle" 16 10 $mode 2>/dev/null
done
echo "vantrel16d --simulate 16, boards reporting every 100 ms (160 reports/s):"
ticks=$(getconf CLK_TCK)
work=$(mktemp -d)
STATE_DIRECTORY=$work "$bin/service/vantrel16d" --simulate 16 --config /dev/null >/dev/null 2>&1 &
pid=$!
sleep 3
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(cpu $pid)
sleep 10
after=$(cpu $pid)
echo "CPU: $(awk -v t=$((after - before)) -v hz="$ticks" 'BEGIN {printf "%.3f", 100 * t / hz / 10}') % of a core"
kill $pid; wait $pid 2>/dev/null || true

if [[ "${1:-}" == "--long" ]]; then
    echo "== vantrel16d memory over 10 minutes of commands (16 virtual boards, 20 commands/s) =="
    STATE_DIRECTORY=$work "$bin/service/vantrel16d" --simulate 16 --config /dev/null >/dev/null 2>&1 &
    pid=$!
    sleep 2
    (for i in $(seq 12000); do
        state=false; (( i % 2 )) && state=true
        curl -s -o /dev/null -X POST -H 'Content-Type: application/json' -d "{\"$((i % 16 + 1))\": $state}" \
            "http://127.0.0.1:8016/api/v1/boards/SIM00$(printf '%02d' $((i % 16 + 1)))/outputs"
        sleep 0.05
    done) &
    load=$!
    samples=()
    for _ in $(seq 10); do
        sleep 60
        samples+=("$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")")
    done
    kill $load $pid 2>/dev/null; wait 2>/dev/null || true
    echo "RSS every minute (KiB): ${samples[*]}"
fi
rm -rf "$work"
