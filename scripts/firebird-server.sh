# shellcheck shell=bash
# A Firebird server on loopback with a private root: its own firebird.conf, security database
# and lock folder. Nothing under /etc is changed and no system service is left running.
# Sourced by scripts/run-lib.sh (and, for fb_init alone, by the tests' loopback server); defines
# fb_install (which takes run_install_missing from scripts/run-lib.sh), fb_init, fb_start, fb_stop.
# Every process that opens the server's databases, embedded or as a client, must see the same
# FIREBIRD and FIREBIRD_LOCK: fb_init exports them.

FB_LIB=${FB_LIB:-/usr/lib/$(uname -m)-linux-gnu/firebird/3.0}
FB_PID=""

fb_sudo() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# The server program. Its package asks one question, the password of the system instance,
# which the demo never starts: answered beforehand, and the instance stopped if it started.
fb_install() {
    [ -x /usr/sbin/firebird ] && return 0
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey" |
        fb_sudo debconf-set-selections
    run_install_missing --with-recommends firebird3.0-server
    fb_sudo service firebird3.0 stop >/dev/null 2>&1 || true
}

# fb_init ROOT PORT PASSWORD: a new root listening on 127.0.0.1:PORT, in SuperClassic mode so
# that embedded processes may open its databases too, with SYSDBA's password set.
fb_init() {
    local root=$1 port=$2 password=$3
    export FIREBIRD=$root FIREBIRD_LOCK=$root/lock
    rm -rf "$root"
    mkdir -p "$root/lock"
    cp "$FB_LIB/firebird.msg" "$FB_LIB/plugins.conf" "$root/"
    ln -s "$FB_LIB/intl" "$root/intl"
    cat >"$root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = SuperClassic
SecurityDatabase = $root/security3.fdb
UdfAccess = None
EOF
    echo "security.db = $root/security3.fdb" >"$root/databases.conf"
    # Embedded, before the server runs: the Srp tables come with the first user.
    isql-fb -q -bail >/dev/null <<EOF
create database '$root/security3.fdb';
create or alter user SYSDBA password '$password' using plugin Srp;
commit;
EOF
}

# fb_server_mode ROOT MODE: the root's ServerMode from now on (Super: one page cache shared by
# every attachment, what a central server with many writers at once runs, but then a database
# is one process's alone while it is open; SuperClassic: the server and embedded processes may
# share the files). For processes started after it.
fb_server_mode() {
    sed -i "s/^ServerMode = .*/ServerMode = $2/" "$1/firebird.conf"
}

# fb_start ROOT PORT: the server in the background; waits until it listens.
fb_start() {
    local root=$1 port=$2
    /usr/sbin/firebird >>"$root/server.log" 2>&1 &
    FB_PID=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        fb_alive "$FB_PID" || break
        sleep 0.1
    done
    echo "the Firebird server did not listen on 127.0.0.1:$port (see $root/server.log)" >&2
    return 1
}

fb_alive() {
    local s
    s=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $s != Z* ]]
}

# Firebird 3.0.11 sometimes loses a SIGTERM that arrives early: then it is killed.
fb_stop() {
    [ -n "$FB_PID" ] || return 0
    kill -TERM "$FB_PID" 2>/dev/null || {
        FB_PID=""
        return 0
    }
    for _ in $(seq 50); do
        fb_alive "$FB_PID" || break
        sleep 0.1
    done
    fb_alive "$FB_PID" && kill -KILL "$FB_PID" 2>/dev/null
    wait "$FB_PID" 2>/dev/null || true
    FB_PID=""
}
