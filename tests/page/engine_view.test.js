"use strict";
// The dashboard as a view of the native print engine: it draws the engine's
// snapshot and follows its events; it never holds a socket, prints or writes
// the link's log entries itself.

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

const INJECTION = `<img src=x onerror="window.__pwned=1">`;

// Newest first, as the engine keeps them.
const ENGINE = {
  status: "connected",
  printed_today: 3,
  activity: [
    { kind: "success", text: "Printed successfully: Order #7", time: "3:07:45 PM" },
    { kind: "print", text: "Received job: Order #7", time: "3:07:44 PM" },
    { kind: "error", text: "Print failed: Printer 'X' not found", time: "9:03:07 AM" },
  ],
};

describe("the engine's snapshot", () => {
  test("a (re)loaded page shows the engine's status, counter and feed", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS, engine: ENGINE });
    assert.equal(page.text("dash-status"), "Online");
    assert.equal(page.text("dash-printed"), "3");
    assert.deepEqual(page.activity(), [
      { icon: "✅", text: "Printed successfully: Order #7", time: "3:07:45 PM" },
      { icon: "🖨️", text: "Received job: Order #7", time: "3:07:44 PM" },
      { icon: "❌", text: "Print failed: Printer 'X' not found", time: "9:03:07 AM" },
    ]);
  });

  const statuses = [
    ["connected", "Online"],
    ["connecting", "Connecting"],
    ["disconnected", "Offline"],
    ["error", "Offline"],
  ];
  for (const [status, word] of statuses) {
    test(`status ${status} reads ${word}`, async () => {
      page = await openPage({ settings: SIGNED_IN, engine: { status } });
      assert.equal(page.text("dash-status"), word);
    });
  }

  test("an empty feed keeps the empty state; a failing snapshot leaves the markup's dashboard", async () => {
    page = await openPage({ settings: SIGNED_IN, engine: { status: "connected" } });
    assert.equal(page.text("recent-activity-list").includes("No recent activity"), true);
    page.close();
    page = await openPage({
      settings: SIGNED_IN,
      handlers: {
        get_engine_snapshot: () => {
          throw "The print engine is not running";
        },
      },
    });
    assert.equal(page.text("dash-printed"), "0");
    assert.equal(page.consoleMessages.some((m) => m.text.includes("The print engine is not running")), true);
    // The later start-up steps still ran.
    assert.equal(page.bridge.callsOf("list_printers").length, 1);
  });
});

describe("the engine's events", () => {
  test("status, feed, counter, log view and rejection toast follow the events", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    assert.equal(page.text("dash-status"), "Connecting");

    page.bridge.emit("engine_status", { status: "connected" });
    assert.equal(page.text("dash-status"), "Online");

    page.bridge.emit("engine_activity", { kind: "print", text: "Received job: " + INJECTION, time: "1:00:00 PM" });
    assert.deepEqual(page.activity()[0], { icon: "🖨️", text: "Received job: " + INJECTION, time: "1:00:00 PM" });
    assert.equal(page.document.querySelector("img[src=x]"), null);

    page.bridge.emit("engine_job_finished", {
      job_id: 1234567890123456789n.toString(),
      title: "T",
      status: "success",
      message: "Job 'T' printed successfully on Office Laser",
      printed_today: 5,
    });
    assert.equal(page.text("dash-printed"), "5");

    page.native.state.logs.push({
      order_id: 0,
      order_number: "Cloud Connection",
      printed_at: "2026-12-16 01:00:00",
      printer_name: "Cloud Server",
      status: "error",
      message: "Connection closed: Broker maintenance",
    });
    const reads = page.bridge.callsOf("get_print_logs").length;
    page.bridge.emit("engine_logs", {});
    await page.flush();
    assert.equal(page.bridge.callsOf("get_print_logs").length, reads + 1);
    assert.equal(page.logItems()[0].message, "Connection closed: Broker maintenance");

    page.bridge.emit("engine_rejected", { message: "Device limit reached for this account." });
    page.bridge.emit("engine_status", { status: "error" });
    assert.deepEqual(page.toasts(), [{ type: "error", icon: "❌", message: "Device limit reached for this account." }]);
    assert.equal(page.text("dash-status"), "Offline");
  });

  test("a failed job's finish leaves the counter", async () => {
    page = await openPage({ settings: SIGNED_IN, engine: { printed_today: 2 } });
    page.bridge.emit("engine_job_finished", { job_id: 7, title: "T", status: "error", message: "x", printed_today: 2 });
    assert.equal(page.text("dash-printed"), "2");
  });
});

describe("a job's line until its paper is out", () => {
  // The engine's snapshot after a reload, newest first: a job sent to Kitchen
  // and, since, another received.
  const SENT = {
    status: "connected",
    printed_today: 1,
    activity: [
      { id: 5, kind: "print", text: "Received job: Order #13", time: "3:08:00 PM" },
      { id: 4, kind: "print", text: "Sent to Kitchen: Order #12", time: "3:07:46 PM" },
      { id: 2, kind: "success", text: "Printed successfully: Order #11", time: "3:01:02 PM" },
    ],
  };
  const texts = () => page.activity().map((item) => `${item.icon} ${item.text} ${item.time}`);
  const RECEIVED = "🖨️ Received job: Order #13 3:08:00 PM";
  const STOPPED = "❌ Job 'Order #12' stopped on Kitchen: out of paper 3:07:46 PM";
  const PRINTED = "✅ Printed successfully: Order #12 3:07:46 PM";
  const OLDER = "✅ Printed successfully: Order #11 3:01:02 PM";
  const CANCELED = "❌ Job 'Order #10' was canceled on Bar: canceled by a user 3:09:00 PM";

  test("each change replaces the line with that id where it is; the counter follows", async () => {
    page = await openPage({ settings: SIGNED_IN, engine: SENT });
    // (event, payload, the feed after it or null for unchanged, the counter after it)
    const steps = [
      [
        "engine_activity_changed",
        { id: 4, kind: "error", text: "Job 'Order #12' stopped on Kitchen: out of paper", time: "3:07:46 PM" },
        [RECEIVED, STOPPED, OLDER],
        "1",
      ],
      ["engine_printed_today", { printed_today: 2 }, null, "2"],
      [
        "engine_activity_changed",
        { id: 4, kind: "success", text: "Printed successfully: Order #12", time: "3:07:46 PM" },
        [RECEIVED, PRINTED, OLDER],
        "2",
      ],
      // A line the page no longer shows comes back on top.
      [
        "engine_activity_changed",
        { id: 1, kind: "error", text: "Job 'Order #10' was canceled on Bar: canceled by a user", time: "3:09:00 PM" },
        [CANCELED, RECEIVED, PRINTED, OLDER],
        "2",
      ],
      // An added line is found again by its id, and its text stays text.
      ["engine_activity", { id: 6, kind: "print", text: "Sent to Bar: Order #13", time: "3:10:00 PM" }, null, "2"],
      [
        "engine_activity_changed",
        { id: 6, kind: "error", text: INJECTION, time: "3:10:00 PM" },
        [`❌ ${INJECTION} 3:10:00 PM`, CANCELED, RECEIVED, PRINTED, OLDER],
        "2",
      ],
      // A line's own event arriving after the snapshot that holds it adds nothing.
      [
        "engine_activity",
        { id: 5, kind: "print", text: "Received job: Order #13", time: "3:08:00 PM" },
        [`❌ ${INJECTION} 3:10:00 PM`, CANCELED, RECEIVED, PRINTED, OLDER],
        "2",
      ],
      // Without an id there is nothing to replace; a counter must be a number.
      ["engine_activity_changed", { kind: "error", text: "lost", time: "3:11:00 PM" }, null, "2"],
      ["engine_printed_today", { printed_today: "3" }, null, "2"],
    ];
    for (const [name, event, feed, printed] of steps) {
      const before = texts();
      page.bridge.emit(name, event);
      const what = `${name} ${JSON.stringify(event)}`;
      if (feed) assert.deepEqual(texts(), feed, what);
      else if (name !== "engine_activity") assert.deepEqual(texts(), before, what);
      assert.equal(page.text("dash-printed"), printed, what);
    }
    assert.equal(page.document.querySelector("img[src=x]"), null);
  });
});

describe("printer marks", () => {
  // Per card: its printer, the mark's text ("" when none) and what a screen
  // reader reads as its description.
  function marks() {
    return page.cards().map(({ name, element }) => {
      const alert = element.querySelector(".printer-alert");
      const described = element
        .getAttribute("aria-describedby")
        .split(" ")
        .map((id) => page.document.getElementById(id).textContent)
        .join(" | ");
      return [name, alert ? alert.textContent : "", element.classList.contains("has-alert"), described];
    });
  }
  const OFFICE = "ID:Office_LaserStatus:IdlePaper Size:A4";
  const LABEL = "ID:Label_PrinterStatus:PrintingPaper Size:62mm × 100mm";
  const RECEIPT = "ID:Simulated_ReceiptStatus:OfflinePaper Size:Custom";

  test("the snapshot's marks show on their cards and in their descriptions", async () => {
    page = await openPage({
      settings: SIGNED_IN,
      printers: PRINTERS,
      engine: { status: "connected", printer_alerts: { "Label Printer": "out of paper", Elsewhere: "paper jam" } },
    });
    assert.deepEqual(marks(), [
      ["Office Laser", "", false, OFFICE],
      ["Label Printer", "⚠️out of paper", true, LABEL + " | ⚠️out of paper"],
      ["Simulated_Receipt", "", false, RECEIPT],
    ]);
    const icon = page.document.querySelector(".printer-alert-icon");
    assert.equal(icon.getAttribute("aria-hidden"), "true");
  });

  test("the event replaces the marks; an empty one clears them; texts stay text", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    assert.deepEqual(marks().map((mark) => mark[1]), ["", "", ""]);

    page.bridge.emit("engine_printer_alerts", { "Office Laser": "filter failed", Simulated_Receipt: INJECTION });
    assert.deepEqual(marks(), [
      ["Office Laser", "⚠️filter failed", true, OFFICE + " | ⚠️filter failed"],
      ["Label Printer", "", false, LABEL],
      ["Simulated_Receipt", "⚠️" + INJECTION, true, RECEIPT + " | ⚠️" + INJECTION],
    ]);
    assert.equal(page.document.querySelector("img[src=x]"), null);

    page.bridge.emit("engine_printer_alerts", { "Office Laser": "canceled by a user" });
    assert.deepEqual(marks().map((mark) => mark[1]), ["⚠️canceled by a user", "", ""]);
    assert.equal(page.document.querySelectorAll(".printer-alert").length, 1);

    // A rescan draws the cards anew, marks included.
    await page.click("btn-scan-printers");
    assert.deepEqual(marks().map((mark) => mark[1]), ["⚠️canceled by a user", "", ""]);

    for (const cleared of [{}, null, "out of paper", ["x"], { "Office Laser": 7 }]) {
      page.bridge.emit("engine_printer_alerts", { "Office Laser": "paper jam" });
      page.bridge.emit("engine_printer_alerts", cleared);
      assert.deepEqual(marks(), [
        ["Office Laser", "", false, OFFICE],
        ["Label Printer", "", false, LABEL],
        ["Simulated_Receipt", "", false, RECEIPT],
      ], JSON.stringify(cleared));
    }
  });
});

describe("the page holds no link", () => {
  test("signed in, scanning and saving: no socket, no job or link commands from the page", async () => {
    page = await openPage({ settings: SIGNED_IN, printers: PRINTERS });
    await page.click("btn-scan-printers");
    await page.click("btn-save-settings");
    mock.timers.tick(120000);
    await page.flush();
    assert.equal(page.sockets.length, 0);
    for (const command of ["add_log_entry", "print_raw_job", "fetch_broker_url"]) {
      assert.deepEqual(page.bridge.callsOf(command), [], command);
    }
    // The scan reaches the native side, which registers the fresh list.
    assert.equal(page.bridge.callsOf("list_printers").length, 2);
    assert.equal(page.$("broker-url").value, "wss://corvanta.com/tq-broker/");
  });

  test("an override service address shows its broker address", async () => {
    page = await openPage({ settings: SIGNED_IN, serviceUrl: "http://127.0.0.1:18080/" });
    assert.equal(page.$("broker-url").value, "ws://127.0.0.1:18080/tq-broker/");
  });
});

describe("why the link is offline", () => {
  const NOW = Date.UTC(2026, 11, 16, 14, 0, 0);
  // The page's clock follows the mocked one: ticks move both the timers and Date.now().
  const withClock = () => mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW });
  const reason = () => page.text("dash-status-reason");
  const shown = (id) => !page.$(id).hidden;

  test("a lost link counts down to its retry, second by second, and stops at the attempt", async () => {
    mock.timers.reset();
    withClock();
    page = await openPage({ settings: SIGNED_IN });
    page.bridge.emit("engine_status", { status: "disconnected", reason: "Connection lost", retry_at_ms: NOW + 4000 });
    assert.equal(page.text("dash-status"), "Offline");
    assert.equal(reason(), "Connection lost, retrying in 4 s");
    assert.equal(shown("dash-status-reason"), true);
    assert.equal(shown("btn-reconnect"), true);
    mock.timers.tick(1000);
    assert.equal(reason(), "Connection lost, retrying in 3 s");
    mock.timers.tick(3000);
    assert.equal(reason(), "Connection lost, retrying in 0 s");
    mock.timers.tick(5000);
    assert.equal(reason(), "Connection lost, retrying in 0 s");

    page.bridge.emit("engine_status", { status: "connecting" });
    assert.equal(page.text("dash-status"), "Connecting");
    assert.equal(shown("dash-status-reason"), false);
    assert.equal(reason(), "");
    assert.equal(shown("btn-reconnect"), false);
  });

  const rejections = [
    ["Rejected: Device limit reached.", "Rejected: Device limit reached. Retrying in 58 s"],
    ["Rejected: Connection rejected by cloud server", "Rejected: Connection rejected by cloud server. Retrying in 58 s"],
    ["Rejected: " + INJECTION, "Rejected: " + INJECTION + ". Retrying in 58 s"],
  ];
  for (const [text, expected] of rejections) {
    test(`a rejection reads "${expected}"`, async () => {
      mock.timers.reset();
      withClock();
      page = await openPage({ settings: SIGNED_IN });
      // Refused, the link still open: the reason alone until the broker closes it.
      page.bridge.emit("engine_status", { status: "error", reason: text });
      assert.equal(reason(), text);
      page.bridge.emit("engine_status", { status: "disconnected", reason: text, retry_at_ms: NOW + 57200 });
      assert.equal(reason(), expected);
      assert.equal(page.document.querySelector("img[src=x]"), null);
    });
  }

  test("a page (re)loaded mid-wait counts from the engine's retry time", async () => {
    mock.timers.reset();
    withClock();
    page = await openPage({
      settings: SIGNED_IN,
      engine: { status: "disconnected", reason: "Rejected: Device limit reached.", retry_at_ms: NOW - 2000 + 60000 },
    });
    assert.equal(reason(), "Rejected: Device limit reached. Retrying in 58 s");
    assert.equal(shown("btn-reconnect"), true);
  });

  test("offline without a reason (signed out, no printer) says only Offline, with no button", async () => {
    page = await openPage({ settings: SIGNED_IN, engine: { status: "disconnected" } });
    assert.equal(page.text("dash-status"), "Offline");
    assert.equal(shown("dash-status-reason"), false);
    assert.equal(shown("btn-reconnect"), false);
  });

  test("Reconnect now asks the engine; a refusal is a toast; the countdown is not chatter for screen readers", async () => {
    mock.timers.reset();
    withClock();
    let answer = null;
    page = await openPage({
      settings: SIGNED_IN,
      handlers: {
        reconnect_now: () => {
          if (answer) throw answer;
          return null;
        },
      },
    });
    page.bridge.emit("engine_status", { status: "disconnected", reason: "Connection lost", retry_at_ms: NOW + 4000 });
    const button = page.$("btn-reconnect");
    assert.equal(button.tagName, "BUTTON");
    assert.equal(button.textContent.trim(), "refresh" + "Reconnect now");
    assert.equal(button.querySelector(".material-icons-outlined").getAttribute("aria-hidden"), "true");
    assert.equal(page.$("stat-status").contains(button), true, "inside the card's live region");
    assert.equal(page.document.querySelector("#dash-status-reason .retry-countdown").getAttribute("aria-live"), "off");

    await page.click("btn-reconnect");
    assert.deepEqual(page.bridge.callsOf("reconnect_now"), [{}]);
    assert.deepEqual(page.toasts(), []);
    assert.equal(button.disabled, false);

    answer = "Cannot reconnect: already connecting";
    await page.click("btn-reconnect");
    assert.deepEqual(page.toastMessages(), ["Failed to reconnect: Cannot reconnect: already connecting"]);
  });
});
