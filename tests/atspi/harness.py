"""The real program as a screen reader user meets it: started as installed, read through AT-SPI
and driven by keys sent with xdotool. Shared by the accessibility and keyboard scripts, which
tests/atspi/run.sh starts inside an X server, a session bus and an accessibility bus of their own.

The environment names what the build made:
  TESSORAL_BIN_DIR      the folder of the program, its Languages/ and its help file
  TESSORAL_SOURCE_DIR   the source tree, for the language files
  TESSORAL_PHOTOS_TOOL  a program that writes small test photos into a folder
"""

import hashlib
import os
import shutil
import subprocess
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

BIN_DIR = os.environ.get("TESSORAL_BIN_DIR", "")
SOURCE_DIR = os.environ.get("TESSORAL_SOURCE_DIR", "")
PHOTOS_TOOL = os.environ.get("TESSORAL_PHOTOS_TOOL", "")

ENGLISH, ITALIAN, FRENCH, GERMAN = 1, 2, 3, 4
LANGUAGE_FILES = {ENGLISH: "English.lng", ITALIAN: "Italiano.lng", FRENCH: "French.lng",
                  GERMAN: "German.lng"}

# The roles the program's kinds of control are to have.
PUSH_BUTTON = {pyatspi.ROLE_PUSH_BUTTON}
LINK = {pyatspi.ROLE_LINK}
RADIO = {pyatspi.ROLE_RADIO_BUTTON}
CHECK_BOX = {pyatspi.ROLE_CHECK_BOX}
# A QLineEdit: Qt 6.4 calls it editable text, which its bridge gives as ROLE_TEXT.
TEXT = {pyatspi.ROLE_TEXT}
LIST = {pyatspi.ROLE_LIST}
COMBO_BOX = {pyatspi.ROLE_COMBO_BOX}
PROGRESS_BAR = {pyatspi.ROLE_PROGRESS_BAR}
PAGE_TAB = {pyatspi.ROLE_PAGE_TAB}

# Whose children are items (files, fonts, help pages), not controls: not walked.
ITEM_HOLDERS = {pyatspi.ROLE_LIST, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TREE,
                pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST_BOX}


class Failure(AssertionError):
    pass


# ---- the language files ------------------------------------------------------------------------

class LanguageTexts:
    """A language file read as the program reads it: "[Section]" and "Key=Value" lines, names in
    any case, only the first section of a name counted; a key the file lacks falls back to
    English.lng, whose texts are also the program's built-in ones."""

    def __init__(self, language):
        self.language = language
        self.file_name = LANGUAGE_FILES[language]
        self._own = self._read(self.file_name)
        self._english = self._read(LANGUAGE_FILES[ENGLISH])

    @staticmethod
    def _read(file_name):
        path = os.path.join(SOURCE_DIR, "resources", "Languages", file_name)
        sections = {}
        current = None
        with open(path, encoding="utf-8-sig") as f:
            for raw in f:
                line = raw.strip()
                if not line or line.startswith(";"):
                    continue
                if line.startswith("[") and line.endswith("]"):
                    name = line[1:-1].strip().lower()
                    current = None if name in sections else sections.setdefault(name, {})
                    continue
                if current is None or "=" not in line:
                    continue
                key, value = line.split("=", 1)
                current.setdefault(key.strip().lower(), value.strip())
        return sections

    def __call__(self, section, key):
        for texts in (self._own, self._english):
            value = texts.get(section.lower(), {}).get(key.lower())
            if value is not None:
                return value
        if self.language == ENGLISH:
            raise Failure(f"English.lng has no [{section}] {key}")
        raise Failure(f"neither {self.file_name} nor English.lng has [{section}] {key}")


# ---- the accessibility tree --------------------------------------------------------------------

def role_names(roles):
    return " or ".join(sorted(Atspi.role_get_name(r) if hasattr(Atspi, "role_get_name")
                              else str(r) for r in roles))


def describe(node):
    try:
        states = node.getState()
        marks = [label for state, label in ((pyatspi.STATE_FOCUSABLE, "focusable"),
                                            (pyatspi.STATE_FOCUSED, "FOCUSED"),
                                            (pyatspi.STATE_CHECKED, "checked"),
                                            (pyatspi.STATE_SHOWING, "showing"))
                 if states.contains(state)]
        return f"{node.getRoleName()} {node.name!r} [{', '.join(marks)}]"
    except Exception as error:  # a window gone meanwhile
        return f"<gone: {error}>"


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def walk(node, depth=0):
    """Each object below `node` with its depth; the items of lists and combo boxes left out."""
    for child in children(node):
        yield child, depth + 1
        try:
            role = child.getRole()
        except Exception:
            continue
        if role not in ITEM_HOLDERS:
            yield from walk(child, depth + 1)


def dump(node, limit=200):
    lines = [describe(node)]
    for child, depth in walk(node):
        lines.append("  " * depth + describe(child))
        if len(lines) >= limit:
            lines.append("  ...")
            break
    return "\n".join(lines)


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def role_of(node):
    try:
        return node.getRole()
    except Exception:
        return None


def name_of(node):
    try:
        return node.name
    except Exception:
        return None


def labels_of(node):
    """The names of the objects that label `node`."""
    try:
        relations = node.getRelationSet()
    except Exception:
        return []
    names = []
    for relation in relations:
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [name_of(relation.getTarget(i)) for i in range(relation.getNTargets())]
    return names


def known_as(node, name):
    """Whether a screen reader names `node` `name`: by its own name, or by the label that labels
    it, as Qt has it for a combo box on Linux, whose own name is the item chosen."""
    if name_of(node) == name:
        return True
    return role_of(node) == pyatspi.ROLE_COMBO_BOX and name in labels_of(node)


def named(root, name, roles=None):
    """The objects below `root` known as `name`, of one of `roles` when given."""
    return [node for node, _ in walk(root)
            if known_as(node, name) and (roles is None or role_of(node) in roles)]


def focused(root):
    """The object below `root` that has the keyboard focus: the outermost one marked focused (a
    list's current item is marked too)."""
    for node, _ in walk(root):
        if has_state(node, pyatspi.STATE_FOCUSED):
            return node
    return None


def wait_until(condition, timeout=10.0, step=0.1):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


# ---- keys --------------------------------------------------------------------------------------

def key(*keys):
    """Presses each key in turn, as xdotool names them ("Tab", "shift+Tab", "Return")."""
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=True, timeout=20)
    time.sleep(0.25)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True, timeout=60)
    time.sleep(0.25)


# ---- the program -------------------------------------------------------------------------------

def make_photos(folder, count):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([PHOTOS_TOOL, folder, str(count)], check=True, timeout=60)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))


def digests(paths):
    out = {}
    for path in paths:
        with open(path, "rb") as f:
            out[os.path.basename(path)] = hashlib.sha256(f.read()).hexdigest()
    return out


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Program:
    """The program started as installed: from a folder holding its Languages/ (and the help file
    when asked), with a home, settings and runtime folder of its own, and an xdg-open that only
    writes down what it was asked to open."""

    def __init__(self, language=ENGLISH, last_dir=None, settings=None, help_file=False):
        self.root = tempfile.mkdtemp(prefix="tessoral-atspi-")
        self.app_dir = os.path.join(self.root, "app")
        self.tools_dir = os.path.join(self.root, "bin")
        self.config_dir = os.path.join(self.root, "config")
        for sub in ("home", "config", "run", "app", "bin"):
            os.makedirs(os.path.join(self.root, sub))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        os.symlink(os.path.join(BIN_DIR, "Languages"), os.path.join(self.app_dir, "Languages"))
        if help_file:
            shutil.copy(os.path.join(BIN_DIR, "Tessoral.chm"), self.app_dir)
        opener = os.path.join(self.tools_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$*" >>"$(dirname "$0")/opened.log"\n')
        os.chmod(opener, 0o755)

        values = {"Language": f"dword:{language:08x}",
                  "SalvettaWindow": "dword:00000000", "PurgaloWindow": "dword:00000000"}
        if last_dir is not None:
            values["LastDir"] = reg_string(last_dir.rstrip("/") + "/")
        values.update(settings or {})
        store = os.path.join(self.config_dir, "Brovik", "Tessoral.reg")
        os.makedirs(os.path.dirname(store))
        with open(store, "w", encoding="utf-8") as f:
            f.write("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n")
            for name, value in values.items():
                f.write(f'"{name}"={value}\n')

        self.env = dict(os.environ)
        # The real display, as a user has it.
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.update(HOME=os.path.join(self.root, "home"), XDG_CONFIG_HOME=self.config_dir,
                        XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                        PATH=self.tools_dir + ":" + os.environ.get("PATH", ""),
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.process = None
        self.app = None
        self.log = os.path.join(self.root, "program.log")

    def store(self):
        with open(os.path.join(self.config_dir, "Brovik", "Tessoral.reg"), encoding="utf-8") as f:
            return f.read()

    def opened(self):
        try:
            with open(os.path.join(self.tools_dir, "opened.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def output(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-3000:]
        except FileNotFoundError:
            return ""

    def sign_from_command_line(self, arguments):
        """`tessoral --sign ...` in this program's environment; fails with what it said."""
        result = subprocess.run([os.path.join(BIN_DIR, "tessoral"), "--sign", *arguments],
                                cwd=self.app_dir, env=self.env, capture_output=True, text=True,
                                timeout=120)
        if result.returncode != 0:
            raise Failure(f"tessoral --sign {' '.join(arguments)} ended with "
                          f"{result.returncode}, expected 0:\n{result.stdout}{result.stderr}")

    def start(self, window_name):
        """Starts the program and waits for its main window in the accessibility tree."""
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen([os.path.join(BIN_DIR, "tessoral")],
                                            cwd=self.app_dir, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT)
        self.app = wait_until(self._find_app, timeout=20)
        if not self.app:
            raise Failure("the program did not show up on the accessibility bus (pid "
                          f"{self.process.pid}, "
                          f"{'running' if self.process.poll() is None else 'ended'});"
                          f" it said:\n{self.output()}\nthe bus holds: {list_apps()}")
        return self.window(window_name)

    def _find_app(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with {self.process.returncode} at its start:\n"
                          f"{self.output()}")
        for app in children(pyatspi.Registry.getDesktop(0)):
            try:
                if app.get_process_id() == self.process.pid and app.childCount > 0:
                    # Nothing here runs a main loop to hear of changes: each question goes to
                    # the program, none is answered from what was heard before.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except Exception:
                continue
        return None

    def windows(self):
        return [w for w in children(self.app) if has_state(w, pyatspi.STATE_SHOWING)]

    def describe_windows(self):
        return "\n".join(describe(w) for w in children(self.app)) or "(none)"

    def window(self, name, timeout=10.0):
        """The program's showing window named `name`, waited for."""
        found = wait_until(lambda: [w for w in self.windows() if name_of(w) == name], timeout)
        if not found:
            raise Failure(f"no window named {name!r} came up; the program's windows:\n"
                          f"{self.describe_windows()}")
        return found[0]

    def wait_window_gone(self, name, timeout=10.0):
        if not wait_until(lambda: not [w for w in self.windows() if name_of(w) == name],
                          timeout):
            raise Failure(f"the window {name!r} stayed; the program's windows:\n"
                          f"{self.describe_windows()}")

    def wait_exit(self, timeout=15.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def wait_for_registry():
    """Waits for the registry, which the accessibility bus starts when first asked; first makes
    sure the build is named."""
    for name in ("TESSORAL_BIN_DIR", "TESSORAL_SOURCE_DIR", "TESSORAL_PHOTOS_TOOL"):
        if not os.environ.get(name):
            raise SystemExit(f"{name} is not set: run this through ctest")
    def answers():
        try:
            return pyatspi.Registry.getDesktop(0).getRoleName() is not None
        except Exception:
            return False
    if not wait_until(answers, timeout=20):
        raise SystemExit("the AT-SPI registry did not answer on the accessibility bus")


def list_apps():
    out = []
    for app in children(pyatspi.Registry.getDesktop(0)):
        try:
            out.append(f"{app.name!r} pid {app.get_process_id()}")
        except Exception as error:
            out.append(f"<{error}>")
    return out


def control(window, name, roles, index=None):
    """The control named `name` of one of `roles` in `window`: the only one, or the index-th
    when several are alike. Fails with the window's tree."""
    found = named(window, name, roles)
    if len(found) != 1 and (index is None or index >= len(found)):
        others = [describe(n) for n in named(window, name)]
        raise Failure(f"expected {'one' if index is None else 'a'} {role_names(roles)} named "
                      f"{name!r} in {name_of(window)!r}, found {len(found)}"
                      + (f" (with that name: {others})" if others else "")
                      + f"; the window holds:\n{dump(window)}")
    return found[index or 0]


# How long a call may take before the program counts as not answering. A screen reader waits
# as long for a press to be answered, and hangs meanwhile.
CALL_TIMEOUT_MS = 5000


def press(window, name, roles, index=None):
    """Does the named control's first action, as a screen reader user does. Returns what was
    wrong with the answer, if the action was done but not answered (a press that opens a modal
    dialog and answers only once it is closed), else None."""
    node = control(window, name, roles, index)
    try:
        action = node.queryAction()
        count = action.nActions
    except Exception:
        count = 0
    if count == 0:
        raise Failure(f"{describe(node)} in {name_of(window)!r} has no action to do")
    Atspi.set_timeout(CALL_TIMEOUT_MS, -1)
    try:
        action.doAction(0)
    except GLib.Error as error:
        if "reply" not in str(error):
            raise
        return (f"the press of {describe(node)} was not answered within "
                f"{CALL_TIMEOUT_MS // 1000} s: a screen reader hangs until the window it opened "
                f"is closed ({error})")
    time.sleep(0.2)
    return None


def wait_focus(window, name, roles, timeout=5.0):
    """Waits for the named control to have the keyboard focus; fails saying what has it."""
    def check():
        node = focused(window)
        return node is not None and known_as(node, name) and role_of(node) in roles
    if not wait_until(check, timeout):
        raise Failure(f"expected the focus on the {role_names(roles)} {name!r}, found it on "
                      f"{describe(focused(window)) if focused(window) else 'nothing'}")


def tab_to(window, name, roles, limit=30):
    """Presses Tab until the named control has the focus, as a user does listening to each stop;
    fails once the focus is back where it started."""
    seen = []
    first = None
    for _ in range(limit):
        node = wait_until(lambda: focused(window), timeout=1)
        if node is not None and known_as(node, name) and role_of(node) in roles:
            return node
        here = getattr(node, "path", None)
        if seen and here is not None and here == first:
            break
        first = first or here
        seen.append(describe(node) if node else "nothing")
        key("Tab")
    raise Failure(f"Tab did not reach the {role_names(roles)} {name!r}; it went through:\n  "
                  + "\n  ".join(seen))
