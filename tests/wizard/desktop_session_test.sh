#!/usr/bin/env bash
# Starts the real wizard on a virtual X display of its own, opens the two browse dialogs (their
# titles must read exactly as set) and codes a file through the four steps by clicking and typing
# as a user would: the coded file must equal what velmora-cli makes
# of it with the same password; a second run from step 3 must restore it; Close must end the
# program. Every wait is bounded, and everything started here is ended here. Nothing waits a
# fixed time: input given with xdotool reaches the window in the order it was given, and every
# check waits for what it expects.
#   desktop_session_test.sh VELMORA VELMORA-CLI
set -euo pipefail
wizard=$1
cli=$2
for tool in Xvfb xdotool xprop cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "This test needs $tool (Debian packages xvfb, xdotool, x11-utils)." >&2
        exit 1
    fi
done

work=$(mktemp -d)
wizard_pid=""
# shellcheck source=SCRIPTDIR/../support/desktop.sh
. "$(dirname "$0")/../support/desktop.sh"
# shellcheck disable=SC2016,SC2034  # run by the cleanup, when the process ids are known
cleanup_more='[ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null'
start_display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

file="$work/letter.bin"
head -c 2500000 /dev/urandom >"$file"
cp "$file" "$work/original"
# A password beyond ASCII in a German locale: typed into the window it becomes the same bytes
# (code page 1252) as typed to velmora-cli, and as on Windows.
export LANG=de_DE.UTF-8
unset LC_ALL LC_CTYPE
password='Pässwort 5'
cp "$file" "$work/expected"
printf '%s\n' "$password" | "$cli" --password-stdin -q "$work/expected" >/dev/null
cmp -s "$work/expected" "$work/original" && fail "velmora-cli did not code the copy"

"$wizard" >"$work/wizard.log" 2>&1 &
wizard_pid=$!
wait_for find_window "File Velmora v1.0" || fail "the wizard window did not appear"
window=$(find_window "File Velmora v1.0")

# Places in the window: the buttons along the bottom, the boxes on the pages.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
next() { click 456 290; }
back() { click 384 290; }
close_button() { click 528 290; }

# Answers the closing message with Enter.
answer_message() {
    wait_for find_window "Velmora v1.0" || fail "no message after the run"
    local box
    box=$(find_window "Velmora v1.0")
    xdotool windowfocus "$box" 2>/dev/null || true
    xdotool key Return
    wait_for no_window "Velmora v1.0" || fail "the message did not close on Enter"
}

run_steps_three_and_four() {
    # xdotool reads what it types in its own locale, which must be one installed.
    click 412 157  # PassEdit
    LC_ALL=C.UTF-8 xdotool type --delay 20 "$password"
    click 412 197  # PassEdit2
    LC_ALL=C.UTF-8 xdotool type --delay 20 "$password"
    next
    answer_message
}

# The browse buttons open dialogs whose titles read exactly as set: X11 adds nothing to them.
check_dialog() {
    click "$1" "$2"
    wait_for find_window "$3" || fail "no dialog titled \"$3\""
    local dialog title
    dialog=$(find_window "$3")
    # The title a desktop shows is the UTF-8 one, where Qt would append a name.
    title=$(xprop -id "$dialog" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
    [ "$title" = "$3" ] || fail "the dialog's title is \"$title\", not \"$3\""
    xdotool windowfocus "$dialog" 2>/dev/null || true
    xdotool key Escape
    wait_for no_window "$3" || fail "the dialog \"$3\" did not close on Esc"
}
check_dialog 536 196 "Browse"             # FileName's button
check_dialog 536 244 "Folder with files"  # DirName's button

click 412 196  # FileName
xdotool type --delay 20 "$file"
next
next
run_steps_three_and_four
cmp -s "$file" "$work/expected" || fail "the coded file differs from velmora-cli's"

# Back to step 3, where Next runs again with the same inputs.
back
next
answer_message
cmp -s "$file" "$work/original" || fail "coding again did not restore the file"

close_button
wizard_gone() { ! kill -0 "$wizard_pid" 2>/dev/null; }
wait_for wizard_gone || fail "Close did not end the program"
status=0
wait "$wizard_pid" || status=$?
wizard_pid=""
[ "$status" -eq 0 ] || fail "the wizard ended with status $status: $(cat "$work/wizard.log")"
echo "PASS: coded, restored and closed through the window"
