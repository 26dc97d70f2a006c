// The page of quorvane-read --serve in a real browser at a phone's width:
// Debian's chromium, headless, driven by playwright-core (installed by
// `npm ci` from package-lock.json here into the build folder; no browser is
// downloaded).
//
//   node browser.js MODULES CHROMIUM URL PHOTO LAG REFUSED ADVICE
//
// MODULES holds node_modules/playwright-core; URL is the page's address
// with its token; PHOTO a photo whose lag is LAG frames; REFUSED a photo
// the reader refuses, with the ADVICE it gives. Prints what it checked;
// the exit status is 1 at the first check that fails.
"use strict";
const fs = require("fs");
const path = require("path");
const os = require("os");

const [modules, chromiumPath, url, photo, lag, refused, advice] = process.argv.slice(2);
const { chromium } = require(path.join(modules, "node_modules", "playwright-core"));
// A phone's screen, in CSS pixels.
const PHONE = { width: 360, height: 740 };
// How long the page may take for a reading (the reader's own time included).
const READING_MS = 60000;

function check(what, ok, detail) {
  console.log((ok ? "ok: " : "FAILED: ") + what + (detail === undefined ? "" : ": " + detail));
  if (!ok) throw new Error(what);
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quorvane-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    // A closed network would otherwise fill the run with refused
    // connections to the browser's own services.
    args: ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run"],
    viewport: PHONE, deviceScaleFactor: 2, isMobile: true, hasTouch: true, acceptDownloads: true,
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    const origin = new URL(url).origin;
    const elsewhere = [];
    context.on("request", (r) => { if (!r.url().startsWith(origin + "/") && !r.url().startsWith("blob:")) elsewhere.push(r.url()); });
    await page.goto(url);

    const camera = page.locator("#camera");
    check("the camera's input asks for the camera", await camera.getAttribute("capture") === "environment");
    check("the other input picks several files, without the camera",
      await page.locator("#files").getAttribute("capture") === null &&
      await page.locator("#files").getAttribute("multiple") !== null);

    await page.locator("#files").setInputFiles(photo);
    const card = page.locator("#results .card").first();
    const lagText = await card.locator(".lag").textContent({ timeout: READING_MS });
    const frames = Number(lag);
    check("the lag read", lagText === frames + (frames === 1 ? " frame" : " frames"), lagText);
    const ms = (frames * 1000 / 60).toFixed(1) + " ms";
    check("its milliseconds", (await card.locator("p").first().textContent()).includes(ms), ms);
    const picture = card.locator("img");
    await picture.waitFor({ timeout: READING_MS });
    await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await picture.elementHandle());
    check("the annotated picture shown", true, await picture.evaluate((img) => img.naturalWidth + "x" + img.naturalHeight));
    check("it fits the screen", await picture.evaluate((img) => img.getBoundingClientRect().right <= innerWidth));

    await camera.setInputFiles(refused);
    const second = page.locator("#results .card").first();
    await second.locator(".advice").waitFor({ timeout: READING_MS });
    const refusal = await second.locator(".refused").textContent();
    check("the refused photo says why", refusal.startsWith("Not read: "), refusal);
    check("and what to do", (await second.locator(".advice").textContent()).includes(advice), advice);

    const rows = await page.locator("#list tr").allTextContents();
    check("the session lists both", rows.length === 2 && rows[0].includes(path.basename(photo)), JSON.stringify(rows));
    const mean = await page.locator("#mean").textContent();
    check("and the mean of the one used", mean.startsWith("Mean of 1 reading: " + frames.toFixed(2) + " frames"), mean);

    const download = async (button) => {
      const [file] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
      return fs.readFileSync(await file.path(), "utf8");
    };
    const saved = JSON.parse(await download("#json"));
    check("the JSON download holds both", saved.files.length === 2 &&
      saved.files[0].readings[0].lag_frames === frames && saved.summary.used === 1);
    const csv = (await download("#csv")).trim().split("\n");
    check("the CSV download, a line each", csv.length === 3 && csv[1].includes("," + frames + ","), csv[1]);

    check("nothing wider than the phone", await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth),
      await page.evaluate(() => document.documentElement.scrollWidth));
    check("no request to another host", elsewhere.length === 0, elsewhere.join(" "));
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
