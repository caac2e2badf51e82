"use strict";

const { describe, test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN } = require("./harness.js");

const open = usePage();
let page;

const cloudLog = () =>
  page.native.state.logs
    .filter((entry) => entry.printer_name === "Cloud Server")
    .map((entry) => [entry.order_number, entry.status, entry.message]);

async function openConnected(options = {}) {
  page = await open({ settings: SIGNED_IN, printers: PRINTERS, ...options });
  page.lastSocket().serverOpen();
  await page.flush();
  return page.lastSocket();
}

async function tick(ms) {
  mock.timers.tick(ms);
  await page.flush();
}

const OPENED = ["Cloud Connection", "success", "Connected successfully to https://corvanta.com"];
const REGISTERING = ["Cloud Sync", "success", "Registering device with 3 printers."];
const CLOSED_NO_REASON = ["Cloud Connection", "error", "Connection closed: No specific reason given"];

describe("opening the link", () => {
  test("a token missing at start is asked for before each attempt until it comes", async () => {
    const answers = ["", "tok-late"];
    page = await open({
      settings: { ...SIGNED_IN, socket_token: "" },
      printers: PRINTERS,
      handlers: { reload_socket_token: () => answers.shift() },
    });
    assert.equal(page.bridge.callsOf("reload_socket_token").length, 1);
    assert.deepEqual(
      page.sockets.map((socket) => new URL(socket.url).searchParams.get("token")),
      [""],
    );
    page.lastSocket().serverClose();
    await tick(5000);
    assert.equal(page.bridge.callsOf("reload_socket_token").length, 2);
    assert.deepEqual(
      page.sockets.map((socket) => new URL(socket.url).searchParams.get("token")),
      ["", "tok-late"],
    );
    // Held from now on: the next attempt asks no more.
    page.lastSocket().serverClose();
    await tick(5000);
    assert.equal(page.bridge.callsOf("reload_socket_token").length, 2);
    assert.equal(new URL(page.lastSocket().url).searchParams.get("token"), "tok-late");
  });

  test("a token read that answers after a sign-out connects nothing", async () => {
    let answer;
    page = await open({
      settings: { ...SIGNED_IN, socket_token: "" },
      handlers: { reload_socket_token: () => new Promise((resolve) => (answer = resolve)) },
    });
    assert.equal(page.sockets.length, 0);
    page.window.disconnectBroker();
    answer("tok-late");
    await page.flush();
    assert.equal(page.sockets.length, 0);
  });

  test("open: Online, two log entries, register with every printer as listed", async () => {
    const logLoads = () => page.bridge.callsOf("get_print_logs").length;
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const loadsBefore = logLoads();
    page.lastSocket().serverOpen();
    await page.flush();
    assert.equal(page.text("dash-status"), "Online");
    assert.deepEqual(cloudLog(), [OPENED, REGISTERING]);
    assert.deepEqual(page.lastSocket().sent, [
      { type: "register", client_id: "client_abc", computer_name: "shop-pc", printers: PRINTERS },
    ]);
    assert.equal(logLoads(), loadsBefore);
  });

  const names = [
    ["shop-pc.local", "shop-pc"],
    ["SHOP-PC.LOCAL", "SHOP-PC.LOCAL"],
    ["shop.local.lan", "shop.local.lan"],
    ["print-host", "print-host"],
  ];
  for (const [raw, registered] of names) {
    test(`computer ${raw} registers as ${registered}`, async () => {
      const socket = await openConnected({ computerName: raw });
      assert.equal(socket.sentOfType("register")[0].computer_name, registered);
    });
  }

  test("unreadable computer name registers as Unknown Computer, read once", async () => {
    const socket = await openConnected({
      handlers: {
        get_computer_name: () => {
          throw "gethostname failed";
        },
      },
    });
    assert.equal(socket.sentOfType("register")[0].computer_name, "Unknown Computer");
    const reads = page.bridge.callsOf("get_computer_name").length;
    socket.serverClose();
    await tick(5000);
    page.lastSocket().serverOpen();
    await page.flush();
    assert.equal(page.lastSocket().sentOfType("register")[0].computer_name, "Unknown Computer");
    assert.equal(page.bridge.callsOf("get_computer_name").length, reads);
  });

  test("list_printers failing at open registers the last known list and logs the error", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    page.native.handlers.list_printers = () => {
      throw "CUPS scheduler not running";
    };
    page.lastSocket().serverOpen();
    await page.flush();
    assert.deepEqual(cloudLog(), [
      OPENED,
      ["Printer Scan Error", "error", "list_printers failed: CUPS scheduler not running"],
      REGISTERING,
    ]);
    assert.deepEqual(page.lastSocket().sentOfType("register")[0].printers, PRINTERS);
  });

  test("log writes failing at open still register the device", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    page.native.handlers.add_log_entry = () => {
      throw "Failed to write settings: No space left on device";
    };
    page.lastSocket().serverOpen();
    await page.flush();
    assert.equal(page.lastSocket().sentOfType("register").length, 1);
  });

  test("a register that cannot be sent writes the open-failure entry", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const socket = page.lastSocket();
    socket.send = () => {
      throw new Error("socket buffer full");
    };
    socket.serverOpen();
    await page.flush();
    assert.deepEqual(cloudLog(), [
      OPENED,
      REGISTERING,
      ["Cloud Connection", "error", "Connection error: socket buffer full"],
    ]);
  });

  const addresses = [
    ["built in", undefined, "client_abc", "tok-123", "wss://corvanta.com/tq-broker/?client_id=client_abc&token=tok-123"],
    ["empty token", undefined, "client_abc", "", "wss://corvanta.com/tq-broker/?client_id=client_abc&token="],
    [
      "encoded values",
      undefined,
      "a b&c=d/é",
      "t+/=?#",
      "wss://corvanta.com/tq-broker/?client_id=a%20b%26c%3Dd%2F%C3%A9&token=t%2B%2F%3D%3F%23",
    ],
    ["kept characters", undefined, "A-z_0.!~*'()", "x", "wss://corvanta.com/tq-broker/?client_id=A-z_0.!~*'()&token=x"],
    ["http override", "http://127.0.0.1:18080", "c", "t", "ws://127.0.0.1:18080/tq-broker/?client_id=c&token=t"],
    ["https override", "https://localhost:8443/", "c", "t", "wss://localhost:8443/tq-broker/?client_id=c&token=t"],
  ];
  for (const [label, serviceUrl, clientId, token, url] of addresses) {
    test(`connection address: ${label}`, async () => {
      page = await open({ settings: { ...SIGNED_IN, broker_client_id: clientId, socket_token: token }, serviceUrl });
      assert.deepEqual(page.sockets.map((socket) => socket.url), [url]);
    });
  }

  test("an override also names the service in the log and mirrors into broker_url", async () => {
    await openConnected({ serviceUrl: "http://127.0.0.1:18080" });
    assert.deepEqual(cloudLog()[0], ["Cloud Connection", "success", "Connected successfully to http://127.0.0.1:18080"]);
    assert.equal(page.native.state.settings.broker_url, "ws://127.0.0.1:18080/tq-broker/");
  });

  test("an address the socket refuses at once: Offline and no reconnect", async () => {
    page = await open({ settings: SIGNED_IN, refuseSockets: true });
    assert.equal(page.text("dash-status"), "Offline");
    await tick(120000);
    assert.equal(page.sockets.length, 0);
  });
});

describe("connection decisions", () => {
  test("unchanged settings while open or opening: no second socket, no log", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    page.window.initWebSocket(page.window.JSON.parse(JSON.stringify(SIGNED_IN)));
    assert.equal(page.sockets.length, 1);
    page.lastSocket().serverOpen();
    await page.flush();
    const logged = cloudLog().length;
    page.window.initWebSocket(page.window.JSON.parse(JSON.stringify(SIGNED_IN)));
    await page.flush();
    assert.equal(page.sockets.length, 1);
    assert.equal(cloudLog().length, logged);
  });

  test("a new token replaces the socket quietly; the old one raises nothing", async () => {
    const old = await openConnected();
    const logged = cloudLog().length;
    page.window.initWebSocket(page.window.JSON.parse(JSON.stringify({ ...SIGNED_IN, socket_token: "tok-456" })));
    assert.equal(old.closeCalls, 1);
    assert.equal(page.sockets.length, 2);
    assert.equal(page.lastSocket().url, "wss://corvanta.com/tq-broker/?client_id=client_abc&token=tok-456");
    assert.deepEqual([old.onopen, old.onmessage, old.onclose, old.onerror], [null, null, null, null]);
    old.serverSend({ type: "error", message: "stale" });
    old.serverError();
    old.serverClose("going away");
    await tick(60000);
    assert.equal(cloudLog().length, logged);
    assert.equal(page.sockets.length, 2);
    assert.deepEqual(page.toastMessages(), []);
  });

  test("no selected printer closes the link and shows Offline until a later decision", async () => {
    const socket = await openConnected();
    page.window.initWebSocket(page.window.JSON.parse(JSON.stringify({ ...SIGNED_IN, selected_printers: [] })));
    assert.equal(socket.closeCalls, 1);
    assert.equal(page.text("dash-status"), "Offline");
    await tick(120000);
    assert.equal(page.sockets.length, 1);
    page.window.initWebSocket(page.window.JSON.parse(JSON.stringify(SIGNED_IN)));
    assert.equal(page.sockets.length, 2);
  });

  test("a scan while open sends a fresh register", async () => {
    const socket = await openConnected();
    page.native.state.printers = PRINTERS.slice(0, 1);
    await page.click("btn-scan-printers");
    assert.deepEqual(socket.sentOfType("register").at(-1), {
      type: "register",
      client_id: "client_abc",
      computer_name: "shop-pc",
      printers: PRINTERS.slice(0, 1),
    });
    assert.equal(page.sockets.length, 1);
  });

  test("a scan while the link is still opening sends no register", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    await page.click("btn-scan-printers");
    assert.deepEqual(page.lastSocket().sent, []);
  });
});

describe("heartbeat and watchdog", () => {
  test("ping every 25 s; a pong keeps the link", async () => {
    const socket = await openConnected();
    await tick(24999);
    assert.deepEqual(socket.sentOfType("ping"), []);
    await tick(1);
    assert.deepEqual(socket.sentOfType("ping"), [{ type: "ping" }]);
    socket.serverSend({ type: "pong" });
    await tick(10000);
    assert.equal(socket.closeCalls, 0);
    await tick(15000);
    assert.equal(socket.sentOfType("ping").length, 2);
  });

  test("any inbound frame, even not JSON, disarms the watchdog", async () => {
    const socket = await openConnected();
    await tick(25000);
    socket.serverSend("not json {");
    await tick(10000);
    assert.equal(socket.closeCalls, 0);
  });

  test("no answer within 10 s: close, log, reconnect after 5 s", async () => {
    const socket = await openConnected();
    await tick(25000);
    await tick(9999);
    assert.equal(socket.closeCalls, 0);
    await tick(1);
    assert.equal(socket.closeCalls, 1);
    socket.serverClose();
    await page.flush();
    assert.equal(page.text("dash-status"), "Offline");
    assert.deepEqual(cloudLog().at(-1), CLOSED_NO_REASON);
    await tick(4999);
    assert.equal(page.sockets.length, 1);
    await tick(1);
    assert.equal(page.sockets.length, 2);
    assert.equal(page.lastSocket().url, socket.url);
    assert.equal(page.text("dash-status"), "Connecting");
  });

  test("the heartbeat stops with the link", async () => {
    const socket = await openConnected();
    socket.serverClose("server restart");
    await page.flush();
    assert.deepEqual(cloudLog().at(-1), ["Cloud Connection", "error", "Connection closed: server restart"]);
    await tick(4000);
    await tick(25000);
    assert.deepEqual(socket.sentOfType("ping"), []);
  });
});

describe("rejection and errors", () => {
  test("connection_limit: toast and log the text, next attempt after 60 s, 5 s again after an open", async () => {
    const socket = await openConnected();
    socket.serverSend({ type: "error", code: "connection_limit", message: "Device limit reached (3 of 3)." });
    await page.flush();
    assert.deepEqual(page.toasts(), [{ type: "error", icon: "❌", message: "Device limit reached (3 of 3)." }]);
    assert.deepEqual(cloudLog().at(-1), ["Cloud Connection", "error", "Device limit reached (3 of 3)."]);
    assert.equal(page.text("dash-status"), "Offline");
    assert.equal(socket.closeCalls, 0);
    socket.serverClose();
    await tick(59999);
    assert.equal(page.sockets.length, 1);
    await tick(1);
    assert.equal(page.sockets.length, 2);
    page.lastSocket().serverOpen();
    await page.flush();
    page.lastSocket().serverClose();
    await tick(5000);
    assert.equal(page.sockets.length, 3);
  });

  test("a rejection without a message uses the fixed text", async () => {
    const socket = await openConnected();
    socket.serverSend({ type: "error" });
    await page.flush();
    assert.deepEqual(page.toastMessages(), ["Connection rejected by cloud server"]);
    assert.deepEqual(cloudLog().at(-1), ["Cloud Connection", "error", "Connection rejected by cloud server"]);
  });

  test("a socket error logs, shows Offline, and the following close reconnects", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const socket = page.lastSocket();
    socket.serverError();
    await page.flush();
    assert.equal(page.text("dash-status"), "Offline");
    assert.deepEqual(cloudLog(), [["Cloud Connection", "error", "Connection error encountered on https://corvanta.com"]]);
    socket.serverClose();
    await tick(5000);
    assert.equal(page.sockets.length, 2);
  });

  test("failed attempts retry without end, one timer at a time", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      page.lastSocket().serverError();
      page.lastSocket().serverClose();
      await tick(5000);
      assert.equal(page.sockets.length, attempt + 1);
    }
  });

  test("unknown types and non-objects are ignored", async () => {
    const socket = await openConnected();
    const logged = cloudLog().length;
    for (const frame of ['{"type":"welcome"}', "null", "42", '"print_job"', "[1,2]"]) socket.serverSend(frame);
    await page.flush();
    assert.equal(cloudLog().length, logged);
    assert.deepEqual(page.bridge.callsOf("print_raw_job"), []);
    assert.deepEqual(page.toastMessages(), []);
  });
});

describe("print jobs", () => {
  const JOB = {
    type: "print_job",
    job_id: "job-17",
    title: "Order #17",
    content_type: "pdf",
    content: "JVBERi0xLjQK",
    printer_name: "Office Laser",
  };
  const ENTRY = (message) => ({
    order_id: 0,
    order_number: "Order #17",
    printed_at: "2026-12-16 10:00:00",
    printer_name: "Office Laser",
    status: "success",
    message,
  });

  test("job → print_raw_job → print_status success, counter, activity, log reload", async () => {
    const socket = await openConnected({ handlers: { print_raw_job: () => ENTRY("Printed on Office Laser") } });
    const logLoads = page.bridge.callsOf("get_print_logs").length;
    socket.serverSend(JOB);
    await page.flush();
    assert.deepEqual(page.bridge.callsOf("print_raw_job"), [
      { jobId: "job-17", title: "Order #17", contentType: "pdf", content: "JVBERi0xLjQK", printerName: "Office Laser" },
    ]);
    assert.deepEqual(socket.sentOfType("print_status"), [
      { type: "print_status", job_id: "job-17", status: "success", message: "Printed on Office Laser" },
    ]);
    assert.equal(page.get("printedToday"), 1);
    assert.equal(page.text("dash-printed"), "1");
    assert.deepEqual(
      page.activity().map((item) => [item.icon, item.text]),
      [
        ["✅", "Printed successfully: Order #17"],
        ["🖨️", "Received job: Order #17"],
      ],
    );
    assert.match(page.activity()[0].time, /^([1-9]|1[0-2]):[0-5]\d:[0-5]\d [AP]M$/);
    assert.equal(page.bridge.callsOf("get_print_logs").length, logLoads + 1);
  });

  test("a failing job reports the error text and does not count", async () => {
    const socket = await openConnected({
      handlers: {
        print_raw_job: () => {
          throw "Job 'Order #17' failed on Office Laser: printer is paused";
        },
      },
    });
    socket.serverSend(JOB);
    await page.flush();
    assert.deepEqual(socket.sentOfType("print_status"), [
      {
        type: "print_status",
        job_id: "job-17",
        status: "error",
        message: "Job 'Order #17' failed on Office Laser: printer is paused",
      },
    ]);
    assert.equal(page.text("dash-printed"), "0");
    assert.deepEqual(page.activity()[0], {
      icon: "❌",
      text: "Print failed: Job 'Order #17' failed on Office Laser: printer is paused",
      time: page.activity()[0].time,
    });
  });

  // print_raw_job takes the id as text; the broker gets its own value back.
  const ids = [
    ["a string", "A-1", "A-1"],
    ["an integer", 42, "42"],
    ["a fraction", 4.5, "4.5"],
    ["an object", { n: 1 }, '{"n":1}'],
    ["null", null, "null"],
    ["a quoted string", '"x"', '"x"'],
  ];
  for (const [label, jobId, text] of ids) {
    test(`job_id as ${label}`, async () => {
      const socket = await openConnected({ handlers: { print_raw_job: () => ENTRY("ok") } });
      socket.serverSend({ ...JOB, job_id: jobId });
      await page.flush();
      assert.equal(page.bridge.callsOf("print_raw_job")[0].jobId, text);
      assert.deepEqual(socket.sentOfType("print_status")[0].job_id, jobId);
    });
  }

  const targets = [
    ["missing", undefined, null],
    ["null", null, null],
    ["empty", "", null],
    ["named", "Label Printer", "Label Printer"],
  ];
  for (const [label, printerName, expected] of targets) {
    test(`printer_name ${label} → ${expected}`, async () => {
      const socket = await openConnected({ handlers: { print_raw_job: () => ENTRY("ok") } });
      const job = { ...JOB, printer_name: printerName };
      if (printerName === undefined) delete job.printer_name;
      socket.serverSend(job);
      await page.flush();
      assert.equal(page.bridge.callsOf("print_raw_job")[0].printerName, expected);
    });
  }

  test("concurrent jobs each report when they finish", async () => {
    const pending = {};
    const socket = await openConnected({
      handlers: {
        print_raw_job: ({ jobId }) => new Promise((resolve, reject) => (pending[jobId] = { resolve, reject })),
      },
    });
    socket.serverSend({ ...JOB, job_id: "first", title: "First" });
    socket.serverSend({ ...JOB, job_id: "second", title: "Second" });
    await page.flush();
    assert.deepEqual(Object.keys(pending), ["first", "second"]);
    pending.second.resolve(ENTRY("second done"));
    await page.flush();
    pending.first.reject("first failed");
    await page.flush();
    assert.deepEqual(
      socket.sentOfType("print_status").map((m) => [m.job_id, m.status, m.message]),
      [
        ["second", "success", "second done"],
        ["first", "error", "first failed"],
      ],
    );
    assert.equal(page.text("dash-printed"), "1");
  });

  test("a job finishing after the link dropped sends nothing but still counts", async () => {
    let finish;
    const socket = await openConnected({
      handlers: { print_raw_job: () => new Promise((resolve) => (finish = resolve)) },
    });
    socket.serverSend(JOB);
    await page.flush();
    socket.serverClose("network lost");
    await page.flush();
    finish(ENTRY("Printed on Office Laser"));
    await page.flush();
    assert.deepEqual(socket.sentOfType("print_status"), []);
    assert.equal(page.text("dash-printed"), "1");
    assert.equal(page.activity()[0].text, "Printed successfully: Order #17");
  });

  test("a title with markup is shown literally", async () => {
    const title = `<img src=x onerror="window.__pwned=1">&amp;"'`;
    const socket = await openConnected({ handlers: { print_raw_job: () => ENTRY("ok") } });
    socket.serverSend({ ...JOB, title });
    await page.flush();
    assert.deepEqual(
      page.activity().map((item) => item.text),
      ["Printed successfully: " + title, "Received job: " + title],
    );
    assert.equal(page.document.querySelector("img[src=x]"), null);
    assert.equal(page.window.__pwned, undefined);
  });

  const notifications = [
    ["enabled and granted", true, "granted", 1],
    ["enabled, not yet granted", true, "default", 0],
    ["enabled, denied", true, "denied", 0],
    ["disabled, granted", false, "granted", 0],
  ];
  for (const [label, enabled, permission, count] of notifications) {
    test(`notification when ${label}`, async () => {
      const socket = await openConnected({
        settings: { ...SIGNED_IN, enable_notifications: enabled },
        notificationPermission: permission,
        handlers: { print_raw_job: () => ENTRY("ok") },
      });
      socket.serverSend(JOB);
      await page.flush();
      const expected = { title: "Corvanta", body: "New print job: Order #17", icon: "icons/128x128.png" };
      assert.deepEqual(page.shownNotifications, count ? [expected] : []);
      assert.equal(page.window.Notification.requests, 0);
      assert.equal(page.bridge.callsOf("print_raw_job").length, 1);
    });
  }
});
