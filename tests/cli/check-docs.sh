#!/usr/bin/env bash
# velmora-cli's manual page and shell completions against its --help: every option that --help
# shows is in the page and in each completion; the page renders without a warning; the bash and
# fish completions offer the options, not those that exclude one already given, and file names
# where a file is wanted. Run by CTest:
#   check-docs.sh VELMORA_CLI MAN_PAGE COMPLETIONS_FOLDER
set -uo pipefail
cli=$1 page=$2 completions=$3
failed=0
fail() {
    echo "FAILED: $*" >&2
    failed=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The option names on the option lines of --help ("  -q, --quiet   Show ...").
mapfile -t options < <("$cli" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' |
    tr ', ' '\n\n' | grep '^-')
[[ " ${options[*]} " == *" --help "* && " ${options[*]} " == *" --key-file "* ]] ||
    fail "no option lines found in --help: ${options[*]}"
echo "options in --help: ${options[*]}"

# Where `name` stands as an option of its own: not inside a longer name.
contains_option() { grep -qE -- "(^|[^-[:alnum:]])$2([^-[:alnum:]]|\$)" "$1"; }

# The manual page: every option (in its roff source, fonts and escaped dashes undone), and not
# one warning from groff or man.
sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page" >"$work/page"
for option in "${options[@]}"; do
    contains_option "$work/page" "$option" || fail "$option is missing from the manual page"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/rendered" 2>"$work/warnings" ||
    fail "man could not render the page"
if [ -s "$work/warnings" ]; then
    cat "$work/warnings" >&2
    fail "rendering the manual page gave warnings"
fi
grep -q "EXIT STATUS" "$work/rendered" || fail "the rendered page has no EXIT STATUS"

# Files for the completions to offer.
mkdir "$work/files"
touch "$work/files/key.bin" "$work/files/notes.txt"
mkdir "$work/files/photos"

# bash: what the completion function offers for the words given, the last being completed.
bash_offers() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _velmora_cli
             printf "%s\n" "${COMPREPLY[@]}"' bash "$completions/velmora-cli" "$@"
}
bash_offers velmora-cli - >"$work/bash"
for option in "${options[@]}"; do
    grep -qxF -- "$option" "$work/bash" || fail "bash does not offer $option"
done
bash_offers velmora-cli --key-file k - >"$work/bash"
grep -qx -- "--password-stdin\|--password-text\|--key-file" "$work/bash" &&
    fail "bash offers a method after --key-file: $(tr '\n' ' ' <"$work/bash")"
grep -qx -- "--quiet" "$work/bash" || fail "bash no longer offers --quiet after --key-file"
[ "$(bash_offers velmora-cli --key-file "$work/files/ke")" = "$work/files/key.bin" ] ||
    fail "bash does not complete the key file's name"
[ "$(bash_offers velmora-cli -y "$work/files/ph")" = "$work/files/photos" ] ||
    fail "bash does not complete the folder's name"
[ "$(bash_offers velmora-cli --charset cp125 | tr '\n' ' ')" = "cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 cp1258 " ] ||
    fail "bash does not complete the names --charset takes: $(bash_offers velmora-cli --charset cp125)"

# zsh: valid, and names every option in its specs ({-h,--help}, '--version[, )--key-file=[).
if command -v zsh >/dev/null; then
    zsh -n "$completions/_velmora-cli" || fail "zsh cannot read its completion"
    for option in "${options[@]}"; do
        grep -qE -- "(^|[{,')])$option([],}=[])" "$completions/_velmora-cli" ||
            fail "zsh does not offer $option"
    done
else
    echo "zsh is not installed: its completion is not checked"
fi

# fish: asked what it completes.
if command -v fish >/dev/null; then
    fish_offers() {
        HOME=$work fish --no-config -c "source $completions/velmora-cli.fish; complete -C'$1'" |
            cut -f1
    }
    fish_offers "velmora-cli -" >"$work/fish"
    for option in "${options[@]}"; do
        grep -qxF -- "$option" "$work/fish" || fail "fish does not offer $option"
    done
    fish_offers "velmora-cli --key-file k --" >"$work/fish"
    grep -qx -- "--password-stdin\|--password-text" "$work/fish" &&
        fail "fish offers a method after --key-file"
    grep -qx -- "--quiet" "$work/fish" || fail "fish no longer offers --quiet after --key-file"
    [ "$(fish_offers "velmora-cli --key-file $work/files/ke")" = "$work/files/key.bin" ] ||
        fail "fish does not complete the key file's name"
    fish_offers "velmora-cli --charset " | grep -qx "utf-8" ||
        fail "fish does not complete the names --charset takes"
else
    echo "fish is not installed: its completion is not checked"
fi

if [ "$failed" -eq 0 ]; then
    echo "the manual page and the completions agree with --help"
fi
exit "$failed"
