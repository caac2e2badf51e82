// Navigation between the screens of the sidebar.
"use strict";

(() => {
  const { byId } = Page.util;

  const state = { current: "dashboard" };

  function go(page) {
    for (const button of document.querySelectorAll(".nav-item")) {
      const active = button.dataset.page === page;
      button.classList.toggle("active", active);
      if (active) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    for (const section of document.querySelectorAll(".page")) section.classList.remove("active");
    const section = byId("page-" + page);
    if (section) {
      void section.offsetWidth; // restart the entry animation
      section.classList.add("active");
    }
    state.current = page;
    if (page === "logs") Page.logs.load();
    else if (page === "printer") Page.printers.scan();
  }

  Page.navigation = { state, go };
})();
