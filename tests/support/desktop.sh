# shellcheck shell=bash
# What the tests that drive a real window on a virtual X display share. Sourced; the test sets
# `work` (a folder of its own) first, and adds to `cleanup_more` what it started itself.

xvfb_pid=""
cleanup_more=""
cleanup() {
    eval "$cleanup_more" || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "${work:?}"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Runs the command given until it succeeds, for at most 20 seconds.
wait_for() {
    local _
    for _ in $(seq 200); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The window with exactly this title, printed as its id.
find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .; }
no_window() { ! find_window "$1"; }

# Starts Xvfb on a free display, which it picks and tells through descriptor 3, and exports it.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
}
