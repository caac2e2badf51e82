"use strict";

// Keyboard paths and what assistive technology is told, the Logs screen's
// filter and search, and which log entries count as connection entries.
const { describe, test, beforeEach, afterEach, mock } = require("node:test");
const assert = require("node:assert/strict");
const { openPage, PRINTERS, SIGNED_IN } = require("./harness.js");

let page;
beforeEach(() => mock.timers.enable({ apis: ["setTimeout", "setInterval"] }));
afterEach(() => {
  if (page) page.close();
  page = undefined;
  mock.timers.reset();
});

async function press(target, key) {
  const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  await page.flush();
  return event;
}

function cardStates() {
  return Array.from(page.document.querySelectorAll("#printers-grid .printer-card"), (card) => [
    card.getAttribute("role"),
    card.tabIndex,
    card.getAttribute("aria-checked"),
    page.document.getElementById(card.getAttribute("aria-labelledby")).textContent,
  ]);
}

describe("printer cards for the keyboard", () => {
  test("each card is a focusable checkbox named by its printer, with its state", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    assert.deepEqual(cardStates(), [
      ["checkbox", 0, "true", "Office Laser"],
      ["checkbox", 0, "false", "Label Printer"],
      ["checkbox", 0, "false", "Simulated_Receipt"],
    ]);
    const details = page.document.getElementById(
      page.document.querySelector(".printer-card").getAttribute("aria-describedby"),
    );
    assert.equal(details.textContent, "ID:Office_LaserStatus:IdlePaper Size:A4");
  });

  for (const key of [" ", "Enter"]) {
    test(`${JSON.stringify(key)} toggles the focused card and its aria-checked`, async () => {
      page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
      const label = page.document.querySelectorAll(".printer-card")[1];
      label.focus();
      const event = await press(label, key);
      assert.equal(event.defaultPrevented, true);
      assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser", "Label Printer"]);
      assert.deepEqual(cardStates().map((state) => state[2]), ["true", "true", "false"]);
      await press(label, key);
      assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
      assert.deepEqual(cardStates().map((state) => state[2]), ["true", "false", "false"]);
    });
  }

  test("other keys do nothing; the last selected printer stays checked", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    const office = page.document.querySelector(".printer-card");
    const tab = await press(office, "Tab");
    assert.equal(tab.defaultPrevented, false);
    await press(office, " ");
    assert.deepEqual(cardStates().map((state) => state[2]), ["true", "false", "false"]);
    assert.equal(page.toastMessages().at(-1), "You must select at least one printer for the app to run!");
  });

  test("Test page is its own button beside the card and prints through the native side", async () => {
    page = await openPage({
      settings: SIGNED_IN,
      printers: PRINTERS,
      handlers: {
        print_test_page: ({ printerName }) => ({
          order_id: 0,
          order_number: "Test page",
          printed_at: "2026-12-16 10:00:00",
          printer_name: printerName,
          status: "success",
          message: "Job 'Test page' printed successfully on " + printerName,
        }),
      },
    });
    const buttons = page.document.querySelectorAll("#printers-grid .printer-test-btn");
    assert.equal(buttons.length, 3);
    assert.equal(buttons[1].closest(".printer-card"), null);
    assert.equal(buttons[1].getAttribute("aria-label"), "Test page on Label Printer");
    buttons[1].click();
    await page.flush();
    assert.deepEqual(page.bridge.callsOf("print_test_page"), [{ printerName: "Label Printer" }]);
    assert.equal(page.toastMessages().at(-1), "Job 'Test page' printed successfully on Label Printer");
    // The card's own selection is untouched.
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);

    page.native.handlers.print_test_page = () => {
      throw "Printer not found: Label Printer";
    };
    buttons[1].click();
    await page.flush();
    assert.equal(page.toastMessages().at(-1), "Test page failed: Printer not found: Label Printer");
    assert.equal(buttons[1].disabled, false);
  });
});

describe("what screen readers are told", () => {
  test("icons and emoji are hidden, the active screen is current, the status card is live", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    const icons = page.document.querySelectorAll(".material-icons-outlined, .printer-icon, .spinner");
    assert.ok(icons.length > 20);
    for (const icon of icons) assert.equal(icon.getAttribute("aria-hidden"), "true", icon.textContent);
    assert.equal(page.$("stat-status").getAttribute("aria-live"), "polite");

    const current = () =>
      Array.from(page.document.querySelectorAll("[aria-current]"), (node) => [node.id, node.getAttribute("aria-current")]);
    assert.deepEqual(current(), [["nav-dashboard", "page"]]);
    await page.click("nav-logs");
    assert.deepEqual(current(), [["nav-logs", "page"]]);
  });

  test("toasts: status or alert, an icon hidden, a labelled close button", async () => {
    page = await openPage();
    for (const type of ["success", "error", "warning", "info"]) page.window.Page.toasts.show("m " + type, type);
    const toasts = Array.from(page.$("toast-container").children, (toast) => [
      toast.getAttribute("role"),
      toast.querySelector(".toast-icon").getAttribute("aria-hidden"),
      toast.querySelector(".toast-close").getAttribute("aria-label"),
    ]);
    assert.deepEqual(toasts, [
      ["status", "true", "Close notification"],
      ["alert", "true", "Close notification"],
      ["status", "true", "Close notification"],
      ["status", "true", "Close notification"],
    ]);
  });

  test("Esc closes the newest toast, one per press", async () => {
    page = await openPage();
    page.window.Page.toasts.show("first");
    page.window.Page.toasts.show("second");
    const esc = await press(page.document.body, "Escape");
    assert.equal(esc.defaultPrevented, true);
    assert.deepEqual(page.toastMessages(), ["first"]);
    await press(page.document.body, "Escape");
    assert.deepEqual(page.toastMessages(), []);
    assert.equal((await press(page.document.body, "Escape")).defaultPrevented, false);
  });

  test("a hovered or focused toast stays; it times out once both have left", async () => {
    page = await openPage();
    page.window.Page.toasts.show("read me");
    const toast = page.$("toast-container").children[0];
    toast.dispatchEvent(new page.window.MouseEvent("mouseenter"));
    mock.timers.tick(10000);
    assert.deepEqual(page.toastMessages(), ["read me"]);
    toast.querySelector(".toast-close").focus();
    toast.dispatchEvent(new page.window.MouseEvent("mouseleave"));
    mock.timers.tick(10000);
    assert.deepEqual(page.toastMessages(), ["read me"]);
    toast.querySelector(".toast-close").blur();
    mock.timers.tick(3999);
    assert.equal(toast.classList.contains("removing"), false);
    mock.timers.tick(1);
    mock.timers.tick(300);
    assert.deepEqual(page.toastMessages(), []);
  });

  test("the sign-in screen puts the focus in the username field", async () => {
    page = await openPage();
    assert.equal(page.document.activeElement, page.$("login-username"));
  });
});

function logEntry(order_number, printer_name, status, message) {
  return { order_id: 0, order_number, printed_at: "2026-12-16 09:00:00", printer_name, status, message };
}

const LOGS = [
  logEntry("Order #1", "Office Laser", "success", "Job 'Order #1' printed successfully on Office Laser"),
  logEntry("Cloud Connection", "Cloud Server", "success", "Connected successfully to https://corvanta.com"),
  logEntry("Cloud Sync", "Cloud Server", "success", "Registering device with 2 printers."),
  logEntry("Order #2", "Label Printer", "error", "Job 'Order #2' failed on Label Printer: paper jam"),
  logEntry("Printer Scan Error", "Cloud Server", "error", "list_printers failed: cupsd gone"),
  logEntry("Cloud Connection", "Cloud Server", "error", "Connection closed: No specific reason given"),
  // A printer a user named "Cloud Server": its jobs are jobs.
  logEntry("Order #3", "Cloud Server", "success", "Job 'Order #3' printed successfully on Cloud Server"),
];

describe("the Logs screen's filter and search", () => {
  test("which entries are connection entries", async () => {
    page = await openPage({ logs: LOGS });
    assert.deepEqual(
      (await page.bridge.invoke("get_print_logs")).map((entry) => entry.kind),
      ["job", "connection", "connection", "job", "connection", "connection", "job"],
    );
  });

  // The page sorts by the engine's mark alone, whatever the entry is called.
  test("the filters follow each entry's kind", async () => {
    const marked = [
      { ...logEntry("Order #1", "Cloud Server", "success", "ok"), kind: "connection" },
      { ...logEntry("Cloud Connection", "Cloud Server", "error", "closed"), kind: "job" },
      { ...logEntry("Order #2", "Office Laser", "success", "ok") },
    ];
    page = await openPage({ settings: SIGNED_IN, handlers: { get_print_logs: () => marked } });
    await page.click("nav-logs");
    const titles = {};
    for (const filter of ["jobs", "connection"]) {
      page.$("logs-filter").value = filter;
      page.$("logs-filter").dispatchEvent(new page.window.Event("change"));
      titles[filter] = page.logItems().map((item) => item.title);
    }
    assert.deepEqual(titles, { jobs: ["Order #2", "Cloud Connection"], connection: ["Order #1"] });
  });

  const shown = () => page.logItems().map((item) => item.title + " | " + item.message);
  const cases = [
    ["all", "", ["Order #3", "Cloud Connection", "Printer Scan Error", "Order #2", "Cloud Sync", "Cloud Connection", "Order #1"]],
    ["jobs", "", ["Order #3", "Order #2", "Order #1"]],
    ["failed", "", ["Cloud Connection", "Printer Scan Error", "Order #2"]],
    ["connection", "", ["Cloud Connection", "Printer Scan Error", "Cloud Sync", "Cloud Connection"]],
    ["all", "LABEL printer", ["Order #2"]],
    ["jobs", "cloud server", ["Order #3"]],
    ["connection", "  closed   reason ", ["Cloud Connection"]],
    ["all", "2026-12-16", ["Order #3", "Cloud Connection", "Printer Scan Error", "Order #2", "Cloud Sync", "Cloud Connection", "Order #1"]],
    ["failed", "order #1", []],
  ];
  for (const [filter, search, titles] of cases) {
    test(`${filter} + ${JSON.stringify(search)}`, async () => {
      page = await openPage({ settings: SIGNED_IN, logs: LOGS });
      await page.click("nav-logs");
      page.$("logs-filter").value = filter;
      page.$("logs-filter").dispatchEvent(new page.window.Event("change"));
      page.$("logs-search").value = search;
      page.$("logs-search").dispatchEvent(new page.window.Event("input"));
      assert.deepEqual(
        shown().map((line) => line.split(" | ")[0]),
        titles,
      );
      if (titles.length === 0) assert.deepEqual(page.parts("logs-list .empty-state"), ["search_off", "No log entries match."]);
    });
  }

  test("a reload keeps the chosen filter; an empty log says so whatever the filter", async () => {
    page = await openPage({ settings: SIGNED_IN, logs: LOGS });
    await page.click("nav-logs");
    page.$("logs-filter").value = "jobs";
    page.$("logs-filter").dispatchEvent(new page.window.Event("change"));
    page.native.state.logs.push(logEntry("Order #4", "Office Laser", "success", "ok"));
    await page.window.Page.logs.load();
    assert.equal(page.logItems()[0].title, "Order #4");
    assert.equal(page.logItems().length, 4);
    page.native.state.logs = [];
    await page.window.Page.logs.load();
    assert.deepEqual(page.parts("logs-list .empty-state"), ["history", "No print logs available."]);
  });
});

describe("Clear Logs asks first", () => {
  test("Cancel and Esc keep the log; Clear empties it; focus goes where it should", async () => {
    page = await openPage({ settings: SIGNED_IN, logs: LOGS });
    await page.click("nav-logs");
    await page.click("btn-clear-logs");
    assert.equal(page.$("logs-clear-confirm").hidden, false);
    assert.equal(page.$("logs-clear-confirm").getAttribute("role"), "alertdialog");
    assert.equal(page.document.activeElement, page.$("btn-clear-cancel"));
    assert.deepEqual(page.bridge.callsOf("clear_print_logs"), []);

    await page.click("btn-clear-cancel");
    assert.equal(page.$("logs-clear-confirm").hidden, true);
    assert.equal(page.document.activeElement, page.$("btn-clear-logs"));

    await page.click("btn-clear-logs");
    page.window.Page.toasts.show("a toast that Esc leaves alone while the question is open");
    await press(page.document.activeElement, "Escape");
    assert.equal(page.$("logs-clear-confirm").hidden, true);
    assert.equal(page.toastMessages().length, 1);
    assert.deepEqual(page.bridge.callsOf("clear_print_logs"), []);
    assert.equal(page.logItems().length, LOGS.length);

    await page.click("btn-clear-logs");
    await page.click("btn-clear-confirm");
    assert.deepEqual(page.bridge.callsOf("clear_print_logs"), [{}]);
    assert.equal(page.$("logs-clear-confirm").hidden, true);
    assert.deepEqual(page.parts("logs-list .empty-state"), ["history", "No print logs available."]);
  });
});

describe("Export CSV", () => {
  const cases = [
    ["saved", () => "/home/u/print-logs.csv", "success", "Logs exported to /home/u/print-logs.csv"],
    ["cancelled", () => null, null, null],
    [
      "failed",
      () => {
        throw "Cannot write /x/print-logs.csv: Permission denied";
      },
      "error",
      "Failed to export logs: Cannot write /x/print-logs.csv: Permission denied",
    ],
  ];
  for (const [label, handler, type, message] of cases) {
    test(label, async () => {
      page = await openPage({ settings: SIGNED_IN, logs: LOGS, handlers: { export_print_logs: handler } });
      await page.click("btn-export-logs");
      assert.deepEqual(page.bridge.callsOf("export_print_logs"), [{}]);
      const toasts = page.toasts().map((toast) => [toast.type, toast.message]);
      assert.deepEqual(toasts, type ? [[type, message]] : []);
      assert.equal(page.$("btn-export-logs").disabled, false);
    });
  }
});
