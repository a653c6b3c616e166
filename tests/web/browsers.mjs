// The browsers the page's and the library's tests run in: Debian's chromium and firefox-esr,
// headless, driven over WebDriver BiDi by puppeteer-core. Nothing is downloaded: each browser is
// the one installed, and a test fails where one is missing.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

export const BROWSERS = [
  { name: "chromium", browser: "chrome", executablePath: "/usr/bin/chromium" },
  { name: "firefox", browser: "firefox", executablePath: "/usr/bin/firefox-esr" },
];

// Starts the one of BROWSERS named `name` headless, light or dark (`scheme`), with files the
// page downloads saved in `downloads` without asking. Gives { browser, context, newPage, close }; close()
// also removes the profile.
export async function launch(name, { scheme = "light", downloads, width = 1280, height = 800 } = {}) {
  const engine = BROWSERS.find((b) => b.name === name);
  if (!existsSync(engine.executablePath)) throw new Error(`${engine.executablePath} not found: install it (tools/deps)`);
  const profile = mkdtempSync(join(tmpdir(), `cpmdisk-${engine.name}-`));
  const chrome = engine.browser === "chrome";
  const browser = await puppeteer.launch({
    browser: engine.browser,
    executablePath: engine.executablePath,
    protocol: "webDriverBiDi",
    headless: true,
    userDataDir: profile,
    defaultViewport: { width, height },
    args: chrome
      ? ["--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
         ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])]
      : [],
    // Firefox takes the colour scheme as a preference; chromium has it emulated per page below.
    extraPrefsFirefox: {
      "layout.css.prefers-color-scheme.content-override": scheme === "dark" ? 0 : 1,
      "browser.download.always_ask_before_handling_new_types": false,
    },
  });
  const context = downloads
    ? await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } })
    : browser.defaultBrowserContext();
  async function newPage() {
    const page = await context.newPage();
    if (chrome) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    return page;
  }
  async function close() {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  }
  return { name: engine.name, browser, context, newPage, close };
}

// Waits until `test()` (which may be async) is true, or fails saying what never happened.
export async function waitFor(test, what, seconds = 10) {
  const end = Date.now() + seconds * 1000;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(what + " never happened");
    await new Promise((r) => setTimeout(r, 20));
  }
}
