# shellcheck shell=bash disable=SC2154,SC2153,SC2034  # reads the caller's work and wizard_bin, XEV_PID of coproc; sets timed_*
# The wizard (build/velmora) driven through its four steps on a virtual X display, as a user
# would with the mouse and keyboard (xdotool), for bench/run-benchmarks. Sourced; the caller sets
# `work` and calls wizard_stop_display on exit.
#
# What is timed (wizard_run): from just before the click on Next of step 3, which starts the
# run, to the moment the X server maps the message the run ends with ("Velmora v1.0"), less the
# time the run's count of files waited for its answer. The moments come from `xev` watching the
# screen's top-level windows (an event, not a poll, so nothing competes with the wizard for the
# processor while it runs). The clicks and typing of steps 1 to 3, the answer to the last
# message and closing the window are not timed.

xvfb_pid=""
xev_pid=""
stamp_pid=""
wizard_pid=""
wizard_window=""
wizard_password=secret # the line in the benchmark's password file

wizard_wait_for() { # command...: until it succeeds, for at most 60 s
    local deadline=$((SECONDS + 60))
    while ! "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
wizard_find() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .; }
wizard_none() { ! wizard_find "$1"; }
wizard_gone() { ! kill -0 "$wizard_pid" 2>/dev/null; }
wizard_fail() {
    echo "benchmark: wizard: $*" >&2
    [[ -s $work/wizard.log ]] && sed 's/^/  wizard: /' "$work/wizard.log" >&2
    exit 1
}

# Starts Xvfb on a free display and xev on its root window, read through the coprocess XEV.
wizard_start_display() {
    rm -f "$work/display" # else a display file left from before could be read before Xvfb writes
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    xvfb_pid=$!
    wizard_wait_for test -s "$work/display" || wizard_fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=":$(head -n 1 "$work/display")"
    export DISPLAY
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME
    export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
    [[ -d $XDG_RUNTIME_DIR ]] || mkdir -m 700 "$XDG_RUNTIME_DIR"
    # xev's lines, each stamped with the moment it came by a reader of its own: the moments do
    # not wait for this shell, which may be busy with xdotool when a window is mapped.
    rm -f "$work/xev.fifo"
    mkfifo "$work/xev.fifo"
    stdbuf -oL xev -root -event substructure >"$work/xev.fifo" &
    xev_pid=$!
    coproc XEV {
        while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME//[.,]/}" "$line"; done <"$work/xev.fifo"
    }
    stamp_pid=$XEV_PID
}

wizard_stop_display() {
    if [[ -n $wizard_pid ]]; then kill "$wizard_pid" 2>/dev/null || true; fi
    if [[ -n $xev_pid ]]; then kill "$xev_pid" 2>/dev/null || true; fi
    if [[ -n $stamp_pid ]]; then kill "$stamp_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    local pid
    for pid in $wizard_pid $xev_pid $stamp_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
    wizard_pid="" xev_pid="" stamp_pid="" xvfb_pid=""
}

# Reads what xev has printed so far and drops it.
wizard_drain() {
    local line
    while read -r -t 0.1 -u "${XEV[0]}" line; do :; done
    return 0
}

wizard_click() { xdotool mousemove --window "$wizard_window" "$1" "$2" click 1; }

# Starts the wizard with the folder given (it goes into the folder box of step 1, as when a
# file manager opens it), goes to step 3 and types the password twice (or, given a second
# password, that one the second time).
wizard_to_step_three() { # folder [second password]
    "$wizard_bin" "$1" >"$work/wizard.log" 2>&1 &
    wizard_pid=$!
    wizard_wait_for wizard_find "File Velmora v1.0" || wizard_fail "the window did not appear"
    wizard_window=$(wizard_find "File Velmora v1.0")
    wizard_click 456 290 # Next: step 2, the method (a password)
    wizard_click 456 290 # Next: step 3
    wizard_click 412 157 # the password
    LC_ALL=C.UTF-8 xdotool type --delay 10 "$wizard_password"
    wizard_click 412 197 # the password again
    LC_ALL=C.UTF-8 xdotool type --delay 10 "${2:-$wizard_password}"
    # The window has taken every key before the timed click: they were sent before it, and
    # the settle step that follows (sync) takes longer than the window needs for a few keys.
    sleep 0.3
}

# Waits for the next message box the wizard maps ("Velmora v1.0"); sets the variable given to
# the moment of its mapping.
wizard_next_message() { # variable
    local line id name stamp
    while :; do
        read -r -t 3600 -u "${XEV[0]}" stamp line || wizard_fail "xev stopped"
        [[ $line == MapNotify* ]] || continue
        printf -v "$1" '%s' "$stamp"
        read -r -t 10 -u "${XEV[0]}" stamp line || wizard_fail "xev stopped"
        id=$(sed -n 's/.*[^a-z]window \(0x[0-9a-f]*\).*/\1/p' <<<"$line")
        name=$(xdotool getwindowname "$((id))" 2>/dev/null || true)
        [[ $name == "Velmora v1.0" ]] && return
        [[ $name == "File Velmora v1.0" ]] && continue
        wizard_fail "a window \"$name\" appeared instead of a message of the run"
    done
}

# Answers the message box shown with Enter.
wizard_answer() {
    local box
    box=$(wizard_find "Velmora v1.0") || wizard_fail "no message to answer"
    xdotool windowfocus "$box" 2>/dev/null || true
    xdotool key Return
}

# Timed: a folder run, from Next on step 3, which starts it, to the message it ends with. A
# folder run shows two: the count of files coded (inside the run, which waits for it to be
# answered), then "done" once the run is over. The time is from the click to the first message,
# plus from the Enter that answers it to the second. Sets timed_start_us and timed_end_us for
# `timed` (the end moved back by the time the first message waited for its answer).
wizard_run() {
    local first resumed last
    wizard_drain
    now_us_into timed_start_us
    wizard_click 456 290
    wizard_next_message first
    now_us_into resumed
    wizard_answer
    wizard_next_message last
    timed_end_us=$((last - (resumed - first)))
}

# The floor of this way of timing: Next on step 3 with passwords that differ, which shows a
# message at once and runs nothing, timed from the click to the message as wizard_run does;
# then the window is closed. Prints microseconds.
wizard_floor() { # folder
    local start end
    wizard_to_step_three "$1" "${wizard_password}x"
    wizard_drain
    now_us_into start
    wizard_click 456 290
    wizard_next_message end
    echo "$((end - start))"
    wizard_close
}

# Answers the last message with Enter and closes the window with its Close button; the wizard
# must end with status 0.
wizard_close() {
    local status=0
    wizard_answer
    wizard_wait_for wizard_none "Velmora v1.0" || wizard_fail "the message did not close on Enter"
    wizard_click 528 290 # Close
    wizard_wait_for wizard_gone || wizard_fail "Close did not end the wizard"
    wait "$wizard_pid" || status=$?
    wizard_pid=""
    ((status == 0)) || wizard_fail "the wizard ended with status $status"
}
