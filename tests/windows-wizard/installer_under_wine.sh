#!/usr/bin/env bash
# The Windows installer as a user meets it, under wine on a virtual X display of its own:
# - built as scripts/package builds it (scripts/lib/msi.sh), its programs and itself signed with
#   the code-signing certificate of a certificate authority made here for the test: every
#   signature verifies against that authority (offline, so with no time stamp) and not against
#   another, and a byte changed in a signed program or installer fails the check;
# - installed for the user (msiexec /i /qn): the signed files in %LOCALAPPDATA%\Programs\Velmora,
#   whose velmora-cli.exe runs; the Start menu shortcut, which opens the window; the verbs
#   "Code with Velmora…" of files and folders under HKCU\Software\Classes and no other value; the
#   uninstall entry's name, version, publisher, home page, place and size, and its icon;
# - each verb's command, read from the registry, started as Explorer starts it on a file and on a
#   folder whose paths hold blanks and letters beyond ASCII: the window opens on step 1 with the
#   path in the file box or the folder box;
# - installed again, a rebuild of the same version over it, then a later version: one entry each
#   time, the newest; an earlier version over a later one is refused;
# - removed (msiexec /x /qn): every file, shortcut, registry key and entry it made is gone; the
#   user's files and the state folder %LOCALAPPDATA%\Velmora, with the record of a run cut short,
#   stay;
# - installed for all users (ALLUSERS=1): into Program Files, the verbs under HKLM; and removed.
# Every wait is on a condition, bounded; the window's state is read through velmora-controls.exe.
#   installer_under_wine.sh BUILD-WINDOWS
# BUILD-WINDOWS is the configured cross build holding velmora.exe, velmora-cli.exe and
# velmora-controls.exe. With WINEPREFIX set, that booted prefix is used and no wine server may be
# running (it starts here, with this display); without it, a prefix of its own is made here.
# Everything started here is ended here.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# shellcheck disable=SC2034  # used by cleanup_more
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for tool in Xvfb xdotool wixl msiinfo msibuild msiextract osslsigncode openssl iconv; do
    if ! command -v "$tool" >/dev/null; then
        echo "This test needs $tool (Debian packages xvfb, xdotool, wixl, msitools," \
            "osslsigncode, openssl)." >&2
        exit 1
    fi
done

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/../support/desktop.sh
. "$here/../support/desktop.sh"
# shellcheck source=SCRIPTDIR/../support/wine.sh
. "$here/../support/wine.sh"
# shellcheck disable=SC2016,SC2034  # run by the cleanup
cleanup_more='"$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null'
# shellcheck source=SCRIPTDIR/../../scripts/lib/msi.sh
. "$root/scripts/lib/msi.sh"

start_wine

# --- The installers, built and signed as scripts/package does it --------------------------------

echo "Installer: signed with a throwaway certificate authority's code-signing certificate"
ca=$work/ca
mkdir "$ca"
make_authority() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout "$ca/$1.key" -out "$ca/$1.pem" \
        2>/dev/null
}
make_authority authority "Velmora Test Authority"
make_authority stranger "Another Authority"
openssl req -newkey rsa:2048 -nodes -subj "/CN=Velmora Test Publisher/O=Velmora" \
    -keyout "$ca/signer.key" -out "$ca/signer.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >"$ca/signer.ext"
openssl x509 -req -days 2 -in "$ca/signer.csr" -CA "$ca/authority.pem" \
    -CAkey "$ca/authority.key" -CAcreateserial -extfile "$ca/signer.ext" -out "$ca/signer.pem" \
    2>/dev/null
openssl rand -base64 18 >"$ca/password"
openssl pkcs12 -export -inkey "$ca/signer.key" -in "$ca/signer.pem" \
    -certfile "$ca/authority.pem" -passout "file:$ca/password" -out "$ca/signer.pfx"

stage=$work/stage
msi=$work/velmora-1.0.0-x64.msi
rebuilt=$work/rebuilt/velmora-1.0.0-x64.msi
later=$work/velmora-1.0.1-x64.msi
mkdir "$work/rebuilt"
(
    cd "$root"
    export VELMORA_SIGN_PFX=$ca/signer.pfx VELMORA_SIGN_PASSWORD_FILE=$ca/password
    stage_windows_files "$build" "$stage"
    make_msi "$build" "$stage" "$msi"
    make_msi "$build" "$stage" "$rebuilt"
    make_msi "$build" "$stage" "$later" 1.0.1
) || fail "the installers could not be built"

verifies() { osslsigncode verify -CAfile "$ca/$2.pem" -in "$1" >"$work/verify.log" 2>&1; }
# The programs the installer holds are the signed ones.
msiextract -C "$work/extracted" "$msi" >/dev/null
extracted=$work/extracted/Programs/Velmora
for file in "$msi" "$extracted/velmora.exe" "$extracted/velmora-cli.exe"; do
    name=${file#"$work"/}
    verifies "$file" authority || fail "$name does not verify: $(cat "$work/verify.log")"
    grep -q "Timestamp is not available" "$work/verify.log" ||
        fail "$name holds a time stamp, made offline: $(cat "$work/verify.log")"
    ! verifies "$file" stranger || fail "$name verifies against another authority"
done
cmp -s "$extracted/velmora.exe" "$stage/velmora.exe" ||
    fail "the installer's velmora.exe is not the signed one"
# A byte changed in what the signature covers: a program's text, the installer's registry value.
changed() {
    local copy=$work/changed-${1##*/} offset
    cp "$1" "$copy"
    offset=$(grep -boaF "$2" "$copy" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || fail "no \"$2\" in $1"
    printf 'X' | dd of="$copy" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    verifies "$copy" authority && fail "${1##*/} with a byte changed still verifies"
    grep -q MISMATCH "$work/verify.log" || fail "${1##*/} changed: $(cat "$work/verify.log")"
}
changed "$stage/velmora.exe" "File Velmora v"
changed "$msi" "Code with Velmora"
echo "  signatures verified, none against another authority, none of a changed file: ok"

# --- Installed for the user -----------------------------------------------------------------

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# Wine's text ends its lines with CR LF.
text() { tr -d '\r'; }
windows_variable() { "$wine" cmd /c "echo %$1%" | text; }
unix_path() { "$wine" winepath -u "$1" | text; }
controls() { "$wine" "$build/velmora-controls.exe" "$@" 2>/dev/null | text; }
msiexec() { "$wine" msiexec "$@" >"$work/msiexec.log" 2>&1; }
# Started programs get wine's standard handles: none may be a pipe, which stays open while they run.
start_command() { "$wine" "$build/velmora-controls.exe" --start "$1" >/dev/null 2>&1; }

local_app_data=$(windows_variable LOCALAPPDATA)
local_unix=$(unix_path "$local_app_data")
start_menu="$(windows_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs"
install_dir="$local_app_data\\Programs\\Velmora"
install_unix=$local_unix/Programs/Velmora
[ -d "$local_unix" ] || fail "no %LOCALAPPDATA% ($local_unix)"

uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The uninstall entries named Velmora, by their keys. Windows keeps a per-user product's under
# HKCU; wine keeps every product's under HKLM. Both are read.
entries() {
    local hive
    for hive in HKLM HKCU; do
        "$wine" reg query "$hive\\$uninstall_key" /s 2>/dev/null || true
    done | text | awk '/^HKEY_/ { key = $0 } /^    DisplayName    REG_SZ    Velmora$/ { print key }'
}
# A value of a key, as reg query shows it.
value() {
    { "$wine" reg query "$1" /v "$2" 2>/dev/null || true; } | text |
        awk -v name="$2" '$1 == name { sub(/^    [^ ]+    REG_[A-Z_]+    /, ""); print }'
}
default_value() {
    { "$wine" reg query "$1" /ve 2>/dev/null || true; } | text |
        sed -n 's/^    (Default)    REG_SZ    //p'
}
# A registry branch as records, one a line: each key, and each value after its key. reg export
# writes UTF-16, so "…" is read exactly; a branch that does not exist gives nothing.
records() {
    rm -f "$work/export.reg"
    "$wine" reg export "$1" "$(windows_path "$work/export.reg")" /y >/dev/null 2>&1 || true
    [ -f "$work/export.reg" ] || return 0
    iconv -f UTF-16 -t UTF-8 "$work/export.reg" | text |
        awk '/^\[/ { key = $0; print key; next } /^./ && key != "" { print key " " $0 }' | sort
}
# What a user's installs change, kept to compare: the registry classes and entries, every file.
snapshot() {
    records 'HKCU\Software\Classes' >"$work/$1.classes"
    { records "HKLM\\$uninstall_key"; records "HKCU\\$uninstall_key"; } >"$work/$1.entries"
    (cd "$WINEPREFIX/drive_c" && find . | sort) >"$work/$1.files"
}
install() {
    msiexec /i "$(windows_path "$1")" /qn "${@:2}" ||
        fail "msiexec /i ${1##*/} ${*:2} failed: $(cat "$work/msiexec.log")"
}
one_entry_of() {
    local keys
    keys=$(entries)
    [ "$(wc -l <<<"$keys")" -eq 1 ] || fail "$(wc -l <<<"$keys") uninstall entries: $keys"
    [ "${keys##*\\}" = "$(msi_property "$1" ProductCode)" ] ||
        fail "the entry $keys is not ${1##*/}'s"
}

# The window's controls: NAME CLASS X Y W H visible|hidden enabled|disabled ["checked"] "TEXT".
control() { controls | grep "^$1 "; }
quoted() { printf '"%s"' "${1//\\/\\\\}"; }
control_is() {
    local line
    line=$(control "$1") || return 1
    [ "$(awk '{ print $7, $8 }' <<<"$line")" = "$2" ] && [ "\"${line#*\"}" = "$(quoted "$3")" ]
}
page_shown() { [ "$(control "$1" | awk '{ print $7 }')" = visible ]; }
# The window, opened by what the test started, on step 1 with these boxes; then closed.
window_on_step1() {
    wait_for find_window "File Velmora v1.0" || fail "$1: no window"
    wait_for controls --window || fail "$1: velmora-controls.exe finds no wizard"
    wait_for control_is FileName "$2" "$3" || fail "$1: the file box: $(control FileName)"
    control_is DirName "$4" "$5" || fail "$1: the folder box: $(control DirName)"
    page_shown Group1 || fail "$1: not on step 1"
    no_window "Velmora v1.0" || fail "$1: a message box came up"
    controls --close || fail "$1: the window could not be closed"
    wait_for no_window "File Velmora v1.0" || fail "$1: the window did not close"
}

snapshot before
echo "Installer: installed for the user"
install "$msi"
snapshot installed
for name in velmora.exe velmora-cli.exe LICENSE.txt; do
    cmp -s "$install_unix/$name" "$stage/$name" || fail "$install_unix/$name is not the staged one"
done
[ "$(find "$install_unix" -mindepth 1 | wc -l)" -eq 3 ] ||
    fail "more is installed: $(find "$install_unix" -mindepth 1)"
version=$("$wine" "$install_unix/velmora-cli.exe" --version | text | head -n 1)
[ "$version" = "velmora-cli 1.0.0" ] || fail "the installed velmora-cli.exe says \"$version\""

# The verbs, and no other value in the user's classes.
exe="$install_dir\\velmora.exe"
reg_text() { local text=${1//\\/\\\\}; printf '"%s"' "${text//\"/\\\"}"; }
expected_verbs() {
    local key
    for key in '*' Directory; do
        key="[HKEY_CURRENT_USER\\Software\\Classes\\$key\\shell\\Velmora]"
        printf '%s\n' "$key @=\"Code with Velmora…\"" "$key \"Icon\"=$(reg_text "\"$exe\"")" \
            "${key%]}\\command] @=$(reg_text "\"$exe\" \"%1\"")"
    done | sort
}
values() { grep -v '^\[[^]]*\]$' "$work/$1.classes" || true; }
comm -13 <(values before) <(values installed) >"$work/added"
diff <(expected_verbs) "$work/added" >"$work/verbs.diff" ||
    fail "the user's classes are not the verbs alone: $(cat "$work/verbs.diff")"

one_entry_of "$msi"
key=$(entries)
cache=$(cmake -N -L "$build" 2>/dev/null)
publisher=$(sed -n 's/^VELMORA_PUBLISHER:STRING=//p' <<<"$cache")
home=$(sed -n 's/^VELMORA_HOME_URL:STRING=//p' <<<"$cache")
size=$(cat "$install_unix"/* | wc -c)
for pair in "DisplayName=Velmora" "DisplayVersion=1.0.0" "Publisher=$publisher" \
    "URLInfoAbout=$home" "InstallLocation=$install_dir\\" "Size=$(((size + 1023) / 1024))"; do
    [ "$(value "$key" "${pair%%=*}")" = "${pair#*=}" ] ||
        fail "the entry's ${pair%%=*} is \"$(value "$key" "${pair%%=*}")\", not \"${pair#*=}\""
done
# Windows shows the icon that the installer keeps in its cache (wine writes no DisplayIcon).
icon=$(find "$WINEPREFIX/drive_c" -path "*Installer/$(msi_property "$msi" ProductCode)/velmora.ico")
if [ -z "$icon" ] || ! cmp -s "$icon" "$stage/velmora.ico"; then
    fail "the entry's icon is not kept"
fi
echo "  files, the verbs alone, the entry: ok"

[ -f "$(unix_path "$start_menu")/Velmora.lnk" ] || fail "no Start menu shortcut"
"$wine" start "$start_menu\\Velmora.lnk" >/dev/null 2>&1 || fail "wine start Velmora.lnk failed"
window_on_step1 "the Start menu shortcut" "visible enabled" "" "visible enabled" ""
echo "  the Start menu shortcut opens the window: ok"

echo "Installer: each verb's command started as registered, on a file and on a folder"
dir="$work/files/Dossier d'été ü"
mkdir -p "$dir"
file="$dir/Ünïcode notes ß.txt"
head -c 5000 /dev/urandom >"$file"
cp "$file" "$work/original"
for class in '*' Directory; do
    command=$(default_value "HKCU\\Software\\Classes\\$class\\shell\\Velmora\\command")
    [ "$command" = "\"$exe\" \"%1\"" ] || fail "the command of $class is $command"
    if [ "$class" = '*' ]; then
        target=$(windows_path "$file")
        start_command "${command//%1/$target}" || fail "the file's verb could not start"
        window_on_step1 "the file's verb" "visible enabled" "$target" "visible disabled" ""
    else
        target=$(windows_path "$dir")
        start_command "${command//%1/$target}" || fail "the folder's verb could not start"
        window_on_step1 "the folder's verb" "visible disabled" "" "visible enabled" "$target"
    fi
done
cmp -s "$file" "$work/original" || fail "the file changed"
echo "  the window on step 1 with the path in its box: ok"

echo "Installer: installed again, a rebuild, a later version, an earlier one refused"
install "$msi"
one_entry_of "$msi"
install "$rebuilt"
one_entry_of "$rebuilt"
install "$later"
one_entry_of "$later"
[ "$(value "$(entries)" DisplayVersion)" = 1.0.1 ] || fail "the later version's entry"
cmp -s "$install_unix/velmora.exe" "$stage/velmora.exe" || fail "velmora.exe after the upgrade"
if msiexec /i "$(windows_path "$msi")" /qn; then
    fail "an earlier version installed over a later one"
fi
one_entry_of "$later"
echo "  one entry each time: ok"

echo "Installer: removed"
# The record of a run cut short, which must outlive the program.
mkdir -p "$local_unix/Velmora"
printf 'a run cut short\n' >"$local_unix/Velmora/record"
msiexec /x "$(windows_path "$later")" /qn || fail "msiexec /x failed: $(cat "$work/msiexec.log")"
snapshot removed
[ -z "$(entries)" ] || fail "entries left: $(entries)"
diff "$work/before.classes" "$work/removed.classes" >"$work/classes.diff" ||
    fail "the user's classes changed: $(cat "$work/classes.diff")"
diff "$work/before.entries" "$work/removed.entries" >"$work/entries.diff" ||
    fail "the uninstall entries changed: $(cat "$work/entries.diff")"
# Left: the state folder; and empty folders that are not Velmora's: the one Windows keeps for every
# user's programs, which wine made for the first, and Windows Installer's caches.
comm -23 "$work/before.files" "$work/removed.files" >"$work/gone"
[ ! -s "$work/gone" ] || fail "removed what it did not install: $(cat "$work/gone")"
comm -13 "$work/before.files" "$work/removed.files" >"$work/left"
while IFS= read -r path; do
    case $path in
    */AppData/Local/Velmora | */AppData/Local/Velmora/record) ;;
    */AppData/Local/Programs | */Microsoft/Installer | ./windows/Installer)
        [ -z "$(ls -A "$WINEPREFIX/drive_c/$path")" ] || fail "$path is not empty" ;;
    *) fail "left after removal: $path" ;;
    esac
done <"$work/left"
[ "$(cat "$local_unix/Velmora/record")" = "a run cut short" ] || fail "the state folder changed"
cmp -s "$file" "$work/original" || fail "the user's file changed"
echo "  everything it made is gone, the state folder and the user's files stay: ok"

echo "Installer: installed for all users"
install "$msi" ALLUSERS=1
program_files=$(unix_path "$(windows_variable ProgramFiles)")/Velmora
for name in velmora.exe velmora-cli.exe LICENSE.txt; do
    cmp -s "$program_files/$name" "$stage/$name" || fail "$program_files/$name is not the staged one"
done
machine_exe="$(windows_variable ProgramFiles)\\Velmora\\velmora.exe"
for class in '*' Directory; do
    command=$(default_value "HKLM\\Software\\Classes\\$class\\shell\\Velmora\\command")
    [ "$command" = "\"$machine_exe\" \"%1\"" ] || fail "HKLM's command of $class is $command"
done
records 'HKCU\Software\Classes' >"$work/machine.classes"
! grep -qF 'shell\Velmora' "$work/machine.classes" ||
    fail "an install for all users wrote the user's classes"
one_entry_of "$msi"
# Wine takes an uninstall as one user's unless told again (Windows takes the installed product's
# context itself): told, it removes what it installed for all users.
msiexec /x "$(windows_path "$msi")" /qn ALLUSERS=1 || fail "msiexec /x ALLUSERS=1 failed"
[ ! -e "$program_files" ] || fail "$program_files is left"
"$wine" reg query 'HKLM\Software\Classes\*\shell\Velmora' >/dev/null 2>&1 &&
    fail "HKLM's verb of files is left"
[ -z "$(entries)" ] || fail "entries left: $(entries)"
echo "  Program Files, HKLM, removed: ok"

echo "Installer: all checks passed"
