// The Printers screen: the printers found, which ones the client serves, a
// test page, the engine's mark on a printer whose last job went wrong, and
// what troubles a printer now in plain words (the engine's printer watch).
"use strict";

(() => {
  const { byId, element, decorative, materialIcon, emptyState, setButtonBusy, setButtonContent, selectedPrinterNames } =
    Page.util;
  const { invoke, attempt, attemptQuietly } = Page.bridge;
  const { show: showToast } = Page.toasts;

  // The list as last scanned; printer name -> why its last job did not end
  // well, as the engine marks it; queue id -> {reason, advice}, what troubles
  // the printer now.
  const state = { list: [], alerts: {}, notes: {} };

  async function readList() {
    const list = await invoke("list_printers");
    state.list = Array.isArray(list) ? list : [];
    await render();
  }

  async function scan() {
    const button = byId("btn-scan-printers");
    button.disabled = true;
    setButtonBusy(button, "Scanning...");
    await attempt("Failed to scan printers: ", async () => {
      await readList();
      const settings = await invoke("get_settings");
      if (selectedPrinterNames(settings).length === 0 && state.list.length > 0) {
        settings.selected_printers = [state.list[0].name];
        await invoke("save_settings", { settings });
        await render();
      }
      Page.dashboard.showPrinters(settings.selected_printers);
      Page.settings.showBrokerAddress();
    });
    button.disabled = false;
    setButtonContent(button, "search", "Scan Printers");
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
    const note = noteOf(printer);
    const title = element("div", "printer-name", String(name));
    title.id = "printer-name-" + index;
    const details = element("div", "printer-details");
    details.id = "printer-details-" + index;
    const statusValue = element("span", "printer-status");
    statusValue.append(element("span", "status-badge " + status.toLowerCase(), status));
    if (note) statusValue.append(element("span", "printer-status-reason", " — " + note.reason));
    details.append(
      printerDetail("ID:", printer.id ? String(printer.id) : "N/A"),
      printerDetail("Status:", statusValue),
      printerDetail("Paper Size:", String(paperSizeText(printer))),
    );
    if (note && note.advice) details.append(element("div", "printer-advice", note.advice));
    card.setAttribute("aria-labelledby", title.id);
    card.setAttribute("aria-describedby", details.id);
    card.append(header, title, details);
    showAlert(card, index);
    card.addEventListener("click", () => toggle(name));
    card.addEventListener("keydown", (event) => {
      if (event.key !== " " && event.key !== "Enter") return;
      event.preventDefault();
      toggle(name);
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
  function showAlert(card, index) {
    const reason = state.alerts[card.dataset.printerName];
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

  function showAlerts(alerts) {
    state.alerts = {};
    if (alerts && typeof alerts === "object" && !Array.isArray(alerts)) {
      for (const [name, reason] of Object.entries(alerts)) {
        if (typeof reason === "string") state.alerts[name] = reason;
      }
    }
    byId("printers-grid")
      .querySelectorAll(".printer-card")
      .forEach((card, index) => showAlert(card, index));
  }

  // The note on a printer, by its queue id; none for one without trouble.
  function noteOf(printer) {
    if (!printer || typeof printer.id !== "string") return null;
    return Object.prototype.hasOwnProperty.call(state.notes, printer.id) ? state.notes[printer.id] : null;
  }

  // Keeps the notes whose reason is a text; an advice that is not one is none.
  function keepNotes(notes) {
    state.notes = {};
    if (!notes || typeof notes !== "object" || Array.isArray(notes)) return;
    for (const [id, note] of Object.entries(notes)) {
      if (!note || typeof note.reason !== "string") continue;
      state.notes[id] = { reason: note.reason, advice: typeof note.advice === "string" ? note.advice : "" };
    }
  }

  // The engine's notes as its snapshot holds them: the cards drawn again.
  async function showNotes(notes) {
    keepNotes(notes);
    if (state.list.length > 0) await render();
  }

  // The engine's printer watch saw a change: its list and notes replace the
  // grid.
  async function showWatched(event) {
    if (!event || typeof event !== "object" || !Array.isArray(event.printers)) return;
    state.list = event.printers.filter((printer) => printer && typeof printer === "object");
    keepNotes(event.notes);
    await render();
  }

  async function printTestPage(name, button) {
    button.disabled = true;
    await attempt("Test page failed: ", async () => {
      const entry = await invoke("print_test_page", { printerName: name });
      showToast(entry && typeof entry.message === "string" ? entry.message : "Test page sent to " + name, "success");
    });
    button.disabled = false;
    Page.logs.load();
  }

  async function render() {
    let selected = [];
    await attemptQuietly("Failed to read the printer selection:", async () => {
      selected = selectedPrinterNames(await invoke("get_settings"));
    });
    const grid = byId("printers-grid");
    if (state.list.length === 0) {
      grid.replaceChildren(emptyState("🖨️", "No printers found. Check your connections and try again.", false));
      return;
    }
    grid.replaceChildren(
      ...state.list.map((printer, index) => printerCard(printer, selected.includes(printer.name), index)),
    );
  }

  function markSelectedCards(selected) {
    for (const card of byId("printers-grid").querySelectorAll(".printer-card")) {
      const checked = selected.includes(card.dataset.printerName);
      card.classList.toggle("selected", checked);
      card.setAttribute("aria-checked", String(checked));
    }
  }

  async function toggle(name) {
    await attempt("Failed to select printer: ", async () => {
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
      Page.dashboard.showPrinters(selected);
    });
  }

  // Start-up: the first scan, and a first printer chosen when none is.
  async function loadInitial() {
    await attemptQuietly("Initial printer scan failed:", async () => {
      await readList();
      await ensureDefaultSelected();
    });
  }

  async function ensureDefaultSelected() {
    await attemptQuietly("Selecting a default printer failed:", async () => {
      const settings = await invoke("get_settings");
      if (selectedPrinterNames(settings).length > 0 || state.list.length === 0) return;
      const name = state.list[0].name;
      settings.selected_printers = [name];
      await invoke("save_settings", { settings });
      showToast("Default printer selected: " + name, "info");
      await render();
      Page.dashboard.showPrinters(settings.selected_printers);
      Page.settings.showBrokerAddress();
    });
  }

  Page.printers = { state, scan, render, showAlerts, showNotes, showWatched, loadInitial };
})();
