// The one way to the native side: window.hollin.invoke, whose failures come
// back as the native side's own text.
"use strict";

(() => {
  function invoke(command, args) {
    const bridge = window.hollin;
    if (!bridge || typeof bridge.invoke !== "function") {
      return Promise.reject("Native bridge unavailable");
    }
    try {
      return Promise.resolve(bridge.invoke(command, args === undefined ? {} : args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  async function settled(action, report) {
    try {
      await action();
      return true;
    } catch (error) {
      report(error);
      return false;
    }
  }

  // Runs what the user asked for; when it fails, an error toast says so:
  // `failure` followed by the native side's text ("Failed to export logs: "
  // + why). Resolves to whether it went through; it never rejects.
  function attempt(failure, action) {
    return settled(action, (error) => Page.toasts.show(failure + errorText(error), "error"));
  }

  // The same for work the page does by itself: the failure goes to the
  // console, as console.error(failure, error).
  function attemptQuietly(failure, action) {
    return settled(action, (error) => console.error(failure, error));
  }

  Page.bridge = { invoke, errorText, attempt, attemptQuietly };
})();
