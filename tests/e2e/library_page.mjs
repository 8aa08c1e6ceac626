// Reading and pressing the library's cards in the real window, shared by the
// end-to-end files that work with cards.

import { waitFor } from "./harness.mjs";

export function libraryPage(app) {
  // What one card shows, as written in the page (before upper-casing styles).
  const card = (name) =>
    app.execute(
      `const card = document.querySelector(\`li[aria-label="\${arguments[0]}"]\`);
       if (!card) return null;
       const titleLine = card.querySelector("h2").parentElement;
       return {
         chips: [...titleLine.querySelectorAll("span")].map((chip) => chip.textContent),
         versionLine: titleLine.nextElementSibling.textContent,
         status: card.querySelector("[role=status]")?.parentElement.textContent ?? null,
         progress: card.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow") ?? null,
         buttons: [...card.querySelectorAll("button")].map((button) => button.textContent),
       };`,
      [name],
    );

  // Polls what a card shows until `done` holds; returns every distinct status seen on the way.
  async function watchCard(name, done, what, timeoutMs = 30000) {
    const statuses = [];
    await waitFor(
      async () => {
        const shownNow = await card(name);
        if (shownNow?.status && statuses.at(-1) !== shownNow.status) statuses.push(shownNow.status);
        return done(shownNow);
      },
      { what, timeoutMs },
    );
    return statuses;
  }

  // The open dialog's text, or null when none is open.
  const dialogText = () => app.execute(`return document.querySelector("[role=alertdialog]")?.textContent ?? null`);

  // Loads the library again with the header's Refresh, and waits for it to end.
  async function refresh() {
    await app.clickButton("↺ Refresh");
    const refreshing = "return [...document.querySelectorAll('header button')].some((button) => button.textContent === 'Refreshing…')";
    await waitFor(async () => !(await app.execute(refreshing)), { what: "the reload" });
  }

  return {
    card,
    watchCard,
    dialogText,
    refresh,
    // Presses a button of the open dialog; the card behind may have one of the same label.
    pressInDialog: (label) => app.click(`//*[@role="alertdialog"]//button[normalize-space(.)=${JSON.stringify(label)}]`),
    // A sidebar tab, by its label (the button also holds a count).
    openTab: (label) => app.click(`//nav/button[span[1]=${JSON.stringify(label)}]`),
    pressOnCard: (name, label) =>
      app.click(`//li[@aria-label=${JSON.stringify(name)}]//button[normalize-space(.)=${JSON.stringify(label)}]`),
  };
}
