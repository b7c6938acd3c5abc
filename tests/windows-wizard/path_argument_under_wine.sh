#!/usr/bin/env bash
# velmora.exe started with paths on its command line, as Explorer's Send To starts it, under wine
# on a virtual X display of its own:
# - a Windows path with blanks and characters beyond ASCII (an argument, never typed): it stands
#   in the file box, which has the focus, and Enter goes on to step 2 without coding anything;
# - that file and its folder: a message box says one at a time and names the file, which stands
#   in its box; Enter goes on;
# - a path that does not exist: it stands in the box, and Enter leaves step 1 without a word.
# Every wait is on a condition, bounded; the window's state is read through velmora-controls.exe.
#   path_argument_under_wine.sh BUILD-WINDOWS [SHOTS]
# BUILD-WINDOWS holds velmora.exe and velmora-controls.exe. With WINEPREFIX set, that booted
# prefix is used and no wine server may be running (it starts here, with this display); without
# it, a prefix of its own is made here. Pictures go to SHOTS when given. Everything started here
# is ended here.
set -euo pipefail
build=$(cd "$1" && pwd)
shots=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# shellcheck disable=SC2034  # used by cleanup_more
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for tool in Xvfb xdotool cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "This test needs $tool (Debian packages xvfb, xdotool)." >&2
        exit 1
    fi
done
if [ -n "$shots" ] && ! command -v import >/dev/null; then
    echo "Pictures need import (Debian package imagemagick)." >&2
    exit 1
fi

work=$(mktemp -d)
wizard_pid=""
# shellcheck source=SCRIPTDIR/../support/desktop.sh
. "$here/../support/desktop.sh"
# shellcheck source=SCRIPTDIR/../support/wine.sh
. "$here/../support/wine.sh"
# shellcheck disable=SC2016,SC2034  # run by the cleanup, when the process ids are known
cleanup_more='[ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null; "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null'

start_wine

controls() { "$wine" "$build/velmora-controls.exe" "$@" 2>/dev/null | tr -d '\r'; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# A text as velmora-controls.exe writes it: in double quotes, backslashes doubled.
quoted() {
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//$'\r\n'/\\r\\n}"
}

start_wizard() {
    "$wine" "$build/velmora.exe" "$@" >"$work/wizard.log" 2>&1 &
    wizard_pid=$!
    wait_for find_window "File Velmora v1.0" || fail "the wizard window did not appear"
    window=$(find_window "File Velmora v1.0")
    wait_for controls --window || fail "velmora-controls.exe finds no wizard"
}
ended() { ! kill -0 "$wizard_pid" 2>/dev/null; }
close_wizard() {
    controls --close || fail "velmora-controls.exe could not close the wizard"
    wait_for ended || fail "the wizard did not end when closed"
    wait "$wizard_pid" || fail "the wizard ended with a failure: $(cat "$work/wizard.log")"
    wizard_pid=""
}

# The control's line: NAME CLASS X Y W H visible|hidden enabled|disabled ["checked"] "TEXT".
control() { controls | grep "^$1 "; }
# The control is shown (or hidden) and on (or off), and its text is the one given.
control_is() {
    local line
    line=$(control "$1") || return 1
    [ "$(awk '{ print $7, $8 }' <<<"$line")" = "$2" ] && [ "\"${line#*\"}" = "$(quoted "$3")" ]
}
page_shown() { [ "$(control "$1" | awk '{ print $7 }')" = visible ]; }
focus_on() { [ "$(controls --focus)" = "$1" ]; }
# Keys for the wizard: the X input focus goes to its window first, as a window manager would give
# it (the display runs none), and the focus must be in the box.
keys_to() {
    wait_for focus_on "$1" || fail "the focus is on $(controls --focus), not $1"
    xdotool windowfocus --sync "$window"
    shift
    xdotool key --delay 30 "$@"
}
screenshot() {
    [ -n "$shots" ] || return 0
    mkdir -p "$shots"
    xdotool mousemove 1000 740
    import -window root "$shots/$1" || fail "no picture $1"
}

dir="$work/files/Café folder"
mkdir -p "$dir"
file="$dir/my notes été.txt"
head -c 100000 /dev/urandom >"$file"
cp "$file" "$work/original"
win_file=$(windows_path "$file")
win_dir=$(windows_path "$dir")

echo "Windows wizard started with a path: the path in its box, Enter goes on"
start_wizard "$win_file"
wait_for control_is FileName "visible enabled" "$win_file" ||
    fail "the file box is not the path: $(control FileName)"
control_is DirName "visible disabled" "" || fail "the folder box: $(control DirName)"
no_window "Velmora v1.0" || fail "a message box came up for one path"
screenshot windows-path-argument.png
keys_to FileName Return
wait_for page_shown Group2 || fail "Enter did not go on to step 2: $(control Group1)"
page_shown Group1 && fail "step 1 is still shown"
cmp -s "$file" "$work/original" || fail "the file changed before step 3"
close_wizard

echo "Windows wizard started with two paths: one at a time, the first taken"
start_wizard "$win_file" "$win_dir"
wait_for find_window "Velmora v1.0" || fail "no message box for two paths"
wait_for controls --message || fail "velmora-controls.exe reads no message box"
said=$(controls --message)
notice="Velmora codes one file or one folder at a time."$'\r\n'
notice+="Of the 2 given it took the first:"$'\r\n'"$win_file"
[ "$said" = "$(quoted "$notice")" ] || fail "the message box says $said"
screenshot windows-path-arguments.png
controls --press OK || fail "the message box has no OK button"
wait_for no_window "Velmora v1.0" || fail "the message box did not close on OK"
control_is FileName "visible enabled" "$win_file" || fail "the file box: $(control FileName)"
control_is DirName "visible disabled" "" || fail "the folder box: $(control DirName)"
keys_to FileName Return
wait_for page_shown Group2 || fail "Enter did not go on to step 2"
close_wizard

echo "Windows wizard started with a missing path: in its box, refused on Enter without a word"
missing="$win_dir\\gone é.txt"
start_wizard "$missing"
wait_for control_is FileName "visible enabled" "$missing" ||
    fail "the file box is not the path: $(control FileName)"
# Keys are handled in order: once the letter typed after Enter is in the box, Enter was handled.
keys_to FileName Return End x
wait_for control_is FileName "visible enabled" "${missing}x" ||
    fail "the letter typed after Enter did not come: $(control FileName)"
page_shown Group1 || fail "Enter on a missing path left step 1"
no_window "Velmora v1.0" || fail "a message box came up for a missing path"
close_wizard

echo "Windows wizard started with paths: all checks passed"
