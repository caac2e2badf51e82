// The Corvanta client page: screens, the view of the native print engine
// (which holds the broker link and prints the jobs) and the account flows.
// The native side is reached only through window.hollin.invoke/listen.
//
// The page is a set of classic scripts loaded in order by index.html. Each
// one adds its part to the one namespace, window.Page, and keeps the rest to
// itself; a file looks up what a later file adds only when it runs, never
// while it loads. This file holds the small DOM helpers every screen uses.
"use strict";

window.Page = {};

(() => {
  // Outside text only ever goes in as textContent.
  function byId(id) {
    return document.getElementById(id);
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Icon font names and emoji are decoration next to a text: screen readers
  // would read "vpn_key Password".
  function decorative(node) {
    node.setAttribute("aria-hidden", "true");
    return node;
  }

  function materialIcon(name, extraClass) {
    return decorative(element("span", "material-icons-outlined" + (extraClass ? " " + extraClass : ""), name));
  }

  function emptyState(icon, text, isMaterialIcon) {
    const box = element("div", "empty-state");
    box.append(isMaterialIcon ? materialIcon(icon) : decorative(element("span", "empty-icon", icon)), element("p", "", text));
    return box;
  }

  function setButtonBusy(button, text) {
    button.replaceChildren(decorative(element("span", "spinner")), element("span", "", text));
  }

  function setButtonContent(button, icon, text) {
    button.replaceChildren(materialIcon(icon), element("span", "", text));
  }

  function selectedPrinterNames(settings) {
    return settings && Array.isArray(settings.selected_printers) ? settings.selected_printers : [];
  }

  Page.util = {
    byId,
    element,
    decorative,
    materialIcon,
    emptyState,
    setButtonBusy,
    setButtonContent,
    selectedPrinterNames,
  };
})();
