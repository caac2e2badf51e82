// Toasts: short messages in the corner that go by themselves.
"use strict";

(() => {
  const { byId, element, decorative } = Page.util;

  const TOAST_DURATION_MS = 4000;
  const TOAST_EXIT_MS = 300;
  const TOAST_ICONS = { success: "✅", error: "❌", warning: "⚠️", info: "ℹ️" };

  // A toast times out after `duration`, but not while the pointer or the focus
  // is on it (someone is reading it or about to close it): the clock starts
  // again when both have left. Errors interrupt a screen reader, the rest wait.
  function show(message, type = "info", duration = TOAST_DURATION_MS) {
    const toast = element("div", "toast " + type);
    toast.setAttribute("role", type === "error" ? "alert" : "status");
    const close = element("button", "toast-close", "✕");
    close.type = "button";
    close.setAttribute("aria-label", "Close notification");
    // Not a Tab stop: a toast must not come before the screen's own controls
    // (it may sit in the tab order ahead of them after a view change); Esc
    // closes the newest toast from anywhere.
    close.tabIndex = -1;
    close.addEventListener("click", () => toast.remove());
    toast.append(
      decorative(element("span", "toast-icon", TOAST_ICONS[type] || TOAST_ICONS.info)),
      element("span", "toast-message", String(message)),
      close,
    );
    byId("toast-container").appendChild(toast);

    let timer = null;
    let hovered = false;
    let focused = false;
    const expire = () => {
      timer = null;
      toast.classList.add("removing");
      setTimeout(() => toast.remove(), TOAST_EXIT_MS);
    };
    const hold = () => {
      if (timer) clearTimeout(timer);
      timer = null;
    };
    const resume = () => {
      if (!hovered && !focused && !timer && !toast.classList.contains("removing")) timer = setTimeout(expire, duration);
    };
    toast.addEventListener("mouseenter", () => ((hovered = true), hold()));
    toast.addEventListener("mouseleave", () => ((hovered = false), resume()));
    toast.addEventListener("focusin", () => ((focused = true), hold()));
    toast.addEventListener("focusout", () => ((focused = false), resume()));
    resume();
  }

  // Esc closes the newest toast still shown.
  function closeNewest() {
    const toasts = byId("toast-container").querySelectorAll(".toast:not(.removing)");
    if (toasts.length === 0) return false;
    toasts[toasts.length - 1].remove();
    return true;
  }

  Page.toasts = { show, closeNewest };
})();
