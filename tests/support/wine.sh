# shellcheck shell=bash
# Wine for the tests of the Windows window, after desktop.sh: quiet, with no browser or .NET
# installer and no menu entries, arguments in UTF-8 whatever the caller's locale, on the display
# start_display makes, in the caller's WINEPREFIX or a fresh one in `work`. The test sets `wine`.
start_wine() {
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export LC_ALL=C.UTF-8
    start_display
    if [ -z "${WINEPREFIX:-}" ]; then
        export WINEPREFIX="$work/prefix"
        mkdir "$WINEPREFIX"
        "$wine" wineboot -i >/dev/null 2>&1
    fi
}
