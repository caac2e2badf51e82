"""The two packages one build makes, built afresh with cpack into a scratch
directory: hollin-agent without anything graphical, hollin-app with the
desktop files; and the manual pages, which cover every command."""

import os
import pathlib
import re
import subprocess
import tempfile
import unittest

BUILD = pathlib.Path(os.environ["HOLLIN_BUILD_DIR"])
AGENT = pathlib.Path(os.environ["HOLLIN_AGENT"])
WITH_APP = os.environ.get("HOLLIN_WITH_APP") == "ON"
GRAPHICAL = re.compile(r"gtk|gdk|webkit|javascriptcore|appindicator|libx11|wayland")


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True,
                          check=True, timeout=30).stdout.strip()


def contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True,
                             check=True, timeout=30).stdout
    return {line.split()[-1].lstrip(".") for line in listing.splitlines()}


def rendered(page):
    out = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, check=True,
                         timeout=30, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
    return out.stdout


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="hollin-packages-")
        subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"), "-B",
                        cls.scratch.name], capture_output=True, text=True, check=True,
                       timeout=600, cwd=BUILD)
        debs = sorted(pathlib.Path(cls.scratch.name).glob("*.deb"))
        cls.debs = {field(d, "Package"): d for d in debs}

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_agent_package_needs_nothing_graphical(self):
        deb = self.debs["hollin-agent"]
        depends = field(deb, "Depends")
        names = [re.match(r"[\w.+-]+", d.strip())[0] for d in depends.split(",")]
        self.assertEqual([n for n in names if GRAPHICAL.search(n)], [], depends)
        for needed in ("libsoup-3.0-0", "libglib2.0-0", "glib-networking", "libsystemd0",
                       "libcups2", "libcurl4"):
            self.assertIn(needed, names)
        self.assertLessEqual({"/usr/bin/hollin-agent", "/usr/lib/systemd/user/hollin-agent.service",
                              "/usr/share/man/man1/hollin-agent.1",
                              "/usr/share/bash-completion/completions/hollin-agent"},
                             contents(deb))
        self.assertNotIn("/usr/bin/hollin-app", contents(deb))

    def test_the_app_package_holds_the_desktop_program(self):
        if not WITH_APP:
            self.skipTest("the desktop app is not built")
        deb = self.debs["hollin-app"]
        self.assertIn("fonts-noto-color-emoji", field(deb, "Recommends"))
        self.assertIn("libwebkit2gtk-4.1-0", field(deb, "Depends"))
        files = contents(deb)
        self.assertLessEqual({"/usr/bin/hollin-app", "/usr/share/man/man1/hollin-app.1",
                              "/usr/share/applications/com.corvanta.hollin.desktop",
                              "/usr/share/metainfo/com.corvanta.hollin.metainfo.xml"}, files)
        self.assertNotIn("/usr/bin/hollin-agent", files)


class ManualPages(unittest.TestCase):
    def test_the_agent_page_covers_every_command_of_its_help(self):
        help_text = subprocess.run([str(AGENT), "--help"], capture_output=True, text=True,
                                   check=True, timeout=30).stdout
        commands = re.findall(r"^  ([a-z][a-z-]+)\b", help_text.split("Commands:")[1]
                              .split("Options:")[0], re.M)
        self.assertIn("test-page", commands)
        page = rendered(BUILD / "man" / "man1" / "hollin-agent.1")
        for word in commands + ["--json", "--user", "--failed", "--since", "--help", "--version",
                                "XDG_DATA_HOME", "CUPS_SERVER", "JOURNAL_STREAM", "NOTIFY_SOCKET",
                                "EXIT STATUS", "systemctl --user enable --now hollin-agent"]:
            with self.subTest(word=word):
                self.assertIn(word, page)
        self.assertIn("man:hollin-agent(1)",
                      (pathlib.Path(__file__).parents[2] / "data" / "hollin-agent.service")
                      .read_text())

    def test_the_app_page_renders(self):
        if not WITH_APP:
            self.skipTest("the desktop app is not built")
        page = rendered(BUILD / "man" / "man1" / "hollin-app.1")
        self.assertIn("hollin-app - the Corvanta cloud print client", page)
        self.assertIn("EXIT STATUS", page)


if __name__ == "__main__":
    unittest.main()
