"""Drives the real wizard as a screen reader's user would: only through AT-SPI, with the keyboard.

It reads the window's tree (roles, names, descriptions, values, actions), codes a file through
the four steps with keys that AT-SPI types, and listens to every event the window sends meanwhile:
the focus must go straight to each new page's first control, no typed character of a password may
appear in any event, the progress bar must tell its value a few times a second at most and its
description the file. The coded file must equal what velmora-cli makes of it. Run it inside
a11y_session.sh, with Debian's python3 (python3-pyatspi):
    screen_reader_test.py VELMORA VELMORA-CLI
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

PASSWORD = "Zq7#vY"


def fail(message):
    raise SystemExit("FAIL: " + message)


def check(condition, message):
    if not condition:
        fail(message)


class Events:
    """Every event of the wizard's process, as (time, type, role, name, data, detail1): data is
    the event's own (the text of a text change), or the value a value change told."""

    TYPES = [
        "object:state-changed:focused",
        "object:text-changed",
        "object:property-change",
        "object:value-changed",
        "window:activate",
    ]

    def __init__(self, pid):
        self.pid = pid
        self.seen = []
        pyatspi.Registry.registerEventListener(self.on_event, *self.TYPES)

    def on_event(self, event):
        try:
            source = event.source
            if source is None or source.get_process_id() != self.pid:
                return
            data = event.any_data
            if event.type == "object:property-change:accessible-value":
                data = source.queryValue().currentValue  # the value as it is told
            self.seen.append((time.monotonic(), event.type, source.getRoleName(), source.name,
                              data, event.detail1))
        except Exception:  # an object that went away while the event was on its way
            pass

    def focused(self):
        """The objects that took the focus, in order: (role, name)."""
        return [(role, name) for _, kind, role, name, _, d1 in self.seen
                if kind == "object:state-changed:focused" and d1 == 1]

    def clear(self):
        self.seen = []


def pump(seconds):
    """Lets AT-SPI deliver what came in, for this long."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(what, condition, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.05)
        value = condition()
        if value:
            return value
    fail("timed out waiting for " + what)


def key(name):
    """A key by its X name ("Return", "Tab"), pressed and released."""
    keysym = {"Return": 0xff0d, "Tab": 0xff09, "Escape": 0xff1b, "Down": 0xff54}[name]
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    pump(0.3)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    pump(0.3)


def find(root, role, name=None):
    """The first object below root with this role (and name), depth first."""
    def walk(node):
        for child in node:
            if child is None:
                continue
            if child.getRoleName() == role and (name is None or child.name == name):
                return child
            found = walk(child)
            if found is not None:
                return found
        return None
    return walk(root)


def focus_went_straight_to(events, role, name):
    """The focus came to this object, and to no other object before it."""
    wait_for("the focus on %s %r" % (role, name), lambda: (role, name) in events.focused())
    pump(0.3)
    check(events.focused() == [(role, name)],
          "the focus went to %s on its way to %s %r" % (events.focused(), role, name))


def give_focus(title):
    """Gives the X input focus to the window with this title, as a window manager does with a new
    window: the virtual display runs none."""
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], check=False)
            pump(0.3)
            return
        pump(0.1)
    fail("no window titled %r" % title)


def message_box(app):
    """The wizard's open message box, or None."""
    for child in app:
        if child is not None and child.getRoleName() in ("alert", "dialog"):
            return child
    return None


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def main():
    wizard, cli = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp()
    process = None
    try:
        target = os.path.join(work, "letter.bin")
        with open(target, "wb") as out:
            out.write(os.urandom(200 << 20))  # long enough for the progress to be told twice
        expected = os.path.join(work, "expected.bin")
        shutil.copyfile(target, expected)
        subprocess.run([cli, "--password-stdin", "-q", expected], input=PASSWORD + "\n",
                       text=True, check=True, stdout=subprocess.DEVNULL)
        environment = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
        process = subprocess.Popen([wizard], env=environment)
        events = Events(process.pid)

        def application():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == process.pid:
                    return app
            return None

        app = wait_for("the wizard on the AT-SPI bus", application)
        frame = wait_for("the window", lambda: find(app, "frame", "File Velmora v1.0"))

        # ---- The tree -----------------------------------------------------------------------
        panel = find(frame, "panel", "Velmora")
        check(panel is not None, "the artwork's panel is not a panel named Velmora")
        links = [child for child in panel if child is not None and child.getRoleName() == "link"]
        check(len(links) == 2, "the panel has %d links, not 2" % len(links))
        for link in links:
            action = link.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            check("focusable" in states(link) and "Press" in names,
                  "link %r: states %s, actions %s" % (link.name, states(link), names))
            check(link.description != "", "link %r has no description" % link.name)
        gauge = find(frame, "progress bar", "Operation progress")
        check(gauge is not None, "no progress bar named Operation progress")
        value = gauge.queryValue()
        check((value.minimumValue, value.maximumValue) == (0, 100),
              "the progress bar runs from %s to %s" % (value.minimumValue, value.maximumValue))
        file_box = find(frame, "text", "The FILENAME of file to be secured")
        check(file_box is not None and "For secure encryption" in file_box.description,
              "the file box does not carry the page's instructions")
        check(find(frame, "push button", "Browse for the file") is not None,
              "no button named Browse for the file")

        # ---- Step 1: the focus is in the file box; the path is typed, Enter goes on -----------
        give_focus("File Velmora v1.0")
        wait_for("the focus in the file box", lambda: "focused" in states(file_box))
        type_text(target)
        events.clear()
        key("Return")
        focus_went_straight_to(events, "radio button",
                               "Single String Password (Simplest & Traditional)")

        # ---- Step 2: Enter takes the method chosen ---------------------------------------------
        events.clear()
        key("Return")
        focus_went_straight_to(events, "password text", "Specify Your PASSWORD Here")

        # ---- Step 3: the password twice; nothing typed may be heard ----------------------------
        events.clear()
        type_text(PASSWORD)
        key("Tab")
        type_text(PASSWORD)

        def password_events():
            return [data for _, kind, role, _, data, _ in events.seen
                    if kind.startswith("object:text-changed") and role == "password text"]
        # Every character typed is told, as "*": wait until as many have come as were typed.
        wait_for("the password boxes' text events",
                 lambda: sum(len(data) if isinstance(data, str) else 1
                             for data in password_events()) >= 2 * len(PASSWORD))
        inserted = password_events()
        check(all(isinstance(data, str) and set(data) <= {"*"} for data in inserted),
              "a password box sent %r" % inserted)
        check(sum(len(data) for data in inserted) >= 2 * len(PASSWORD),
              "the password boxes sent %r for %d characters" % (inserted, 2 * len(PASSWORD)))
        for _, kind, role, name, data, _ in events.seen:
            text = data if isinstance(data, str) else ""
            check(not any(PASSWORD[i:i + 2] in text for i in range(len(PASSWORD) - 1)),
                  "%s from %s %r carries the password: %r" % (kind, role, name, text))

        # ---- Step 4: Enter runs; the progress bar is heard, a few times a second at most -------
        events.clear()
        began = time.monotonic()
        key("Return")
        box = wait_for("the closing message", lambda: message_box(app))
        ended = time.monotonic()
        give_focus("Velmora v1.0")
        wait_for("the focus to move when the run began", lambda: events.focused())
        check(events.focused()[:1] == [("push button", "Close")],
              "when the run began the focus went to %s" % events.focused())

        def told():
            return [data for _, kind, role, _, data, _ in events.seen
                    if role == "progress bar" and kind == "object:property-change:accessible-value"]
        wait_for("the progress bar to tell 100", lambda: told()[-1:] == [100])
        check(len(told()) >= 2 and all(0 <= value <= 100 for value in told()),
              "the progress bar told %s" % told())
        # A quarter second apart at least, so not a flood: during the run, however long it took
        # and however late the bus brought them, no more than one a quarter second (and the
        # first at once). The spacing itself is checked where the values are sent.
        check(len(told()) <= (ended - began) / 0.25 + 2,
              "the progress bar told %d values in %.2f s" % (len(told()), ended - began))
        check(gauge.description == "Current File: letter.bin",
              "the progress bar's description is %r" % gauge.description)
        wait_for("the progress bar to tell its new description",
                 lambda: any(role == "progress bar" and kind.endswith(":accessible-description")
                             for _, kind, role, _, _, _ in events.seen))
        check(box.name == "Velmora v1.0", "the message box is titled %r" % box.name)
        shown = [child.name for child in box if child is not None and
                 child.getRoleName() == "label"]
        check(any(text.startswith("Encryption done successfully!") for text in shown),
              "the message box says %r" % shown)
        key("Return")
        wait_for("the message box to close", lambda: message_box(app) is None)
        give_focus("File Velmora v1.0")
        check(gauge.queryValue().currentValue == 100, "the run ended below 100%")
        with open(target, "rb") as a, open(expected, "rb") as b:
            check(a.read() == b.read(), "the coded file differs from velmora-cli's")

        # ---- The links after the buttons; Esc closes the window -------------------------------
        events.clear()
        key("Tab")
        wait_for("the focus on the first link", lambda: events.focused())
        check(events.focused()[0][0] == "link",
              "Tab after Close went to %s" % events.focused())
        key("Escape")
        try:
            status = process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("Esc did not close the window")
        check(status == 0, "the wizard ended with status %d" % status)
        process = None
        print("PASS: a whole run through AT-SPI with the keyboard")
    finally:
        if process is not None:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
