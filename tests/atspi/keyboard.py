"""The program used by keyboard alone: each step is a key sent with xdotool, never the mouse.
AT-SPI only watches where the focus is, to say what went wrong; the outcome is checked on the
photos and the settings."""

import os
import shutil
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CHECK_BOX, COMBO_BOX, ENGLISH, LINK, LIST, PUSH_BUTTON, RADIO,  # noqa: E402
                     TEXT, Failure, LanguageTexts, Program, key)

TYPED_TEXT = "Keys only 2026"


class KeyboardTest(unittest.TestCase):
    def setUp(self):
        self.t = LanguageTexts(ENGLISH)
        self.folder = tempfile.mkdtemp(prefix="tessoral-keys-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.photos = harness.make_photos(os.path.join(self.folder, "photos"), 3)
        self.originals = harness.digests(self.photos)

    def start(self, **kwargs):
        self.program = Program(language=ENGLISH, last_dir=os.path.dirname(self.photos[0]),
                               **kwargs)
        self.addCleanup(self.program.stop)
        self.main = self.program.start("Tessoral")
        return self.main

    def focus(self, section, name, roles, window=None):
        harness.wait_focus(window or self.main, self.t(section, name), roles)

    def assert_unsigned(self, when):
        self.assertEqual(harness.digests(self.photos), self.originals,
                         f"{when}: expected the photos as they were, found them rewritten")

    def place(self, name):
        return self.t("Access", name)

    def assert_only_checked_place(self, name):
        checked = [self.place(p) for p in ("TopLeft", "TopCenter", "TopRight", "BottomLeft",
                                           "BottomCenter", "BottomRight")
                   if harness.has_state(harness.control(self.main, self.place(p), RADIO),
                                        pyatspi.STATE_CHECKED)]
        self.assertEqual(checked, [self.place(name)], "the places checked")

    # ---- moving about ------------------------------------------------------------------------

    def test_tab_goes_round_the_main_window_in_order(self):
        self.start()
        # With photos in the remembered folder the list has the focus at the start.
        self.focus("Access", "Files", LIST)
        # Each stop: the key pressed and where the focus is to be then. A radio group is one
        # stop, at its checked button; Right picks "Your text", which lets the text box in.
        steps = [
            ("Tab", ("Buttons", "CheckOn"), LINK),
            ("Tab", ("Buttons", "CheckOff"), LINK),
            ("Tab", ("Access", "BottomRight"), RADIO),
            ("Tab", ("Sign", "Options"), LINK),
            ("Tab", ("Sign", "Preview"), LINK),
            ("Tab", ("Sign", "Date"), RADIO),
            ("Right", ("Sign", "Text"), RADIO),
            ("Tab", ("Sign", "Text"), TEXT),
            ("Tab", ("Sign", "Font"), COMBO_BOX),
            ("Tab", ("Sign", "Size"), COMBO_BOX),
            ("Tab", ("Sign", "Color"), LINK),
            ("Tab", ("Buttons", "Sign"), PUSH_BUTTON),
            ("Tab", ("Buttons", "Close"), PUSH_BUTTON),
            ("Tab", (None, "Kelvaro"), LINK),
            ("Tab", ("About", "About"), PUSH_BUTTON),
            ("Tab", ("Buttons", "Help"), PUSH_BUTTON),
            ("Tab", ("Buttons", "Minimize"), PUSH_BUTTON),
            ("Tab", ("Buttons", "Close"), PUSH_BUTTON),
            ("Tab", ("Access", "Folder"), TEXT),
            ("Tab", ("Sign", "Folder2"), PUSH_BUTTON),
            ("Tab", ("Sign", "Subfolders"), CHECK_BOX),
            ("Tab", ("Access", "Files"), LIST),
            ("shift+Tab", ("Sign", "Subfolders"), CHECK_BOX),
        ]
        # The whole round is walked and told, each stop against the one expected.
        path, wrong = [], 0
        for pressed, (section, name), roles in steps:
            key(pressed)
            expected = name if section is None else self.t(section, name)
            try:
                harness.wait_focus(self.main, expected, roles)
                mark = "  "
            except Failure:
                mark, wrong = "X ", wrong + 1
            found = harness.focused(self.main)
            path.append(f"{mark}{pressed:9} expected {harness.role_names(roles)} {expected!r}, "
                        f"found {harness.describe(found) if found else 'nothing'}")
        self.assertEqual(wrong, 0, "stops where the focus was not where expected (X):\n"
                         + "\n".join(path))

    def test_arrows_move_the_place_within_its_rows_and_columns(self):
        self.start()
        harness.tab_to(self.main, self.place("BottomRight"), RADIO)
        # Left and Right along a row, Up and Down between the rows in a column; the place with
        # the focus is the one checked, and Space leaves it checked.
        steps = [("Up", "TopRight"), ("Left", "TopCenter"), ("Left", "TopLeft"),
                 ("Down", "BottomLeft"), ("Right", "BottomCenter"), ("Up", "TopCenter"),
                 ("Down", "BottomCenter"), ("space", "BottomCenter"), ("Right", "BottomRight")]
        for pressed, place in steps:
            with self.subTest(key=pressed, to=place):
                key(pressed)
                harness.wait_focus(self.main, self.place(place), RADIO)
                self.assert_only_checked_place(place)

    # ---- signing -----------------------------------------------------------------------------

    def test_signing_by_keys_gives_what_the_command_line_gives(self):
        # The same photos signed from the command line, with the window's first-start font,
        # size and colour, which are also the command line's.
        reference = os.path.join(self.folder, "reference")
        shutil.copytree(os.path.dirname(self.photos[0]), reference)
        self.start()
        self.program.sign_from_command_line(
            ["--place", "top-left", "--text", TYPED_TEXT,
             *[os.path.join(reference, os.path.basename(p)) for p in self.photos]])

        harness.tab_to(self.main, self.place("BottomRight"), RADIO)
        key("Up", "Left", "Left")
        self.focus("Access", "TopLeft", RADIO)
        harness.tab_to(self.main, self.t("Sign", "Date"), RADIO)
        key("Right")
        self.focus("Sign", "Text", RADIO)
        key("Tab")
        self.focus("Sign", "Text", TEXT)
        key("ctrl+a")
        harness.type_text(TYPED_TEXT)
        harness.tab_to(self.main, self.t("Buttons", "Sign"), PUSH_BUTTON)
        key("Return")
        self.program.window(self.t("Messages", "Confirmation"))
        key("Return")
        information = self.t("Messages", "Information")
        self.program.window(information, timeout=60)
        key("Return")
        self.program.wait_window_gone(information)

        signed = harness.digests(self.photos)
        for name, digest in signed.items():
            self.assertNotEqual(digest, self.originals[name], f"{name} was not signed")
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.photos[0]))),
                         sorted(os.listdir(reference)), "the files in the folder")
        self.assertEqual(signed, harness.digests(
            [os.path.join(reference, name) for name in signed]),
            "the window's photos (left) against the command line's (right)")

    # ---- Escape: the cancelling button of each dialog ----------------------------------------

    def test_escape_in_confirmation_signs_nothing(self):
        self.start()
        harness.tab_to(self.main, self.t("Buttons", "Sign"), PUSH_BUTTON)
        key("Return")
        title = self.t("Messages", "Confirmation")
        self.program.window(title)
        key("Escape")
        self.program.wait_window_gone(title)
        # A run that went on anyway would say so when done.
        others = harness.wait_until(lambda: [w for w in self.program.windows()
                                             if harness.name_of(w) != "Tessoral"], 2)
        self.assertFalse(others, f"after Escape, expected only the main window, found:\n"
                         f"{self.program.describe_windows()}")
        self.assert_unsigned("after Escape in the confirmation")

    def test_return_on_no_in_confirmation_signs_nothing(self):
        self.start()
        harness.tab_to(self.main, self.t("Buttons", "Sign"), PUSH_BUTTON)
        key("Return")
        title = self.t("Messages", "Confirmation")
        confirmation = self.program.window(title)
        harness.tab_to(confirmation, self.t("Buttons", "No"), PUSH_BUTTON, limit=4)
        key("Return")
        self.program.wait_window_gone(title)
        self.assert_unsigned("after Return on No")

    def test_escape_and_return_close_information_and_about(self):
        # Help without its file says so in an Information window.
        self.start()
        cases = [(("Buttons", "Help"), ("Messages", "Information"), "Escape"),
                 (("About", "About"), ("About", "About"), "Escape"),
                 (("About", "About"), ("About", "About"), "Return")]
        for opener, title, pressed in cases:
            with self.subTest(window=title, key=pressed):
                harness.tab_to(self.main, self.t(*opener), PUSH_BUTTON)
                key("Return")
                self.program.window(self.t(*title))
                key(pressed)
                self.program.wait_window_gone(self.t(*title))
                self.assertIsNone(self.program.process.poll(), "the program ended")

    def test_options_keep_a_change_on_return_and_drop_it_on_escape(self):
        title = self.t("Options", "Title")
        outline = self.t("Options", "Outline")
        for pressed, kept in (("Escape", False), ("Return", True)):
            with self.subTest(key=pressed):
                self.start()
                harness.tab_to(self.main, self.t("Sign", "Options"), LINK)
                key("Return")
                options = self.program.window(title)
                harness.tab_to(options, outline, CHECK_BOX, limit=12)
                key("space")
                self.assertTrue(harness.wait_until(lambda: harness.has_state(
                    harness.control(options, outline, CHECK_BOX), pyatspi.STATE_CHECKED), 3),
                    "Space did not tick the outline box")
                # The focus is on a box, not a button: Return is OK, Escape is Cancel.
                key(pressed)
                self.program.wait_window_gone(title)
                self.assertEqual('"Outline"=dword:00000001' in self.program.store(), kept,
                                 f"after {pressed}, whether the settings hold the outline")

                # Opened again, the box shows what was kept.
                harness.tab_to(self.main, self.t("Sign", "Options"), LINK)
                key("Return")
                options = self.program.window(title)
                self.assertEqual(harness.has_state(harness.control(options, outline, CHECK_BOX),
                                                   pyatspi.STATE_CHECKED), kept,
                                 f"after {pressed}, whether the outline box is ticked")
                self.program.stop()

    def test_escape_in_an_exit_offer_ends_the_program(self):
        for product, other in (("Salvetta", "Purgalo"), ("Purgalo", "Salvetta")):
            with self.subTest(offer=product):
                self.start(settings={f"{product}Window": "dword:00000001",
                                     f"{other}Window": "dword:00000000"})
                harness.tab_to(self.main, self.t("Buttons", "Close"), PUSH_BUTTON)
                key("Return")
                self.program.window(self.t(product, "Message1"))
                key("Escape")
                code = self.program.wait_exit()
                self.assertEqual(code, 0, f"the program's end (None: still running):\n"
                                 f"{self.program.describe_windows() if code is None else ''}")
                # Escape is OK with the box left clear: the offer stays wanted.
                self.assertIn(f'"{product}Window"=dword:00000001', self.program.store())
                self.program.stop()


if __name__ == "__main__":
    harness.wait_for_registry()
    unittest.main(verbosity=2)
