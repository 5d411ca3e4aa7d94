#!/usr/bin/env bash
# scripts/bench-chain signals only what it started, and only while it runs. Process ids are
# reused (a chain's night starts thousands of processes), so a signal to a process that has
# ended may reach a stranger: another night's trial server, another helper's store.
#
# A small night twice (without and with the faults: the trial server stopped and started
# again, the central Firebird server restarted, new connections refused through the proxy),
# traced by strace across every process it starts. Every kill() with a signal in the trace
# must go to a process of the traced tree that has not ended yet.
#   tests/scripts/bench_chain_signals_test.sh BIN_DIR
# Exit 0 when so, 1 otherwise, 77 (skipped) without strace, the Firebird server or the
# built programs.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$repo/build/bin}
for need in /usr/bin/strace /usr/sbin/firebird "$bin/DataUpload" "$bin/trial_server" "$bin/sample_store"; do
    [ -x "$need" ] || {
        echo "skipped: $need is missing"
        exit 77
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The retry's first wait shortened, so that the stores meet the faults and come back soon.
status=0
DATAUPLOAD_RETRY_BASE_MS=500 strace -f -q --seccomp-bpf -e trace=kill,clone,clone3,fork,vfork \
    -e signal=none -o "$work/trace" \
    "$repo/scripts/bench-chain" --no-setup --bin "$bin" --dir "$work/run" --stores 3 \
    --receipts 100 --on-failure retry --time-limit 90 \
    --fault stop@1:2 --fault dbrestart@4:2 --fault refuse@7:1 >"$work/out" 2>&1 || status=$?
if ((status != 0)); then
    tail -n 40 "$work/out"
    echo "FAILED: the night itself failed (exit $status)"
    exit 1
fi

# Each line of the trace begins with the id of the process that made the call. A process is
# running from its first appearance (its creation's result, or a line of its own) until its
# "+++ exited" or "+++ killed by" line, and again once the id appears anew (reused).
# A signal to a group (id 0 or negative) goes to the sender's own group: GNU timeout's way.
awk '
    { pid = $1 }
    / \+\+\+ (exited with|killed by) / { running[pid] = 0; ended[pid] = 1; next }
    { running[pid] = 1 }
    /(clone3?|v?fork)( resumed>|\().*= [0-9]+$/ { running[$NF] = 1 }
    $2 ~ /^kill\(/ {
        call = $0
        sub(/^[0-9]+ kill\(/, "", call)
        split(call, args, /[,)]/)
        target = args[1] + 0
        signal = args[2]
        sub(/^ */, "", signal)
        sub(/ .*/, "", signal)
        if (signal == "0" || target <= 0) next
        signals++
        if (!(target in running))
            { print "FAILED: " pid " sent " signal " to " target ", a process it did not start"; bad++ }
        else if (!running[target])
            { print "FAILED: " pid " sent " signal " to " target ", which had ended"; bad++ }
    }
    END {
        if (signals == 0) { print "FAILED: the trace holds no signal at all: was it traced?"; bad++ }
        else if (!bad) print signals " signals, each to a running process of the night"
        exit bad > 0
    }' "$work/trace" || exit 1
if ! grep -q 'the trial server started again' "$work/out"; then
    echo "FAILED: the trial server was not stopped and started again"
    exit 1
fi
if ! grep -q 'the Firebird server started again' "$work/out"; then
    echo "FAILED: the Firebird server was not started again"
    exit 1
fi
echo "bench-chain: every signal went to a running process of its own"
