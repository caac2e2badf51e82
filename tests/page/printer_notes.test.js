"use strict";
// What troubles a printer, as the engine's printer watch says it: beside the
// card's status word, the advice below, read as part of the card; the
// watch's list redraws the grid.

const { describe, test } = require("node:test");
const assert = require("node:assert/strict");
const { usePage, PRINTERS, SIGNED_IN } = require("./harness.js");

const open = usePage();
let page;

const INJECTION = `<img src=x onerror="window.__pwned=1">`;
const ADD_PAPER = "Add paper; the queue resumes when CUPS sees it, or resume it in the system's printer settings";
const NOT_RESPONDING = {
  reason: "the printer is not responding",
  advice: "Check that the printer is switched on and connected",
};

// Per card: its printer, whether it is selected, the status cell's text, the
// advice ("" when none) and what a screen reader reads as its description.
function cards() {
  return page.cards().map(({ name, selected, element }) => {
    const status = element.querySelector(".printer-status").textContent;
    const advice = element.querySelector(".printer-advice");
    const described = element
      .getAttribute("aria-describedby")
      .split(" ")
      .map((id) => page.document.getElementById(id).textContent)
      .join(" | ");
    return [name, selected, status, advice ? advice.textContent : "", described];
  });
}

describe("printer notes", () => {
  test("the snapshot's notes show on their cards, by queue id", async () => {
    page = await open({
      settings: SIGNED_IN,
      printers: PRINTERS,
      engine: { status: "connected", printer_notes: { Simulated_Receipt: NOT_RESPONDING, Gone_Queue: NOT_RESPONDING } },
    });
    assert.deepEqual(cards(), [
      ["Office Laser", true, "Idle", "", "ID:Office_LaserStatus:IdlePaper Size:A4"],
      ["Label Printer", false, "Printing", "", "ID:Label_PrinterStatus:PrintingPaper Size:62mm × 100mm"],
      [
        "Simulated_Receipt",
        false,
        "Offline — the printer is not responding",
        NOT_RESPONDING.advice,
        "ID:Simulated_ReceiptStatus:Offline — the printer is not respondingPaper Size:Custom" + NOT_RESPONDING.advice,
      ],
    ]);
  });

  test("the watch's list replaces the grid, keeps the selection and its notes stay text", async () => {
    page = await open({ settings: SIGNED_IN, printers: PRINTERS });
    const paused = { ...PRINTERS[0], status: "Paused" };
    const added = { name: "Back Desk", is_default: false, id: "Back_Desk", status: "Paused", page_width: null, page_height: null };
    page.bridge.emit("engine_printers", {
      printers: [paused, added],
      notes: {
        Office_Laser: { reason: "out of paper", advice: ADD_PAPER },
        Back_Desk: { reason: INJECTION, advice: 7 },
      },
    });
    await page.flush();
    assert.deepEqual(
      cards().map((card) => card.slice(0, 4)),
      [
        ["Office Laser", true, "Paused — out of paper", ADD_PAPER],
        ["Back Desk", false, "Paused — " + INJECTION, ""],
      ],
    );
    assert.equal(page.document.querySelector("img[src=x]"), null);

    // Resumed: the notes go with the next list.
    page.bridge.emit("engine_printers", { printers: [PRINTERS[0], added], notes: {} });
    await page.flush();
    assert.deepEqual(
      cards().map((card) => card.slice(0, 4)),
      [
        ["Office Laser", true, "Idle", ""],
        ["Back Desk", false, "Paused", ""],
      ],
    );

    // What is not a list of printers changes nothing.
    for (const event of [null, "x", {}, { printers: "Office Laser" }, { notes: {} }]) {
      page.bridge.emit("engine_printers", event);
      await page.flush();
      assert.deepEqual(
        cards().map((card) => card[0]),
        ["Office Laser", "Back Desk"],
        JSON.stringify(event),
      );
    }
  });
});
