// The Logs screen: the print log with its filter and search, export, and
// clearing after a question.
"use strict";

(() => {
  const { byId, element, decorative, materialIcon, emptyState } = Page.util;
  const { invoke, attempt, attemptQuietly } = Page.bridge;
  const { show: showToast } = Page.toasts;

  const LOG_FILTERS = ["all", "jobs", "failed", "connection"];

  // The log as last read, newest last; the filter and search only redraw it.
  const state = { entries: [] };

  // The engine marks each entry as a job's or the broker link's.
  function isConnectionEntry(entry) {
    return entry.kind === "connection";
  }

  function matchesFilter(entry, filter) {
    if (filter === "jobs") return !isConnectionEntry(entry);
    if (filter === "failed") return entry.status !== "success";
    if (filter === "connection") return isConnectionEntry(entry);
    return true;
  }

  function matchesSearch(entry, words) {
    const text = [entry.order_number, entry.printer_name, entry.message, entry.printed_at, entry.status]
      .map((field) => String(field ?? ""))
      .join("\n")
      .toLowerCase();
    return words.every((word) => text.includes(word));
  }

  // The entries to show, newest first.
  function visible(logs, filter, search) {
    const words = String(search).toLowerCase().split(/\s+/).filter(Boolean);
    return logs.filter((entry) => matchesFilter(entry, filter) && matchesSearch(entry, words)).reverse();
  }

  function metaPart(className, icon, text) {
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
      metaPart("log-time", "🕒", String(entry.printed_at)),
      metaPart("log-printer", "🖨️", String(entry.printer_name)),
    );
    body.append(
      element("div", "log-title", String(entry.order_number)),
      meta,
      element("div", "log-message", String(entry.message)),
    );
    item.append(materialIcon(ok ? "check_circle" : "error_outline", "log-icon " + (ok ? "success" : "error")), body);
    return item;
  }

  async function load() {
    const read = await attemptQuietly("Failed to load print logs:", async () => {
      const logs = await invoke("get_print_logs");
      state.entries = Array.isArray(logs) ? logs : [];
    });
    if (read) render();
  }

  function render() {
    const list = byId("logs-list");
    if (state.entries.length === 0) {
      list.replaceChildren(emptyState("history", "No print logs available.", true));
      return;
    }
    const filter = LOG_FILTERS.includes(byId("logs-filter").value) ? byId("logs-filter").value : "all";
    const shown = visible(state.entries, filter, byId("logs-search").value);
    if (shown.length === 0) {
      list.replaceChildren(emptyState("search_off", "No log entries match.", true));
      return;
    }
    list.replaceChildren(...shown.map(logItem));
  }

  async function exportAll() {
    const button = byId("btn-export-logs");
    button.disabled = true;
    await attempt("Failed to export logs: ", async () => {
      const path = await invoke("export_print_logs");
      if (path) showToast("Logs exported to " + path, "success");
    });
    button.disabled = false;
  }

  // Clearing cannot be undone: it asks first, with Cancel focused.
  function askClear() {
    const confirm = byId("logs-clear-confirm");
    confirm.hidden = false;
    byId("btn-clear-cancel").focus();
  }

  function cancelClear() {
    const confirm = byId("logs-clear-confirm");
    if (confirm.hidden) return false;
    confirm.hidden = true;
    byId("btn-clear-logs").focus();
    return true;
  }

  async function clear() {
    byId("logs-clear-confirm").hidden = true;
    byId("btn-clear-logs").focus();
    await attempt("Failed to clear logs: ", async () => {
      await invoke("clear_print_logs");
      showToast("Print logs cleared", "success");
      await load();
    });
  }

  Page.logs = { state, load, render, exportAll, askClear, cancelClear, clear };
})();
