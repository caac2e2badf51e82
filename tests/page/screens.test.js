"use strict";

const { describe, test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN } = require("./harness.js");

const open = usePage();
let page;

const INJECTION = `<img src=x onerror="window.__pwned=1">"'&amp;<script>window.__pwned=2</script>`;

function assertNoInjectedMarkup() {
  assert.equal(page.document.querySelector("img[src=x]"), null);
  assert.equal(page.document.querySelectorAll("script:not([src])").length, 0);
  assert.equal(page.window.__pwned, undefined);
}

describe("navigation", () => {
  test("each sidebar button shows its screen and highlights itself", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    for (const [button, screen] of [
      ["nav-printer", "printer"],
      ["nav-settings", "settings"],
      ["nav-logs", "logs"],
      ["nav-dashboard", "dashboard"],
    ]) {
      await page.click(button);
      const active = Array.from(page.document.querySelectorAll(".page.active"), (section) => section.id);
      const highlighted = Array.from(page.document.querySelectorAll(".nav-item.active"), (item) => item.id);
      assert.deepEqual(active, ["page-" + screen]);
      assert.deepEqual(highlighted, [button]);
      assert.equal(page.get("Page.navigation.state.current"), screen);
    }
  });

  test("Printers scans and Logs reloads, again when already shown", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const before = { scans: page.bridge.callsOf("list_printers").length, logs: page.bridge.callsOf("get_print_logs").length };
    await page.click("nav-printer");
    await page.click("nav-printer");
    await page.click("nav-logs");
    await page.click("nav-logs");
    assert.equal(page.bridge.callsOf("list_printers").length - before.scans, 2);
    assert.equal(page.bridge.callsOf("get_print_logs").length - before.logs, 2);
  });

  test("sign-out is not a navigation target", async () => {
    page = await open({ settings: SIGNED_IN });
    await page.click("nav-settings");
    page.native.handlers.get_settings = () => {
      throw "stop here";
    };
    await page.click("btn-logout");
    assert.equal(page.document.querySelector(".page.active").id, "page-settings");
    assert.equal(page.document.querySelector(".nav-item.active").id, "nav-settings");
  });

  test("quick actions go to Printers (with a scan) and Settings", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const scans = page.bridge.callsOf("list_printers").length;
    await page.click("btn-quick-printers");
    assert.equal(page.get("Page.navigation.state.current"), "printer");
    assert.equal(page.bridge.callsOf("list_printers").length, scans + 1);
    await page.click("btn-quick-settings");
    assert.equal(page.get("Page.navigation.state.current"), "settings");
  });
});

describe("toasts", () => {
  const cases = [
    ["success", "✅"],
    ["error", "❌"],
    ["warning", "⚠️"],
    ["info", "ℹ️"],
    ["shout", "ℹ️"],
  ];
  for (const [type, icon] of cases) {
    test(`type ${type} shows ${icon}`, async () => {
      page = await open();
      page.window.Page.toasts.show("Hello", type);
      assert.deepEqual(page.toasts(), [{ type, icon, message: "Hello" }]);
    });
  }

  test("default type is info; removed after the duration plus the exit animation", async () => {
    page = await open();
    page.window.Page.toasts.show("first");
    page.window.Page.toasts.show("second", "success", 1000);
    const container = page.$("toast-container");
    assert.deepEqual(page.toasts().map((t) => t.type), ["info", "success"]);
    mock.timers.tick(1000);
    assert.equal(container.children[1].classList.contains("removing"), true);
    mock.timers.tick(299);
    assert.equal(container.children.length, 2);
    mock.timers.tick(1);
    assert.deepEqual(page.toastMessages(), ["first"]);
    mock.timers.tick(2700);
    assert.equal(container.children[0].classList.contains("removing"), true);
    mock.timers.tick(300);
    assert.equal(container.children.length, 0);
  });

  test("the close button removes at once and the later removal does nothing", async () => {
    page = await open();
    page.window.Page.toasts.show("a");
    page.window.Page.toasts.show("b");
    page.$("toast-container").children[0].querySelector(".toast-close").click();
    assert.deepEqual(page.toastMessages(), ["b"]);
    mock.timers.tick(4000);
    mock.timers.tick(300);
    assert.deepEqual(page.toastMessages(), []);
  });

  test("a message with markup is shown as text", async () => {
    page = await open();
    page.window.Page.toasts.show(INJECTION, "error");
    assert.deepEqual(page.toastMessages(), [INJECTION]);
    assertNoInjectedMarkup();
  });
});

describe("activity feed", () => {
  test("first item replaces the empty state; newest first; at most 20", async () => {
    page = await open();
    assert.equal(page.text("recent-activity-list").includes("No recent activity"), true);
    for (let i = 1; i <= 21; i += 1) page.window.Page.engine.addActivity("info", "item " + i, "1:00:00 PM");
    const items = page.activity();
    assert.equal(items.length, 20);
    assert.equal(items[0].text, "item 21");
    assert.equal(items[19].text, "item 2");
    assert.equal(page.$("recent-activity-list").querySelector(".empty-state"), null);
  });

  // The engine says how many items it keeps; without its snapshot nothing is cut.
  const limits = [
    ["the engine's limit", {}, 20],
    ["a smaller limit from the engine", { engine: { max_activity_items: 3 } }, 3],
    ["no snapshot", { handlers: { get_engine_snapshot: () => { throw "The print engine is not running"; } } }, 25],
  ];
  for (const [name, options, shown] of limits) {
    test(`25 items with ${name} leave ${shown}`, async () => {
      page = await open(options);
      for (let i = 1; i <= 25; i += 1) page.window.Page.engine.addActivity("info", "item " + i, "1:00:00 PM");
      const items = page.activity();
      assert.equal(items.length, shown);
      assert.equal(items[0].text, "item 25");
      assert.equal(items.at(-1).text, "item " + (26 - shown));
    });
  }

  test("a snapshot's activity is cut to its own limit", async () => {
    const activity = Array.from({ length: 6 }, (_, i) => ({ kind: "info", text: "item " + (6 - i), time: "1:00:00 PM" }));
    page = await open({ engine: { activity, max_activity_items: 4 } });
    assert.deepEqual(page.activity().map((item) => item.text), ["item 6", "item 5", "item 4", "item 3"]);
  });

  const icons = [
    ["print", "🖨️"],
    ["success", "✅"],
    ["error", "❌"],
    ["info", "ℹ️"],
    ["other", "ℹ️"],
  ];
  for (const [kind, icon] of icons) {
    test(`kind ${kind} shows ${icon}`, async () => {
      page = await open();
      page.window.Page.engine.addActivity(kind, INJECTION, "3:07:45 PM");
      assert.deepEqual(page.activity(), [{ icon, text: INJECTION, time: "3:07:45 PM" }]);
      assertNoInjectedMarkup();
    });
  }

});

describe("printers grid", () => {
  test("cards in list order with default badge, id, status and paper size", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const cards = page.document.querySelectorAll("#printers-grid .printer-card");
    const read = (card) => ({
      badge: card.querySelector(".default-badge")?.textContent ?? null,
      name: card.querySelector(".printer-name").textContent,
      details: Array.from(card.querySelectorAll(".printer-detail"), (row) => row.textContent),
      status: card.querySelector(".status-badge").className,
      selected: card.classList.contains("selected"),
    });
    assert.deepEqual(Array.from(cards, read), [
      {
        badge: "⭐ Default",
        name: "Office Laser",
        details: ["ID:Office_Laser", "Status:Idle", "Paper Size:A4"],
        status: "status-badge idle",
        selected: true,
      },
      {
        badge: null,
        name: "Label Printer",
        details: ["ID:Label_Printer", "Status:Printing", "Paper Size:62mm × 100mm"],
        status: "status-badge printing",
        selected: false,
      },
      {
        badge: null,
        name: "Simulated_Receipt",
        details: ["ID:Simulated_Receipt", "Status:Offline", "Paper Size:Custom"],
        status: "status-badge offline",
        selected: false,
      },
    ]);
  });

  const details = [
    ["nothing given", {}, ["ID:N/A", "Status:Unknown", "Paper Size:Custom"]],
    ["only a height", { page_height: "297mm" }, ["ID:N/A", "Status:Unknown", "Paper Size:Custom × 297mm"]],
    ["only a width", { page_width: "Letter", page_height: null }, ["ID:N/A", "Status:Unknown", "Paper Size:Letter"]],
    ["empty texts", { id: "", status: "", page_width: "", page_height: "" }, ["ID:N/A", "Status:Unknown", "Paper Size:Custom"]],
    ["paused", { id: "P1", status: "Paused" }, ["ID:P1", "Status:Paused", "Paper Size:Custom"]],
  ];
  for (const [label, fields, expected] of details) {
    test(`printer with ${label}`, async () => {
      page = await open({ printers: [{ name: "P", is_default: false, ...fields }] });
      const card = page.document.querySelector("#printers-grid .printer-card");
      assert.deepEqual(Array.from(card.querySelectorAll(".printer-detail"), (row) => row.textContent), expected);
      assert.equal(card.querySelector(".default-badge"), null);
    });
  }

  test("scan: busy button, fresh grid, button restored", async () => {
    page = await open({ settings: SIGNED_IN, printers: [] });
    page.native.state.printers = PRINTERS;
    let release;
    page.native.handlers.list_printers = (args, state) => new Promise((resolve) => (release = () => resolve(state.printers)));
    page.$("btn-scan-printers").click();
    assert.equal(page.$("btn-scan-printers").disabled, true);
    assert.deepEqual(page.parts("btn-scan-printers"), ["", "Scanning..."]);
    assert.equal(page.$("btn-scan-printers").querySelector(".spinner") !== null, true);
    release();
    await page.flush();
    assert.equal(page.$("btn-scan-printers").disabled, false);
    assert.deepEqual(page.parts("btn-scan-printers"), ["search", "Scan Printers"]);
    assert.deepEqual(page.cards().map((card) => card.name), ["Office Laser", "Label Printer", "Simulated_Receipt"]);
  });

  test("scan failing shows the error toast and restores the button", async () => {
    page = await open({ settings: SIGNED_IN });
    page.native.handlers.list_printers = () => {
      throw "cupsGetDests failed";
    };
    await page.click("btn-scan-printers");
    assert.deepEqual(page.toasts(), [{ type: "error", icon: "❌", message: "Failed to scan printers: cupsGetDests failed" }]);
    assert.equal(page.$("btn-scan-printers").disabled, false);
    assert.deepEqual(page.parts("btn-scan-printers"), ["search", "Scan Printers"]);
  });

  test("scan with nothing selected selects and saves the first printer", async () => {
    page = await open({ settings: { ...SIGNED_IN, selected_printers: [] }, printers: [] });
    page.native.state.printers = PRINTERS;
    await page.click("btn-scan-printers");
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
    assert.equal(page.cards()[0].selected, true);
    assert.equal(page.text("dash-printer"), "Office Laser");
  });

  test("grid with an unreadable selection shows nothing selected", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    page.native.handlers.get_settings = () => {
      throw "poisoned lock: another task failed inside";
    };
    await page.window.Page.printers.render();
    assert.deepEqual(page.cards().map((card) => card.selected), [false, false, false]);
  });
});

describe("printer selection", () => {
  test("selecting, unselecting, and refusing to drop the last printer", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const card = (name) => page.cards().find((c) => c.name === name);
    const saves = () => page.bridge.callsOf("save_settings").length;

    card("Label Printer").element.click();
    await page.flush();
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser", "Label Printer"]);
    assert.equal(card("Label Printer").selected, true);
    assert.equal(page.text("dash-printer"), "Office Laser, Label Printer");

    card("Office Laser").element.click();
    await page.flush();
    assert.deepEqual(page.native.state.settings.selected_printers, ["Label Printer"]);
    assert.equal(card("Office Laser").selected, false);

    const before = saves();
    card("Label Printer").element.click();
    await page.flush();
    assert.equal(saves(), before);
    assert.equal(card("Label Printer").selected, true);
    assert.deepEqual(page.toasts().map((t) => [t.type, t.message]), [
      ["success", "Selected printer: Label Printer"],
      ["info", "Unselected printer: Office Laser"],
      ["warning", "You must select at least one printer for the app to run!"],
    ]);
    // Selection changes leave the broker link alone.
    assert.deepEqual(page.native.state.link, { clientId: "client_abc", token: "tok-123" });
  });

  test("a failing save shows the selection error", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    page.native.handlers.save_settings = () => {
      throw "Failed to write settings: No space left on device";
    };
    page.cards()[1].element.click();
    await page.flush();
    assert.equal(
      page.toastMessages().at(-1),
      "Failed to select printer: Failed to write settings: No space left on device",
    );
    assert.equal(page.cards()[1].selected, false);
  });

  test("a name with quotes, brackets and ampersands is shown literally and toggles", async () => {
    const printers = [PRINTERS[0], { ...PRINTERS[1], name: INJECTION, id: INJECTION, status: INJECTION }];
    page = await open({ settings: SIGNED_IN, printers });
    const card = page.cards()[1];
    assert.equal(card.name, INJECTION);
    assert.equal(card.element.dataset.printerName, INJECTION);
    assert.equal(card.element.querySelector(".status-badge").textContent, INJECTION);
    card.element.click();
    await page.flush();
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser", INJECTION]);
    assert.equal(page.cards()[1].selected, true);
    assert.equal(page.toastMessages().at(-1), "Selected printer: " + INJECTION);
    assertNoInjectedMarkup();
  });
});

describe("dashboard printers value", () => {
  const cases = [
    [undefined, "None selected", "14px"],
    [[], "None selected", "14px"],
    [["A"], "A", "14px"],
    [["A", "B"], "A, B", "14px"],
    [["A", "B", "C"], "A, B, C", "11px"],
  ];
  for (const [names, text, size] of cases) {
    test(`${JSON.stringify(names)} → ${text} at ${size}`, async () => {
      page = await open();
      page.window.Page.dashboard.showPrinters(names === undefined ? undefined : page.window.JSON.parse(JSON.stringify(names)));
      assert.equal(page.text("dash-printer"), text);
      assert.equal(page.$("dash-printer").style.fontSize, size);
    });
  }
});

describe("cloud status card", () => {
  const cases = [
    ["connected", "Online", "status-dot"],
    ["connecting", "Connecting", "status-dot connecting"],
    ["disconnected", "Offline", "status-dot stopped"],
    ["error", "Offline", "status-dot stopped"],
  ];
  for (const [state, word, dotClass] of cases) {
    test(`${state} → ${word}`, async () => {
      page = await open();
      page.window.Page.statusCard.show(state);
      assert.equal(page.text("dash-status"), word);
      assert.equal(page.$("dash-status").querySelector(".status-dot").className, dotClass);
    });
  }
});

describe("logs", () => {
  const entry = (order_number, status, message) => ({
    order_id: 0,
    order_number,
    printed_at: "2026-12-16 09:15:00",
    printer_name: "Office Laser",
    status,
    message,
  });

  test("newest first, icon by status, fields as text", async () => {
    page = await open({
      settings: SIGNED_IN,
      logs: [
        entry("Order 1", "success", "Printed on Office Laser"),
        entry("Order 2", "error", "Job 'Order 2' failed on Office Laser: paper jam"),
        { ...entry(INJECTION, "pending", INJECTION), printer_name: INJECTION, printed_at: INJECTION },
      ],
    });
    assert.deepEqual(page.logItems(), [
      {
        icon: "error_outline",
        iconClass: "error",
        title: INJECTION,
        time: "🕒 " + INJECTION,
        printer: "🖨️ " + INJECTION,
        message: INJECTION,
      },
      {
        icon: "error_outline",
        iconClass: "error",
        title: "Order 2",
        time: "🕒 2026-12-16 09:15:00",
        printer: "🖨️ Office Laser",
        message: "Job 'Order 2' failed on Office Laser: paper jam",
      },
      {
        icon: "check_circle",
        iconClass: "success",
        title: "Order 1",
        time: "🕒 2026-12-16 09:15:00",
        printer: "🖨️ Office Laser",
        message: "Printed on Office Laser",
      },
    ]);
    assertNoInjectedMarkup();
  });

  test("clearing empties the list and toasts; a failure toasts the error", async () => {
    page = await open({ settings: SIGNED_IN, logs: [entry("Order 1", "success", "ok")] });
    await page.click("btn-clear-logs");
    await page.click("btn-clear-confirm");
    assert.deepEqual(page.parts("logs-list .empty-state"), ["history", "No print logs available."]);
    assert.deepEqual(page.toasts(), [{ type: "success", icon: "✅", message: "Print logs cleared" }]);

    page.native.handlers.clear_print_logs = () => {
      throw "Failed to write settings: Read-only file system";
    };
    await page.click("btn-clear-logs");
    await page.click("btn-clear-confirm");
    assert.equal(page.toastMessages().at(-1), "Failed to clear logs: Failed to write settings: Read-only file system");
  });

  test("a failing reload leaves the list as it was", async () => {
    page = await open({ settings: SIGNED_IN, logs: [entry("Order 1", "success", "ok")] });
    page.native.handlers.get_print_logs = () => {
      throw "poisoned lock: another task failed inside";
    };
    await page.click("nav-logs");
    assert.deepEqual(page.logItems().map((item) => item.title), ["Order 1"]);
    assert.deepEqual(page.toastMessages(), []);
  });
});
