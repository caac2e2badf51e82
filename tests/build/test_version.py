"""The version is set once, in project() of the top CMakeLists.txt: what the
programs say and what the metainfo's newest release says follow it."""

import os
import pathlib
import subprocess
import unittest
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[2]
VERSION = os.environ["HOLLIN_VERSION"]
AGENT = pathlib.Path(os.environ["HOLLIN_AGENT"])
METAINFO = ROOT / "data" / "com.corvanta.hollin.metainfo.xml"


class Version(unittest.TestCase):
    def test_the_agent_says_the_project_version(self):
        shown = subprocess.run([str(AGENT), "--version"], capture_output=True, text=True,
                               timeout=30, check=True).stdout
        self.assertEqual(shown, f"hollin-agent {VERSION}\n")

    def test_the_newest_release_in_the_metainfo_is_the_project_version(self):
        # AppStream lists releases newest first.
        releases = ET.parse(METAINFO).getroot().findall("releases/release")
        self.assertTrue(releases, "the metainfo lists no release")
        self.assertEqual(releases[0].get("version"), VERSION,
                         "a new version needs its <release> in the metainfo")


if __name__ == "__main__":
    unittest.main()
