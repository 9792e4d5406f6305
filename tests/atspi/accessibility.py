"""What a screen reader finds in each of the program's windows, in English and in German: every
control by its name in that language's file, with a role that says what it is, and reachable
by keyboard. Windows are opened as a screen reader user opens them, by the named control's
action."""

import os
import shutil
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CHECK_BOX, COMBO_BOX, ENGLISH, GERMAN, LINK, LIST, PAGE_TAB,  # noqa: E402
                     PUSH_BUTTON, RADIO, TEXT, Failure, LanguageTexts, Program)

HOMEPAGE = os.environ.get("TESSORAL_HOMEPAGE_URL", "")
SUPPORT_MAIL = os.environ.get("TESSORAL_SUPPORT_EMAIL", "")

PLACES = ["TopLeft", "TopCenter", "TopRight", "BottomLeft", "BottomCenter", "BottomRight"]


class Control:
    """A control a window must hold: `count` objects (None: one or more) of one of `roles` named
    `name`, a text of the language file given as ("Section", "Key"), or a text that is not
    translated."""

    def __init__(self, name, roles, count=1):
        self.name, self.roles, self.count = name, roles, count


def main_window_controls(date_key="Date"):
    return [
        Control(("Access", "Folder"), TEXT),
        Control(("Sign", "Folder2"), PUSH_BUTTON),
        Control(("Sign", "Subfolders"), CHECK_BOX),
        Control(("Access", "Files"), LIST),
        Control(("Buttons", "CheckOn"), LINK),
        Control(("Buttons", "CheckOff"), LINK),
        Control(("Sign", "Options"), LINK),
        Control(("Sign", "Preview"), LINK),
        Control(("Sign", "Color"), LINK),
        *[Control(("Access", place), RADIO) for place in PLACES],
        Control(("Sign", date_key), RADIO),
        Control(("Sign", "Text"), RADIO),
        Control(("Sign", "Text"), TEXT),
        Control(("Sign", "Font"), COMBO_BOX),
        Control(("Sign", "Size"), COMBO_BOX),
        Control(("Buttons", "Sign"), PUSH_BUTTON),
        # The one at the bottom and the one in the title bar.
        Control(("Buttons", "Close"), PUSH_BUTTON, count=2),
        Control(("About", "About"), PUSH_BUTTON),
        Control(("Buttons", "Help"), PUSH_BUTTON),
        Control(("Buttons", "Minimize"), PUSH_BUTTON),
        Control("Kelvaro", LINK),
    ]


class WindowsTest:
    """The windows in one language; the classes below name it."""

    language = ENGLISH

    def setUp(self):
        self.t = LanguageTexts(self.language)
        folder = tempfile.mkdtemp(prefix="tessoral-photos-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.photos = harness.make_photos(folder, 3)

    def start(self, **kwargs):
        program = Program(language=self.language,
                          last_dir=os.path.dirname(self.photos[0]), **kwargs)
        self.addCleanup(program.stop)
        return program, program.start("Tessoral")

    def check_window(self, window, name, controls, problems=()):
        """Checks the window's own name and each control; fails once, naming every miss, those
        found on the way to the window (`problems`) first."""
        problems = [p for p in problems if p]
        if harness.name_of(window) != name:
            problems.append(f"the window is named {harness.name_of(window)!r}, expected {name!r}")
        for c in controls:
            try:
                text = self.t(*c.name) if isinstance(c.name, tuple) else c.name
            except Failure as missing:
                problems.append(str(missing))
                continue
            found = harness.named(window, text, c.roles)
            if len(found) != c.count and not (c.count is None and found):
                others = [harness.describe(n) for n in harness.named(window, text)
                          if n not in found]
                problems.append(f"expected {c.count or 'one or more'} "
                                f"{harness.role_names(c.roles)} named "
                                f"{text!r}, found {len(found)}"
                                + (f"; with that name but another role: {others}"
                                   if others else ""))
            for node in found:
                if not harness.has_state(node, pyatspi.STATE_FOCUSABLE):
                    problems.append(f"{harness.describe(node)} is not focusable")
        if problems:
            self.fail(f"{self.t.file_name}, window {name!r}:\n  - " + "\n  - ".join(problems)
                      + f"\nwhat the window holds:\n{harness.dump(window)}")

    # ---- the windows -------------------------------------------------------------------------

    def test_main_window(self):
        _, main = self.start()
        self.check_window(main, "Tessoral", main_window_controls())

    def test_main_window_names_the_date_it_stamps(self):
        # With "date taken" chosen in the options the date's button says so.
        _, main = self.start(settings={"DateTaken": "dword:00000001"})
        self.check_window(main, "Tessoral", main_window_controls(date_key="DateTaken"))

    def test_about(self):
        program, main = self.start()
        late = harness.press(main, self.t("About", "About"), PUSH_BUTTON)
        about = program.window(self.t("About", "About"))
        self.check_window(about, self.t("About", "About"), [
            Control(HOMEPAGE, LINK),
            Control(SUPPORT_MAIL, LINK),
            Control(("Buttons", "Close"), PUSH_BUTTON),
        ], [late])

    def test_options(self):
        program, main = self.start()
        late = harness.press(main, self.t("Sign", "Options"), LINK)
        title = self.t("Options", "Title")
        self.check_window(program.window(title), title, [
            Control(("Options", "FileDate"), RADIO),
            Control(("Options", "DateTaken"), RADIO),
            *[Control(("Options", key), CHECK_BOX) for key in
              ("Outline", "RelativeSize", "RemoveLocation", "KeepFileDate", "KeepInTrash",
               "KeepQuality")],
            Control(("Options", "DateFormat"), COMBO_BOX),
            *[Control(("Options", key), RADIO) for key in
              ("Replace", "CopyToFolder", "CopyWithSuffix")],
            Control(("Buttons", "OK"), PUSH_BUTTON),
            Control(("Buttons", "Cancel"), PUSH_BUTTON),
        ], [late])

    def test_preview(self):
        program, main = self.start()
        late = harness.press(main, self.t("Sign", "Preview"), LINK)
        title = self.t("Sign", "Preview")
        self.check_window(program.window(title), title, [], [late])

    def test_help(self):
        program, main = self.start(help_file=True)
        late = harness.press(main, self.t("Buttons", "Help"), PUSH_BUTTON)
        title = self.t("Help", "Title")
        help_window = program.window(title)
        # Contents and Search are the tabs' names (Search also the search's button); Back and
        # Forward are tool buttons, push buttons to a screen reader.
        tab_or_button = PUSH_BUTTON | PAGE_TAB
        self.check_window(help_window, title, [
            Control(("Help", "Contents"), tab_or_button),
            Control(("Help", "Search"), tab_or_button, count=None),
            Control(("Help", "Back"), PUSH_BUTTON),
            Control(("Help", "Forward"), PUSH_BUTTON),
        ], [late])

    def test_confirmation_and_information(self):
        program, main = self.start()
        # The listed photos are all checked: Sign asks first.
        late = harness.press(main, self.t("Buttons", "Sign"), PUSH_BUTTON)
        title = self.t("Messages", "Confirmation")
        confirmation = program.window(title)
        self.check_window(confirmation, title, [
            Control(("Buttons", "Yes"), PUSH_BUTTON),
            Control(("Buttons", "No"), PUSH_BUTTON),
        ], [late])
        late = [harness.press(confirmation, self.t("Buttons", "No"), PUSH_BUTTON)]
        program.wait_window_gone(title)

        # With none checked, Sign says so.
        late += [harness.press(main, self.t("Buttons", "CheckOff"), LINK),
                 harness.press(main, self.t("Buttons", "Sign"), PUSH_BUTTON)]
        title = self.t("Messages", "Information")
        self.check_window(program.window(title), title, [
            Control(("Buttons", "OK"), PUSH_BUTTON),
        ], late)

    def test_exit_offers(self):
        for product, others_setting in (("Salvetta", "PurgaloWindow"),
                                        ("Purgalo", "SalvettaWindow")):
            with self.subTest(offer=product):
                program, main = self.start(settings={f"{product}Window": "dword:00000001",
                                                     others_setting: "dword:00000000"})
                late = harness.press(main, self.t("Buttons", "Close"), PUSH_BUTTON, index=0)
                title = self.t(product, "Message1")
                self.check_window(program.window(title), title, [
                    Control(("Buttons", "OK"), PUSH_BUTTON),
                    Control((product, "Message3"), LINK),
                    # Both offers take the first one's words for it.
                    Control(("Salvetta", "Message4"), CHECK_BOX),
                ], [late])
                program.stop()


class English(WindowsTest, unittest.TestCase):
    language = ENGLISH


class German(WindowsTest, unittest.TestCase):
    language = GERMAN


if __name__ == "__main__":
    harness.wait_for_registry()
    unittest.main(verbosity=2)
