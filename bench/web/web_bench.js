// The browser edition's figures, in headless chromium on localhost: what the page transfers
// (each file, raw and gzipped), the time from navigation to the first frame and to the title's
// first frame with the picture on it, the CPU the page uses while the menu waits for a key (with
// the song playing, and on a page without Web Audio, where no song plays), and the audio
// worklet's underruns, at the menu and over a whole run with a form typed. Figures for people to read; nothing here
// passes or fails.
//
//   NODE_PATH=build-web/node/node_modules node bench/web/web_bench.js build-web/site [SECONDS]
//   (./setup.sh web bench does the same)
"use strict";

const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const { serveSite } = require("../../web/serve.js");
const { fillCoderForm, openChromium, untilWaitingForKey } = require("../../tests/web/page_driver.js");

const siteDir = path.resolve(process.argv[2] || "build-web/site");
const seconds = Number(process.argv[3] || 20);
const kLoads = 5;

function transferSizes() {
  console.log("transfer (what a visitor's browser fetches)");
  let raw = 0, gz = 0;
  for (const name of fs.readdirSync(siteDir).sort()) {
    const data = fs.readFileSync(path.join(siteDir, name));
    const packed = zlib.gzipSync(data, { level: 9 }).length;
    raw += data.length;
    gz += packed;
    console.log("  %s %s bytes, gzipped %s", name.padEnd(16), String(data.length).padStart(8), String(packed).padStart(7));
  }
  console.log("  %s %s bytes, gzipped %s", "total".padEnd(16), String(raw).padStart(8), String(gz).padStart(7));
}

// CPU seconds (user + system) of a process and all its descendants, from /proc.
function treeCpuSeconds(pid) {
  const ticks = 100;  // USER_HZ
  const children = new Map();
  const stats = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + entry + "/stat", "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const ppid = Number(fields[1]);
      stats.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / ticks);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (e) { /* gone meanwhile */ }
  }
  let total = 0;
  const walk = (p) => {
    total += stats.get(p) || 0;
    for (const c of children.get(p) || []) walk(c);
  };
  walk(pid);
  return total;
}

async function measureMenu(browser, page, base, what, sound) {
  await page.goto(base, { waitUntil: "load" });
  await page.keyboard.press("Space");
  await untilWaitingForKey(page, "the menu");
  const cdp = await page.target().createCDPSession();
  await cdp.send("Performance.enable");
  const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;
  const report = async () => {
    await page.evaluate(() => window.applyformPage.reportAudio());
    await new Promise((r) => setTimeout(r, 200));
    return page.evaluate(() => window.applyformPage.audio);
  };
  const pid = browser.process().pid;
  const audio0 = sound ? await report() : null;
  const cpu0 = treeCpuSeconds(pid), task0 = await metric("TaskDuration"), wall0 = Date.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const wall = (Date.now() - wall0) / 1000;
  const cpu = treeCpuSeconds(pid) - cpu0, task = (await metric("TaskDuration")) - task0;
  const audio1 = sound ? await report() : null;
  console.log("waiting at the menu for %s s, %s", wall.toFixed(1), what);
  console.log("  page's main thread busy  %s%%", (100 * task / wall).toFixed(1));
  console.log("  all chromium processes   %s%% of one core", (100 * cpu / wall).toFixed(1));
  if (!sound) return;
  if (audio0 && audio1) {
    console.log("  audio: %s s played; underruns (128-frame quanta short of frames): %d while waiting, %d since the song began",
      ((audio1.played - audio0.played) / 48000).toFixed(1), audio1.underruns - audio0.underruns, audio1.underruns);
  } else {
    console.log("  audio: no output (the worklet did not report)");
  }
  await page.keyboard.press("Escape");
}

async function main() {
  transferSizes();
  const server = await serveSite(siteDir);
  const base = "http://127.0.0.1:" + server.address().port + "/";
  const { browser, page } = await openChromium(["--autoplay-policy=no-user-gesture-required"]);
  try {
    console.log("load to first frame (#autostart, %d loads, ms after navigation start)", kLoads);
    const first = [], visible = [];
    for (let i = 0; i < kLoads; ++i) {
      // The same address again is only a jump to its #fragment: each measured load is a reload.
      if (i === 0) await page.goto(base + "#autostart", { waitUntil: "load" });
      await page.reload({ waitUntil: "load" });
      await page.waitForFunction(() => window.applyformPage.firstVisibleAt !== null, { timeout: 30000 });
      const t = await page.evaluate(() => [window.applyformPage.firstFrameAt, window.applyformPage.firstVisibleAt]);
      first.push(t[0]);
      visible.push(t[1]);
    }
    const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
    console.log("  first frame (blank)    median %s ms  (%s)", median(first).toFixed(0), first.map((v) => v.toFixed(0)).join(", "));
    console.log("  the title showing      median %s ms  (%s)", median(visible).toFixed(0), visible.map((v) => v.toFixed(0)).join(", "));

    // A run started by a gesture, with sound: the menu waits while the song plays. Then the same
    // on a page without Web Audio, where no song plays: the wait alone.
    await measureMenu(browser, page, base, "the song playing", true);
    const quiet = await browser.newPage();
    await quiet.evaluateOnNewDocument(() => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    });
    await measureMenu(browser, quiet, base, "no Web Audio, so no song", false);

    // A whole run with sound, the Coder's form typed: the song from the title to its fade-out.
    const whole = await browser.newPage();
    await whole.goto(base, { waitUntil: "load" });
    await whole.keyboard.press("Space");
    await untilWaitingForKey(whole, "the menu");
    const runStart = Date.now();
    await fillCoderForm(whole);
    await untilWaitingForKey(whole, "the closing screen");
    await whole.keyboard.press("Enter");
    await whole.waitForFunction(() => window.applyformPage.ended, { timeout: 60000 });
    await whole.evaluate(() => window.applyformPage.reportAudio());
    await new Promise((r) => setTimeout(r, 200));
    const audio = await whole.evaluate(() => window.applyformPage.audio);
    console.log("a whole run with sound (the Coder's form typed by key events, %s s from the menu to the end)",
      ((Date.now() - runStart) / 1000).toFixed(1));
    if (audio) {
      console.log("  audio: %s s played, %d underruns", (audio.played / 48000).toFixed(1), audio.underruns);
    } else {
      console.log("  audio: no output (the worklet did not report)");
    }
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((e) => {
  console.error("web_bench: " + e.message);
  process.exit(1);
});
