// A canned native side for rendering the page in a plain browser (see
// scripts/page-screenshots). Loaded before the page's scripts; the query
// string picks the screen: ?screen=dashboard|printer|settings|logs|signin.
"use strict";

(function installScreenshotBridge() {
  const screen = new URLSearchParams(location.search).get("screen") || "dashboard";
  const signedIn = screen !== "signin";
  localStorage.setItem("has_run_before", "true");

  const printers = [
    { name: "Office Laser", is_default: true, id: "Office_Laser", status: "Idle", page_width: "A4", page_height: null },
    { name: "Kitchen Receipts", is_default: false, id: "Kitchen_Receipts", status: "Printing", page_width: "80mm", page_height: "200mm" },
    { name: "Label Printer", is_default: false, id: "Label_Printer", status: "Paused", page_width: "62mm", page_height: "100mm" },
    { name: "Simulated_Front_Desk", is_default: false, id: "", status: "Offline", page_width: null, page_height: null },
  ];
  let settings = {
    selected_printers: ["Office Laser", "Kitchen Receipts"],
    broker_url: "wss://corvanta.com/tq-broker/",
    broker_client_id: signedIn ? "client_7f3k29qz1" : "",
    socket_token: signedIn ? "demo-token" : "",
    enable_notifications: true,
  };
  const logs = [
    ["Cloud Connection", "success", "Connected successfully to https://corvanta.com", "Cloud Server", "09:02:11", "connection"],
    ["Cloud Sync", "success", "Registering device with 4 printers.", "Cloud Server", "09:02:11", "connection"],
    ["Order #1041", "success", "Printed 'Order #1041' on Office Laser", "Office Laser", "09:14:52", "job"],
    ["Order #1042", "success", "Printed 'Order #1042' on Kitchen Receipts", "Kitchen Receipts", "09:21:07", "job"],
    ["Order #1043", "error", "Job 'Order #1043' failed on Label Printer: printer is paused", "Label Printer", "09:33:40", "job"],
    ["Order #1044", "success", "Printed 'Order #1044' on Office Laser", "Office Laser", "09:41:18", "job"],
  ].map(([order_number, status, message, printer_name, time, kind]) => ({
    order_id: 0,
    order_number,
    printed_at: "2026-12-16 " + time,
    printer_name,
    status,
    message,
    kind,
  }));

  const commands = {
    get_settings: () => JSON.parse(JSON.stringify(settings)),
    save_settings: (args) => {
      settings = args.settings;
      return "Settings saved";
    },
    get_print_logs: () => logs,
    add_log_entry: () => null,
    clear_print_logs: () => null,
    list_printers: () => printers,
    get_computer_name: () => "front-office.local",
    is_enabled: () => true,
    enable: () => null,
    disable: () => null,
    open_url: () => null,
    start_sso_server: () => 41234,
    // The engine online after two jobs.
    get_engine_snapshot: () => ({
      status: signedIn ? "connected" : "disconnected",
      client_id: settings.broker_client_id,
      printers,
      activity: signedIn
        ? [
            { kind: "success", text: "Printed successfully: Order #1046", time: "9:52:03 AM" },
            { kind: "print", text: "Received job: Order #1046", time: "9:52:02 AM" },
            { kind: "success", text: "Printed successfully: Order #1045", time: "9:48:31 AM" },
            { kind: "print", text: "Received job: Order #1045", time: "9:48:30 AM" },
          ]
        : [],
      printed_today: signedIn ? 2 : 0,
      max_activity_items: 20,
    }),
  };

  window.hollin = {
    invoke(command, args) {
      const handler = commands[command];
      return handler ? Promise.resolve(handler(args || {})) : Promise.reject("Command " + command + " not found");
    },
    listen() {},
  };

  if (signedIn && screen !== "dashboard") {
    document.addEventListener("DOMContentLoaded", () => navigateTo(screen));
  }
})();
