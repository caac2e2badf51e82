"""Every screen and the sign-in screen checked with axe-core (WCAG 2.1 A and
AA rules) in the real webview, in the light and the dark GTK theme, with a
window capture of each for docs/screenshots/."""

import json
import subprocess
import unittest

from common import wait_until
from harness import REPO
from scenario import E2ETestCase

AXE_SOURCE = REPO / "node_modules/axe-core/axe.min.js"
SCREENS = ("dashboard", "printer", "settings", "logs")
THEMES = {"light": "Adwaita", "dark": "Adwaita:dark"}
BLOCKING = ("serious", "critical")
PAUSED_QUEUE = "Kitchen_Receipt"

_RUN_AXE = """
const done = arguments[arguments.length - 1];
axe.run(document, {runOnly: {type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]}})
  .then((result) => done(result.violations.map((v) => ({
      id: v.id, impact: v.impact,
      targets: v.nodes.map((n) => n.target.join(" "))}))))
  .catch((error) => done([{id: "axe failed", impact: "critical", targets: [String(error)]}]));
"""


def summary(violations):
    if not violations:
        return "0 violations"
    return "; ".join(f"{v['impact']} {v['id']} x{len(v['targets'])} ({', '.join(v['targets'][:3])})"
                     for v in violations)


class AccessibilityTest(E2ETestCase):
    def audit(self, app, where, theme, results):
        if not app.script("return typeof window.axe === 'object';"):
            app.script(AXE_SOURCE.read_text())
        # A toast sliding in or out is drawn translucent for a moment; the
        # audit measures the screen as it rests.
        wait_until(lambda: app.script(
            "return document.getAnimations().every((a) => !String(a.animationName || '')"
            ".startsWith('toast') || a.playState !== 'running');"), 10, "toasts to settle")
        violations = app.async_script(_RUN_AXE)
        results.append((theme, where, violations))
        print(f"axe {theme:5} {where:9} {summary(violations)}", flush=True)
        shot = "sign-in" if where == "sign-in" else where.replace("printer", "printers")
        app.screenshot(shot if theme == "light" else f"{shot}-dark")

    def run_theme(self, theme, results):
        home = self.new_home(f"home-{theme}")
        if theme == "dark":
            # What the desktop's dark style leaves for GTK 3 programs.
            gtk = home.root / "config" / "gtk-3.0"
            gtk.mkdir(parents=True, exist_ok=True)
            (gtk / "settings.ini").write_text(
                "[Settings]\ngtk-theme-name=Adwaita-dark\ngtk-application-prefer-dark-theme=1\n")
        app = self.start_app(home, env={"GTK_THEME": THEMES[theme]})
        app.wait_signed_out()
        self.assertEqual(app.script(
            "return matchMedia('(prefers-color-scheme: dark)').matches;"), theme == "dark")
        app.script("document.fonts && document.fonts.ready;")
        self.audit(app, "sign-in", theme, results)
        self.sign_in_with_password(app)
        conn = self.connected_broker()
        for screen in SCREENS:
            app.open_screen(screen)
            if screen == "printer":
                # The paused queue's card: its reason and advice are audited too.
                wait_until(lambda: "Paused — out of paper" in app.js(
                    "return document.getElementById('printers-grid').textContent;"), 15,
                    "the paused card's reason")
            self.audit(app, screen, theme, results)
        # The status card offline: its reason, countdown and "Reconnect now".
        # Refused upgrades keep it offline while axe looks.
        self.service.refuse_status = 403
        self.service.close(conn, 4000, "Broker maintenance")
        app.open_screen("dashboard")
        wait_until(lambda: app.shown("btn-reconnect"), 15, "the offline status card")
        self.audit(app, "offline", theme, results)
        app.close()

    def test_no_serious_or_critical_violations_light_and_dark(self):
        # One queue out of paper, so the Printers screen shows a card with its trouble.
        subprocess.run(["cupsdisable", "-r", "out of paper", PAUSED_QUEUE], check=True,
                       capture_output=True, timeout=20)
        self.addCleanup(subprocess.run, ["cupsenable", PAUSED_QUEUE], capture_output=True,
                        timeout=20)
        results = []
        for theme in THEMES:
            self.run_theme(theme, results)
        blocking = [(theme, where, v["id"], v["impact"], v["targets"])
                    for theme, where, violations in results
                    for v in violations if v["impact"] in BLOCKING]
        self.assertEqual(blocking, [], json.dumps(blocking, indent=1))


if __name__ == "__main__":
    unittest.main()
