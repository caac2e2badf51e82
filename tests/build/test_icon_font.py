"""The icon font cut down by scripts/subset-icon-font against the full font."""

import importlib.machinery
import importlib.util
import pathlib
import subprocess
import tempfile
import unittest

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "subset-icon-font"
FULL = (ROOT / "node_modules" / "@fontsource" / "material-icons-outlined" / "files"
        / "material-icons-outlined-latin-400-normal.woff2")

# The script has no .py suffix: loaded by path for its helpers.
_loader = importlib.machinery.SourceFileLoader("subset_icon_font", str(SCRIPT))
subset_icon_font = importlib.util.module_from_spec(
    importlib.util.spec_from_loader("subset_icon_font", _loader))
_loader.exec_module(subset_icon_font)


def ligature_glyphs(font):
    """icon name -> glyph name, from the font's ligature table."""
    letters = {glyph: chr(code) for code, glyph in font.getBestCmap().items()}
    found = {}
    for table in subset_icon_font.ligature_tables(font):
        for first, ligatures in table.ligatures.items():
            for ligature in ligatures:
                found["".join(letters[g] for g in (first, *ligature.Component))] = \
                    ligature.LigGlyph
    return found


def outline(font, glyph):
    pen = RecordingPen()
    glyphs = font.getGlyphSet()
    glyphs[glyph].draw(pen)
    return pen.value, glyphs[glyph].width


@unittest.skipUnless(FULL.exists(), "npm font packages missing (npm ci)")
class IconFontTest(unittest.TestCase):
    def subset(self, *page_texts):
        scratch = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        pages = []
        for i, (suffix, text) in enumerate(page_texts):
            page = scratch / f"page{i}{suffix}"
            page.write_text(text, encoding="utf-8")
            pages.append(str(page))
        out = scratch / "icons.woff2"
        done = subprocess.run([str(SCRIPT), str(FULL), str(out), *pages],
                              capture_output=True, text=True)
        return done, out

    def test_the_page_icons_keep_their_outlines_and_no_other_icon_stays(self):
        done, out = self.subset(
            (".html", '<span class="material-icons-outlined nav">print</span>'
                      '<i class="material-icons-outlined"> vpn_key </i>'
                      '<span class="other">delete</span>'),
            (".js", 'materialIcon(ok ? "check_circle" : "error_outline");\n'
                    "const label = 'history'; // not_an_icon, \"Print\"\n"))
        self.assertEqual(done.returncode, 0, done.stderr)
        full = self.enterContext(TTFont(FULL))
        small = self.enterContext(TTFont(out))
        kept = ligature_glyphs(small)
        self.assertEqual(sorted(kept),
                         ["check_circle", "error_outline", "history", "print", "vpn_key"])
        everything = ligature_glyphs(full)
        for name, glyph in kept.items():
            self.assertEqual(outline(small, glyph), outline(full, everything[name]), name)
        self.assertLess(out.stat().st_size, FULL.stat().st_size // 10)

    def test_an_html_icon_the_font_lacks_fails_the_build(self):
        done, out = self.subset((".html", '<span class="material-icons-outlined">printr</span>'))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("names the icon 'printr', which the font does not have", done.stderr)
        self.assertFalse(out.exists())

    def test_the_pages_own_icons_are_drawn_on_the_fonts_grid_under_their_names(self):
        done, out = self.subset((".html", '<span class="material-icons-outlined">google_g</span>'))
        self.assertEqual(done.returncode, 0, done.stderr)
        small = self.enterContext(TTFont(out))
        kept = ligature_glyphs(small)
        self.assertEqual(sorted(kept), ["google_g"])
        commands, width = outline(small, kept["google_g"])
        self.assertEqual(width, 512)
        glyphs = small.getGlyphSet()
        bounds = BoundsPen(glyphs)
        glyphs[kept["google_g"]].draw(bounds)
        # The path spans (2.8, 2.8)-(21.35, 21.2) of the 24-unit grid: 512
        # units to the em, y pointing up from the baseline.
        self.assertEqual(tuple(round(v) for v in bounds.bounds), (60, 60, 455, 452))
        # "M21.35 11.1" is the top of the G's bar, above the em's middle.
        self.assertEqual(commands[0][0], "moveTo")
        self.assertEqual(tuple(round(v) for v in commands[0][1][0]), (455, 275))

    def test_every_icon_of_the_real_page_is_in_the_built_font(self):
        built = ROOT / "ui" / "assets" / "fonts" / "material_icons_1.woff2"
        if not built.exists():
            self.skipTest("fonts not copied yet (the build does it)")
        full = subset_icon_font.with_extra_icons(self.enterContext(TTFont(FULL)))
        wanted = subset_icon_font.wanted_names(
            full, [str(ROOT / "ui" / "index.html"), *map(str, sorted((ROOT / "ui" / "js").rglob("*.js")))])
        self.assertIn("print", wanted)
        self.assertEqual(sorted(ligature_glyphs(self.enterContext(TTFont(built)))), sorted(wanted))


if __name__ == "__main__":
    unittest.main()
