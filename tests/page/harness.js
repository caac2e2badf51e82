// Loads ui/index.html and its scripts into a jsdom window whose only fakes are
// the page's own boundary: the native bridge (window.hollin, with a model of
// the native print engine), WebSocket (which the page must never use) and
// Notification. Timers go through node:test's mock timers, so tests move time
// with mock.timers.tick() instead of waiting.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { before, after, beforeEach, afterEach, mock } = require("node:test");
const { JSDOM, VirtualConsole } = require("jsdom");

const UI_DIR = path.join(__dirname, "..", "..", "ui");
const HTML = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8");
// The page's scripts in the order of index.html's <script> tags, compiled
// once and run as classic scripts (global code) in each page, as the webview
// does.
const PAGE_SCRIPTS = Array.from(new JSDOM(HTML).window.document.querySelectorAll("script[src]"), (tag) => {
  const file = tag.getAttribute("src");
  return new vm.Script(fs.readFileSync(path.join(UI_DIR, file), "utf8"), { filename: file });
});

const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// The native log's rule for its own entries: the broker link writes them
// under "Cloud Server" with one of these order numbers. Both are checked, so
// a printer a user called "Cloud Server" keeps its jobs among the jobs.
const CONNECTION_ORDER_NUMBERS = ["Cloud Connection", "Cloud Sync", "Printer Scan Error"];

function logKind(entry) {
  return entry.printer_name === "Cloud Server" && CONNECTION_ORDER_NUMBERS.includes(entry.order_number)
    ? "connection"
    : "job";
}

const PRINTERS = [
  { name: "Office Laser", is_default: true, id: "Office_Laser", status: "Idle", page_width: "A4", page_height: null },
  { name: "Label Printer", is_default: false, id: "Label_Printer", status: "Printing", page_width: "62mm", page_height: "100mm" },
  { name: "Simulated_Receipt", is_default: false, id: "Simulated_Receipt", status: "Offline", page_width: null, page_height: null },
];

// The native engine's connection decision: a link with the stored pair when
// there is a client id and a selection, none otherwise.
function linkFor(settings) {
  const selected = Array.isArray(settings.selected_printers) ? settings.selected_printers : [];
  if (!settings.broker_client_id || selected.length === 0) return null;
  return { clientId: settings.broker_client_id, token: settings.socket_token || "" };
}

// A stateful stand-in for the native commands: settings, print log, printers,
// computer name, autostart, and the engine's snapshot (options.engine: status,
// activity, printed_today, max_activity_items). Any handler can be replaced per test; a handler
// that throws (a string, as the bridge does) rejects the call.
function makeNative(options = {}) {
  const state = {
    settings: {
      selected_printers: [],
      broker_url: "",
      broker_client_id: "",
      socket_token: "",
      enable_notifications: false,
      ...clone(options.settings || {}),
    },
    logs: clone(options.logs || []),
    printers: clone(options.printers || []),
    computerName: options.computerName === undefined ? "shop-pc" : options.computerName,
    autostart: options.autostart === undefined ? false : options.autostart,
    engine: clone(options.engine || {}),
  };
  // The link the engine holds: decided at its start and after every save.
  state.link = linkFor(state.settings);
  const handlers = {
    get_settings: () => clone(state.settings),
    save_settings: ({ settings }) => {
      state.settings = {
        selected_printers: [],
        broker_url: "",
        broker_client_id: "",
        socket_token: "",
        enable_notifications: false,
        ...clone(settings),
      };
      state.link = linkFor(state.settings);
      return "Settings saved";
    },
    add_log_entry: ({ orderNumber, status, message, printerName }) => {
      state.logs.push({
        order_id: 0,
        order_number: orderNumber,
        printed_at: "2026-12-16 01:00:00",
        printer_name: printerName,
        status,
        message,
      });
      return null;
    },
    get_print_logs: () => state.logs.map((entry) => ({ ...clone(entry), kind: logKind(entry) })),
    clear_print_logs: () => {
      state.logs = [];
      return null;
    },
    list_printers: () => clone(state.printers),
    get_computer_name: () => state.computerName,
    is_enabled: () => state.autostart,
    enable: () => {
      state.autostart = true;
      return null;
    },
    disable: () => {
      state.autostart = false;
      return null;
    },
    open_url: () => null,
    start_sso_server: () => 41234,
    get_engine_snapshot: () => ({
      status: state.engine.status || (state.link ? "connecting" : "disconnected"),
      client_id: state.link ? state.link.clientId : "",
      printers: [],
      activity: clone(state.engine.activity || []),
      printed_today: state.engine.printed_today || 0,
      max_activity_items: state.engine.max_activity_items || 20,
      printer_alerts: clone(state.engine.printer_alerts || {}),
      printer_notes: clone(state.engine.printer_notes || {}),
      ...(state.engine.reason ? { reason: state.engine.reason } : {}),
      ...(state.engine.retry_at_ms ? { retry_at_ms: state.engine.retry_at_ms } : {}),
    }),
    ...(options.handlers || {}),
  };
  return { state, handlers };
}

function makeBridge(native, serviceUrl) {
  const bridge = {
    calls: [],
    listeners: {},
    invoke(command, args) {
      bridge.calls.push({ command, args: clone(args) });
      const handler = native.handlers[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args, native.state));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      (bridge.listeners[event] = bridge.listeners[event] || []).push(handler);
    },
    emit(event, payload) {
      for (const handler of bridge.listeners[event] || []) handler(payload);
    },
    callsOf(command) {
      return bridge.calls.filter((call) => call.command === command).map((call) => call.args);
    },
  };
  if (serviceUrl !== undefined) bridge.serviceUrl = serviceUrl;
  return bridge;
}

function makeWebSocketClass(sockets, options) {
  return class FakeWebSocket {
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;

    constructor(url) {
      if (options.refuse) throw new SyntaxError(`The URL '${url}' is invalid.`);
      this.url = url;
      this.readyState = 0;
      this.sent = [];
      this.closeCalls = 0;
      this.onopen = null;
      this.onmessage = null;
      this.onclose = null;
      this.onerror = null;
      sockets.push(this);
    }

    send(data) {
      if (this.readyState === 0) throw new Error("InvalidStateError: still connecting");
      if (this.readyState === 1) this.sent.push(JSON.parse(data));
    }

    close() {
      this.closeCalls += 1;
      if (this.readyState < 2) this.readyState = 2;
    }

    // The broker's side of the link.
    serverOpen() {
      this.readyState = 1;
      if (this.onopen) this.onopen({ type: "open" });
    }

    serverSend(message) {
      const data = typeof message === "string" ? message : JSON.stringify(message);
      if (this.onmessage) this.onmessage({ type: "message", data });
    }

    serverError() {
      if (this.onerror) this.onerror({ type: "error" });
    }

    serverClose(reason = "", code = 1006) {
      this.readyState = 3;
      if (this.onclose) this.onclose({ type: "close", code, reason, wasClean: false });
    }

    sentOfType(type) {
      return this.sent.filter((message) => message.type === type);
    }
  };
}

function makeNotificationClass(shown, options) {
  return class FakeNotification {
    static permission = options.permission || "default";
    static requests = 0;
    static requestPermission() {
      FakeNotification.requests += 1;
      if (options.grantOnRequest) FakeNotification.permission = "granted";
      return Promise.resolve(FakeNotification.permission);
    }
    constructor(title, init) {
      shown.push({ title, ...init });
    }
  };
}

// Lets every pending promise continuation run (the fakes answer at once).
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

async function flush(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await settle();
}

/**
 * Opens the page. Options: settings, logs, printers, computerName, autostart,
 * handlers (per-command overrides), firstRun (default false: has_run_before is
 * set), serviceUrl, notificationPermission, grantOnRequest, refuseSockets,
 * startMark (the mark the bridge puts on <html> for a signed-out start).
 * Call after mock.timers.enable().
 */
async function openPage(options = {}) {
  const native = makeNative(options);
  const bridge = makeBridge(native, options.serviceUrl);
  const sockets = [];
  const shownNotifications = [];
  const consoleMessages = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ["log", "warn", "error", "info"]) {
    virtualConsole.on(level, (...args) => consoleMessages.push({ level, text: args.map(String).join(" ") }));
  }
  virtualConsole.on("jsdomError", (error) => consoleMessages.push({ level: "jsdomError", text: String(error) }));

  const dom = new JSDOM(HTML, { url: "http://hollin.test/", runScripts: "outside-only", virtualConsole });
  const window = dom.window;
  // Route the page's timers through node's (mockable) globals, looked up per call.
  window.setTimeout = (...args) => globalThis.setTimeout(...args);
  window.clearTimeout = (handle) => globalThis.clearTimeout(handle);
  window.setInterval = (...args) => globalThis.setInterval(...args);
  window.clearInterval = (handle) => globalThis.clearInterval(handle);
  // The clock too, so a test that mocks "Date" moves the page's wall clock.
  window.Date.now = () => globalThis.Date.now();
  window.WebSocket = makeWebSocketClass(sockets, { refuse: options.refuseSockets === true });
  if (options.notificationPermission !== undefined) {
    window.Notification = makeNotificationClass(shownNotifications, {
      permission: options.notificationPermission,
      grantOnRequest: options.grantOnRequest === true,
    });
  }
  if (options.firstRun !== true) window.localStorage.setItem("has_run_before", "true");
  window.hollin = bridge;
  if (options.startMark !== undefined) window.document.documentElement.dataset.start = options.startMark;

  for (const script of PAGE_SCRIPTS) script.runInContext(dom.getInternalVMContext());
  await flush();

  const document = window.document;
  const page = {
    window,
    document,
    native,
    bridge,
    sockets,
    shownNotifications,
    consoleMessages,
    $: (id) => document.getElementById(id),
    text: (id) => document.getElementById(id).textContent,
    // The texts of an element's children, e.g. a button's icon and label.
    parts: (selector) =>
      Array.from(document.querySelector("#" + selector).children, (child) => child.textContent.trim()),
    // A value read through the page's namespace, e.g. "Page.navigation.state.current".
    get: (name) => window.eval(name),
    lastSocket: () => sockets[sockets.length - 1],
    toasts: () =>
      Array.from(document.querySelectorAll("#toast-container .toast"), (toast) => ({
        type: toast.className.replace(/^toast\s*/, "").replace(/\s*removing$/, ""),
        icon: toast.querySelector(".toast-icon").textContent,
        message: toast.querySelector(".toast-message").textContent,
      })),
    toastMessages: () => page.toasts().map((toast) => toast.message),
    activity: () =>
      Array.from(document.querySelectorAll("#recent-activity-list .activity-item"), (item) => ({
        icon: item.querySelector(".activity-icon").textContent,
        text: item.querySelector(".activity-text").textContent,
        time: item.querySelector(".activity-time").textContent,
      })),
    cards: () =>
      Array.from(document.querySelectorAll("#printers-grid .printer-card"), (card) => ({
        name: card.querySelector(".printer-name").textContent,
        selected: card.classList.contains("selected"),
        element: card,
      })),
    logItems: () =>
      Array.from(document.querySelectorAll("#logs-list .log-item"), (item) => ({
        icon: item.querySelector(".log-icon").textContent,
        iconClass: item.querySelector(".log-icon").classList.contains("success") ? "success" : "error",
        title: item.querySelector(".log-title").textContent,
        time: item.querySelector(".log-time").textContent,
        printer: item.querySelector(".log-printer").textContent,
        message: item.querySelector(".log-message").textContent,
      })),
    click: async (id) => {
      document.getElementById(id).click();
      await flush();
    },
    flush,
    close: () => window.close(),
  };
  return page;
}

// Settings of a signed-in client with one selected printer.
const SIGNED_IN = {
  selected_printers: ["Office Laser"],
  broker_url: "wss://corvanta.com/tq-broker/",
  broker_client_id: "client_abc",
  socket_token: "tok-123",
  enable_notifications: false,
};

// Signed out (no client id or token), and what a password sign-in answers.
const SIGNED_OUT = { ...SIGNED_IN, broker_client_id: "", socket_token: "" };
const LOGIN_RESPONSE = {
  success: true,
  client_id: "client_new",
  socket_token: "tok-new",
  user_display_name: "Ada Shop",
  user_email: "ada@example.com",
};

/**
 * The set-up every page test file shares: mock timers and one page at a time,
 * closed after each test (or, with { shared: true }, once after the file's
 * tests). Returns open(options), which opens the page (closing the one before)
 * with openPage's options and resolves to it.
 */
function usePage({ shared = false } = {}) {
  let current;
  (shared ? before : beforeEach)(() => mock.timers.enable({ apis: ["setTimeout", "setInterval"] }));
  (shared ? after : afterEach)(() => {
    if (current) current.close();
    current = undefined;
    mock.timers.reset();
  });
  return async (options) => {
    if (current) current.close();
    current = await openPage(options);
    return current;
  };
}

module.exports = { openPage, usePage, flush, PRINTERS, SIGNED_IN, SIGNED_OUT, LOGIN_RESPONSE, clone };
