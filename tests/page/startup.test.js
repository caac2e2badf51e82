"use strict";

const { describe, test } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN } = require("./harness.js");

const open = usePage();
let page;

const shown = (element) => element.style.display !== "none";

describe("start-up", () => {
  test("signed out: sign-in screen, no broker link, commands in order", async () => {
    page = await open({ printers: [], startMark: "signed-out" });
    assert.equal(shown(page.$("login-container")), true);
    assert.equal(shown(page.document.querySelector(".app-container")), false);
    // The settings read, the screens follow the inline styles alone.
    assert.equal(page.document.documentElement.dataset.start, undefined);
    assert.equal(page.sockets.length, 0);
    assert.equal(page.text("dash-status"), "Offline");
    assert.deepEqual(
      page.bridge.calls.map((call) => call.command),
      [
        "get_settings",
        "get_engine_snapshot",
        "get_print_logs",
        "get_computer_name",
        "is_enabled",
        "list_printers",
        "get_settings", // the grid's selection
        "get_settings", // the default-printer check
      ],
    );
  });

  test("signed in: dashboard with client id, selection and the engine's link status", async () => {
    // A mark left from a signed-out load (a page reloaded since the sign-in) goes too.
    page = await open({ settings: SIGNED_IN, printers: PRINTERS, autostart: true, startMark: "signed-out" });
    assert.equal(shown(page.$("login-container")), false);
    assert.equal(shown(page.document.querySelector(".app-container")), true);
    assert.equal(page.document.documentElement.dataset.start, undefined);
    assert.equal(page.text("dash-client-id"), "client_abc");
    assert.equal(page.$("broker-client-id").value, "client_abc");
    assert.equal(page.$("broker-url").value, "wss://corvanta.com/tq-broker/");
    assert.equal(page.text("dash-printer"), "Office Laser");
    assert.equal(page.$("autostart-toggle").checked, true);
    assert.equal(page.sockets.length, 0);
    assert.equal(page.text("dash-status"), "Connecting");
    // Already selected: nothing saved, no default-printer toast.
    assert.deepEqual(page.bridge.callsOf("save_settings"), []);
    assert.deepEqual(page.toastMessages(), []);
  });

  test("signed in with notifications on checks the toggle", async () => {
    page = await open({ settings: { ...SIGNED_IN, enable_notifications: true } });
    assert.equal(page.$("notifications-toggle").checked, true);
  });

  test("a stale stored broker address shows the built-in one", async () => {
    page = await open({ settings: { ...SIGNED_IN, broker_url: "wss://old.example/ws" } });
    assert.equal(page.$("broker-url").value, "wss://corvanta.com/tq-broker/");
  });

  test("get_settings failing leaves the markup's screens and opens no link", async () => {
    page = await open({
      settings: SIGNED_IN,
      handlers: {
        get_settings: () => {
          throw "poisoned lock: another task failed inside";
        },
      },
    });
    assert.equal(page.$("login-container").style.display, "none");
    assert.equal(page.sockets.length, 0);
    assert.deepEqual(page.toastMessages(), []);
  });

  test("a malformed settings answer does not stop the later start-up steps", async () => {
    page = await open({ printers: PRINTERS, handlers: { get_settings: () => null } });
    assert.equal(page.text("computer-name-label"), "💻 shop-pc");
    assert.deepEqual(page.cards().map((card) => card.name), ["Office Laser", "Label Printer", "Simulated_Receipt"]);
    assert.equal(page.consoleMessages.some((m) => m.text.startsWith("Start-up step loadSettings failed:")), true);
  });
});

describe("first run and autostart", () => {
  test("first start enables autostart, checks the box and sets the flag", async () => {
    page = await open({ firstRun: true });
    assert.deepEqual(page.bridge.callsOf("enable"), [{}]);
    assert.deepEqual(page.bridge.callsOf("is_enabled"), []);
    assert.equal(page.$("autostart-toggle").checked, true);
    assert.equal(page.window.localStorage.getItem("has_run_before"), "true");
  });

  test("first start with enabling failing: unchecked, flag still set", async () => {
    page = await open({
      firstRun: true,
      handlers: {
        enable: () => {
          throw "Failed to write autostart entry";
        },
      },
    });
    assert.equal(page.$("autostart-toggle").checked, false);
    assert.equal(page.window.localStorage.getItem("has_run_before"), "true");
  });

  test("a later start only reads the autostart state", async () => {
    page = await open({ autostart: false });
    assert.deepEqual(page.bridge.callsOf("enable"), []);
    assert.deepEqual(page.bridge.callsOf("disable"), []);
    assert.equal(page.$("autostart-toggle").checked, false);
  });

  test("first start while signed out selects the first printer over the sign-in screen", async () => {
    page = await open({ firstRun: true, printers: PRINTERS });
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
    assert.deepEqual(page.toasts(), [{ type: "info", icon: "ℹ️", message: "Default printer selected: Office Laser" }]);
    assert.equal(page.sockets.length, 0);
    assert.equal(page.cards()[0].selected, true);
  });
});

describe("start-up printer list", () => {
  test("signed in without a selection: first printer chosen, so the engine connects", async () => {
    page = await open({ settings: { ...SIGNED_IN, selected_printers: [] }, printers: PRINTERS });
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
    assert.equal(page.text("dash-printer"), "Office Laser");
    assert.deepEqual(page.native.state.link, { clientId: "client_abc", token: "tok-123" });
    assert.equal(page.sockets.length, 0);
    assert.equal(
      page.cards().map((card) => `${card.name}:${card.selected}`).join(","),
      "Office Laser:true,Label Printer:false,Simulated_Receipt:false",
    );
  });

  test("no printers: nothing selected, no toast", async () => {
    page = await open({ printers: [] });
    assert.deepEqual(page.native.state.settings.selected_printers, []);
    assert.deepEqual(page.toastMessages(), []);
    assert.deepEqual(page.parts("printers-grid .empty-state"), ["🖨️", "No printers found. Check your connections and try again."]);
  });

  test("list_printers failing at start-up shows no toast and leaves the scan button alone", async () => {
    page = await open({
      handlers: {
        list_printers: () => {
          throw "CUPS unavailable";
        },
      },
    });
    assert.deepEqual(page.toastMessages(), []);
    assert.equal(page.$("btn-scan-printers").disabled, false);
    assert.deepEqual(page.parts("btn-scan-printers"), ["search", "Scan Printers"]);
  });
});

describe("computer name in the sidebar", () => {
  const cases = [
    ["shop-pc", "💻 shop-pc"],
    ["shop-pc.local", "💻 shop-pc"],
    ["Office-PC.LOCAL", "💻 Office-PC"],
    ["my.localhost", "💻 my.localhost"],
    ["<b>pc</b>", "💻 <b>pc</b>"],
  ];
  for (const [name, label] of cases) {
    test(`${name} → ${label}`, async () => {
      page = await open({ computerName: name });
      assert.equal(page.text("computer-name-label"), label);
      assert.equal(page.$("computer-name-label").children.length, 0);
    });
  }

  test("a failure leaves the label empty", async () => {
    page = await open({
      handlers: {
        get_computer_name: () => {
          throw "no name";
        },
      },
    });
    assert.equal(page.text("computer-name-label"), "");
  });
});
