#!/usr/bin/env bash
# Drives velmora.exe under wine on a virtual X display with real clicks and typing, as a user
# would: every method and a folder through the four steps, each coded file compared byte for byte
# with what the Linux velmora-cli makes of it; the places, texts and tooltips of the controls and
# their states on each step, through velmora-controls.exe, at 96 DPI and some at 144 DPI; a
# read-only file refused in the error box; Cancel and closing the window during a run on a large
# file, which must leave it as it was; a whole run with the keyboard alone, and what screen
# readers are told (velmora-window-tests.exe, the window in a test's own process); a folder run
# cut short, then finished through the question box. Pictures of the steps go to SHOTS.
#   wizard_under_wine.sh BUILD-WINDOWS LINUX-CLI SHOTS
# The caller provides a booted wine prefix (WINEPREFIX) and no running wine server: the server
# starts here, with this display. Everything started here is ended here.
#
# Nothing here waits a fixed time. Input given with xdotool reaches the window in the order it was
# given, so a click and the typing after it need no pause; every check of what the window shows
# waits for it, up to a generous limit, since a busy machine may take a while.
set -euo pipefail
build=$(cd "$1" && pwd)
linux_cli=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# shellcheck disable=SC2034  # used by cleanup_more
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for tool in Xvfb xdotool import cmp; do
    if ! command -v "$tool" >/dev/null; then
        echo "This test needs $tool (Debian packages xvfb, xdotool, imagemagick)." >&2
        exit 1
    fi
done

work=$(mktemp -d)
wizard_pid=""
# shellcheck source=SCRIPTDIR/../support/desktop.sh
. "$here/../support/desktop.sh"
# shellcheck disable=SC2016,SC2034  # run by the cleanup, when the process ids are known
cleanup_more='[ -n "$wizard_pid" ] && kill "$wizard_pid" 2>/dev/null; "$wineserver" -k 2>/dev/null'

# Wine takes the window's code page from the language, and how it names files from the character
# set: pinned (code page 1252, file names in UTF-8), so that the host's locale does not matter.
run_wine() { LC_ALL=C.UTF-8 "$wine" "$@"; }

# A display of its own, whose keymap holds every character typed here; wine's windows appear on
# it. The window's layout is checked at 96 DPI.
start_display
run_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
run_wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

controls() { run_wine "$build/velmora-controls.exe" "$@" 2>/dev/null | tr -d '\r'; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

start_wizard() {
    run_wine "$build/velmora.exe" >"$work/wizard.log" 2>&1 &
    wizard_pid=$!
    wait_for find_window "File Velmora v1.0" || fail "the wizard window did not appear"
    window=$(find_window "File Velmora v1.0")
    wait_for controls --window || fail "velmora-controls.exe finds no wizard"
}

# The program ends by itself.
wizard_ends() {
    wait_for wizard_gone || fail "$1"
    wait "$wizard_pid" || true
    wizard_pid=""
}

wizard_gone() { ! kill -0 "$wizard_pid" 2>/dev/null; }

# Places in the window's client area (wine's X window is the client area).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
type_text() { LC_ALL=C.UTF-8 xdotool type --delay 12 "$1"; }  # read in a locale that is installed
next() { click 456 290; }
back() { click 384 290; }
cancel() { click 528 290; }
method() { click 330 $((59 + 81 * $1)); }  # Group2Item0..2
# A text box clicked, then waited for until it has the keyboard: X sends a key to the window
# that has the focus as the key is made, and wine moves the focus only as it handles the click,
# which a busy machine delays past the first keys typed.
file_box() { click 400 196 && focus_is FileName; }
folder_box() { click 400 244 && focus_is DirName; }
password_box() { click 380 157 && focus_is PassEdit; }
password_box2() { click 380 197 && focus_is PassEdit2; }
memo() { click 380 171 && focus_is Memo1; }
key_file_box() { click 380 181 && focus_is FilenameEdit1; }
# The same password into both boxes of step 3.
give_password() {
    password_box
    type_text "$password"
    password_box2
    type_text "$password"
}

# The message box (or the question box) is up, and its text is the one given (a pattern).
expect_box_text() {
    wait_for find_window "Velmora v1.0" || fail "no message box (expected $1)"
    local text
    wait_for controls --message || fail "velmora-controls.exe reads no message box"
    text=$(controls --message)
    [[ $text =~ ^$1$ ]] || fail "the message box says $text, not $1"
}
# The message box: its text must be the one given (a pattern), then OK is pressed.
answer_message() {
    expect_box_text "$1"
    local box
    box=$(find_window "Velmora v1.0")
    xdotool windowfocus "$box" 2>/dev/null || true
    wait_for foreground_is "Velmora v1.0" || fail "the message box does not take the keyboard"
    xdotool key Return
    wait_for box_gone "$box" || fail "the message box did not close on Enter"
}
foreground_is() { [ "$(controls --foreground)" = "$1" ]; }
# The box with this id is no longer shown (another one may be).
box_gone() { ! xdotool search --onlyvisible --name "^Velmora v1.0\$" 2>/dev/null | grep -qx "$1"; }
done_message='"Encryption done successfully!\\r\\nSeconds elapsed: [0-9]+"'

# The controls named show these states: "NAME visible|hidden enabled|disabled [TEXT]" each;
# `mismatch` says which does not.
states_hold() {
    local list line name want got
    list=$(controls)
    for want in "$@"; do
        name=${want%% *}
        line=$(grep "^$name " <<<"$list") || { mismatch="no control $name" && return 1; }
        # NAME CLASS X Y W H STATE ENABLED ["checked"] "TEXT"
        got=$(awk '{ printf "%s %s %s", $1, $7, $8 }' <<<"$line")
        case $want in
        *\"*) got="$got ${line#*\"}" && got=${got%\"} && want=${want/\"/} && want=${want%\"} ;;
        esac
        [ "$got" = "$want" ] || { mismatch="expected \"$want\", got \"$got\"" && return 1; }
    done
}
mismatch=""
expect_states() { wait_for states_hold "$@" || fail "$mismatch"; }

# A picture of the window, without the pointer's tooltip.
no_tooltip() { ! controls --tooltip; }
screenshot() {
    xdotool mousemove 1000 740
    wait_for no_tooltip || fail "a tooltip stays up"
    mkdir -p "$shots"
    import -window "$window" "$shots/$1" || fail "no screenshot $1"
}

# ---- In a test's own process: accessible objects, events, keys --------------------------------
echo "Windows wizard: what screen readers are told, and the keys"
run_wine "$build/velmora-window-tests.exe" >"$work/window-tests.log" 2>&1 ||
    fail "velmora-window-tests.exe: $(tr -d '\r' <"$work/window-tests.log" | grep -v '^\[ ')"

# ---- The controls at 96 DPI --------------------------------------------------------------------
echo "Windows wizard: controls, places and texts"
start_wizard
[ "$(controls --window)" = '570 312 "File Velmora v1.0"' ] ||
    fail "client area and caption: $(controls --window)"
actual=$(controls)
while read -r name cls x y w h text; do
    case $name in '#'* | '') continue ;; esac
    line=$(grep "^$name " <<<"$actual") || fail "no control $name"
    read -r _ acls ax ay aw ah _ <<<"$line"
    atext="\"${line#*\"}"
    [ "$cls $x $y" = "$acls $ax $ay" ] || fail "$name is a $acls at $ax,$ay, not a $cls at $x,$y"
    if [ "$w" = - ]; then
        # Sized to its text, inside the page (or the artwork's panel).
        [ "$aw" -gt 0 ] && [ $((ax + aw)) -le 561 ] || fail "$name runs out of its page: $line"
    else
        [ "$w $h" = "$aw $ah" ] || fail "$name is $aw x $ah, not $w x $h"
    fi
    [ "$text" = "$atext" ] || fail "$name reads $atext, not $text"
done <"$here/expected-controls.txt"
hints=$(controls --hints)
[ "$hints" = "$(cat <<'EOF'
Label16 "Velmora home page"
Label15 "https://velmora.example.org/artwork/"
FileName "Full filename to encript"
FileNameButton "Full filename to encript"
DirName "Full directory name"
DirNameButton "Full directory name"
Group2 "Choose method of encription"
Group2Item0 "Choose method of encription"
Group2Item1 "Choose method of encription"
Group2Item2 "Choose method of encription"
PassEdit "Type Your password"
PassEdit2 "Repeat Your password"
FilenameEdit1 "Path and Name of the Key-file"
FilenameEdit1Button "Path and Name of the Key-file"
Back "Step back"
Next "Next step"
Cancel "Close the program"
EOF
)" ] || fail "the tooltips differ: $hints"
expect_states "Group1 visible enabled" "Group2 hidden enabled" "Pass1 hidden enabled" \
    "Pass2 hidden enabled" "Pass3 hidden enabled" "Group4 hidden enabled" \
    "Back visible disabled" "Next visible enabled" 'Cancel visible enabled "Cancel"' \
    "FileName visible enabled" "DirName visible enabled" "Group2Item0 hidden enabled"
# The focused box has a navy ring over its edge; the others keep theirs.
focus_on() { [ "$(controls --focus)" = "$1" ]; }
focus_is() { wait_for focus_on "$1" || fail "the focus is on $(controls --focus), not $1"; }
focus_is FileName
xdotool mousemove 1000 740
pixel() { convert "$work/focus.png" -format "%[pixel:p{$1,$2}]" info:; }
ring_drawn() {
    import -window "$window" "$work/focus.png" && [ "$(pixel 280 196)" = "srgb(0,0,128)" ]
}
wait_for ring_drawn || fail "the focused box's edge is $(pixel 280 196)"
[ "$(pixel 280 244)" != "srgb(0,0,128)" ] || fail "the unfocused folder box has a ring"
# The page's caption is navy, as the window's other texts, not the theme's black.
caption=$(convert "$work/focus.png" -crop 80x12+270+2 +repage -unique-colors txt:- | tail -n +2)
grep -q "#000080" <<<"$caption" && ! grep -q "#000000" <<<"$caption" ||
    fail "the page's caption is not navy: $(awk '{ print $3 }' <<<"$caption" | tr '\n' ' ')"

# ---- One file with each method, compared with velmora-cli --------------------------------------
dir="$work/files"
mkdir -p "$dir/folder/sub"
head -c 1500000 /dev/urandom >"$dir/original"
head -c 4000 /dev/urandom >"$dir/key.bin"
cp "$dir/key.bin" "$dir/key.orig"
password='Pa55 word'
printf 'first line\nsecond line\n\nthird' >"$dir/lines.txt"
expected() {
    cp "$dir/original" "$dir/expected"
    "$linux_cli" -q "$@" "$dir/expected" >/dev/null <<<"$password" || fail "velmora-cli failed"
    cmp -s "$dir/expected" "$dir/original" && fail "velmora-cli did not code the copy"
    return 0
}

# Step 1 with the file, step 2 with method $1; step 3 is then shown.
to_step_three() {
    file_box
    type_text "$(windows_path "$dir/target.bin")"
    next
    method "$1"
    next
}

echo "Windows wizard: a file with one password"
cp "$dir/original" "$dir/target.bin"
file_box
type_text "$(windows_path "$dir/target.bin") final.do"  # a typo: no step 2
next
expect_states "Group1 visible enabled" "DirName visible disabled"
file_box
xdotool key End
xdotool key --repeat 9 --delay 12 BackSpace
screenshot windows-step1.png
next
expect_states "Group1 hidden enabled" "Group2 visible enabled" "Back visible enabled" \
    "Group2Item0 visible enabled"
screenshot windows-step2.png
next
expect_states "Pass1 visible enabled" "Next visible enabled" 'Cancel visible enabled "Cancel"'
next  # no password yet: nothing happens
expect_states "Pass1 visible enabled"
give_password
screenshot windows-step3.png
next
answer_message "$done_message"
expect_states "Group4 visible enabled" "Next visible disabled" 'Cancel visible enabled "Close"' \
    'FileLabel visible enabled "Current File: target.bin"'
screenshot windows-step4.png
expected --password-stdin
cmp -s "$dir/target.bin" "$dir/expected" || fail "password: the coded file differs from velmora-cli's"
# Back to step 3, where Next runs again and restores the file.
back
expect_states "Pass1 visible enabled" 'Cancel visible enabled "Cancel"'
next
answer_message "$done_message"
cmp -s "$dir/target.bin" "$dir/original" || fail "password: coding again did not restore the file"
cancel
wizard_ends "Close after a run did not end the program"

echo "Windows wizard: a file with a password text"
cp "$dir/original" "$dir/target.bin"
start_wizard
to_step_three 1
expect_states "Pass2 visible enabled"
memo
type_text "$(cat "$dir/lines.txt")"
next
answer_message "$done_message"
expected --password-text "$dir/lines.txt"
cmp -s "$dir/target.bin" "$dir/expected" || fail "password text: the coded file differs"
cancel
wizard_ends "Close did not end the program"

echo "Windows wizard: a file with a key file"
cp "$dir/original" "$dir/target.bin"
start_wizard
to_step_three 2
expect_states "Pass3 visible enabled"
key_file_box
type_text "$(windows_path "$dir/key.bin")"
next
answer_message "$done_message"
expected --key-file "$dir/key.bin"
cmp -s "$dir/target.bin" "$dir/expected" || fail "key file: the coded file differs"
cmp -s "$dir/key.bin" "$dir/key.orig" || fail "the key file changed"
cancel
wizard_ends "Close did not end the program"

echo "Windows wizard: a password beyond ASCII, typed"
# Typed in the window, it becomes its bytes in the ANSI code page (1252 here); typed on Linux in
# a German locale, the same password becomes the same bytes: each side decodes the other's file.
cp "$dir/original" "$dir/target.bin"
start_wizard
to_step_three 0
password_box
type_text 'Pässwort'
password_box2
type_text 'Pässwort'
next
answer_message "$done_message"
cp "$dir/target.bin" "$dir/by-window"
LANG=de_DE.UTF-8 LC_ALL='' LC_CTYPE='' "$linux_cli" -q --password-stdin "$dir/target.bin" \
    >/dev/null <<<'Pässwort' || fail "velmora-cli failed on the window's file"
cmp -s "$dir/target.bin" "$dir/original" ||
    fail "typed beyond ASCII: the window's file does not decode with the password typed on Linux"
cp "$dir/original" "$dir/expected"
LANG=de_DE.UTF-8 LC_ALL='' LC_CTYPE='' "$linux_cli" -q --password-stdin "$dir/expected" \
    >/dev/null <<<'Pässwort' || fail "velmora-cli failed"
cmp -s "$dir/by-window" "$dir/expected" ||
    fail "typed beyond ASCII: the window and velmora-cli give the password other bytes"
cancel
wizard_ends "Close did not end the program"

echo "Windows wizard: a folder with one password"
cp "$dir/original" "$dir/folder/a"
printf 'small' >"$dir/folder/b"
printf 'not entered' >"$dir/folder/sub/c"
cp "$dir/folder/a" "$dir/expect-a"
printf 'small' >"$dir/expect-b"
"$linux_cli" -q --password-stdin "$dir/expect-a" >/dev/null <<<"$password"
"$linux_cli" -q --password-stdin "$dir/expect-b" >/dev/null <<<"$password"
start_wizard
folder_box
type_text "$(windows_path "$dir/folder")"
expect_states "FileName visible disabled"
next
next
give_password
next
answer_message '"2 File\(s\) successfuly coded!"'
answer_message "$done_message"
cmp -s "$dir/folder/a" "$dir/expect-a" && cmp -s "$dir/folder/b" "$dir/expect-b" ||
    fail "folder: the coded files differ from velmora-cli's"
[ "$(cat "$dir/folder/sub/c")" = "not entered" ] || fail "folder: a subfolder was entered"
cancel
wizard_ends "Close did not end the program"

echo "Windows wizard: a whole run with the keyboard alone"
cp "$dir/original" "$dir/target.bin"
start_wizard
key() { xdotool key --delay 30 "$@"; }
focus_is FileName
type_text "$(windows_path "$dir/target.bin")"
key Tab
focus_is FileNameButton
key Tab
focus_is Next  # the folder box is off while the file box names a file; Back is off on step 1
key shift+Tab shift+Tab
focus_is FileName
key Return
expect_states "Group2 visible enabled" "Group1 hidden enabled"
focus_is Group2Item0
key Return
expect_states "Pass1 visible enabled" "Group2 hidden enabled"
focus_is PassEdit
type_text "$password"
key Tab
focus_is PassEdit2
type_text "$password"
key Return
answer_message "$done_message"
expected --password-stdin
cmp -s "$dir/target.bin" "$dir/expected" || fail "keyboard: the coded file differs from velmora-cli's"
expect_states "Group4 visible enabled" 'Cancel visible enabled "Close"'
focus_is Cancel
# After the buttons come the links; Shift+Tab goes back to Back (Next is off), which Enter presses.
key Tab
focus_is Label16
key Tab
focus_is Label15
key shift+Tab shift+Tab shift+Tab
focus_is Back
key Return
expect_states "Pass1 visible enabled" 'Cancel visible enabled "Cancel"'
focus_is PassEdit
# Esc acts as Cancel: on step 3 it closes the window.
key Escape
wizard_ends "Esc did not close the window"

echo "Windows wizard: a folder run cut short, then finished through the question box"
mkdir -p "$dir/cut"
for name in a b c d; do
    head -c 120000000 /dev/urandom >"$dir/cut/$name"
    cp "$dir/cut/$name" "$dir/plain-$name"
    cp "$dir/cut/$name" "$dir/coded-$name"
    "$linux_cli" -q --password-stdin "$dir/coded-$name" >/dev/null <<<"$password"
done
start_wizard
folder_box
type_text "$(windows_path "$dir/cut")"
next
next
give_password
first=$(stat -c %i "$dir/cut/a")
next
# Cancel as soon as the first file has taken its place (a new file, so a new inode), while the
# others are still being coded.
deadline=$((SECONDS + 30))
while [ "$(stat -c %i "$dir/cut/a")" = "$first" ] && [ "$SECONDS" -lt "$deadline" ]; do :; done
xdotool mousemove --window "$window" 528 290 click 1
# A stopped folder run says how many files it coded, then that it was stopped.
answer_message '"[0-9] File\(s\) successfuly coded!"'
answer_message '"User Abort!"'
coded=0
for name in a b c d; do
    if cmp -s "$dir/cut/$name" "$dir/coded-$name"; then
        coded=$((coded + 1))
    elif ! cmp -s "$dir/cut/$name" "$dir/plain-$name"; then
        fail "cut short: $name is neither coded nor as it was"
    fi
done
if [ "$coded" -eq 0 ] || [ "$coded" -eq 4 ]; then
    fail "the run was not cut short part-way: $coded of 4 coded"
fi
# The same run again asks what to do, in the question box; Finish it codes the rest.
back
next
expect_box_text "\"A run over the folder .*cut.* was cut short .*$coded files? of 4 coded, .*\""
box=$(find_window "Velmora v1.0")
xdotool mousemove 1000 740
import -window "$box" "$shots/windows-question.png" || fail "no picture of the question box"
controls --press "Finish it" || fail "the question box has no button Finish it"
wait_for box_gone "$box" || fail "the question box did not close on Finish it"
answer_message '"[0-9] File\(s\) successfuly coded!"'
answer_message "$done_message"
for name in a b c d; do
    cmp -s "$dir/cut/$name" "$dir/coded-$name" || fail "finished: $name is not coded"
done
cancel
wizard_ends "Close did not end the program"

echo "Windows wizard: a read-only file is refused in the error box"
printf 'kept' >"$dir/read-only.bin"
chmod a-w "$dir/read-only.bin"
start_wizard
file_box
type_text "$(windows_path "$dir/read-only.bin")"
next
next
give_password
next
answer_message '"Cannot create file \\"Z:.*read-only.bin\\". The file is read-only."'
[ "$(cat "$dir/read-only.bin")" = kept ] || fail "the read-only file changed"
cancel
wizard_ends "Cancel after a refused run did not end the program"

# ---- Stopped runs leave the large file as it was -----------------------------------------------
head -c 200000000 /dev/urandom >"$dir/large"
cp "$dir/large" "$dir/large.orig"
# Step 3 of a run on the large file, with the password typed.
large_run_ready() {
    start_wizard
    file_box
    type_text "$(windows_path "$dir/large")"
    next
    next
    give_password
}
only_large_left() {
    local left
    left=$(find "$dir" -maxdepth 1 -name '.velmora-*' | wc -l)
    [ "$left" -eq 0 ] || fail "a temporary file was left"
    cmp -s "$dir/large" "$dir/large.orig" || fail "$1: the large file changed"
}

echo "Windows wizard: Cancel during a run"
large_run_ready
# Next, then Cancel at once: the run sees the click in its first pump, between two blocks.
xdotool mousemove --window "$window" 456 290 click 1 mousemove --window "$window" 528 290 click 1
answer_message '"User Abort!"'
only_large_left "Cancel"
expect_states "Group4 visible enabled" 'Cancel visible enabled "Close"'
cancel
wizard_ends "Close after a stopped run did not end the program"

echo "Windows wizard: closing the window during a run"
large_run_ready
xdotool mousemove --window "$window" 456 290 click 1 key alt+F4
wizard_ends "closing during a run did not end the program once the run had stopped"
no_window "Velmora v1.0" || fail "a message box was shown after the window was closed"
only_large_left "Closing the window"

# ---- Scaled with the DPI ------------------------------------------------------------------------
echo "Windows wizard: at 144 DPI"
run_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
run_wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
start_wizard
[ "$(controls --window)" = '855 468 "File Velmora v1.0"' ] ||
    fail "at 144 DPI the client area is $(controls --window)"
actual=$(controls)
# Places and sizes one and a half times those at 96 DPI, the artwork's too.
for want in "Image1 14 14 368 438" "FileName 420 279 398 32" "Gauge1 420 209 398 38" \
    "Next 636 417 98 38" "Label13 420 257 398 138"; do
    got=$(awk -v name="${want%% *}" '$1 == name { print $1, $3, $4, $5, $6 }' <<<"$actual")
    [ "$got" = "$want" ] || fail "at 144 DPI: expected $want, got $got"
done
screenshot windows-step1-144dpi.png
click 793 436  # Cancel, at its place at 144 DPI
wizard_ends "Cancel did not end the program"

echo "Windows wizard: all checks passed"
