"use strict";

const { describe, test, mock } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN, SIGNED_OUT, LOGIN_RESPONSE } = require("./harness.js");

const open = usePage();
let page;

const signInShown = () => page.$("login-container").style.display !== "none";

function typeCredentials(username, password) {
  page.$("login-username").value = username;
  page.$("login-password").value = password;
}

function pressEnter(id) {
  const event = new page.window.KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
  page.$(id).dispatchEvent(event);
  return event.defaultPrevented;
}

describe("password sign-in", () => {
  test("success stores the pair, shows the dashboard, the engine connects, fields emptied", async () => {
    page = await open({ settings: SIGNED_OUT, printers: PRINTERS, handlers: { login_user: () => LOGIN_RESPONSE } });
    assert.equal(signInShown(), true);
    typeCredentials("  ada@example.com ", "  secret  ");
    await page.click("btn-login");
    assert.deepEqual(page.bridge.callsOf("login_user"), [{ payload: { username: "ada@example.com", password: "  secret  " } }]);
    assert.deepEqual(page.toasts(), [{ type: "success", icon: "✅", message: "Welcome, Ada Shop!" }]);
    assert.equal(page.native.state.settings.broker_client_id, "client_new");
    assert.equal(page.native.state.settings.socket_token, "tok-new");
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
    assert.equal(signInShown(), false);
    assert.equal(page.get("Page.navigation.state.current"), "dashboard");
    assert.equal(page.text("dash-client-id"), "client_new");
    assert.deepEqual(page.native.state.link, { clientId: "client_new", token: "tok-new" });
    assert.equal(page.sockets.length, 0);
    assert.deepEqual([page.$("login-username").value, page.$("login-password").value], ["", ""]);
    assert.equal(page.text("btn-login"), "Sign In");
    assert.equal(page.$("btn-login").disabled, false);
  });

  const missing = [
    ["both empty", "", ""],
    ["no password", "ada", ""],
    ["no user", "", "secret"],
    ["user of spaces", "   ", "secret"],
  ];
  for (const [label, username, password] of missing) {
    test(`refused without a call: ${label}`, async () => {
      page = await open({ settings: SIGNED_OUT });
      typeCredentials(username, password);
      await page.click("btn-login");
      assert.deepEqual(page.bridge.callsOf("login_user"), []);
      assert.deepEqual(page.toasts(), [
        { type: "warning", icon: "⚠️", message: "Please enter both username/email and password." },
      ]);
    });
  }

  test("busy while the service answers", async () => {
    let answer;
    page = await open({
      settings: SIGNED_OUT,
      handlers: { login_user: () => new Promise((resolve) => (answer = resolve)) },
    });
    typeCredentials("ada", "secret");
    await page.click("btn-login");
    assert.equal(page.$("btn-login").disabled, true);
    assert.equal(page.text("btn-login"), "Signing In...");
    assert.notEqual(page.$("btn-login").querySelector(".spinner"), null);
    answer(LOGIN_RESPONSE);
    await page.flush();
    assert.equal(page.$("btn-login").disabled, false);
    assert.equal(page.text("btn-login"), "Sign In");
  });

  const failures = [
    ["the service's words", "Invalid username or password.", "Invalid username or password."],
    ["markup in the error", "<b>Bad</b> & \"worse\"", "<b>Bad</b> & \"worse\""],
    ["an Error object", new Error("network down"), "network down"],
  ];
  for (const [label, thrown, shown] of failures) {
    test(`failure shows ${label}, stays signed out and keeps the fields`, async () => {
      page = await open({
        settings: SIGNED_OUT,
        handlers: {
          login_user: () => {
            throw thrown;
          },
        },
      });
      typeCredentials("ada", "secret");
      await page.click("btn-login");
      assert.deepEqual(page.toasts(), [{ type: "error", icon: "❌", message: shown }]);
      assert.equal(signInShown(), true);
      assert.deepEqual([page.$("login-username").value, page.$("login-password").value], ["ada", "secret"]);
      assert.equal(page.native.state.settings.broker_client_id, "");
      assert.equal(page.text("btn-login"), "Sign In");
    });
  }

  test("Enter moves from the user name to the password, then signs in", async () => {
    page = await open({ settings: SIGNED_OUT, handlers: { login_user: () => LOGIN_RESPONSE } });
    typeCredentials("ada", "secret");
    page.$("login-username").focus();
    assert.equal(pressEnter("login-username"), true);
    assert.equal(page.document.activeElement.id, "login-password");
    assert.deepEqual(page.bridge.callsOf("login_user"), []);
    assert.equal(pressEnter("login-password"), true);
    await page.flush();
    assert.equal(page.bridge.callsOf("login_user").length, 1);
  });
});

describe("browser sign-in", () => {
  const kinds = [
    ["Google", "btn-google-login", "google-login", ["google_g", "Sign In with Google"]],
    ["Passkey", "btn-passkey-login", "passkey-login", ["fingerprint", "Sign In with Passkey"]],
  ];
  for (const [label, buttonId, route, normal] of kinds) {
    test(`${label}: listener, browser page, toast; content back after 2 s`, async () => {
      page = await open({ settings: SIGNED_OUT, handlers: { start_sso_server: () => 38765 } });
      assert.deepEqual(page.parts(buttonId), normal);
      await page.click(buttonId);
      assert.deepEqual(page.bridge.callsOf("open_url"), [
        { url: `https://corvanta.com/wp-json/tovrin-auth/v1/${route}?tq_port=38765` },
      ]);
      assert.deepEqual(page.toasts(), [
        { type: "info", icon: "ℹ️", message: `Opening default browser for ${label} Sign In...` },
      ]);
      assert.deepEqual(page.parts(buttonId), ["", "Opening Browser..."]);
      assert.equal(page.$(buttonId).disabled, false);
      mock.timers.tick(1999);
      assert.deepEqual(page.parts(buttonId), ["", "Opening Browser..."]);
      mock.timers.tick(1);
      assert.deepEqual(page.parts(buttonId), normal);
    });

    test(`${label}: a failure toasts and restores at once`, async () => {
      page = await open({
        settings: SIGNED_OUT,
        handlers: {
          start_sso_server: () => {
            throw "Failed to bind loopback listener: Address in use";
          },
        },
      });
      await page.click(buttonId);
      assert.deepEqual(page.toastMessages(), [
        `Failed to start ${label} login: Failed to bind loopback listener: Address in use`,
      ]);
      assert.deepEqual(page.parts(buttonId), normal);
      assert.deepEqual(page.bridge.callsOf("open_url"), []);
    });
  }

  test("open_url failing is reported the same way", async () => {
    page = await open({
      settings: SIGNED_OUT,
      handlers: {
        open_url: () => {
          throw "No default browser";
        },
      },
    });
    await page.click("btn-google-login");
    assert.deepEqual(page.toastMessages(), ["Failed to start Google login: No default browser"]);
  });

  test("two presses start two listeners and the text still comes back", async () => {
    let port = 40000;
    page = await open({ settings: SIGNED_OUT, handlers: { start_sso_server: () => (port += 1) } });
    await page.click("btn-google-login");
    mock.timers.tick(1000);
    await page.click("btn-google-login");
    assert.deepEqual(
      page.bridge.callsOf("open_url").map((args) => args.url.split("?")[1]),
      ["tq_port=40001", "tq_port=40002"],
    );
    mock.timers.tick(1000);
    mock.timers.tick(1000);
    assert.deepEqual(page.parts("btn-google-login"), ["google_g", "Sign In with Google"]);
  });

  test("an override service address is used for the page", async () => {
    page = await open({ settings: SIGNED_OUT, serviceUrl: "http://127.0.0.1:18080" });
    await page.click("btn-passkey-login");
    assert.deepEqual(page.bridge.callsOf("open_url"), [
      { url: "http://127.0.0.1:18080/wp-json/tovrin-auth/v1/passkey-login?tq_port=41234" },
    ]);
  });

  test("sso_login_success signs in, connects and restores both buttons", async () => {
    page = await open({ settings: SIGNED_OUT, printers: PRINTERS });
    await page.click("btn-google-login");
    await page.click("btn-passkey-login");
    page.bridge.emit("sso_login_success", { client_id: "client_sso", socket_token: "tok sso" });
    await page.flush();
    assert.equal(page.toastMessages().at(-1), "Welcome, client_sso!");
    assert.equal(page.native.state.settings.broker_client_id, "client_sso");
    assert.equal(page.native.state.settings.socket_token, "tok sso");
    assert.equal(signInShown(), false);
    assert.equal(page.get("Page.navigation.state.current"), "dashboard");
    assert.deepEqual(page.native.state.link, { clientId: "client_sso", token: "tok sso" });
    assert.equal(page.sockets.length, 0);
    assert.deepEqual(page.parts("btn-google-login"), ["google_g", "Sign In with Google"]);
    assert.deepEqual(page.parts("btn-passkey-login"), ["fingerprint", "Sign In with Passkey"]);
  });

  test("sso_login_success while signed in replaces the pair and reconnects", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    assert.deepEqual(page.native.state.link, { clientId: "client_abc", token: "tok-123" });
    page.bridge.emit("sso_login_success", { client_id: "client_other", socket_token: "tok-other" });
    await page.flush();
    assert.deepEqual(page.native.state.link, { clientId: "client_other", token: "tok-other" });
    assert.equal(page.sockets.length, 0);
    assert.equal(page.text("dash-client-id"), "client_other");
  });

  test("a client id with markup is shown as text", async () => {
    page = await open({ settings: SIGNED_OUT, printers: PRINTERS });
    const id = `<img src=x onerror="window.__pwned=1">`;
    page.bridge.emit("sso_login_success", { client_id: id, socket_token: "t" });
    await page.flush();
    assert.equal(page.text("dash-client-id"), id);
    assert.equal(page.toastMessages().at(-1), `Welcome, ${id}!`);
    assert.equal(page.document.querySelector("img[src=x]"), null);
  });

  test("a failing save during completion stops silently", async () => {
    page = await open({
      settings: SIGNED_OUT,
      handlers: {
        save_settings: () => {
          throw "Failed to write settings: disk full";
        },
      },
    });
    page.bridge.emit("sso_login_success", { client_id: "c", socket_token: "t" });
    await page.flush();
    assert.deepEqual(page.toastMessages(), ["Welcome, c!"]);
    assert.equal(signInShown(), true);
  });
});

describe("sign-out", () => {
  test("empties the pair, keeps the selection, closes the link, shows sign-in", async () => {
    page = await open({ settings: { ...SIGNED_IN, enable_notifications: true }, printers: PRINTERS });
    const logged = page.native.state.logs.length;
    await page.click("btn-logout");
    assert.deepEqual(page.native.state.settings, {
      selected_printers: ["Office Laser"],
      broker_url: "wss://corvanta.com/tq-broker/",
      broker_client_id: "",
      socket_token: "",
      enable_notifications: true,
    });
    assert.deepEqual(page.toasts(), [{ type: "info", icon: "ℹ️", message: "Signed out successfully." }]);
    assert.equal(signInShown(), true);
    assert.equal(page.native.state.link, null);
    assert.equal(page.text("dash-status"), "Offline");
    mock.timers.tick(120000);
    await page.flush();
    assert.equal(page.sockets.length, 0);
    assert.equal(page.native.state.logs.length, logged);
  });

  test("signing in again with another account reconnects with the new pair", async () => {
    page = await open({
      settings: SIGNED_IN,
      printers: PRINTERS,
      handlers: { login_user: () => LOGIN_RESPONSE },
    });
    await page.click("btn-logout");
    typeCredentials("ada", "secret");
    await page.click("btn-login");
    assert.deepEqual(page.native.state.link, { clientId: "client_new", token: "tok-new" });
    assert.deepEqual(page.native.state.settings.selected_printers, ["Office Laser"]);
  });

  test("a failure shows the error toast", async () => {
    page = await open({ settings: SIGNED_IN });
    page.native.handlers.save_settings = () => {
      throw "Failed to write settings: Permission denied";
    };
    await page.click("btn-logout");
    assert.deepEqual(page.toastMessages(), ["Failed to sign out: Failed to write settings: Permission denied"]);
    assert.equal(signInShown(), false);
  });
});

describe("saving the settings", () => {
  test("writes the record with the stored selection and token, then autostart", async () => {
    page = await open({ settings: { ...SIGNED_IN, broker_url: "" }, printers: PRINTERS, autostart: false });
    page.$("notifications-toggle").checked = false;
    page.$("autostart-toggle").checked = true;
    await page.click("btn-save-settings");
    const saves = page.bridge.callsOf("save_settings");
    assert.deepEqual(saves.at(-1), {
      settings: {
        selected_printers: ["Office Laser"],
        broker_url: "wss://corvanta.com/tq-broker/",
        broker_client_id: "client_abc",
        socket_token: "tok-123",
        enable_notifications: false,
      },
    });
    assert.deepEqual(page.bridge.callsOf("enable"), [{}]);
    assert.deepEqual(page.toasts(), [{ type: "success", icon: "✅", message: "Settings saved successfully!" }]);
    assert.equal(page.$("btn-save-settings").disabled, false);
    assert.deepEqual(page.parts("btn-save-settings"), ["save", "Save Settings"]);
    // Unchanged credentials: the engine keeps its link.
    assert.deepEqual(page.native.state.link, { clientId: "client_abc", token: "tok-123" });
    assert.equal(page.sockets.length, 0);
  });

  test("unchecked autostart disables it; a failing autostart call still saves", async () => {
    page = await open({
      settings: SIGNED_IN,
      handlers: {
        disable: () => {
          throw "Failed to remove autostart entry";
        },
      },
    });
    page.$("autostart-toggle").checked = false;
    await page.click("btn-save-settings");
    assert.deepEqual(page.bridge.callsOf("disable"), [{}]);
    assert.deepEqual(page.toastMessages(), ["Settings saved successfully!"]);
  });

  const permissions = [
    ["asks once when notifications are on and not granted", true, "default", 1],
    ["does not ask when already granted", true, "granted", 0],
    ["does not ask when notifications are off", false, "default", 0],
  ];
  for (const [label, enabled, permission, requests] of permissions) {
    test(`notification permission: ${label}`, async () => {
      page = await open({ settings: SIGNED_IN, notificationPermission: permission });
      page.$("notifications-toggle").checked = enabled;
      await page.click("btn-save-settings");
      assert.equal(page.window.Notification.requests, requests);
      assert.equal(page.native.state.settings.enable_notifications, enabled);
    });
  }

  test("busy while saving", async () => {
    let release;
    page = await open({ settings: SIGNED_IN });
    page.native.handlers.save_settings = () => new Promise((resolve) => (release = resolve));
    await page.click("btn-save-settings");
    assert.equal(page.$("btn-save-settings").disabled, true);
    assert.deepEqual(page.parts("btn-save-settings"), ["", "Saving..."]);
    release("Settings saved");
    await page.flush();
    assert.equal(page.$("btn-save-settings").disabled, false);
  });

  test("an empty client id is replaced by a generated one", async () => {
    page = await open({ settings: SIGNED_IN });
    page.$("broker-client-id").value = "  ";
    await page.click("btn-save-settings");
    const id = page.native.state.settings.broker_client_id;
    assert.match(id, /^client_[0-9a-z]{1,9}$/);
    assert.equal(page.$("broker-client-id").value, id);
    assert.equal(page.text("dash-client-id"), id);
  });

  test("an unreadable stored record saves an empty selection and token", async () => {
    page = await open({ settings: SIGNED_IN });
    page.native.handlers.get_settings = () => {
      throw "poisoned lock: another task failed inside";
    };
    await page.click("btn-save-settings");
    const saved = page.bridge.callsOf("save_settings").at(-1).settings;
    assert.deepEqual([saved.selected_printers, saved.socket_token], [[], ""]);
  });

  test("a failing save shows the error and restores the button", async () => {
    page = await open({ settings: SIGNED_IN });
    page.native.handlers.save_settings = () => {
      throw "Failed to write settings: No space left on device";
    };
    await page.click("btn-save-settings");
    assert.deepEqual(page.toastMessages(), ["Failed to save settings: Failed to write settings: No space left on device"]);
    assert.deepEqual(page.parts("btn-save-settings"), ["save", "Save Settings"]);
    assert.equal(page.$("btn-save-settings").disabled, false);
  });
});

describe("service pages", () => {
  const dashboards = [
    ["plain", "client_abc", "tok-123", "https://corvanta.com/?tq_sso_user=client_abc&tq_sso_token=tok-123"],
    ["encoded", "a&b c", "t=1/2+é", "https://corvanta.com/?tq_sso_user=a%26b%20c&tq_sso_token=t%3D1%2F2%2B%C3%A9"],
  ];
  for (const [label, clientId, token, url] of dashboards) {
    test(`web dashboard, ${label}`, async () => {
      page = await open({ settings: { ...SIGNED_IN, broker_client_id: clientId, socket_token: token } });
      await page.click("btn-open-web-dashboard");
      assert.deepEqual(page.bridge.callsOf("open_url"), [{ url }]);
    });
  }

  test("web dashboard with an empty token asks to sign in", async () => {
    page = await open({ settings: { ...SIGNED_IN, socket_token: "" } });
    await page.click("btn-open-web-dashboard");
    assert.deepEqual(page.bridge.callsOf("open_url"), []);
    assert.deepEqual(page.toasts(), [{ type: "warning", icon: "⚠️", message: "Please sign in first." }]);
  });

  test("web dashboard failure", async () => {
    page = await open({
      settings: SIGNED_IN,
      handlers: {
        open_url: () => {
          throw "Failed to open URL";
        },
      },
    });
    await page.click("btn-open-web-dashboard");
    assert.deepEqual(page.toastMessages(), ["Failed to open dashboard: Failed to open URL"]);
  });

  const links = [
    ["link-forgot-password", "https://corvanta.com/wp-login.php?action=lostpassword"],
    ["link-register", "https://corvanta.com/api/"],
  ];
  for (const [id, url] of links) {
    test(`${id} opens ${url} and does not navigate`, async () => {
      page = await open({ settings: SIGNED_OUT });
      const event = new page.window.MouseEvent("click", { bubbles: true, cancelable: true });
      page.$(id).dispatchEvent(event);
      await page.flush();
      assert.equal(event.defaultPrevented, true);
      assert.deepEqual(page.bridge.callsOf("open_url"), [{ url }]);
      assert.equal(page.window.location.href, "http://hollin.test/");
    });
  }

  test("a link that cannot be opened is told to the console, not the user", async () => {
    page = await open({
      settings: SIGNED_OUT,
      handlers: {
        open_url: () => {
          throw "Failed to open URL";
        },
      },
    });
    await page.click("link-register");
    assert.deepEqual(page.toastMessages(), []);
    assert.deepEqual(
      page.consoleMessages.filter((m) => m.level === "error").map((m) => m.text),
      ["Cannot open https://corvanta.com/api/: Failed to open URL"],
    );
  });
});
