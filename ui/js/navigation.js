// Navigation between the screens of the sidebar.
"use strict";

(() => {
  const { byId } = Page.util;

  const state = { current: "dashboard" };

  // A new view starts the keyboard at its heading (tabindex=-1: reachable by
  // script, never a Tab stop), so the next Tab goes into that view and not
  // to whatever follows a control that just went away.
  function focusHeading(view) {
    const heading = view && view.querySelector("h1, h2");
    if (heading) heading.focus();
  }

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
    focusHeading(section);
    if (page === "logs") Page.logs.load();
    else if (page === "printer") Page.printers.scan();
  }

  Page.navigation = { state, go, focusHeading };
})();
