// Opens the benchmark page in Debian's headless chromium and prints its figures:
// the time of a step of 400 bidules, and of painting its frame, each step in a
// task of its own.
// Usage: node bench.mjs PAGE_DIR [STEPS] [SEED]
import puppeteer from "puppeteer-core";
import { Serve } from "./serve.mjs";

const [pageDir, steps = "1000", seed = "1"] = process.argv.slice(2);
const server = await Serve(pageDir, { page: null });
const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    // Run as root (as CI does), chromium starts only without its own sandbox.
    args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-dev-shm-usage"],
});
try {
    const page = await browser.newPage();
    page.on("pageerror", (e) => console.error(`page: ${e.message}`));
    await page.goto(`${server.url("page")}bench.html?steps=${steps}&seed=${seed}`);
    await page.waitForFunction(() => document.body.dataset.state === "done",
                               { timeout: 600000, polling: 500 });
    console.log(await page.evaluate(() => document.getElementById("results").textContent));
    console.log(`chromium ${await browser.version()}`);
} finally {
    await browser.close();
    await server.close();
}
