"""The window's life: closing hides it, a second launch shows it, only the tray ends the app."""

import base64
import pathlib
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains

from common import tray_menu_lines, wait_until
from harness import window_facts
from scenario import COUNTER, E2ETestCase, completed_jobs, sample_pdf
from xwm import RootMessages, send_close_request


# What a user at 1.5x text size sees of a screen in the minimum window, in CSS
# px of the page: the scroll areas, what sticks out of them, words the
# layout broke across lines and texts cut off by their box.
_LAYOUT_FAULTS = """
const [area] = arguments;
const faults = [];
const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
const name = (e) => e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + e.className;
const main = document.querySelector(area);
const box = main.getBoundingClientRect();
// Zoomed borders leave fractions of a pixel: one is not a fault.
if (main.scrollWidth > main.clientWidth + 1) faults.push(`${area} scrolls sideways`);
if (document.documentElement.scrollWidth > innerWidth) faults.push('the document scrolls sideways');
for (const e of main.querySelectorAll('*')) {
  const r = e.getBoundingClientRect();
  if (!r.width || !r.height || getComputedStyle(e).visibility === 'hidden') continue;
  if (!inside(r, box)) faults.push(`${name(e)} sticks out (${Math.round(r.left)}..${Math.round(r.right)})`);
  const style = getComputedStyle(e);
  if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1 && e.tagName !== 'SELECT'
      && e.tagName !== 'INPUT' && e !== main)
    faults.push(`${name(e)} cuts its text`);
}
const walker = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (!parent.getClientRects().length || parent.closest('.material-icons-outlined, .stat-mono')) continue;
  for (const m of node.data.matchAll(/\S+/g)) {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    const lines = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
    if (lines.size > 1) faults.push(`"${m[0]}" broken across lines in ${name(parent)}`);
  }
}
return faults;
"""

LARGE_TEXT_SCREENS = ("dashboard", "printer", "settings", "logs")

# Widths of one line in the body's font stack, regular and bold, as the page
# lays them out.
_TEXT_WIDTHS = """
const context = document.createElement('canvas').getContext('2d');
const family = getComputedStyle(document.body).fontFamily;
return ['400', '700'].map((weight) => {
  context.font = `${weight} 14px ${family}`;
  return context.measureText('Sphinx of black quartz, judge my vow: 0123456789').width;
});
"""


def web_process_environment(app_pid):
    """The environment of the app's WebKit web process."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
            if text[text.index("(") + 1:text.rindex(")")] != "WebKitWebProces":
                continue
            if int(text[text.rindex(")") + 2:].split()[1]) != app_pid:
                continue
            raw = (stat.parent / "environ").read_bytes().decode(errors="replace")
        except (OSError, ValueError):
            continue  # ended while read
        return dict(entry.split("=", 1) for entry in raw.split("\0") if "=" in entry)
    raise AssertionError(f"no web process under {app_pid}")


class WindowTest(E2ETestCase):
    def test_minimum_window_works_at_one_and_a_half_text_size(self):
        # GTK's text scaling factor; WebKitGTK zooms the page by it.
        app = self.start_app(env={"GDK_DPI_SCALE": "1.5"})
        app.wait_signed_out()
        app.driver.set_window_size(600, 300)
        [window] = wait_until(app.windows, 15, "the main window")
        wait_until(lambda: (window_facts(window)["width"], window_facts(window)["height"])
                   == (600, 300), 15, "the minimum window")
        wait_until(lambda: app.js("return innerWidth;") == 400, 15, "the page to lay out again")
        # 600 device px show 400 CSS px: every text is drawn 1.5 times its size.
        self.assertEqual(app.js("return [innerWidth, innerHeight];"), [400, 200])
        self.assertEqual(app.js("return getComputedStyle(document.body).fontSize;"), "14px")

        # Toasts cover half of so small a window until they go.
        no_toasts = ("return document.getElementById('toast-container')"
                     ".children.length === 0;")
        wait_until(lambda: app.js(no_toasts), 20, "the toasts to go")
        self.assertEqual(app.js(_LAYOUT_FAULTS, ".login-wrapper"), [])
        app.screenshot("sign-in-large-text")
        self.sign_in_with_password(app)
        conn = self.connected_broker()
        app.wait_text("dash-status", "Online")
        wait_until(lambda: app.js(no_toasts), 20, "the sign-in's toasts to go")
        for screen in LARGE_TEXT_SCREENS:
            app.open_screen(screen, script_click=True)
            if screen == "printer":
                wait_until(lambda: len(app.js("return document.querySelectorAll("
                                              "'#printers-grid .printer-card');")) == 2,
                           15, "the printer cards")
            self.assertEqual(app.js(_LAYOUT_FAULTS, ".main-content"), [], screen)
            self.assertEqual(app.js(_LAYOUT_FAULTS, "#sidebar"), [], screen)
            app.screenshot(screen.replace("printer", "printers") + "-large-text")

        # The sidebar scrolls on its own down to Sign Out, which shows whole.
        sidebar = app.js("const s = document.getElementById('sidebar');"
                         " return [s.scrollHeight > s.clientHeight, getComputedStyle(s).overflowY];")
        self.assertEqual(sidebar, [True, "auto"])
        app.js("document.getElementById('btn-logout').scrollIntoView({block: 'end'});")
        self.assertTrue(app.js(
            "const b = document.getElementById('btn-logout').getBoundingClientRect();"
            " const s = document.getElementById('sidebar').getBoundingClientRect();"
            " return b.top >= s.top && b.bottom <= s.bottom && b.left >= s.left"
            " && b.right <= s.right;"))
        self.assertEqual(app.text("btn-logout"), "logoutSign Out")

        # Offline, the status card's reason and button fit as well.
        self.service.refuse_status = 403
        self.service.close(conn, 4000, "Broker maintenance")
        app.open_screen("dashboard", script_click=True)
        wait_until(lambda: app.shown("btn-reconnect"), 15, "the offline status card")
        self.assertEqual(app.js(_LAYOUT_FAULTS, ".main-content"), [])

    def test_drag_region_double_click_asks_to_maximise_and_a_drag_moves_nothing(self):
        self.seed_signed_in(printers=[COUNTER])
        # WebDriver's clicks are stamped when they are made, not when a hand
        # pressed: on a loaded machine its two presses land 400-500 ms apart,
        # past GTK's default double-click time, and the page sees two single
        # clicks. A slower double-click, as a user may set, leaves room.
        gtk_settings = self.home.root / "config" / "gtk-3.0" / "settings.ini"
        gtk_settings.parent.mkdir(parents=True, exist_ok=True)
        gtk_settings.write_text("[Settings]\ngtk-double-click-time=2000\n")
        app = self.start_app()
        app.wait_signed_in()
        [window_id] = wait_until(app.windows, 15, "the main window")
        # Xvfb has no window manager: what reaches the root window is what one would act on.
        wm_requests = RootMessages()
        self.addCleanup(wm_requests.close)
        header = app.driver.find_element("css selector", ".sidebar-header")
        ActionChains(app.driver).click_and_hold(header).move_by_offset(80, 60).release().perform()
        time.sleep(2.1)  # the drag's press must not count as the first click
        ActionChains(app.driver).double_click(header).perform()
        wait_until(lambda: any(name == "_NET_WM_STATE" for _, name, _ in wm_requests.messages()),
                   15, "the request to maximise")
        maximise = [1, wm_requests.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                    wm_requests.atom("_NET_WM_STATE_MAXIMIZED_HORZ")]
        self.assertEqual([(w, name, data[:3]) for w, name, data in wm_requests.messages()],
                         [(window_id, "_NET_WM_STATE", maximise)])

    def test_page_text_keeps_the_font_of_the_system_font_configuration(self):
        # The app's own fontconfig configuration (font_config.cpp) spares the
        # page font matching. Where no desktop UI font is installed, system-ui
        # becomes the default sans-serif font instead of a miss; with the fonts
        # here that is the font the rest of the stack ends with, so the text
        # measures as under the system's configuration, which a user's
        # FONTCONFIG_FILE brings back.
        widths = {}
        for name, env, config in (("app", None, r"^corvanta-fonts-[0-9]+\.conf$"),
                                  ("system", {"FONTCONFIG_FILE": "/etc/fonts/fonts.conf"},
                                   r"^fonts\.conf$")):
            app = self.start_app(self.new_home(f"home-{name}"), env=env)
            app.wait_signed_out()
            environment = web_process_environment(app.pid)
            self.assertRegex(pathlib.Path(environment.get("FONTCONFIG_FILE", "")).name, config)
            if env is None:  # and the fixed malloc threshold of engine_switches.cpp
                self.assertEqual(environment.get("GLIBC_TUNABLES"),
                                 "glibc.malloc.mmap_threshold=131072")
            widths[name] = app.script(_TEXT_WIDTHS)
            app.close()
        self.assertEqual(widths["app"], widths["system"])

    def test_hide_second_launch_and_exit(self):
        self.seed_signed_in(printers=[COUNTER])
        app = self.start_app()
        app.wait_signed_in()
        conn = self.connected_broker()
        windows = wait_until(app.windows, 15, "the main window")
        self.assertEqual(len(windows), 1)

        # The tray menu: the link's state (not a command), then its two items.
        name, path = self.tray_menu()
        wait_until(lambda: tray_menu_lines(name, path)[0] == ("Online · 2 printers", False),
                   15, "the tray's line to say online")
        self.assertEqual(tray_menu_lines(name, path),
                         [("Online · 2 printers", False), ("Open Window", True),
                          ("Exit Application", True)])

        # Closing only hides: the process and the broker link live on and print.
        send_close_request(windows[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        self.assertIsNone(self.home.exit_status())
        before = len(completed_jobs())
        pdf = sample_pdf("While hidden")
        self.service.send(conn, {"type": "print_job", "job_id": "w-1", "title": "Order #2001",
                                 "content_type": "pdf_base64",
                                 "content": base64.b64encode(pdf).decode(), "printer_name": None})
        report = self.service.wait_for_frame(conn, "print_status", timeout=30)
        self.assertEqual(report, {"type": "print_status", "job_id": "w-1", "status": "success",
                                  "message": f"Job 'Order #2001' printed successfully on {COUNTER}"})
        jobs = completed_jobs()
        self.assertEqual(len(jobs), before + 1)
        self.assertEqual((jobs[-1]["queue"], jobs[-1]["data"]), ("Counter_Laser", pdf))
        self.assertIsNone(conn.closed_at)

        # A second launch hands over to the first and ends with status 0.
        status, _, err = app.launch_again("--extra", "argument", timeout=60)
        self.assertEqual(status, 0, err)
        wait_until(app.windows, 15, "the window to come back")
        self.assertEqual(len(app.windows()), 1)
        app.wait_text("dash-printed", "1")
        self.assertIsNone(self.home.exit_status())

        # Hidden again, "Open Window" brings it back; "Exit Application" ends with 0.
        send_close_request(app.windows()[0])
        wait_until(lambda: not app.windows(), 15, "the window to hide")
        self.click_tray_item("Open Window")
        wait_until(app.windows, 15, "the window to come back")
        self.assertIsNone(self.home.exit_status())
        self.assertEqual(self.exit_via_tray(app), 0)
        self.service.wait_for_close(conn)
        self.assertEqual(len(self.service.connections()), 1)


if __name__ == "__main__":
    unittest.main()
