#!/usr/bin/env bash
# Runs a command as it would run on a desktop with a screen reader: on a virtual X display of its
# own, in a private D-Bus session whose AT-SPI bus is up, with Qt's accessibility bridge on. Every
# wait is bounded, and everything started here is ended here.
#   a11y_session.sh COMMAND [ARGUMENT...]
set -euo pipefail
for tool in Xvfb xdpyinfo dbus-run-session dbus-send; do
    if ! command -v "$tool" >/dev/null; then
        echo "This test needs $tool (Debian packages xvfb, x11-utils, dbus-daemon, dbus-bin)." >&2
        exit 1
    fi
done
if [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "This test needs the AT-SPI bus (Debian package at-spi2-core)." >&2
    exit 1
fi

work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/../support/desktop.sh
. "$(dirname "$0")/../support/desktop.sh"
start_display
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
# Qt's bridge speaks to the AT-SPI bus only when told a screen reader wants it.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Inside the session the AT-SPI bus is started by asking for its address; then the command runs.
# The bus's launcher and registry end with the session. (The session's daemon, run as root, says
# it cannot raise its file limit: that line is dropped.)
status=0
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null || { echo "the AT-SPI bus did not start" >&2; exit 1; }
    exec "$@"' a11y_session "$@" 2> >(grep -v "Failed to set fd limit" >&2) || status=$?
exit "$status"
