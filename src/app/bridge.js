// Injected into the embedded page before its own script runs (top frame,
// document start). Called once by the shell with its configuration:
//   { serviceUrl?: string, signedIn?: boolean }
// (serviceUrl only under a test-service override; signedIn as the settings
// stood when the page was loaded)
(function (config) {
  "use strict";
  if (window.hollin) return;

  // The native side answers requests to the page's own origin.
  const COMMAND = "/bridge/command";
  const EVENTS = "/bridge/events";
  const NO_ANSWER = "The command ended without an answer";
  // After a failed wait for events (the native side was busy ending the
  // page, say), the next one is asked for this much later.
  const EVENTS_RETRY_MS = 1000;

  // POSTs `body` and resolves with the answer's text; rejects with NO_ANSWER
  // when no answer came.
  function post(path, body) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.open("POST", path);
      request.onload = () => (request.status === 200 ? resolve(request.responseText) : reject(NO_ANSWER));
      request.onerror = request.onabort = () => reject(NO_ANSWER);
      request.send(body);
    });
  }

  // invoke(command, args) -> Promise: resolves with the JSON result, rejects
  // with the error text (a string).
  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject("Invalid arguments for command " + String(command) + ": " + String(e));
    }
    return post(COMMAND, message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  // listen(event, handler) -> function that stops listening.
  const listeners = new Map();
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }
  // One request waits for the native events at a time; each answer is a
  // batch of [event, payload] in the order they happened.
  let waiting = false;
  function waitForEvents() {
    post(EVENTS, "")
      .then((text) => {
        for (const [event, payload] of JSON.parse(text)) emit(event, payload);
      })
      .then(waitForEvents, () => setTimeout(waitForEvents, EVENTS_RETRY_MS));
  }
  function listen(event, fn) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => fn(payload);
    listeners.get(name).add(entry);
    if (!waiting) {
      waiting = true;
      waitForEvents();
    }
    return () => { listeners.get(name).delete(entry); };
  }

  const hollin = {
    invoke,
    listen,
    autostart: {
      enable: () => invoke("enable"),
      disable: () => invoke("disable"),
      isEnabled: () => invoke("is_enabled"),
    },
    opener: {
      openUrl: (url) => invoke("opener.open_url", { url }),
      openPath: (path) => invoke("opener.open_path", { path }),
      revealItemInDir: (path) => invoke("opener.reveal_item_in_dir", { path }),
    },
  };
  if (typeof config.serviceUrl === "string") {
    Object.defineProperty(hollin, "serviceUrl", { value: config.serviceUrl, enumerable: true });
  }
  Object.freeze(hollin.autostart);
  Object.freeze(hollin.opener);
  Object.freeze(hollin);
  Object.defineProperty(window, "hollin", { value: hollin, enumerable: true });

  // A page opened signed out lays out the sign-in screen from the start
  // (styles.css); the page removes the mark once it has read the settings.
  if (config.signedIn === false && document.documentElement) {
    document.documentElement.dataset.start = "signed-out";
  }

  // A first sieve only, so other links keep their default action; the native
  // side applies the address policy that decides.
  const OPENABLE = /^(https?:|mailto:|tel:)/i;

  // Links that would open a new window (target "_blank") or that are clicked
  // with Ctrl or Shift go to the default browser, unless the page already
  // handled the click or Alt/Meta is held. Registered on window, bubbling, so
  // it runs after the page's own handlers.
  window.addEventListener("click", (e) => {
    if (e.button !== 0 || e.defaultPrevented || e.altKey || e.metaKey) return;
    const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    const url = link.href;
    if (!OPENABLE.test(url)) return;
    e.preventDefault();
    invoke("opener.open_url", { url }).catch((err) => console.error(err));
  });

  // Drag regions: a double-click toggles maximisation. Pressing and dragging
  // would ask to move the window, which this window is not granted, so it is
  // not sent at all; the system title bar moves the window.
  window.addEventListener("dblclick", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-hollin-drag-region]");
    if (!region) return;
    const control = e.target.closest("button, a, input");
    if (control && region.contains(control)) return;
    invoke("window.toggle_maximize").catch((err) => console.error(err));
  });
})
