#!/usr/bin/env bash
# shellcheck disable=SC2016 # the checks are code for a child shell: it expands their variables
# scripts/run-lib.sh, as scripts/demo, scripts/bench and scripts/bench-chain use it: the run
# folder, the port search, the trial server's start and stop, the INI files. Each check runs in
# a subshell, since the library's die ends the shell. Prints what failed; exits 1 if anything did.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

lib() { bash -c 'set -euo pipefail; source "$1/scripts/run-lib.sh"; run_name=t; shift; eval "$1"' \
    _ "$repo" "$1"; }

# ---- the run folder ---------------------------------------------------------------------
mkdir "$work/foreign" && touch "$work/foreign/keep-me"
out=$(lib "run_claim_dir '$work/foreign' .m 'not mine'" 2>&1) && fail "a foreign folder was claimed"
[ "$out" = "t: not mine" ] || fail "a foreign folder: \"$out\""
[ -e "$work/foreign/keep-me" ] || fail "a foreign folder was emptied"

mkdir "$work/empty"
lib "run_claim_dir '$work/empty' .m 'not mine'" 2>/dev/null && fail "an empty folder was claimed without --empty-ok"
out=$(lib "run_claim_dir --empty-ok '$work/empty' .m 'not mine' a b; echo \"\$run_dir\"") ||
    fail "an empty folder was refused with --empty-ok"
{ [ "$out" = "$work/empty" ] && [ -d "$work/empty/a" ] && [ -d "$work/empty/b" ] && [ -e "$work/empty/.m" ]; } ||
    fail "the claimed folder: \"$out\", $(ls -A "$work/empty")"

touch "$work/empty/old-run"
(cd "$work" && lib "run_claim_dir empty .m 'not mine'; echo \"\$run_dir\"") >"$work/out" ||
    fail "an earlier run was refused"
[ "$(cat "$work/out")" = "$work/empty" ] || fail "run_dir is not absolute: $(cat "$work/out")"
{ [ ! -e "$work/empty/old-run" ] && [ -e "$work/empty/.m" ]; } || fail "an earlier run was not replaced"

# ---- the port search --------------------------------------------------------------------
port=$(lib 'run_free_port; echo "$run_port"') || fail "no free port found"
{ [[ $port =~ ^[0-9]+$ ]] && ((port >= 20000 && port < 40000)); } || fail "the port: \"$port\""
# Every port taken: the search fails at once, before any Firebird set-up.
out=$(lib 'run_port_taken() { true; }; fb_init() { echo "fb_init ran"; }
    run_fb_init /nonexistent/fb masterkey' 2>&1)
status=$?
((status == 2)) || fail "every port taken: exit $status"
[[ $out == "t: no free port of 127.0.0.1 found"* ]] || fail "every port taken: \"$out\""
[[ $out != *"fb_init ran"* ]] || fail "every port taken, and the Firebird root was made"
out=$(lib 'n=0; run_port_taken() { ((++n < 3)); }; run_free_port; echo "$n"') ||
    fail "the third port tried, free, was not taken"
[ "$out" = 3 ] || fail "tries until a free port: $out"

# ---- the trial server -------------------------------------------------------------------
out=$(lib "run_trial_start '$work/t.out' '$work/t.log' 5 bash -c 'sleep 0.3; echo 4321; exec sleep 30'
    echo \"\$run_trial_port\"; pid=\$run_trial_pid; run_trial_stop
    kill -0 \"\$pid\" 2>/dev/null && echo running; echo \"[\$run_trial_pid]\"") ||
    fail "the trial server's port line was not read"
[ "$out" = $'4321\n[]' ] || fail "the trial server's start and stop: \"$out\""

# A server that ends without a port line: its log, and the script ends at once.
start=$SECONDS
out=$(lib "run_trial_start '$work/t.out' '$work/t.log' 20 bash -c 'echo cannot bind >&2; exit 1'" 2>&1)
status=$?
((status == 2)) || fail "a trial server that did not start: exit $status"
[ "$out" = $'cannot bind\nt: the trial server did not start' ] || fail "a trial server that did not start: \"$out\""
((SECONDS - start < 10)) || fail "a trial server that did not start was waited for"

# --wrapped: the server is the started program's child (as under /usr/bin/time). The child is
# stopped, and the wrapper lives on to write its figures.
cat >"$work/server" <<'END'
trap 'echo server stopped >&2; exit 0' TERM
echo 99
sleep 30 &
wait
END
cat >"$work/wrapper" <<'END'
trap 'echo wrapper stopped >&2; exit 1' TERM
bash "$1"
echo wrapper done >&2
END
out=$(lib "run_trial_start --wrapped '$work/t.out' '$work/t.log' 5 bash '$work/wrapper' '$work/server'
    run_trial_stop; cat '$work/t.log'") || fail "a wrapped trial server"
[ "$out" = $'server stopped\nwrapper done' ] || fail "a wrapped trial server's stop: \"$out\""

# ---- processes of our own ----------------------------------------------------------------
# A running process: its token names it; the same id with another start time (the id reused)
# is not it, and is neither signalled nor stopped.
out=$(lib 'sleep 30 & pid=$!; token=$(run_proc_token "$pid")
    [[ $token == "$pid:"[0-9]* ]] && echo named
    run_proc_alive "$token" && echo alive
    run_proc_signal TERM "$pid:1"; run_proc_stop "$pid:1"; run_proc_alive "$token" && echo spared
    run_proc_stop "$token"; run_proc_alive "$token" || echo stopped
    [ -z "$(run_proc_token "$pid")" ] && echo gone') || fail "a process's token"
[ "$out" = $'named\nalive\nspared\nstopped\ngone' ] || fail "a process's token: \"$out\""
# One that ignores TERM is killed after the tenths given; one that has ended is not signalled.
out=$(lib 'bash -c "trap \"\" TERM; sleep 30" & token=$(run_proc_token $!); sleep 0.2
    start=$SECONDS; run_proc_stop "$token" 10; run_proc_alive "$token" || echo killed
    ((SECONDS - start < 5)) && echo soon
    true & token=$(run_proc_token $!); wait
    kill() { echo "signalled $*"; }; run_proc_signal TERM "$token"; run_proc_stop "$token"; echo quiet') ||
    fail "a process that ignores TERM, one that ended"
[ "$out" = $'killed\nsoon\nquiet' ] || fail "a process that ignores TERM, one that ended: \"$out\""
# A trial server that a fault stopped, its id another process's since: that one is spared.
out=$(lib 'stranger=$(sleep 30 >/dev/null 2>&1 & echo $!); token=$(run_proc_token "$stranger")
    run_trial_pid=$stranger run_trial_token=$stranger:1; run_trial_stop
    run_proc_alive "$token" && echo spared; [ -z "$run_trial_pid" ] && echo forgotten
    kill "$stranger"') || fail "a trial server stopped elsewhere"
[ "$out" = $'spared\nforgotten' ] || fail "a trial server stopped elsewhere: \"$out\""

# ---- the INI files ----------------------------------------------------------------------
mkdir "$work/program"
lib "run_write_ini '$work/program' --port 1234 --user U --password 'p w' --stock-id C0007 \
    --database '127.0.0.1/555:/a b/store.fdb' --db-password masterkey --vendor-lib libfbclient.so.2" ||
    fail "run_write_ini"
expect() { printf '%s\n' "$@"; }
cmp -s "$work/program/httpset.ini" <(expect '[set]' host=127.0.0.1 port=1234 user_name=U \
    'password=p w' driver=ado) || fail "httpset.ini: $(cat "$work/program/httpset.ini")"
cmp -s "$work/program/Quorvel.ini" <(expect '[privite]' stockid=C0007) ||
    fail "Quorvel.ini: $(cat "$work/program/Quorvel.ini")"
cmp -s "$work/program/dbxconnections.ini" <(expect '[Lindam]' DriverName=Interbase \
    'Database=127.0.0.1/555:/a b/store.fdb' RoleName=RoleName User_Name=SYSDBA Password=masterkey \
    SQLDialect=3 WaitOnLocks=True VendorLib=libfbclient.so.2) ||
    fail "dbxconnections.ini: $(cat "$work/program/dbxconnections.ini")"
lib "run_write_ini '$work/program' --port 1 --user U --password P --stock-id S --database D \
    --db-password X --vendor-lib L --https" || fail "run_write_ini --https"
cmp -s "$work/program/httpset.ini" <(expect '[set]' host=127.0.0.1 port=1 user_name=U password=P \
    driver=ado scheme=https ca_file=ca.pem) || fail "httpset.ini (https): $(cat "$work/program/httpset.ini")"

# ---- the traps --------------------------------------------------------------------------
out=$(lib 'stop() { echo stop; }; done_() { echo finish; }; run_trial_stop() { echo trial; }
    run_fb_stop() { echo firebird; }; run_set_traps stop done_; kill -TERM $$; sleep 5')
status=$?
((status == 143)) || fail "TERM: exit $status"
[ "$out" = $'stop\ntrial\nfirebird\nfinish' ] || fail "the clean-up's order: \"$out\""

((failed)) || echo "run-lib: all checks passed"
exit "$failed"
