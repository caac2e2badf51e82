"""The libraries the programs open at run time, as their .note.dlopen notes
declare them to packaging tools, and as the Debian package depends on them."""

import json
import os
import pathlib
import re
import struct
import subprocess
import tempfile
import unittest

NOTE_OWNER = b"FDO\0"
NOTE_TYPE = 0x407C0C0A
PROGRAMS = [pathlib.Path(p) for p in os.environ["HOLLIN_PROGRAMS"].split(":")]
CPACK_CONFIG = pathlib.Path(os.environ["HOLLIN_CPACK_CONFIG"])
OPENED = {"libcups.so.2": "cups", "libcurl.so.4": "curl"}


def padded(size):
    return (size + 3) & ~3


def dlopen_notes(program):
    """The JSON payloads of the program's .note.dlopen section, read as a
    packaging tool reads them: note by note, each field 4-byte aligned."""
    with tempfile.TemporaryDirectory() as scratch:
        section = pathlib.Path(scratch) / "section"
        subprocess.run(["objcopy", "-O", "binary", "--only-section=.note.dlopen", str(program),
                        str(section)], check=True)
        data = section.read_bytes()
    payloads = []
    offset = 0
    while offset < len(data):
        name_size, description_size, note_type = struct.unpack_from("<III", data, offset)
        offset += 12
        name = data[offset:offset + name_size]
        offset += padded(name_size)
        description = data[offset:offset + description_size]
        offset += padded(description_size)
        if (name, note_type) != (NOTE_OWNER, NOTE_TYPE):
            raise AssertionError(f"foreign note {name!r} {note_type:#x} in .note.dlopen")
        if not description.endswith(b"\0"):
            raise AssertionError(f"note without its NUL: {description!r}")
        payloads.append(json.loads(description[:-1]))
    if offset != len(data):
        raise AssertionError(f"section of {len(data)} bytes ends mid-note at {offset}")
    return payloads


def debian_package(soname):
    """Debian's name for the package of a shared library: libcurl.so.4 is in
    libcurl4, libfoo1.so.2 in libfoo1-2."""
    stem, version = re.fullmatch(r"(.+)\.so\.(\d+)", soname).groups()
    return stem + ("-" if stem[-1].isdigit() else "") + version


class DlopenNote(unittest.TestCase):
    def test_each_program_declares_libcurl_and_libcups(self):
        for program in PROGRAMS:
            with self.subTest(program=program.name):
                entries = [entry for payload in dlopen_notes(program) for entry in payload]
                found = {}
                for entry in entries:
                    self.assertEqual(sorted(entry), ["description", "feature", "priority",
                                                     "soname"])
                    self.assertEqual(entry["priority"], "required")
                    self.assertTrue(entry["description"])
                    for soname in entry["soname"]:
                        found[soname] = entry["feature"]
                self.assertEqual(found, OPENED)

    def test_each_package_depends_on_every_library_opened(self):
        if not CPACK_CONFIG.exists():
            self.skipTest("no package is configured")
        found = re.findall(r'set\(CPACK_DEBIAN_(\w+)_PACKAGE_DEPENDS "([^"]*)"\)',
                           CPACK_CONFIG.read_text())
        self.assertIn("AGENT", [component for component, _ in found])
        for component, depends in found:
            packages = {re.match(r"[\w.+-]+", d.strip())[0] for d in depends.split(",")}
            for soname in OPENED:
                with self.subTest(component=component, soname=soname):
                    self.assertIn(debian_package(soname), packages)

if __name__ == "__main__":
    unittest.main()
