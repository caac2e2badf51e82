"use strict";

// The document's fixed contract with the shell and the build: element ids,
// drag regions, the design's custom properties and the embedded font files.
const { describe, test, before } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { usePage } = require("./harness.js");

const ROOT = path.join(__dirname, "..", "..");

const open = usePage({ shared: true });
let page;
before(async () => {
  page = await open();
});

describe("document", () => {
  test("title, style sheets in order, classic scripts ending the body, start-up last", () => {
    const doc = page.document;
    assert.equal(doc.title, "Corvanta Client");
    assert.deepEqual(
      Array.from(doc.querySelectorAll("link[rel=stylesheet]"), (link) => link.getAttribute("href")),
      ["styles_fonts.css", "styles.css"],
    );
    const scripts = Array.from(doc.querySelectorAll("script"));
    assert.ok(scripts.length > 1);
    for (const script of scripts) assert.equal(script.hasAttribute("type"), false, script.getAttribute("src"));
    assert.equal(scripts[0].getAttribute("src"), "js/util.js");
    assert.equal(scripts.at(-1).getAttribute("src"), "js/startup.js");
    assert.deepEqual(Array.from(doc.body.children).slice(-scripts.length), scripts);
  });

  test("the scripts add one global, the Page namespace", () => {
    const { JSDOM } = require("jsdom");
    const bare = new JSDOM("", { runScripts: "outside-only" }).window;
    // Besides the harness's own fakes of the page's boundary.
    const known = new Set([...Object.getOwnPropertyNames(bare), "hollin", "WebSocket", "Notification"]);
    // Elements with an id are window properties too.
    const added = (name) => !known.has(name) && page.document.getElementById(name) === null;
    assert.deepEqual(
      Object.getOwnPropertyNames(page.window).filter(added),
      ["Page"],
    );
  });

  test("navigation buttons", () => {
    const read = (button) => [
      button.id,
      button.dataset.page,
      button.querySelector(".material-icons-outlined").textContent,
      button.textContent.replace(button.querySelector(".material-icons-outlined").textContent, "").trim(),
    ];
    assert.deepEqual(Array.from(page.document.querySelectorAll("#sidebar .nav-item[data-page]"), read), [
      ["nav-dashboard", "dashboard", "dashboard", "Dashboard"],
      ["nav-printer", "printer", "print", "Printers"],
      ["nav-settings", "settings", "settings", "Settings"],
      ["nav-logs", "logs", "history", "Logs"],
    ]);
    assert.equal(page.$("btn-logout").classList.contains("nav-item"), true);
    assert.equal(page.$("btn-logout").hasAttribute("data-page"), false);
  });

  test("drag regions: sidebar header, logo, text and the top strip", () => {
    const marked = Array.from(page.document.querySelectorAll("[data-hollin-drag-region]"), (el) => el.className);
    assert.deepEqual(marked, ["sidebar-header", "sidebar-logo", "sidebar-title", "drag-strip"]);
  });

  test("stat cards: icon, value element, initial value, label", () => {
    const cards = Array.from(page.document.querySelectorAll(".stat-card"), (card) => [
      card.querySelector(".stat-icon").textContent,
      card.querySelector(".stat-value").id,
      card.querySelector(".stat-label").textContent,
    ]);
    assert.deepEqual(cards, [
      ["settings_input_antenna", "dash-status", "Cloud Status"],
      ["fingerprint", "dash-client-id", "Client ID"],
      ["local_printshop", "dash-printed", "Printed today"],
      ["print", "dash-printer", "Active Printers"],
    ]);
  });

  test("sign-in fields and buttons", () => {
    const field = (id) => {
      const input = page.$(id);
      return [input.type, input.placeholder, input.getAttribute("autocomplete")];
    };
    assert.deepEqual(field("login-username"), ["text", "Enter username or email", "username"]);
    assert.deepEqual(field("login-password"), ["password", "Enter password", "current-password"]);
    assert.equal(page.$("login-container").className, "login-wrapper");
    assert.equal(page.$("link-forgot-password").textContent, "Forgot Password?");
    assert.equal(page.$("link-register").textContent, "Register Account");
  });
});

describe("style sheets", () => {
  const css = fs.readFileSync(path.join(ROOT, "ui", "styles.css"), "utf8");
  const root = css.slice(css.indexOf(":root"), css.indexOf("}", css.indexOf(":root")));
  const declared = Object.fromEntries(
    Array.from(root.matchAll(/(--[a-z-]+):\s*([^;]+);/g), (m) => [m[1], m[2].replace(/\s+/g, " ").trim()]),
  );
  const properties = [
    // Original hues darkened as far as WCAG AA needs (4.5:1 text, 3:1 icons).
    ["--bg-primary", "#ffffff"],
    ["--bg-card", "#ffffff"],
    ["--bg-input", "#ffffff"],
    ["--bg-secondary", "rgba(245, 245, 247, 0.85)"],
    ["--bg-hover", "rgba(0, 0, 0, 0.05)"],
    ["--bg-active", "rgba(0, 0, 0, 0.08)"],
    ["--text-primary", "#1d1d1f"],
    ["--text-secondary", "#6e6e73"],
    ["--text-muted", "#707075"],
    ["--accent", "#0070e0"],
    ["--primary", "#0070e0"],
    ["--accent-text", "#0070e0"],
    ["--on-accent", "#ffffff"],
    ["--accent-hover", "#0062cc"],
    ["--primary-hover", "#0062cc"],
    ["--accent-glow", "rgba(0, 122, 255, 0.15)"],
    ["--focus", "#0070e0"],
    ["--success", "#2a9e48"],
    ["--success-text", "#1e7b34"],
    ["--success-bg", "#e3fae6"],
    ["--warning", "#e08600"],
    ["--warning-text", "#a05300"],
    ["--warning-bg", "#fff2e0"],
    ["--danger", "#d70015"],
    ["--danger-bg", "#ffebeb"],
    ["--info", "#5856d6"],
    ["--info-bg", "#f2f2fa"],
    ["--connecting", "#e08600"],
    ["--login-bg", "#f8fafc"],
    ["--login-border", "#e2e8f0"],
    ["--login-label", "#475569"],
    ["--login-hover", "#f1f5f9"],
    ["--login-disabled-bg", "#e2e8f0"],
    ["--login-disabled-text", "#64748b"],
    ["--login-muted", "#64748b"],
    ["--social-text", "#1e293b"],
    ["--border", "rgba(0, 0, 0, 0.08)"],
    ["--border-light", "rgba(0, 0, 0, 0.04)"],
    ["--radius", "6px"],
    ["--radius-sm", "4px"],
    ["--radius-lg", "12px"],
    ["--shadow", "0 1px 3px rgba(0, 0, 0, 0.05), 0 4px 12px rgba(0, 0, 0, 0.05)"],
    ["--shadow-lg", "0 10px 30px rgba(0, 0, 0, 0.08)"],
    ["--sidebar-width", "210px"],
    ["--transition", "all 0.15s cubic-bezier(0.25, 0.8, 0.25, 1)"],
  ];
  test("custom properties on the root", () => {
    assert.deepEqual(declared, Object.fromEntries(properties));
  });

  test("no external fetches", () => {
    for (const file of ["styles.css", "styles_fonts.css", "index.html"]) {
      const text = fs.readFileSync(path.join(ROOT, "ui", file), "utf8");
      assert.doesNotMatch(text, /(https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}\//i, file);
    }
  });
});

describe("fonts", () => {
  const fontsCss = fs.readFileSync(path.join(ROOT, "ui", "styles_fonts.css"), "utf8");
  const faces = Array.from(fontsCss.matchAll(/@font-face\s*{([^}]*)}/g), (m) => ({
    family: /font-family:\s*"([^"]+)"/.exec(m[1])[1],
    weight: /font-weight:\s*([^;]+);/.exec(m[1])[1],
    file: /url\("assets\/fonts\/([^"]+)"\)/.exec(m[1])[1],
  }));

  // The Roboto files are variable fonts: one face per subset covers the weights.
  test("Roboto 300 to 700 over nine subsets, and the icon font", () => {
    const expected = [];
    for (let n = 1; n <= 9; n += 1) expected.push({ family: "Roboto", weight: "300 700", file: `roboto_${n}.woff2` });
    expected.push({ family: "Material Icons Outlined", weight: "400", file: "material_icons_1.woff2" });
    assert.deepEqual(faces, expected);
  });

  test("the body uses the desktop's UI font first, then the fallback list", () => {
    const css = fs.readFileSync(path.join(ROOT, "ui", "styles.css"), "utf8");
    const rules = Array.from(css.matchAll(/\nbody\s*{([^}]*)}/g), (m) => m[1]);
    const family = rules.map((rule) => /font-family:\s*([^;]+);/.exec(rule)).find(Boolean);
    const stack = family[1].split(",").map((name) => name.trim());
    assert.deepEqual(stack, [
      "system-ui",
      "-apple-system",
      "BlinkMacSystemFont",
      '"SF Pro Text"',
      '"SF Pro Display"',
      '"Helvetica Neue"',
      "Arial",
      "sans-serif",
    ]);
  });

  test("copy-fonts brings every referenced file and leaves up-to-date files alone", () => {
    const dest = fs.mkdtempSync(path.join(os.tmpdir(), "hollin-fonts-"));
    try {
      execFileSync(path.join(ROOT, "scripts", "copy-fonts"), [dest], { timeout: 30000 });
      const wanted = [...new Set(faces.map((face) => face.file))].sort();
      assert.deepEqual(fs.readdirSync(dest).sort(), wanted);
      for (const file of wanted) {
        const head = fs.readFileSync(path.join(dest, file)).subarray(0, 4).toString("latin1");
        assert.equal(head, "wOF2", file);
      }
      // The numbering follows the subset order: 9 is Latin.
      const latin = path.join(ROOT, "node_modules/@fontsource-variable/roboto/files/roboto-latin-wght-normal.woff2");
      assert.equal(Buffer.compare(fs.readFileSync(path.join(dest, "roboto_9.woff2")), fs.readFileSync(latin)), 0);
      const stamp = fs.statSync(path.join(dest, "roboto_9.woff2")).mtimeMs;
      fs.utimesSync(path.join(dest, "roboto_9.woff2"), new Date(stamp - 60000), new Date(stamp - 60000));
      const before = fs.statSync(path.join(dest, "roboto_9.woff2")).mtimeMs;
      execFileSync(path.join(ROOT, "scripts", "copy-fonts"), [dest], { timeout: 30000 });
      assert.equal(fs.statSync(path.join(dest, "roboto_9.woff2")).mtimeMs, before);
    } finally {
      fs.rmSync(dest, { recursive: true, force: true });
    }
  });
});
