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
xvfb_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display of its own, at a number picked at random well above the ones other X servers on this
# machine pick first (they start from :0, and a server that takes over a number whose lock it
# thinks is stale leaves two servers answering on it). It counts once a client can open it. It
# does not reset when its last client leaves (-noreset): a reset after that first client, or after
# the AT-SPI bus's launcher, refused the window that connected meanwhile.
start_display() {
    local number
    number=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$number-lock" ] && return 1
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset 2>"$work/xvfb.log" &
    xvfb_pid=$!
    DISPLAY=":$number"
    for _ in $(seq 100); do
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
for attempt in $(seq 10); do
    start_display && break
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    xvfb_pid=""
    if [ "$attempt" -eq 10 ]; then
        echo "no usable virtual display: $(cat "$work/xvfb.log")" >&2
        exit 1
    fi
done
export DISPLAY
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
