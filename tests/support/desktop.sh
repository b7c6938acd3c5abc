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

# Runs the command given until it succeeds, for at most WAIT_LIMIT seconds (60 by default: a
# generous bound, since a busy machine may take long; a check that holds returns at once).
wait_for() {
    local deadline=$((SECONDS + ${WAIT_LIMIT:-60}))
    while ! "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# The window with exactly this title, printed as its id.
find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .; }
no_window() { ! find_window "$1"; }

# Starts Xvfb on a free display, which it picks and tells through descriptor 3, and exports it.
# Its keymap holds every character the tests type: the US layout, with German as a second group
# for "ä", "ö", "ü" and "ß". xdotool types those by switching the group for the one key, which the
# key's event carries; without them in the keymap it would lend a key another character and take
# it back a few milliseconds later, and a program that reads the key after that gets another
# character.
start_display() {
    # -noreset: by default the server resets when its last client leaves, and a program that
    # connects during the reset is refused.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
    setxkbmap -layout us,de || fail "setxkbmap could not load the keymap"
}
