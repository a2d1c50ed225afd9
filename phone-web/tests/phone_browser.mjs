// Debian's Chromium for the phone page scripts, and a browser context the
// size of a phone.
import { chromium } from "playwright-core";

export async function launchPhoneBrowser() {
  return chromium.launch({
    executablePath: process.env.VELMAR_CHROMIUM || "/usr/bin/chromium",
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
}

export function phoneContext(browser) {
  return browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale: "en-US",
  });
}
