# shellcheck shell=bash
# Sourced by scripts/test-windows and scripts/bench --windows: which Windows build Wine runs on
# this machine. Sets wine_arch, wine_loader, build_dir (the build of the exe that runs here)
# and client_bits.

# Wine runs a 32-bit Windows program as a 32-bit Linux process, which some kernels (in some
# virtual machines) refuse. The probe: the smallest 32-bit Linux program, exiting 0.
runs_32bit_programs() {
    local dir rc=0
    dir="$(mktemp -d)"
    # shellcheck disable=SC2016 # assembly: $1 and $0x80 are immediates, not shell expansions
    printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' >"$dir/p.s"
    { as --32 -o "$dir/p.o" "$dir/p.s" && ld -m elf_i386 -o "$dir/p" "$dir/p.o" &&
        "$dir/p"; } >/dev/null 2>&1 || rc=1
    rm -rf "$dir"
    return $rc
}

# The stores' 32-bit build where the kernel runs it; else its 64-bit twin, from the same sources.
# shellcheck disable=SC2034 # build_dir and client_bits are read by the scripts that source this
wine_choose_build() {
    if runs_32bit_programs; then
        wine_arch=win32 wine_loader=/usr/lib/wine/wine build_dir=build-windows client_bits=32
    else
        wine_arch=win64 wine_loader=/usr/lib/wine/wine64 build_dir=build-windows64 client_bits=64
    fi
}

# A new Wine prefix in FOLDER for the chosen build, in the stores' locale (code page 950);
# exports WINEPREFIX and Wine's settings for every later command. wineboot's output goes to
# LOG; returns non-zero when it fails.
wine_make_prefix() {
    local folder=$1 log=$2
    export WINEPREFIX=$folder WINEARCH=$wine_arch WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=" # no prompt for Wine's .NET and HTML engines
    LC_ALL=zh_TW.UTF-8 "$wine_loader" wineboot --init >"$log" 2>&1 || return 1
    wineserver -w
}
