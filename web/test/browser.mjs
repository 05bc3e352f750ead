// What every browser test of the page needs before it starts: Debian's
// chromium, emscripten (without which the page cannot have been built), the
// built page, and the pinned packages that drive and read it. A test exits
// 77 (skipped), saying why, when chromium or emscripten is missing, and fails
// when the page or the packages are.
import { existsSync } from "node:fs";
import { delimiter, join } from "node:path";

export const Skipped = 77;

function OnPath(name) {
    return (process.env.PATH ?? "").split(delimiter).some((d) => existsSync(join(d, name)));
}

// { chromium, puppeteer, PNG, Serve, SandboxArgs }, or the process ends.
export async function Prepare(pageDir) {
    const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";
    if (!existsSync(chromium)) {
        console.log(`SKIP: chromium is not installed at ${chromium} (make test installs it)`);
        process.exit(Skipped);
    }
    if (!OnPath("em++")) {
        console.log("SKIP: emscripten (em++) is not installed, so the page cannot be built " +
                    "(make test installs it)");
        process.exit(Skipped);
    }
    if (!existsSync(join(pageDir, "bidules.wasm"))) {
        console.log(`FAIL: the page is not built in ${pageDir}: make web builds it`);
        process.exit(1);
    }
    try {
        const puppeteer = (await import("puppeteer-core")).default;
        const { PNG } = await import("pngjs");
        const { Serve } = await import("./serve.mjs");
        // Run as root (as CI does), chromium starts only without its own sandbox.
        const SandboxArgs = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
        return { chromium, puppeteer, PNG, Serve, SandboxArgs };
    } catch (e) {
        console.log(`FAIL: ${e.message}: run npm ci in web/ (make test does)`);
        process.exit(1);
    }
}
