"""The catalogues against the sources: lupdate refreshes a scratch copy of each catalogue
(scripts/update-translations, keeping what vanished), and a text a user sees must be there,
translated, with the placeholders, rich-text tags and mnemonic of its source; lrelease must
compile it without an untranslated text.

Run with LUPDATE and LRELEASE set to Qt's tools (CTest does).
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import textwrap
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
from scratch_folder import ScratchFolder  # noqa: E402
LUPDATE = os.environ.get("LUPDATE", "lupdate")
LRELEASE = os.environ.get("LRELEASE", "lrelease")

PLACEHOLDER = re.compile(r"%L?\d+")
TAG = re.compile(r"<[^>]*>")
MNEMONIC = re.compile(r"&(?![&\s])")


def marks(text):
    """What a translation must carry over: placeholders (in any order), tags and mnemonics."""
    return (sorted(PLACEHOLDER.findall(text)), [t.lower() for t in TAG.findall(text)],
            len(MNEMONIC.findall(text.replace("&&", ""))))


def problems(ts_path):
    """Every fault of one catalogue, as lines naming the text."""
    found = []
    for context in ET.parse(ts_path).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            kind = translation.get("type") if translation is not None else "unfinished"
            text = (translation.text or "") if translation is not None else ""
            where = "%s: %r" % (name, source[:60])
            if kind in ("vanished", "obsolete"):
                found.append("no longer in the sources: " + where)
            elif kind == "unfinished" or not text:
                found.append("untranslated: " + where)
            elif marks(text) != marks(source):
                found.append("placeholders, tags or mnemonic differ: %s -> %r" % (where, text[:60]))
    return found


def lrelease_problems(ts_path, folder):
    result = subprocess.run([LRELEASE, ts_path, "-qm", os.path.join(folder, "out.qm")],
                            capture_output=True, text=True, check=True)
    report = result.stdout + result.stderr
    found = []
    unfinished = re.search(r"\((\d+) finished and (\d+) unfinished\)", report)
    if not unfinished or unfinished.group(2) != "0":
        found.append("lrelease: " + report.strip())
    if "untranslated" in report or "Warning" in report or "mismatch" in report.lower():
        found.append("lrelease: " + report.strip())
    return found


class Catalogues(unittest.TestCase):
    def test_every_text_of_the_sources_is_translated_in_every_catalogue(self):
        catalogues = sorted(glob.glob(os.path.join(ROOT, "trelkepi", "translations", "*.ts")))
        self.assertEqual([os.path.basename(c) for c in catalogues],
                         ["de.ts", "es.ts", "fr.ts", "ja.ts", "ko.ts", "ru.ts", "zh_CN.ts", "zh_TW.ts"])
        scratch = ScratchFolder.for_test(self, "trelk-ts-")
        copies = []
        for catalogue in catalogues:
            copy = os.path.join(scratch, os.path.basename(catalogue))
            shutil.copy(catalogue, copy)
            copies.append(copy)
        subprocess.run([os.path.join(ROOT, "scripts", "update-translations")] + copies,
                       env=dict(os.environ, LUPDATE=LUPDATE), check=True)
        for copy in copies:
            with self.subTest(catalogue=os.path.basename(copy)):
                self.assertEqual(problems(copy) + lrelease_problems(copy, scratch), [])


class Checks(unittest.TestCase):
    """The checks themselves, on small catalogues with one fault each."""

    def catalogue(self, source, translation):
        folder = ScratchFolder.for_test(self, "trelk-ts-")
        path = os.path.join(folder, "de.ts")
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent("""\
                <?xml version="1.0" encoding="utf-8"?>
                <!DOCTYPE TS>
                <TS version="2.1" language="de">
                <context><name>QObject</name><message>
                <source>%s</source>
                %s
                </message></context>
                </TS>
                """) % (source, translation))
        return path, folder

    def test_faults_are_found(self):
        cases = [
            # source, translation element, the fault named (None: none)
            ("Site %1 on %2", "<translation>Website %2 auf %1</translation>", None),
            ("Quit", "<translation>Beenden</translation>", None),
            ("Quit", '<translation type="unfinished"></translation>', "untranslated"),
            ("Quit", '<translation type="unfinished">Beenden</translation>', "untranslated"),
            ("Quit", '<translation type="vanished">Beenden</translation>', "no longer in the sources"),
            ("Site %1", "<translation>Website</translation>", "placeholders"),
            ("Site %1", "<translation>Website %2</translation>", "placeholders"),
            ("a&lt;br&gt;b", "<translation>a b</translation>", "placeholders, tags"),
            ("&amp;Quit", "<translation>Beenden</translation>", "mnemonic"),
            ("&amp;Quit", "<translation>&amp;Beenden</translation>", None),
            ("sessions &amp; restart", "<translation>Sitzungen und Neustart</translation>", None),
        ]
        for source, translation, fault in cases:
            with self.subTest(source=source, translation=translation):
                path, folder = self.catalogue(source, translation)
                found = problems(path)
                if fault is None:
                    self.assertEqual(found, [])
                    self.assertEqual(lrelease_problems(path, folder), [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(fault.split(",")[0], found[0])

    def test_lrelease_reports_an_unfinished_text(self):
        path, folder = self.catalogue("Quit", '<translation type="unfinished"></translation>')
        self.assertNotEqual(lrelease_problems(path, folder), [])

    def test_a_new_source_text_arrives_unfinished(self):
        # lupdate over a source with a text the catalogue lacks, as the refresh runs it.
        folder = ScratchFolder.for_test(self, "trelk-src-")
        with open(os.path.join(folder, "New.cpp"), "w") as f:
            f.write('#include <QObject>\nQString text() { return QObject::tr("A brand new text"); }\n')
        path, _ = self.catalogue("Quit", "<translation>Beenden</translation>")
        subprocess.run([LUPDATE, "-silent", "-locations", "none", folder, "-ts", path], check=True)
        self.assertEqual(sorted(problems(path)), ["no longer in the sources: QObject: 'Quit'",
                                                  "untranslated: QObject: 'A brand new text'"])


if __name__ == "__main__":
    unittest.main()
