"use strict";

// Where the keyboard is after a view changes: on the new view's heading, so
// the next Tab goes into that view, and never on a toast.
const { describe, test } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN, SIGNED_OUT, LOGIN_RESPONSE, flush } = require("./harness.js");

const open = usePage();
let page;

// Hidden as the page hides things: the hidden attribute, an inline
// display: none (the sign-in screen and the app), a screen not shown.
function shown(element) {
  for (let e = element; e; e = e.parentElement) {
    if (e.hidden || e.style.display === "none") return false;
    if (e.classList.contains("page") && !e.classList.contains("active")) return false;
  }
  return true;
}

// The Tab stops a browser visits, in document order.
function tabStops() {
  const candidates = page.document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]");
  return Array.from(candidates).filter(
    (e) => e.tabIndex >= 0 && !e.disabled && e.type !== "hidden" && shown(e),
  );
}

// What has the focus, and where the next Tab goes from there.
function keyboard() {
  const active = page.document.activeElement;
  const next = tabStops().find((e) => active.compareDocumentPosition(e) & page.window.Node.DOCUMENT_POSITION_FOLLOWING);
  return {
    focus: active.tagName + " " + active.textContent.trim(),
    next: next ? next.id || next.className : null,
  };
}

describe("the keyboard after a view changes", () => {
  test("a password sign-in lands on the dashboard's heading; the welcome toast is no Tab stop", async () => {
    page = await open({ settings: SIGNED_OUT, printers: PRINTERS, handlers: { login_user: () => LOGIN_RESPONSE } });
    page.$("login-username").value = "ada@example.com";
    page.$("login-password").value = "secret";
    await page.click("btn-login");
    assert.deepEqual(page.toasts().map((t) => t.message), ["Welcome, Ada Shop!"]);
    assert.deepEqual(keyboard(), { focus: "H1 Dashboard", next: "btn-quick-printers" });
    assert.equal(tabStops().filter((e) => e.closest("#toast-container")).length, 0);
  });

  test("a browser sign-in lands there too", async () => {
    page = await open({ settings: SIGNED_OUT, printers: PRINTERS });
    page.bridge.emit("sso_login_success", { client_id: "client_sso", socket_token: "tok-sso" });
    await flush();
    assert.deepEqual(keyboard(), { focus: "H1 Dashboard", next: "btn-quick-printers" });
  });

  test("sign-out lands on the sign-in screen's heading, then the user name", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    await page.click("btn-logout");
    assert.deepEqual(page.toasts().map((t) => t.message), ["Signed out successfully."]);
    assert.deepEqual(keyboard(), { focus: "H2 Corvanta", next: "login-username" });
  });

  const screens = [
    ["nav-printer", "H1 Printers", "btn-scan-printers"],
    ["nav-settings", "H1 Application Settings", "autostart-toggle"],
    ["nav-logs", "H1 Print Logs", "btn-export-logs"],
    ["nav-dashboard", "H1 Dashboard", "btn-quick-printers"],
    ["btn-quick-settings", "H1 Application Settings", "autostart-toggle"],
    ["btn-quick-printers", "H1 Printers", "btn-scan-printers"],
  ];
  for (const [control, focus, next] of screens) {
    test(`${control} lands on ${focus}`, async () => {
      page = await open({ settings: SIGNED_IN, printers: PRINTERS });
      if (control.startsWith("btn-quick")) await page.click("nav-dashboard");
      await page.click(control);
      assert.deepEqual(keyboard(), { focus, next });
    });
  }

  test("toasts are never Tab stops; Esc closes them from wherever the focus is", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    for (const type of ["success", "error", "warning", "info"]) page.window.Page.toasts.show("m " + type, type);
    assert.deepEqual(
      Array.from(page.document.querySelectorAll(".toast-close"), (b) => b.tabIndex),
      [-1, -1, -1, -1],
    );
    assert.equal(tabStops().filter((e) => e.closest("#toast-container")).length, 0);
    page.$("nav-logs").focus();
    for (let i = 0; i < 4; i++) {
      page.document.activeElement.dispatchEvent(
        new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
      );
    }
    assert.deepEqual(page.toasts(), []);
  });
});
