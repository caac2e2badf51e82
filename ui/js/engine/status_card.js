// The dashboard's status card: the engine's link state, and when it is
// offline with credentials, why ("Connection lost", "Rejected: <the broker's
// text>") and when it tries again (retry_at_ms, wall-clock ms, so a page
// reloaded mid-wait counts from the right place).
"use strict";

(() => {
  const { byId, element } = Page.util;
  const { invoke, attempt } = Page.bridge;

  const CONNECTION_LOST = "Connection lost";

  const state = { retryTimer: null };

  function show(linkState, detail) {
    const dot = element("span", "status-dot");
    let word = "Offline";
    if (linkState === "connected") {
      word = "Online";
    } else if (linkState === "connecting") {
      dot.classList.add("connecting");
      word = "Connecting";
    } else {
      dot.classList.add("stopped");
    }
    byId("dash-status").replaceChildren(dot, document.createTextNode(word));
    showReason(linkState === "connected" || linkState === "connecting" ? null : detail);
  }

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
    if (state.retryTimer !== null) clearInterval(state.retryTimer);
    state.retryTimer = null;
  }

  function showReason(detail) {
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
    if (secondsUntil(retryAt) > 0) state.retryTimer = setInterval(tick, 1000);
  }

  async function reconnectNow() {
    const button = byId("btn-reconnect");
    button.disabled = true;
    await attempt("Failed to reconnect: ", () => invoke("reconnect_now"));
    button.disabled = false;
  }

  Page.statusCard = { state, show, reconnectNow };
})();
