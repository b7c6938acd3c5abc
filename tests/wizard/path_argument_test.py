"""Starts the real wizard as the file managers' actions do, with paths on its command line, and
checks it through its accessible tree (AT-SPI) with keys typed as a user would:

- the Nemo action's command with a file whose name has blanks and characters beyond ASCII: the
  path stands in the file box, which has the focus, and Enter goes on to step 2, coding nothing;
- Dolphin's service menu's command with a file and a folder (as file URIs): the window says it
  codes one at a time and names the file, which stands in its box; Enter goes on;
- a path that does not exist: it stands in the box, and Enter leaves the window on step 1 without
  a word, as it does for a typed name.

Every wait is on a condition, bounded. Run it inside a11y_session.sh, with Debian's python3
(python3-pyatspi):
    path_argument_test.py VELMORA SERVICE-MENU NEMO-ACTION
"""

import configparser
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

import pyatspi
from gi.repository import GLib

TITLE = "File Velmora v1.0"
BOX_TITLE = "Velmora v1.0"


def fail(message):
    raise SystemExit("FAIL: " + message)


def check(condition, message):
    if not condition:
        fail(message)


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, condition, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        try:
            value = condition()
        except Exception:  # an object that went away while it was asked
            value = None
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def key(name):
    keysym = {"Return": 0xff0d, "Escape": 0xff1b}[name]
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def type_text(text):
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)


def find(root, name, role=None):
    """The first object below root with this name (and role), depth first."""
    for child in root:
        if child is None:
            continue
        if child.name == name and (role is None or child.getRoleName() == role):
            return child
        found = find(child, name, role)
        if found is not None:
            return found
    return None


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def text_of(node):
    return node.queryText().getText(0, -1)


def give_focus(title):
    """Gives the X input focus to the window with this title, as a window manager does with a new
    window: the virtual display runs none."""
    def window():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None
    found = wait_for("a window titled %r" % title, window)
    subprocess.run(["xdotool", "windowfocus", "--sync", found], check=False)


def command(action, group, wizard, paths):
    """The command a file manager runs for this action on these paths: its Exec line with the
    program built here, and its field code replaced by the paths (%F) or their URIs (%U)."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(action, encoding="utf-8")
    check(entry[group]["Name"] == "Code with Velmora\u2026",
          "%s is named %r" % (action, entry[group]["Name"]))
    words = shlex.split(entry[group]["Exec"])
    check(words[0] == "velmora" and len(words) == 2 and words[1] in ("%F", "%U"),
          "%s runs %r" % (action, words))
    return [wizard] + (paths if words[1] == "%F" else [uri(path) for path in paths])


def uri(path):
    return "file://" + urllib.parse.quote(path)


class Wizard:
    """The wizard started with a command, and its objects on the AT-SPI bus."""

    def __init__(self, argv, work):
        environment = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
        self.process = subprocess.Popen(argv, env=environment)

        def application():
            if self.process.poll() is not None:
                fail("the wizard ended at once, with %d" % self.process.returncode)
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None

        self.app = wait_for("the wizard on the AT-SPI bus", application)
        self.frame = wait_for("the window", lambda: find(self.app, TITLE, "frame"))
        self.file_box = find(self.frame, "The FILENAME of file to be secured", "text")
        self.folder_box = find(self.frame, "The DIRECTORY name of files to be secured", "text")
        check(self.file_box is not None and self.folder_box is not None, "no file or folder box")

    def message_box(self):
        for child in self.app:
            if child is not None and child.getRoleName() in ("alert", "dialog"):
                return child
        return None

    def showing(self, page):
        node = find(self.frame, page)
        return node is not None and "showing" in states(node)

    def step(self):
        return 2 if self.showing("Method Of Encryption:") else \
            1 if self.showing("Files To Secure:") else 0

    def close(self):
        """Esc acts as Cancel, which closes the window on steps 1 to 3."""
        give_focus(TITLE)
        key("Escape")
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("Esc did not close the window")
        check(self.process.returncode == 0, "the wizard ended with %d" % self.process.returncode)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def main():
    wizard, service_menu, nemo_action = sys.argv[1:4]
    work = tempfile.mkdtemp()
    started = []
    try:
        folder = os.path.join(work, "Dossier d\u2019\u00e9t\u00e9")
        os.mkdir(folder)
        target = os.path.join(folder, "my notes \u00e9\u00e0 \u0416.txt")
        content = os.urandom(4096)
        with open(target, "wb") as out:
            out.write(content)

        # ---- Nemo, one file: its path in the box, the focus there, Enter goes on -----------------
        window = Wizard(command(nemo_action, "Nemo Action", wizard, [target]), work)
        started.append(window)
        wait_for("the path in the file box", lambda: text_of(window.file_box) == target)
        check(text_of(window.folder_box) == "", "the folder box holds %r"
              % text_of(window.folder_box))
        check("enabled" not in states(window.folder_box), "the folder box is still on")
        check(window.message_box() is None, "a message box came up for one path")
        give_focus(TITLE)
        wait_for("the focus in the file box", lambda: "focused" in states(window.file_box))
        check(window.step() == 1, "the window is not on step 1")
        key("Return")
        wait_for("step 2 after Enter", lambda: window.step() == 2)
        with open(target, "rb") as source:
            check(source.read() == content, "the file changed before step 3")
        window.close()

        # ---- Dolphin, a file and a folder: the first is taken, and the window says so ----------
        window = Wizard(command(service_menu, "Desktop Action codeWithVelmora", wizard,
                                [target, folder]), work)
        started.append(window)
        box = wait_for("the one-at-a-time message", window.message_box)
        check(box.name == BOX_TITLE, "the message box is titled %r" % box.name)
        said = [child.name.replace("\r\n", "\n") for child in box if child is not None and
                child.getRoleName() == "label"]
        expected = ("Velmora codes one file or one folder at a time.\n"
                    "Of the 2 given it took the first:\n" + target)
        check(expected in said, "the message box says %r" % said)
        give_focus(BOX_TITLE)
        key("Return")
        wait_for("the message box to close", lambda: window.message_box() is None)
        check(text_of(window.file_box) == target, "the file box holds %r"
              % text_of(window.file_box))
        give_focus(TITLE)
        wait_for("the focus in the file box", lambda: "focused" in states(window.file_box))
        key("Return")
        wait_for("step 2 after Enter", lambda: window.step() == 2)
        window.close()

        # ---- A missing path: it stays in its box, and Enter is refused without a word ----------
        missing = os.path.join(folder, "gone \u00e9.txt")
        window = Wizard([wizard, missing], work)
        started.append(window)
        wait_for("the path in the file box", lambda: text_of(window.file_box) == missing)
        give_focus(TITLE)
        wait_for("the focus in the file box", lambda: "focused" in states(window.file_box))
        key("Return")
        # Keys are handled in order: once the letter typed after Enter is in the box, Enter has
        # been handled.
        type_text("x")
        wait_for("the letter typed after Enter", lambda: text_of(window.file_box) == missing + "x")
        check(window.step() == 1, "Enter on a missing path left step 1")
        check(window.message_box() is None, "a message box came up for a missing path")
        window.close()
        print("PASS: started with paths as the file managers give them")
    finally:
        for window in started:
            window.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
