// The Corvanta client page: screens, the view of the native print engine
// (which holds the broker link and prints the jobs) and the account flows.
// The native side is reached only through window.hollin.invoke/listen.
"use strict";

// ---------------------------------------------------------------------------
// Constants

const SERVICE_HOST = "corvanta.com";
const BROWSER_LOGIN_RESTORE_MS = 2000;
const TOAST_DURATION_MS = 4000;
const TOAST_EXIT_MS = 300;
const MAX_ACTIVITY_ITEMS = 20;
const CLOUD_SERVER = "Cloud Server";
const LOG_FILTERS = ["all", "jobs", "failed", "connection"];
const FIRST_RUN_KEY = "has_run_before";

const TOAST_ICONS = { success: "✅", error: "❌", warning: "⚠️", info: "ℹ️" };
const ACTIVITY_ICONS = { print: "🖨️", success: "✅", error: "❌", info: "ℹ️" };

const BROWSER_LOGINS = {
  google: { buttonId: "btn-google-login", route: "google-login", label: "Google" },
  passkey: { buttonId: "btn-passkey-login", route: "passkey-login", label: "Passkey" },
};

// ---------------------------------------------------------------------------
// Page state

let currentPage = "dashboard";
let printers = [];
let printedToday = 0;
// Printer name -> why its last job did not end well, as the engine marks it.
let printerAlerts = {};
// The log as last read, newest last; the filter and search only redraw it.
let printLogs = [];

// The browser sign-in buttons' normal content, kept to restore it after a press.
const browserLoginContent = {};

// ---------------------------------------------------------------------------
// Native bridge

function invoke(command, args) {
  const bridge = window.hollin;
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject("Native bridge unavailable");
  }
  try {
    return Promise.resolve(bridge.invoke(command, args === undefined ? {} : args));
  } catch (error) {
    return Promise.reject(error);
  }
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

function selectedPrinterNames(settings) {
  return settings && Array.isArray(settings.selected_printers) ? settings.selected_printers : [];
}

// ---------------------------------------------------------------------------
// Service addresses (one base; the shell's test override replaces it)

function serviceWebBase() {
  const override = window.hollin && window.hollin.serviceUrl;
  if (typeof override === "string" && override !== "") return override.replace(/\/+$/, "");
  return "https://" + SERVICE_HOST;
}

function fetchBrokerUrl() {
  return serviceWebBase().replace(/^http(s?):/, "ws$1:") + "/tq-broker/";
}

function webDashboardUrl(clientId, token) {
  return (
    serviceWebBase() +
    "/?tq_sso_user=" +
    encodeURIComponent(clientId) +
    "&tq_sso_token=" +
    encodeURIComponent(token)
  );
}

function browserLoginUrl(route, port) {
  return serviceWebBase() + "/wp-json/tovrin-auth/v1/" + route + "?tq_port=" + encodeURIComponent(String(port));
}

function passwordResetUrl() {
  return serviceWebBase() + "/wp-login.php?action=lostpassword";
}

function registerUrl() {
  return serviceWebBase() + "/api/";
}

// ---------------------------------------------------------------------------
// Small DOM helpers (outside text only ever goes in as textContent)

function byId(id) {
  return document.getElementById(id);
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Icon font names and emoji are decoration next to a text: screen readers
// would read "vpn_key Password".
function decorative(node) {
  node.setAttribute("aria-hidden", "true");
  return node;
}

function materialIcon(name, extraClass) {
  return decorative(element("span", "material-icons-outlined" + (extraClass ? " " + extraClass : ""), name));
}

function emptyState(icon, text, isMaterialIcon) {
  const box = element("div", "empty-state");
  box.append(isMaterialIcon ? materialIcon(icon) : decorative(element("span", "empty-icon", icon)), element("p", "", text));
  return box;
}

function setButtonBusy(button, text) {
  button.replaceChildren(decorative(element("span", "spinner")), element("span", "", text));
}

function setButtonContent(button, icon, text) {
  button.replaceChildren(materialIcon(icon), element("span", "", text));
}

function stripLocalSuffix(name, anyCase) {
  const text = String(name);
  const tail = text.slice(-6);
  const matches = anyCase ? tail.toLowerCase() === ".local" : tail === ".local";
  return matches ? text.slice(0, -6) : text;
}

// ---------------------------------------------------------------------------
// Navigation

function navigateTo(page) {
  for (const button of document.querySelectorAll(".nav-item")) {
    const active = button.dataset.page === page;
    button.classList.toggle("active", active);
    if (active) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  for (const section of document.querySelectorAll(".page")) section.classList.remove("active");
  const section = byId("page-" + page);
  if (section) {
    void section.offsetWidth; // restart the entry animation
    section.classList.add("active");
  }
  currentPage = page;
  if (page === "logs") loadLogs();
  else if (page === "printer") scanPrinters();
}

// ---------------------------------------------------------------------------
// Toasts and the activity feed

// A toast times out after `duration`, but not while the pointer or the focus
// is on it (someone is reading it or about to close it): the clock starts
// again when both have left. Errors interrupt a screen reader, the rest wait.
function showToast(message, type = "info", duration = TOAST_DURATION_MS) {
  const toast = element("div", "toast " + type);
  toast.setAttribute("role", type === "error" ? "alert" : "status");
  const close = element("button", "toast-close", "✕");
  close.type = "button";
  close.setAttribute("aria-label", "Close notification");
  close.addEventListener("click", () => toast.remove());
  toast.append(
    decorative(element("span", "toast-icon", TOAST_ICONS[type] || TOAST_ICONS.info)),
    element("span", "toast-message", String(message)),
    close,
  );
  byId("toast-container").appendChild(toast);

  let timer = null;
  let hovered = false;
  let focused = false;
  const expire = () => {
    timer = null;
    toast.classList.add("removing");
    setTimeout(() => toast.remove(), TOAST_EXIT_MS);
  };
  const hold = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const resume = () => {
    if (!hovered && !focused && !timer && !toast.classList.contains("removing")) timer = setTimeout(expire, duration);
  };
  toast.addEventListener("mouseenter", () => ((hovered = true), hold()));
  toast.addEventListener("mouseleave", () => ((hovered = false), resume()));
  toast.addEventListener("focusin", () => ((focused = true), hold()));
  toast.addEventListener("focusout", () => ((focused = false), resume()));
  resume();
}

// Esc closes the newest toast still shown.
function closeNewestToast() {
  const toasts = byId("toast-container").querySelectorAll(".toast:not(.removing)");
  if (toasts.length === 0) return false;
  toasts[toasts.length - 1].remove();
  return true;
}

function addActivity(kind, text, time) {
  const list = byId("recent-activity-list");
  if (list.querySelector(".empty-state")) list.replaceChildren();
  const item = element("div", "activity-item");
  item.append(
    element("span", "activity-icon", ACTIVITY_ICONS[kind] || ACTIVITY_ICONS.info),
    element("span", "activity-text", String(text)),
    element("span", "activity-time", String(time)),
  );
  item.firstChild.setAttribute("aria-hidden", "true");
  list.insertBefore(item, list.firstChild);
  while (list.children.length > MAX_ACTIVITY_ITEMS) list.lastElementChild.remove();
}

// ---------------------------------------------------------------------------
// Printers

async function scanPrinters() {
  const button = byId("btn-scan-printers");
  button.disabled = true;
  setButtonBusy(button, "Scanning...");
  try {
    const list = await invoke("list_printers");
    printers = Array.isArray(list) ? list : [];
    await renderPrinters();
    const settings = await invoke("get_settings");
    if (selectedPrinterNames(settings).length === 0 && printers.length > 0) {
      settings.selected_printers = [printers[0].name];
      await invoke("save_settings", { settings });
      await renderPrinters();
    }
    updateDashboardPrinters(settings.selected_printers);
    showBrokerAddress();
  } catch (error) {
    showToast("Failed to scan printers: " + errorText(error), "error");
  } finally {
    button.disabled = false;
    setButtonContent(button, "search", "Scan Printers");
  }
}

function paperSizeText(printer) {
  if (printer.page_height) return (printer.page_width || "Custom") + " × " + printer.page_height;
  return printer.page_width || "Custom";
}

function printerDetail(label, value) {
  const row = element("div", "printer-detail");
  row.append(element("span", "printer-detail-label", label));
  row.append(value instanceof Node ? value : element("span", "printer-detail-value", value));
  return row;
}

function defaultBadge() {
  const badge = element("span", "default-badge");
  badge.append(decorative(element("span", "", "⭐")), document.createTextNode(" Default"));
  return badge;
}

// A card is a checkbox for the keyboard and for screen readers: named by the
// printer, described by its details. The "Test page" button sits next to it
// in the same grid cell, since a control inside a checkbox cannot be reached.
function printerCard(printer, selected, index) {
  const name = printer.name;
  const card = element("div", "printer-card" + (selected ? " selected" : ""));
  card.dataset.printerName = name;
  card.setAttribute("role", "checkbox");
  card.setAttribute("aria-checked", String(selected));
  card.tabIndex = 0;

  const header = element("div", "printer-card-header");
  header.append(decorative(element("span", "printer-icon", "🖨️")));
  if (printer.is_default === true) header.append(defaultBadge());

  const status = printer.status ? String(printer.status) : "Unknown";
  const title = element("div", "printer-name", String(name));
  title.id = "printer-name-" + index;
  const details = element("div", "printer-details");
  details.id = "printer-details-" + index;
  details.append(
    printerDetail("ID:", printer.id ? String(printer.id) : "N/A"),
    printerDetail("Status:", element("span", "status-badge " + status.toLowerCase(), status)),
    printerDetail("Paper Size:", String(paperSizeText(printer))),
  );
  card.setAttribute("aria-labelledby", title.id);
  card.setAttribute("aria-describedby", details.id);
  card.append(header, title, details);
  showPrinterAlert(card, index);
  card.addEventListener("click", () => togglePrinter(name));
  card.addEventListener("keydown", (event) => {
    if (event.key !== " " && event.key !== "Enter") return;
    event.preventDefault();
    togglePrinter(name);
  });

  const test = element("button", "btn btn-secondary printer-test-btn");
  test.type = "button";
  test.setAttribute("aria-label", "Test page on " + name);
  test.append(materialIcon("description"), element("span", "", "Test page"));
  test.addEventListener("click", () => printTestPage(name, test));

  const cell = element("div", "printer-cell");
  cell.append(card, test);
  return cell;
}

// The engine's mark on a card: the reason, read after the details.
function showPrinterAlert(card, index) {
  const reason = printerAlerts[card.dataset.printerName];
  const detailsId = "printer-details-" + index;
  const alertId = "printer-alert-" + index;
  const shown = card.querySelector(".printer-alert");
  if (shown) shown.remove();
  card.classList.toggle("has-alert", typeof reason === "string");
  card.setAttribute("aria-describedby", detailsId);
  if (typeof reason !== "string") return;
  const alert = element("div", "printer-alert");
  alert.id = alertId;
  alert.append(decorative(element("span", "printer-alert-icon", "⚠️")), element("span", "printer-alert-text", reason));
  card.append(alert);
  card.setAttribute("aria-describedby", detailsId + " " + alertId);
}

function showPrinterAlerts(alerts) {
  printerAlerts = {};
  if (alerts && typeof alerts === "object" && !Array.isArray(alerts)) {
    for (const [name, reason] of Object.entries(alerts)) {
      if (typeof reason === "string") printerAlerts[name] = reason;
    }
  }
  byId("printers-grid")
    .querySelectorAll(".printer-card")
    .forEach((card, index) => showPrinterAlert(card, index));
}

async function printTestPage(name, button) {
  button.disabled = true;
  try {
    const entry = await invoke("print_test_page", { printerName: name });
    showToast(entry && typeof entry.message === "string" ? entry.message : "Test page sent to " + name, "success");
  } catch (error) {
    showToast("Test page failed: " + errorText(error), "error");
  } finally {
    button.disabled = false;
    loadLogs();
  }
}

async function renderPrinters() {
  let selected = [];
  try {
    selected = selectedPrinterNames(await invoke("get_settings"));
  } catch (error) {
    console.error("Failed to read the printer selection:", error);
  }
  const grid = byId("printers-grid");
  if (printers.length === 0) {
    grid.replaceChildren(emptyState("🖨️", "No printers found. Check your connections and try again.", false));
    return;
  }
  grid.replaceChildren(...printers.map((printer, index) => printerCard(printer, selected.includes(printer.name), index)));
}

function markSelectedCards(selected) {
  for (const card of byId("printers-grid").querySelectorAll(".printer-card")) {
    const checked = selected.includes(card.dataset.printerName);
    card.classList.toggle("selected", checked);
    card.setAttribute("aria-checked", String(checked));
  }
}

async function togglePrinter(name) {
  try {
    const settings = await invoke("get_settings");
    let selected = [...selectedPrinterNames(settings)];
    if (selected.includes(name)) {
      if (selected.length <= 1) {
        showToast("You must select at least one printer for the app to run!", "warning");
        return;
      }
      selected = selected.filter((entry) => entry !== name);
      showToast("Unselected printer: " + name, "info");
    } else {
      selected.push(name);
      showToast("Selected printer: " + name, "success");
    }
    settings.selected_printers = selected;
    await invoke("save_settings", { settings });
    markSelectedCards(selected);
    updateDashboardPrinters(selected);
  } catch (error) {
    showToast("Failed to select printer: " + errorText(error), "error");
  }
}

function updateDashboardPrinters(names) {
  const value = byId("dash-printer");
  if (Array.isArray(names) && names.length > 0) {
    value.textContent = names.join(", ");
    value.style.fontSize = names.length > 2 ? "11px" : "14px";
  } else {
    value.textContent = "None selected";
    value.style.fontSize = "14px";
  }
}

function updateBrokerUI(state, detail) {
  const dot = element("span", "status-dot");
  let word = "Offline";
  if (state === "connected") {
    word = "Online";
  } else if (state === "connecting") {
    dot.classList.add("connecting");
    word = "Connecting";
  } else {
    dot.classList.add("stopped");
  }
  byId("dash-status").replaceChildren(dot, document.createTextNode(word));
  showLinkReason(state === "connected" || state === "connecting" ? null : detail);
}

// Offline with credentials, the engine says why ("Connection lost",
// "Rejected: <the broker's text>") and when it tries again (retry_at_ms,
// wall-clock ms, so a page reloaded mid-wait counts from the right place).
const CONNECTION_LOST = "Connection lost";
let linkRetryTimer = null;

function secondsUntil(epochMs) {
  return Math.max(0, Math.ceil((epochMs - Date.now()) / 1000));
}

// "Connection lost, retrying in 4 s"; a rejection is a sentence of its own:
// "Rejected: Device limit reached. Retrying in 58 s".
function retryPhrase(reason, seconds) {
  if (reason === CONNECTION_LOST) return ", retrying in " + seconds + " s";
  return (/[.!?]$/.test(reason) ? "" : ".") + " Retrying in " + seconds + " s";
}

function stopRetryCountdown() {
  if (linkRetryTimer !== null) clearInterval(linkRetryTimer);
  linkRetryTimer = null;
}

function showLinkReason(detail) {
  stopRetryCountdown();
  const reason = detail && typeof detail.reason === "string" ? detail.reason : "";
  const box = byId("dash-status-reason");
  byId("btn-reconnect").hidden = reason === "";
  box.hidden = reason === "";
  if (reason === "") {
    box.replaceChildren();
    return;
  }
  // The card is a polite live region: a new reason is announced once, the
  // ticking seconds are not.
  const countdown = element("span", "retry-countdown");
  countdown.setAttribute("aria-live", "off");
  box.replaceChildren(document.createTextNode(reason), countdown);
  const retryAt = Number(detail.retry_at_ms);
  if (!Number.isFinite(retryAt) || retryAt <= 0) return;
  const tick = () => {
    const seconds = secondsUntil(retryAt);
    countdown.textContent = retryPhrase(reason, seconds);
    if (seconds === 0) stopRetryCountdown();
  };
  tick();
  if (secondsUntil(retryAt) > 0) linkRetryTimer = setInterval(tick, 1000);
}

async function reconnectNow() {
  const button = byId("btn-reconnect");
  button.disabled = true;
  try {
    await invoke("reconnect_now");
  } catch (error) {
    showToast("Failed to reconnect: " + errorText(error), "error");
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------------------
// Logs

// Entries written for the broker link name "Cloud Server" as their printer
// and one of these order numbers; the native side trims the log by the same
// rule. Both are checked, so a printer a user called "Cloud Server" keeps
// its jobs among the jobs.
const CONNECTION_ORDER_NUMBERS = ["Cloud Connection", "Cloud Sync", "Printer Scan Error"];

function isConnectionEntry(entry) {
  return entry.printer_name === CLOUD_SERVER && CONNECTION_ORDER_NUMBERS.includes(entry.order_number);
}

function logMatchesFilter(entry, filter) {
  if (filter === "jobs") return !isConnectionEntry(entry);
  if (filter === "failed") return entry.status !== "success";
  if (filter === "connection") return isConnectionEntry(entry);
  return true;
}

function logMatchesSearch(entry, words) {
  const text = [entry.order_number, entry.printer_name, entry.message, entry.printed_at, entry.status]
    .map((field) => String(field ?? ""))
    .join("\n")
    .toLowerCase();
  return words.every((word) => text.includes(word));
}

// The entries to show, newest first.
function visibleLogs(logs, filter, search) {
  const words = String(search).toLowerCase().split(/\s+/).filter(Boolean);
  return logs
    .filter((entry) => logMatchesFilter(entry, filter) && logMatchesSearch(entry, words))
    .reverse();
}

function logMetaPart(className, icon, text) {
  const part = element("span", className);
  part.append(decorative(element("span", "", icon + " ")), document.createTextNode(text));
  return part;
}

function logItem(entry) {
  const ok = entry.status === "success";
  const item = element("div", "log-item");
  const body = element("div", "log-body");
  const meta = element("div", "log-meta");
  meta.append(
    logMetaPart("log-time", "🕒", String(entry.printed_at)),
    logMetaPart("log-printer", "🖨️", String(entry.printer_name)),
  );
  body.append(
    element("div", "log-title", String(entry.order_number)),
    meta,
    element("div", "log-message", String(entry.message)),
  );
  item.append(materialIcon(ok ? "check_circle" : "error_outline", "log-icon " + (ok ? "success" : "error")), body);
  return item;
}

async function loadLogs() {
  let logs;
  try {
    logs = await invoke("get_print_logs");
  } catch (error) {
    console.error("Failed to load print logs:", error);
    return;
  }
  printLogs = Array.isArray(logs) ? logs : [];
  renderLogs();
}

function renderLogs() {
  const list = byId("logs-list");
  if (printLogs.length === 0) {
    list.replaceChildren(emptyState("history", "No print logs available.", true));
    return;
  }
  const filter = LOG_FILTERS.includes(byId("logs-filter").value) ? byId("logs-filter").value : "all";
  const shown = visibleLogs(printLogs, filter, byId("logs-search").value);
  if (shown.length === 0) {
    list.replaceChildren(emptyState("search_off", "No log entries match.", true));
    return;
  }
  list.replaceChildren(...shown.map(logItem));
}

async function exportLogs() {
  const button = byId("btn-export-logs");
  button.disabled = true;
  try {
    const path = await invoke("export_print_logs");
    if (path) showToast("Logs exported to " + path, "success");
  } catch (error) {
    showToast("Failed to export logs: " + errorText(error), "error");
  } finally {
    button.disabled = false;
  }
}

// Clearing cannot be undone: it asks first, with Cancel focused.
function askClearLogs() {
  const confirm = byId("logs-clear-confirm");
  confirm.hidden = false;
  byId("btn-clear-cancel").focus();
}

function cancelClearLogs() {
  const confirm = byId("logs-clear-confirm");
  if (confirm.hidden) return false;
  confirm.hidden = true;
  byId("btn-clear-logs").focus();
  return true;
}

async function clearLogs() {
  byId("logs-clear-confirm").hidden = true;
  byId("btn-clear-logs").focus();
  try {
    await invoke("clear_print_logs");
    showToast("Print logs cleared", "success");
    await loadLogs();
  } catch (error) {
    showToast("Failed to clear logs: " + errorText(error), "error");
  }
}

// ---------------------------------------------------------------------------
// Print engine view
//
// The native engine holds the broker link, prints the jobs, writes their log
// entries and keeps the activity feed and the "Printed today" counter for the
// life of the process. The page draws its snapshot and follows its events, so
// a reloaded page shows the same dashboard. A saved settings record (sign-in,
// sign-out, the settings form, a default printer) makes the engine decide
// about its link again; a printer scan registers the fresh list.

function showBrokerAddress() {
  byId("broker-url").value = fetchBrokerUrl();
}

function showEngineSnapshot(snapshot) {
  if (!snapshot || typeof snapshot !== "object") return;
  updateBrokerUI(snapshot.status, snapshot);
  printedToday = Number(snapshot.printed_today) || 0;
  byId("dash-printed").textContent = String(printedToday);
  showPrinterAlerts(snapshot.printer_alerts);
  const items = Array.isArray(snapshot.activity) ? snapshot.activity : [];
  if (items.length === 0) return;
  byId("recent-activity-list").replaceChildren();
  for (const item of items.slice().reverse()) addActivity(item.kind, item.text, item.time);
}

async function loadEngineState() {
  try {
    showEngineSnapshot(await invoke("get_engine_snapshot"));
  } catch (error) {
    console.error("Cannot read the print engine's state:", error);
  }
}

function onEngineJobFinished(event) {
  if (!event || typeof event.printed_today !== "number") return;
  printedToday = event.printed_today;
  byId("dash-printed").textContent = String(printedToday);
}

function listenToEngine(listen) {
  listen("engine_status", (event) => updateBrokerUI(event && event.status, event));
  listen("engine_activity", (event) => event && addActivity(event.kind, event.text, event.time));
  listen("engine_job_finished", onEngineJobFinished);
  listen("engine_logs", () => loadLogs());
  listen("engine_rejected", (event) => showToast(event && event.message, "error"));
  listen("engine_printer_alerts", showPrinterAlerts);
}

// ---------------------------------------------------------------------------
// Start-up

async function syncAutostartToggle() {
  try {
    byId("autostart-toggle").checked = (await invoke("is_enabled")) === true;
  } catch (error) {
    console.error("Cannot read the autostart state:", error);
  }
}

function showSignedIn(signedIn) {
  byId("login-container").style.display = signedIn ? "none" : "flex";
  document.querySelector(".app-container").style.display = signedIn ? "" : "none";
  if (!signedIn) byId("login-username").focus();
}

async function loadSettings() {
  let settings;
  try {
    settings = await invoke("get_settings");
  } catch (error) {
    console.error("Failed to load settings:", error);
    return;
  }
  if (settings.broker_url) byId("broker-url").value = settings.broker_url;
  byId("notifications-toggle").checked = settings.enable_notifications === true;

  if (settings.broker_client_id) {
    showSignedIn(true);
    byId("broker-client-id").value = settings.broker_client_id;
    byId("dash-client-id").textContent = settings.broker_client_id;
    if (Array.isArray(settings.selected_printers)) updateDashboardPrinters(settings.selected_printers);
    showBrokerAddress();
    await syncAutostartToggle();
  } else {
    showSignedIn(false);
    updateBrokerUI("disconnected");
  }
}

async function showComputerName() {
  try {
    byId("computer-name-label").textContent = "💻 " + stripLocalSuffix(await invoke("get_computer_name"), true);
  } catch (error) {
    console.error("Cannot read the computer name:", error);
  }
}

function readFirstRunFlag() {
  try {
    return window.localStorage.getItem(FIRST_RUN_KEY);
  } catch (error) {
    console.error("Local storage unavailable:", error);
    return "true";
  }
}

async function applyAutostartDefault() {
  if (readFirstRunFlag() !== null) {
    await syncAutostartToggle();
    return;
  }
  try {
    await invoke("enable");
    byId("autostart-toggle").checked = true;
  } catch (error) {
    console.error("Cannot enable autostart:", error);
  }
  try {
    window.localStorage.setItem(FIRST_RUN_KEY, "true");
  } catch (error) {
    console.error("Cannot store the first-run flag:", error);
  }
}

async function loadInitialPrinters() {
  try {
    const list = await invoke("list_printers");
    printers = Array.isArray(list) ? list : [];
    await renderPrinters();
    await ensureDefaultPrinterSelected();
  } catch (error) {
    console.error("Initial printer scan failed:", error);
  }
}

async function ensureDefaultPrinterSelected() {
  try {
    const settings = await invoke("get_settings");
    if (selectedPrinterNames(settings).length > 0 || printers.length === 0) return;
    const name = printers[0].name;
    settings.selected_printers = [name];
    await invoke("save_settings", { settings });
    showToast("Default printer selected: " + name, "info");
    await renderPrinters();
    updateDashboardPrinters(settings.selected_printers);
    showBrokerAddress();
  } catch (error) {
    console.error("Selecting a default printer failed:", error);
  }
}

// Each start-up step reports its own failures; an unexpected one (a malformed
// answer) goes to the console and start-up goes on with the next step.
async function init() {
  setupEventListeners();
  for (const step of [loadSettings, loadEngineState, loadLogs, showComputerName, applyAutostartDefault, loadInitialPrinters]) {
    try {
      await step();
    } catch (error) {
      console.error("Start-up step " + step.name + " failed:", error);
    }
  }
}

// ---------------------------------------------------------------------------
// Settings form

function randomClientId() {
  return "client_" + Math.random().toString(36).substring(2, 11);
}

async function requestNotificationPermission() {
  if (typeof Notification === "undefined" || Notification.permission === "granted") return;
  await Notification.requestPermission();
}

async function saveSettings() {
  const button = byId("btn-save-settings");
  button.disabled = true;
  setButtonBusy(button, "Saving...");
  try {
    const brokerUrl = byId("broker-url").value.trim();
    let clientId = byId("broker-client-id").value.trim();
    const notifications = byId("notifications-toggle").checked;
    if (!clientId) {
      clientId = randomClientId();
      byId("broker-client-id").value = clientId;
    }
    if (notifications) await requestNotificationPermission();

    const record = {
      selected_printers: [],
      broker_url: brokerUrl,
      broker_client_id: clientId,
      socket_token: "",
      enable_notifications: notifications,
    };
    try {
      const stored = await invoke("get_settings");
      record.selected_printers = [...selectedPrinterNames(stored)];
      record.socket_token = (stored && stored.socket_token) || "";
    } catch (error) {
      console.error("Cannot read the stored settings:", error);
    }
    await invoke("save_settings", { settings: record });
    try {
      await invoke(byId("autostart-toggle").checked ? "enable" : "disable");
    } catch (error) {
      console.error("Cannot change autostart:", error);
    }
    showToast("Settings saved successfully!", "success");
    byId("dash-client-id").textContent = clientId;
    showBrokerAddress();
  } catch (error) {
    showToast("Failed to save settings: " + errorText(error), "error");
  } finally {
    button.disabled = false;
    setButtonContent(button, "save", "Save Settings");
  }
}

// ---------------------------------------------------------------------------
// Account flows

async function storeCredentials(clientId, token) {
  const settings = await invoke("get_settings");
  settings.broker_client_id = clientId;
  settings.socket_token = token;
  await invoke("save_settings", { settings });
}

async function passwordLogin() {
  const username = byId("login-username").value.trim();
  const password = byId("login-password").value;
  if (!username || !password) {
    showToast("Please enter both username/email and password.", "warning");
    return;
  }
  const button = byId("btn-login");
  button.disabled = true;
  setButtonBusy(button, "Signing In...");
  try {
    const response = await invoke("login_user", { payload: { username, password } });
    showToast("Welcome, " + response.user_display_name + "!", "success");
    await storeCredentials(response.client_id, response.socket_token);
    await loadSettings();
    navigateTo("dashboard");
    byId("login-username").value = "";
    byId("login-password").value = "";
  } catch (error) {
    showToast(errorText(error), "error");
  } finally {
    button.disabled = false;
    button.textContent = "Sign In";
  }
}

function restoreBrowserLoginButton(kind) {
  const button = byId(BROWSER_LOGINS[kind].buttonId);
  button.replaceChildren(...browserLoginContent[kind].map((node) => node.cloneNode(true)));
}

async function startBrowserLogin(kind) {
  const login = BROWSER_LOGINS[kind];
  const button = byId(login.buttonId);
  setButtonBusy(button, "Opening Browser...");
  // Restores the normal content (not what was shown at the press, which may
  // already be the busy content of an earlier press).
  setTimeout(() => restoreBrowserLoginButton(kind), BROWSER_LOGIN_RESTORE_MS);
  try {
    const port = await invoke("start_sso_server");
    await invoke("open_url", { url: browserLoginUrl(login.route, port) });
    showToast("Opening default browser for " + login.label + " Sign In...", "info");
  } catch (error) {
    showToast("Failed to start " + login.label + " login: " + errorText(error), "error");
    restoreBrowserLoginButton(kind);
  }
}

async function onBrowserLoginSuccess(payload) {
  try {
    const clientId = payload.client_id;
    const token = payload.socket_token;
    showToast("Welcome, " + clientId + "!", "success");
    await storeCredentials(clientId, token);
    await loadSettings();
    navigateTo("dashboard");
    restoreBrowserLoginButton("google");
    restoreBrowserLoginButton("passkey");
  } catch (error) {
    console.error("Completing the browser sign-in failed:", error);
  }
}

async function signOut() {
  try {
    await storeCredentials("", "");
    showToast("Signed out successfully.", "info");
    await loadSettings();
  } catch (error) {
    showToast("Failed to sign out: " + errorText(error), "error");
  }
}

async function openWebDashboard() {
  try {
    const settings = await invoke("get_settings");
    if (settings.broker_client_id && settings.socket_token) {
      await invoke("open_url", { url: webDashboardUrl(settings.broker_client_id, settings.socket_token) });
    } else {
      showToast("Please sign in first.", "warning");
    }
  } catch (error) {
    showToast("Failed to open dashboard: " + errorText(error), "error");
  }
}

function openServicePage(event, url) {
  event.preventDefault();
  invoke("open_url", { url }).catch((error) => console.error("Cannot open " + url + ":", error));
}

// ---------------------------------------------------------------------------
// Event wiring

function attachScreenListeners() {
  for (const button of document.querySelectorAll(".nav-item[data-page]")) {
    button.addEventListener("click", () => navigateTo(button.dataset.page));
  }
  byId("btn-save-settings").addEventListener("click", saveSettings);
  byId("btn-clear-logs").addEventListener("click", askClearLogs);
  byId("btn-clear-confirm").addEventListener("click", clearLogs);
  byId("btn-clear-cancel").addEventListener("click", cancelClearLogs);
  byId("btn-export-logs").addEventListener("click", exportLogs);
  byId("logs-filter").addEventListener("change", renderLogs);
  byId("logs-search").addEventListener("input", renderLogs);
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    if (cancelClearLogs() || closeNewestToast()) event.preventDefault();
  });
}

function setupEventListeners() {
  byId("btn-quick-printers").addEventListener("click", () => navigateTo("printer"));
  byId("btn-quick-settings").addEventListener("click", () => navigateTo("settings"));
  byId("btn-open-web-dashboard").addEventListener("click", openWebDashboard);
  byId("btn-reconnect").addEventListener("click", reconnectNow);
  byId("btn-scan-printers").addEventListener("click", scanPrinters);
  byId("btn-logout").addEventListener("click", signOut);

  byId("login-username").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    byId("login-password").focus();
  });
  byId("login-password").addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    byId("btn-login").click();
  });
  document.querySelector(".login-form").addEventListener("submit", (event) => event.preventDefault());
  byId("btn-login").addEventListener("click", passwordLogin);

  for (const kind of Object.keys(BROWSER_LOGINS)) {
    const button = byId(BROWSER_LOGINS[kind].buttonId);
    browserLoginContent[kind] = Array.from(button.childNodes, (node) => node.cloneNode(true));
    button.addEventListener("click", () => startBrowserLogin(kind));
  }
  byId("link-forgot-password").addEventListener("click", (event) => openServicePage(event, passwordResetUrl()));
  byId("link-register").addEventListener("click", (event) => openServicePage(event, registerUrl()));

  if (window.hollin && typeof window.hollin.listen === "function") {
    window.hollin.listen("sso_login_success", onBrowserLoginSuccess);
    listenToEngine((event, handler) => window.hollin.listen(event, handler));
  }
}

attachScreenListeners();
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", init);
} else {
  init();
}
