// Signing in (password, or Google/Passkey in the browser) and out.
"use strict";

(() => {
  const { byId, setButtonBusy } = Page.util;
  const { invoke, attempt, attemptQuietly } = Page.bridge;
  const { show: showToast } = Page.toasts;

  const BROWSER_LOGIN_RESTORE_MS = 2000;

  const BROWSER_LOGINS = {
    google: { buttonId: "btn-google-login", route: "google-login", label: "Google" },
    passkey: { buttonId: "btn-passkey-login", route: "passkey-login", label: "Passkey" },
  };

  // The browser sign-in buttons' normal content, kept to restore it after a press.
  const state = { browserLoginContent: {} };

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
    await attempt("", async () => {
      const response = await invoke("login_user", { payload: { username, password } });
      showToast("Welcome, " + response.user_display_name + "!", "success");
      await storeCredentials(response.client_id, response.socket_token);
      await Page.settings.load();
      Page.navigation.go("dashboard");
      byId("login-username").value = "";
      byId("login-password").value = "";
    });
    button.disabled = false;
    button.textContent = "Sign In";
  }

  function restoreBrowserLoginButton(kind) {
    const button = byId(BROWSER_LOGINS[kind].buttonId);
    button.replaceChildren(...state.browserLoginContent[kind].map((node) => node.cloneNode(true)));
  }

  async function startBrowserLogin(kind) {
    const login = BROWSER_LOGINS[kind];
    const button = byId(login.buttonId);
    setButtonBusy(button, "Opening Browser...");
    // Restores the normal content (not what was shown at the press, which may
    // already be the busy content of an earlier press).
    setTimeout(() => restoreBrowserLoginButton(kind), BROWSER_LOGIN_RESTORE_MS);
    const opened = await attempt("Failed to start " + login.label + " login: ", async () => {
      const port = await invoke("start_sso_server");
      await invoke("open_url", { url: Page.service.browserLoginUrl(login.route, port) });
      showToast("Opening default browser for " + login.label + " Sign In...", "info");
    });
    if (!opened) restoreBrowserLoginButton(kind);
  }

  async function onBrowserLoginSuccess(payload) {
    await attemptQuietly("Completing the browser sign-in failed:", async () => {
      const clientId = payload.client_id;
      const token = payload.socket_token;
      showToast("Welcome, " + clientId + "!", "success");
      await storeCredentials(clientId, token);
      await Page.settings.load();
      Page.navigation.go("dashboard");
      restoreBrowserLoginButton("google");
      restoreBrowserLoginButton("passkey");
    });
  }

  async function signOut() {
    await attempt("Failed to sign out: ", async () => {
      await storeCredentials("", "");
      showToast("Signed out successfully.", "info");
      await Page.settings.load();
      Page.navigation.focusHeading(byId("login-container"));
    });
  }

  function openServicePage(event, url) {
    event.preventDefault();
    attemptQuietly("Cannot open " + url + ":", () => invoke("open_url", { url }));
  }

  // Keeps each browser sign-in button's content and makes it start its sign-in.
  function wireBrowserLogins() {
    for (const kind of Object.keys(BROWSER_LOGINS)) {
      const button = byId(BROWSER_LOGINS[kind].buttonId);
      state.browserLoginContent[kind] = Array.from(button.childNodes, (node) => node.cloneNode(true));
      button.addEventListener("click", () => startBrowserLogin(kind));
    }
  }

  Page.account = { state, passwordLogin, onBrowserLoginSuccess, signOut, openServicePage, wireBrowserLogins };
})();
