// How the browser edition's test and benchmark drive the page: Debian's chromium, headless, at a
// size where the canvas is scaled by 2, and what they read of a running page
// (window.applyformPage).
"use strict";

const puppeteer = require("puppeteer-core");

// The browser and a page in it; CHROMIUM names another chromium binary.
async function openChromium(args) {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", ...args],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 950 });
  return { browser, page };
}

// Resolves once the program has taken every event the page sent it and waits for a key.
async function untilWaitingForKey(page, what, timeout = 60000) {
  await page.waitForFunction(() => {
    const s = window.applyformPage;
    return s.waiting && s.waitingForever && s.eventsTaken === s.eventsSent;
  }, { timeout, polling: 20 }).catch(() => {
    throw new Error("the program did not wait for a key: " + what);
  });
}

module.exports = { openChromium, untilWaitingForKey };
