// The Dashboard screen's own parts: the printers served and the way to the
// web dashboard. The status card, activity and counter are the engine's view
// (engine/).
"use strict";

(() => {
  const { byId } = Page.util;
  const { invoke, attempt } = Page.bridge;

  function showPrinters(names) {
    const value = byId("dash-printer");
    if (Array.isArray(names) && names.length > 0) {
      value.textContent = names.join(", ");
      value.style.fontSize = names.length > 2 ? "11px" : "14px";
    } else {
      value.textContent = "None selected";
      value.style.fontSize = "14px";
    }
  }

  async function openWebDashboard() {
    await attempt("Failed to open dashboard: ", async () => {
      const settings = await invoke("get_settings");
      if (settings.broker_client_id && settings.socket_token) {
        await invoke("open_url", { url: Page.service.webDashboardUrl(settings.broker_client_id, settings.socket_token) });
      } else {
        Page.toasts.show("Please sign in first.", "warning");
      }
    });
  }

  Page.dashboard = { showPrinters, openWebDashboard };
})();
