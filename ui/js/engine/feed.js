// The view of the native print engine.
//
// The native engine holds the broker link, prints the jobs, writes their log
// entries and keeps the activity feed and the "Printed today" counter for the
// life of the process. The page draws its snapshot and follows its events, so
// a reloaded page shows the same dashboard. A saved settings record (sign-in,
// sign-out, the settings form, a default printer) makes the engine decide
// about its link again; a printer scan registers the fresh list.
"use strict";

(() => {
  const { byId, element } = Page.util;
  const { invoke, attemptQuietly } = Page.bridge;

  const ACTIVITY_ICONS = { print: "🖨️", success: "✅", error: "❌", info: "ℹ️" };

  // How many activity items the engine keeps comes with its snapshot; until
  // one has arrived the feed is not cut.
  const state = { printedToday: 0, maxActivityItems: null };

  function fillActivity(item, kind, text, time) {
    item.replaceChildren(
      element("span", "activity-icon", ACTIVITY_ICONS[kind] || ACTIVITY_ICONS.info),
      element("span", "activity-text", String(text)),
      element("span", "activity-time", String(time)),
    );
    item.firstChild.setAttribute("aria-hidden", "true");
  }

  function findActivity(id) {
    return Array.from(byId("recent-activity-list").children).find(
      (item) => item.dataset.activityId === String(id),
    );
  }

  // The engine's id, when it gave one, finds the item again when it changes.
  // A line the feed already shows (its event crossed the snapshot on the way)
  // is filled in again where it is.
  function addActivity(kind, text, time, id) {
    const shown = Number.isInteger(id) ? findActivity(id) : undefined;
    if (shown) {
      fillActivity(shown, kind, text, time);
      return;
    }
    const list = byId("recent-activity-list");
    if (list.querySelector(".empty-state")) list.replaceChildren();
    const item = element("div", "activity-item");
    if (Number.isInteger(id)) item.dataset.activityId = String(id);
    fillActivity(item, kind, text, time);
    list.insertBefore(item, list.firstChild);
    if (state.maxActivityItems === null) return;
    while (list.children.length > state.maxActivityItems) list.lastElementChild.remove();
  }

  // A job's line turned out printed, or stopped: it changes where it is; one
  // the page no longer shows comes back on top.
  function changeActivity(event) {
    if (!event || !Number.isInteger(event.id)) return;
    addActivity(event.kind, event.text, event.time, event.id);
  }

  function showPrintedToday(count) {
    state.printedToday = count;
    byId("dash-printed").textContent = String(count);
  }

  function showSnapshot(snapshot) {
    if (!snapshot || typeof snapshot !== "object") return;
    Page.statusCard.show(snapshot.status, snapshot);
    const limit = snapshot.max_activity_items;
    if (Number.isInteger(limit) && limit > 0) state.maxActivityItems = limit;
    showPrintedToday(Number(snapshot.printed_today) || 0);
    Page.printers.showAlerts(snapshot.printer_alerts);
    Page.printers.showNotes(snapshot.printer_notes);
    const items = Array.isArray(snapshot.activity) ? snapshot.activity : [];
    if (items.length === 0) return;
    byId("recent-activity-list").replaceChildren();
    for (const item of items.slice().reverse()) addActivity(item.kind, item.text, item.time, item.id);
  }

  async function load() {
    await attemptQuietly("Cannot read the print engine's state:", async () =>
      showSnapshot(await invoke("get_engine_snapshot")),
    );
  }

  // A job's finish and its paper coming out both carry the counter.
  function onPrintedToday(event) {
    if (!event || typeof event.printed_today !== "number") return;
    showPrintedToday(event.printed_today);
  }

  function listen(on) {
    on("engine_status", (event) => Page.statusCard.show(event && event.status, event));
    on("engine_activity", (event) => {
      if (event) addActivity(event.kind, event.text, event.time, event.id);
    });
    on("engine_activity_changed", changeActivity);
    on("engine_job_finished", onPrintedToday);
    on("engine_printed_today", onPrintedToday);
    on("engine_logs", () => Page.logs.load());
    on("engine_rejected", (event) => Page.toasts.show(event && event.message, "error"));
    on("engine_printer_alerts", (alerts) => Page.printers.showAlerts(alerts));
    on("engine_printers", (event) => Page.printers.showWatched(event));
  }

  Page.engine = { state, addActivity, showSnapshot, load, listen };
})();
