// The song in a real browser is the native engine's, sample for sample: the page runs in
// Debian's chromium (as page_test.js drives it), every frame it hands its audio worklet is
// recorded on the way, and the first seconds from the start of the song must equal what the
// native engine renders with Debian's AdPlug (web_reference_song).
//
//   node song_page_test.js SITE_DIR WEB_REFERENCE_SONG
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { serveSite } = require("../../web/serve.js");
const { check, failedChecks, openChromium, untilWaitingForKey } = require("./page_driver.js");

const [siteDir, referenceTool] = process.argv.slice(2).map((p) => p && path.resolve(p));
if (!referenceTool) {
  console.error("usage: node song_page_test.js SITE_DIR WEB_REFERENCE_SONG");
  process.exit(2);
}

const kFrames = 48000 * 4;  // the title's four seconds and more: every instrument has sounded

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "applyform-song-"));
  const referenceFile = path.join(work, "song.raw");
  execFileSync(referenceTool, [referenceFile, String(kFrames)]);
  const raw = fs.readFileSync(referenceFile);
  const reference = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  fs.rmSync(work, { recursive: true, force: true });

  const server = await serveSite(siteDir);
  const base = "http://127.0.0.1:" + server.address().port + "/";
  const { browser, page } = await openChromium(["--mute-audio", "--autoplay-policy=no-user-gesture-required"]);
  try {
    // Whatever the page posts to its worklet with frames in it, kept as 16-bit values again.
    await page.evaluateOnNewDocument(() => {
      window.songFrames = [];
      const post = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (message, transfer) {
        if (message && message.frames) {
          const [left, right] = message.frames;
          const frames = new Int16Array(left.length * 2);
          for (let i = 0; i < left.length; ++i) {
            frames[2 * i] = Math.round(left[i] * 32768);
            frames[2 * i + 1] = Math.round(right[i] * 32768);
          }
          window.songFrames.push(frames);
        }
        return post.call(this, message, transfer);
      };
    });
    await page.goto(base, { waitUntil: "load" });
    await page.keyboard.press("Space");
    await untilWaitingForKey(page, "the menu");
    await page.waitForFunction((n) => window.songFrames.reduce((t, f) => t + f.length / 2, 0) >= n,
      { timeout: 30000, polling: 100 }, kFrames).catch(() => {});
    const got = await page.evaluate((n) => {
      const all = [];
      for (const f of window.songFrames) for (const v of f) if (all.length < 2 * n) all.push(v);
      return all;
    }, kFrames);
    check(got.length === reference.length, "the page hands its worklet the song's first " + kFrames +
      " frames (" + got.length / 2 + ")");
    let first = -1;
    for (let i = 0; i < Math.min(got.length, reference.length) && first < 0; ++i) if (got[i] !== reference[i]) first = i;
    check(first < 0, first < 0 ? "the page's song is the native engine's, sample for sample" :
      "the page's song departs from the native engine's at frame " + Math.floor(first / 2) + " (" +
      got[first] + " against " + reference[first] + ")");
  } finally {
    await browser.close();
    server.close();
  }
  if (failedChecks() > 0) {
    console.log(failedChecks() + " song check(s) failed");
    process.exit(1);
  }
  console.log("the page's song is the native engine's");
}

main().catch((e) => {
  console.error("song_page_test: " + e.message);
  process.exit(1);
});
