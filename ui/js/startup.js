// Start-up: the controls wired to what they do, then the page filled in from
// the native side, step by step.
"use strict";

(() => {
  const { byId } = Page.util;
  const { invoke, attemptQuietly } = Page.bridge;
  const { navigation, logs, printers, settings, account, dashboard, engine, statusCard, toasts, service } = Page;

  const FIRST_RUN_KEY = "has_run_before";

  function stripLocalSuffix(name, anyCase) {
    const text = String(name);
    const tail = text.slice(-6);
    const matches = anyCase ? tail.toLowerCase() === ".local" : tail === ".local";
    return matches ? text.slice(0, -6) : text;
  }

  async function showComputerName() {
    await attemptQuietly("Cannot read the computer name:", async () => {
      byId("computer-name-label").textContent = "💻 " + stripLocalSuffix(await invoke("get_computer_name"), true);
    });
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
      await settings.syncAutostartToggle();
      return;
    }
    await attemptQuietly("Cannot enable autostart:", async () => {
      await invoke("enable");
      byId("autostart-toggle").checked = true;
    });
    try {
      window.localStorage.setItem(FIRST_RUN_KEY, "true");
    } catch (error) {
      console.error("Cannot store the first-run flag:", error);
    }
  }

  function attachScreenListeners() {
    for (const button of document.querySelectorAll(".nav-item[data-page]")) {
      button.addEventListener("click", () => navigation.go(button.dataset.page));
    }
    byId("btn-save-settings").addEventListener("click", settings.save);
    byId("btn-clear-logs").addEventListener("click", logs.askClear);
    byId("btn-clear-confirm").addEventListener("click", logs.clear);
    byId("btn-clear-cancel").addEventListener("click", logs.cancelClear);
    byId("btn-export-logs").addEventListener("click", logs.exportAll);
    byId("logs-filter").addEventListener("change", logs.render);
    byId("logs-search").addEventListener("input", logs.render);
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      if (logs.cancelClear() || toasts.closeNewest()) event.preventDefault();
    });
  }

  function setupEventListeners() {
    byId("btn-quick-printers").addEventListener("click", () => navigation.go("printer"));
    byId("btn-quick-settings").addEventListener("click", () => navigation.go("settings"));
    byId("btn-open-web-dashboard").addEventListener("click", dashboard.openWebDashboard);
    byId("btn-reconnect").addEventListener("click", statusCard.reconnectNow);
    byId("btn-scan-printers").addEventListener("click", printers.scan);
    byId("btn-logout").addEventListener("click", account.signOut);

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
    byId("btn-login").addEventListener("click", account.passwordLogin);

    account.wireBrowserLogins();
    byId("link-forgot-password").addEventListener("click", (event) =>
      account.openServicePage(event, service.passwordResetUrl()),
    );
    byId("link-register").addEventListener("click", (event) => account.openServicePage(event, service.registerUrl()));

    if (window.hollin && typeof window.hollin.listen === "function") {
      window.hollin.listen("sso_login_success", account.onBrowserLoginSuccess);
      engine.listen((event, handler) => window.hollin.listen(event, handler));
    }
  }

  // Each start-up step reports its own failures; an unexpected one (a malformed
  // answer) goes to the console and start-up goes on with the next step.
  const STEPS = [
    ["loadSettings", settings.load],
    ["loadEngineState", engine.load],
    ["loadLogs", logs.load],
    ["showComputerName", showComputerName],
    ["applyAutostartDefault", applyAutostartDefault],
    ["loadInitialPrinters", printers.loadInitial],
  ];

  async function init() {
    setupEventListeners();
    for (const [name, step] of STEPS) {
      try {
        await step();
      } catch (error) {
        console.error("Start-up step " + name + " failed:", error);
      }
    }
  }

  attachScreenListeners();
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", init);
  } else {
    init();
  }
})();
