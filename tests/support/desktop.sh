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
# Its keymap holds every character the tests type: the US layout, with "ä" and "Ä" on the key
# beside the left Shift (which US keyboards lack). Without them in the keymap xdotool would lend
# a key that character and take it back a few milliseconds later, and a program that reads the
# key after that gets another character. (A second group with the German layout does not do:
# xdotool then takes some ASCII characters from the German group, with a modifier the program
# may not see.)
start_display() {
    # -noreset: by default the server resets when its last client leaves, which loses the keymap,
    # and a program that connects during the reset is refused.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
    local key='key <LSGT> { type= "TWO_LEVEL", symbols[Group1]= [ adiaeresis, Adiaeresis ] };'
    setxkbmap -layout us -print | sed "s/\(xkb_symbols *{[^}]*\)};/\1 $key };/" |
        xkbcomp -w0 - "$DISPLAY" || fail "xkbcomp could not load the keymap"
}
