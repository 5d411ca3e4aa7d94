# shellcheck shell=bash
# What the scripts share: installing the Debian packages that are missing (every script that
# installs anything), and for scripts/demo, scripts/bench and scripts/bench-chain the run folder,
# a free port, the trial server, the private Firebird server (scripts/firebird-server.sh), a
# program folder's INI files and the traps that stop everything whatever way a script ends.
#
# Sourced at the top of a script, which then sets run_name (the prefix of its error messages).
# What it defines:
#   run_install_missing [--no-remove] [--with-recommends] PACKAGE...
#                                   installs those of the packages that are not installed (as
#                                   root, or through sudo), waiting up to 10 minutes for the
#                                   package manager's lock while another install holds it;
#                                   --no-remove: refused rather than removing anything the
#                                   machine has
#   die MESSAGE...                  "<run_name>: MESSAGE" on standard error, exit 2
#   run_claim_dir [--empty-ok] DIR MARKER REFUSAL [SUB...]
#                                   the run folder: an earlier run there (it holds MARKER) is
#                                   replaced, anything else refused (REFUSAL, the die message);
#                                   makes DIR/SUB...; run_dir is its absolute path
#   run_free_port                   run_port: a port of 127.0.0.1 nothing listens on; dies
#                                   when none is found
#   run_trial_start [--wrapped] OUT LOG SECONDS COMMAND...
#                                   the trial server in the background (COMMAND, its standard
#                                   output to OUT, its errors to LOG); waits for the port line
#                                   it prints first: run_trial_port, run_trial_pid. --wrapped:
#                                   COMMAND runs the server as its child (/usr/bin/time)
#   run_trial_stop                  stops it, if it runs
#   run_fb_init ROOT PASSWORD       a private Firebird root on a free port (run_fb_port); exports
#                                   FIREBIRD and FIREBIRD_LOCK (fb_init)
#   run_fb_start ROOT               the server of that root, listening (fb_start; FB_PID)
#   run_fb_start_apart ROOT PASSWORD
#                                   both, in a subshell: this shell's FIREBIRD stays as it is;
#                                   FB_PID is the server's all the same
#   run_fb_stop                     stops it, if it runs (fb_stop)
#   run_write_ini FOLDER --port P --user U --password P --stock-id S --database D
#                 --db-password P --vendor-lib L [--https]
#                                   the program folder's httpset.ini, Quorvel.ini and
#                                   dbxconnections.ini
#   run_set_traps [STOP [FINISH]]   on EXIT: STOP (the script's own processes), the trial
#                                   server, the Firebird server, then FINISH (the run folder);
#                                   INT and TERM end the script (130, 143) through it
#   run_proc_token PID              "PID:START" (START: the process's start time), empty when
#                                   no such process runs; the name of a process started here
#   run_proc_alive TOKEN            the process of TOKEN still runs (not ended, not a zombie)
#   run_proc_signal SIGNAL TOKEN    the signal to that process, only if it still runs
#   run_proc_stop TOKEN [TENTHS]    TERM, then KILL after TENTHS tenths of a second (default
#                                   50) if it still runs; reaped when it is this shell's child

run_install_missing() {
    local recommends=(--no-install-recommends) remove=() missing=() p
    while (($#)); do
        case $1 in
        --no-remove) remove=(--no-remove) ;;
        --with-recommends) recommends=() ;;
        *) break ;;
        esac
        shift
    done
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq "${recommends[@]}" "${remove[@]}" "${missing[@]}"
}

# shellcheck source=scripts/firebird-server.sh
source "$(dirname "${BASH_SOURCE[0]}")/firebird-server.sh"

run_name=${run_name:-run}

die() {
    echo "$run_name: $*" >&2
    exit 2
}

# ---- the run folder ---------------------------------------------------------------------
run_dir=""
run_claim_dir() {
    local empty_ok=0
    [ "$1" != --empty-ok ] || {
        empty_ok=1
        shift
    }
    local dir=$1 marker=$2 refusal=$3 sub
    shift 3
    if [ -e "$dir" ]; then
        [ -e "$dir/$marker" ] || { ((empty_ok)) && [ -z "$(ls -A "$dir")" ]; } || die "$refusal"
        rm -rf "$dir"
    fi
    mkdir -p "$dir"
    for sub in "$@"; do mkdir -p "$dir/$sub"; done
    run_dir=$(cd "$dir" && pwd)
    touch "$run_dir/$marker"
}

# ---- a free port ------------------------------------------------------------------------
run_port=""
run_port_tries=5
# Something listens on 127.0.0.1:PORT.
run_port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
run_free_port() {
    local port _
    for _ in $(seq "$run_port_tries"); do
        port=$((20000 + RANDOM % 20000))
        run_port_taken "$port" && continue
        run_port=$port
        return 0
    done
    die "no free port of 127.0.0.1 found (tried $run_port_tries between 20000 and 39999)"
}

# ---- processes of our own ----------------------------------------------------------------
# Process ids are reused (a night of a chain starts thousands of processes), so a process is
# named by its id and its start time (field 22 of /proc/PID/stat, clock ticks since boot):
# no other process has both. Every signal goes through these, so that a process that has
# ended is never signalled, nor the stranger that got its id.
run_proc_token() {
    local stat fields
    # read, not cat: no fork, when hundreds of launchers ask at once.
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    # The fields after the command's name, which may hold spaces and parentheses: the state
    # (field 3) first, the start time 19 further on.
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] || return 0
    echo "$1:${fields[19]}"
}

run_proc_alive() { [ -n "$1" ] && [ "$(run_proc_token "${1%%:*}")" = "$1" ]; }

run_proc_signal() {
    local signal=$1 token=$2
    run_proc_alive "$token" || return 0
    kill "-$signal" "${token%%:*}" 2>/dev/null || true
}

run_proc_stop() {
    local token=$1 tenths=${2:-50} _
    run_proc_alive "$token" || return 0
    run_proc_signal TERM "$token"
    for _ in $(seq "$tenths"); do
        run_proc_alive "$token" || break
        sleep 0.1
    done
    run_proc_signal KILL "$token"
    wait "${token%%:*}" 2>/dev/null || true
}

# ---- the trial server -------------------------------------------------------------------
run_trial_pid=""
run_trial_token=""
run_trial_port=""
run_trial_wrapped=0
run_trial_start() {
    run_trial_wrapped=0
    [ "$1" != --wrapped ] || {
        run_trial_wrapped=1
        shift
    }
    local out=$1 log=$2 seconds=$3 _
    shift 3
    : >"$out"
    "$@" >"$out" 2>"$log" &
    run_trial_pid=$!
    run_trial_token=$(run_proc_token "$run_trial_pid")
    run_trial_port=""
    for _ in $(seq $((seconds * 10))); do
        # A whole line: read fails on one still being written.
        IFS= read -r run_trial_port <"$out" && [ -n "$run_trial_port" ] && return 0
        run_trial_port=""
        kill -0 "$run_trial_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$log" >&2
    die "the trial server did not start"
}

# Only while it runs: a fault of the caller may have stopped it, and its id be another's now.
run_trial_stop() {
    [ -n "$run_trial_pid" ] || return 0
    if ! run_proc_alive "$run_trial_token"; then
        :
    elif ((run_trial_wrapped)); then
        pkill -TERM -P "$run_trial_pid" 2>/dev/null || true
    else
        run_proc_signal TERM "$run_trial_token"
    fi
    wait "$run_trial_pid" 2>/dev/null || true
    run_trial_pid="" run_trial_token=""
}

# ---- the private Firebird server --------------------------------------------------------
run_fb_port=""
run_fb_init() {
    run_free_port
    run_fb_port=$run_port
    fb_init "$1" "$run_fb_port" "$2"
}

run_fb_start() { fb_start "$1" "$run_fb_port"; }

run_fb_start_apart() {
    local root=$1 password=$2
    run_free_port
    run_fb_port=$run_port
    # One chain of &&: set -e does not hold in a subshell whose status is tested.
    (
        fb_init "$root" "$run_fb_port" "$password" &&
            fb_start "$root" "$run_fb_port" &&
            echo "$FB_PID" >"$root/server.pid"
    ) || return 1
    FB_PID=$(cat "$root/server.pid")
}

run_fb_stop() { fb_stop; }

# ---- a program folder's INI files -------------------------------------------------------
run_write_ini() {
    local folder=$1 port="" user="" password="" stock_id="" database="" db_password=""
    local vendor_lib="" https=0
    shift
    while (($#)); do
        case $1 in
        --port)
            port=$2
            shift
            ;;
        --user)
            user=$2
            shift
            ;;
        --password)
            password=$2
            shift
            ;;
        --stock-id)
            stock_id=$2
            shift
            ;;
        --database)
            database=$2
            shift
            ;;
        --db-password)
            db_password=$2
            shift
            ;;
        --vendor-lib)
            vendor_lib=$2
            shift
            ;;
        --https) https=1 ;;
        *) die "run_write_ini: unknown option $1" ;;
        esac
        shift
    done
    printf '[set]\nhost=127.0.0.1\nport=%s\nuser_name=%s\npassword=%s\ndriver=ado\n' \
        "$port" "$user" "$password" >"$folder/httpset.ini"
    if ((https)); then
        printf 'scheme=https\nca_file=ca.pem\n' >>"$folder/httpset.ini"
    fi
    printf '[privite]\nstockid=%s\n' "$stock_id" >"$folder/Quorvel.ini"
    printf '[Lindam]\nDriverName=Interbase\nDatabase=%s\nRoleName=RoleName\nUser_Name=SYSDBA\nPassword=%s\nSQLDialect=3\nWaitOnLocks=True\nVendorLib=%s\n' \
        "$database" "$db_password" "$vendor_lib" >"$folder/dbxconnections.ini"
}

# ---- the traps --------------------------------------------------------------------------
run_stop_hook=""
run_finish_hook=""
# Run by the EXIT trap.
# shellcheck disable=SC2317 # reached through the trap
run_cleanup() {
    [ -z "$run_stop_hook" ] || "$run_stop_hook"
    run_trial_stop
    run_fb_stop
    [ -z "$run_finish_hook" ] || "$run_finish_hook"
}

run_set_traps() {
    run_stop_hook=${1:-} run_finish_hook=${2:-}
    trap run_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
