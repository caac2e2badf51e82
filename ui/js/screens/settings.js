// The Settings screen, and the stored settings record drawn into the page:
// whether someone is signed in, the client id, the printers served.
"use strict";

(() => {
  const { byId, setButtonBusy, setButtonContent, selectedPrinterNames } = Page.util;
  const { invoke, attempt, attemptQuietly } = Page.bridge;

  function showBrokerAddress() {
    byId("broker-url").value = Page.service.brokerUrl();
  }

  async function syncAutostartToggle() {
    await attemptQuietly("Cannot read the autostart state:", async () => {
      byId("autostart-toggle").checked = (await invoke("is_enabled")) === true;
    });
  }

  function showSignedIn(signedIn) {
    delete document.documentElement.dataset.start;
    byId("login-container").style.display = signedIn ? "none" : "flex";
    document.querySelector(".app-container").style.display = signedIn ? "" : "none";
    if (!signedIn) byId("login-username").focus();
  }

  async function load() {
    let settings;
    const read = await attemptQuietly("Failed to load settings:", async () => {
      settings = await invoke("get_settings");
    });
    if (!read) return;
    if (settings.broker_url) byId("broker-url").value = settings.broker_url;
    byId("notifications-toggle").checked = settings.enable_notifications === true;

    if (settings.broker_client_id) {
      showSignedIn(true);
      byId("broker-client-id").value = settings.broker_client_id;
      byId("dash-client-id").textContent = settings.broker_client_id;
      if (Array.isArray(settings.selected_printers)) Page.dashboard.showPrinters(settings.selected_printers);
      showBrokerAddress();
      await syncAutostartToggle();
    } else {
      showSignedIn(false);
      Page.statusCard.show("disconnected");
    }
  }

  function randomClientId() {
    return "client_" + Math.random().toString(36).substring(2, 11);
  }

  async function requestNotificationPermission() {
    if (typeof Notification === "undefined" || Notification.permission === "granted") return;
    await Notification.requestPermission();
  }

  async function save() {
    const button = byId("btn-save-settings");
    button.disabled = true;
    setButtonBusy(button, "Saving...");
    await attempt("Failed to save settings: ", async () => {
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
      await attemptQuietly("Cannot read the stored settings:", async () => {
        const stored = await invoke("get_settings");
        record.selected_printers = [...selectedPrinterNames(stored)];
        record.socket_token = (stored && stored.socket_token) || "";
      });
      await invoke("save_settings", { settings: record });
      await attemptQuietly("Cannot change autostart:", () =>
        invoke(byId("autostart-toggle").checked ? "enable" : "disable"),
      );
      Page.toasts.show("Settings saved successfully!", "success");
      byId("dash-client-id").textContent = clientId;
      showBrokerAddress();
    });
    button.disabled = false;
    setButtonContent(button, "save", "Save Settings");
  }

  Page.settings = { showBrokerAddress, syncAutostartToggle, load, save };
})();
