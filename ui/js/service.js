// The service's addresses: one base, which the shell's test override replaces.
"use strict";

(() => {
  const SERVICE_HOST = "corvanta.com";

  function webBase() {
    const override = window.hollin && window.hollin.serviceUrl;
    if (typeof override === "string" && override !== "") return override.replace(/\/+$/, "");
    return "https://" + SERVICE_HOST;
  }

  function brokerUrl() {
    return webBase().replace(/^http(s?):/, "ws$1:") + "/tq-broker/";
  }

  function webDashboardUrl(clientId, token) {
    return (
      webBase() +
      "/?tq_sso_user=" +
      encodeURIComponent(clientId) +
      "&tq_sso_token=" +
      encodeURIComponent(token)
    );
  }

  function browserLoginUrl(route, port) {
    return webBase() + "/wp-json/tovrin-auth/v1/" + route + "?tq_port=" + encodeURIComponent(String(port));
  }

  function passwordResetUrl() {
    return webBase() + "/wp-login.php?action=lostpassword";
  }

  function registerUrl() {
    return webBase() + "/api/";
  }

  Page.service = { brokerUrl, webDashboardUrl, browserLoginUrl, passwordResetUrl, registerUrl };
})();
