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

// "" when both images hold the same pixels (every transparent pixel counting
// as the same), else how many differ and the first.
export function Differences(got, want) {
    if (got.width !== want.width || got.height !== want.height)
        return `${got.width} x ${got.height} against ${want.width} x ${want.height}`;
    let count = 0, first = "";
    for (let k = 0; k < got.data.length; k += 4) {
        const a = got.data.subarray(k, k + 4), b = want.data.subarray(k, k + 4);
        if ((a[3] === 0 && b[3] === 0) || a.equals(b))
            continue;
        if (count++ === 0) {
            const p = k / 4;
            first = ` first at (${p % got.width}, ${Math.floor(p / got.width)}): ` +
                    `${[...a]} against ${[...b]}`;
        }
    }
    return count ? `${count} pixels differ;${first}` : "";
}
