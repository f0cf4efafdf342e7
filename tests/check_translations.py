#!/usr/bin/python3
"""Checks the port's catalogues: the template holds every message the sources mark, and no
other; each catalogue translates every message of the template, passes msgfmt's checks, keeps
the game's and the tool's names as they are, and breaks --help's lines within a terminal's 80
columns.
Usage: check_translations.py SOURCE_DIR BUILD_DIR
"""
import ast
import json
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest
from pathlib import Path

import verdict

SOURCE = Path(sys.argv.pop(1))
BUILD = Path(sys.argv.pop(1))
FACTS = json.loads((BUILD / "generated/build_facts.json").read_text())
LANGUAGES = FACTS["languages"].split(";")
PO = SOURCE / "po"
# Names that no language changes.
NAMES = ("quorvane", "preload.big", "QUORVANE_NO_DIALOG=1", "--help", "--status", "--version", "chattr -i -a")


def messages(path):
    """The messages of a PO file, as (msgid, msgstr, flags) by msgid; the header left out."""
    found, entry, field = {}, {}, None
    for line in Path(path).read_text().splitlines() + [""]:
        if line.startswith("#,"):
            entry["flags"] = line[2:].strip()
        elif line.startswith(("msgid ", "msgstr ")):
            field, text = line.split(" ", 1)
            entry[field] = text
        elif line.startswith('"') and field:
            entry[field] += line
        elif not line.strip() and "msgid" in entry:
            unquote = lambda quoted: "".join(ast.literal_eval(part) for part in re.findall(r'"(?:[^"\\]|\\.)*"', quoted))
            msgid = unquote(entry["msgid"])
            if msgid:
                found[msgid] = (unquote(entry.get("msgstr", '""')), entry.get("flags", ""))
            entry, field = {}, None
    return found


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


class Template(unittest.TestCase):
    def test_holds_what_the_sources_mark_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as scratch:
            made = Path(scratch) / "quorvane.pot"
            subprocess.run(FACTS["xgettext"] + [f"--output={made}"], cwd=SOURCE, check=True)
            fresh, tracked = messages(made), messages(PO / "quorvane.pot")
        self.assertEqual(sorted(set(fresh) - set(tracked)), [], "marked in the code, missing from po/quorvane.pot "
                         "(cmake --build --preset native --target pot)")
        self.assertEqual(sorted(set(tracked) - set(fresh)), [], "in po/quorvane.pot, no longer in the code")

    def test_every_language_listed_has_its_catalogue_and_no_other(self):
        self.assertEqual(sorted(path.stem for path in PO.glob("*.po")), sorted(LANGUAGES))
        for language in LANGUAGES:
            self.assertTrue((Path(FACTS["catalogues"]) / language / "LC_MESSAGES/quorvane.mo").is_file(), language)


class Catalogues(unittest.TestCase):
    def test_each_translates_every_message_and_passes_msgfmt(self):
        template = messages(PO / "quorvane.pot")
        for language in LANGUAGES:
            with self.subTest(language=language):
                checked = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null", PO / f"{language}.po"],
                                         capture_output=True, text=True, env={"LC_ALL": "C"})
                self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assertEqual(checked.stderr.strip(), f"{len(template)} translated messages.")
                catalogue = messages(PO / f"{language}.po")
                self.assertEqual(sorted(catalogue), sorted(template), "the catalogue's messages are not the template's")
                for msgid, (msgstr, flags) in catalogue.items():
                    self.assertNotIn("fuzzy", flags, msgid)
                    self.assertTrue(msgstr, msgid)
                    self.assertEqual(msgid.endswith("\n"), msgstr.endswith("\n"), msgid)
                    for name in NAMES:
                        self.assertEqual(msgstr.count(name), msgid.count(name), f"{name} in: {msgstr}")

    def test_help_fits_a_terminal(self):
        helps = [msgid for msgid in messages(PO / "quorvane.pot") if msgid.endswith("\n")]
        self.assertTrue(helps)
        for language in LANGUAGES:
            catalogue = messages(PO / f"{language}.po")
            for msgid in helps:
                for line in catalogue[msgid][0].splitlines():
                    self.assertLessEqual(columns(line), 80, f"{language}: {line}")


if __name__ == "__main__":
    verdict.main()
