// The page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. Its surface after each click must equal the headless tool's
// PNG of the same seed and number of steps, pixel for pixel.
//
// Usage: node page.test.mjs PAGE_DIR BIDULES_CLI SOURCE_DIR
// Exits 77 (skipped), saying why, when chromium or emscripten is missing.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Differences, Prepare } from "./browser.mjs";

const [pageDir, cli, sourceDir] = process.argv.slice(2);
const { chromium, puppeteer, PNG, Serve, SandboxArgs } = await Prepare(pageDir);

const Seed = 4242;
const work = mkdtempSync(join(tmpdir(), "bidules-page-"));

// The tool's surface after `steps` steps: width, height and RGBA bytes.
function ToolSurface(seed, steps) {
    const file = join(work, `tool-${seed}-${steps}.png`);
    execFileSync(cli, ["--seed", String(seed), "--steps", String(steps), "--png", file, "--quiet"]);
    const png = PNG.sync.read(readFileSync(file));
    return { width: png.width, height: png.height, data: png.data };
}

// The help text as the window holds it: the Memo1 lines of Form1's description.
function WindowHelpLines() {
    const form = JSON.parse(readFileSync(join(sourceDir, "window", "form1.json"), "utf8"));
    return form.Controls.find((c) => c.Name === "Memo1").Lines;
}

// exemple.bmp read here on its own: 24 bits a pixel, rows bottom-up, each
// padded to 4 bytes. Gives RGBA bytes.
function SamplePicture() {
    const b = readFileSync(join(sourceDir, "exemple.bmp"));
    const offset = b.readUInt32LE(10), width = b.readInt32LE(18), height = b.readInt32LE(22);
    assert.equal(b.readUInt16LE(28), 24, "the sample is 24 bits a pixel");
    const stride = Math.ceil((width * 3) / 4) * 4;
    const data = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; ++y)
        for (let x = 0; x < width; ++x) {
            const s = offset + (height - 1 - y) * stride + x * 3, d = (y * width + x) * 4;
            data[d] = b[s + 2];
            data[d + 1] = b[s + 1];
            data[d + 2] = b[s];
            data[d + 3] = 255;
        }
    return { width, height, data };
}

// The RGBA bytes of a canvas of the page.
async function CanvasPixels(page, id) {
    const { width, height, base64 } = await page.evaluate((id) => {
        const c = document.getElementById(id);
        const bytes = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let text = "";
        for (let k = 0; k < bytes.length; k += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(k, k + 0x8000));
        return { width: c.width, height: c.height, base64: btoa(text) };
    }, id);
    return { width, height, data: Buffer.from(base64, "base64") };
}

// The picture's pixels inside Image1: the picture where it lies, transparent
// around it (Image1 is larger than the sample).
function PictureInImage(picture, width, height) {
    const data = Buffer.alloc(width * height * 4);
    for (let y = 0; y < Math.min(height, picture.height); ++y)
        picture.data.copy(data, y * width * 4, y * picture.width * 4,
                          y * picture.width * 4 + Math.min(width, picture.width) * 4);
    return { width, height, data };
}

const State = (page) => page.evaluate(() => ({
    state: document.body.dataset.state,
    steps: Number(document.body.dataset.steps),
}));

async function WaitFor(page, state, steps) {
    await page.waitForFunction((state, steps) => document.body.dataset.state === state &&
                               (steps === null || document.body.dataset.steps === String(steps)),
                               { timeout: 120000, polling: "mutation" }, state, steps);
}

let browser, server;
before(async () => {
    server = await Serve(pageDir, {
        page: null,
        missing: "missing",
        text: Buffer.from("GIF89a, not a bitmap at all"),
        short: readFileSync(join(sourceDir, "exemple.bmp")).subarray(0, 1000),
    });
    browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: [...SandboxArgs, "--disable-dev-shm-usage"],
    });
});
after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
});

async function Open(variant, search) {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(server.url(variant) + search);
    page.errors = errors;
    return page;
}

describe("the window in the page, a run after another", () => {
    let page;
    before(async () => {
        page = await Open("page", `?seed=${Seed}`);
        await WaitFor(page, "waiting", 0);
    });
    after(() => page?.close());

    it("lays out the controls in pixels of the client area, with the window's texts", async () => {
        const layout = await page.evaluate(() => {
            const client = document.querySelector("#Form1 .client").getBoundingClientRect();
            const place = (id) => {
                const r = document.getElementById(id).getBoundingClientRect();
                return [r.left - client.left, r.top - client.top, r.width, r.height];
            };
            const form = document.getElementById("Form1").getBoundingClientRect();
            return {
                form: [form.width, form.height],
                Paintbox1: place("Paintbox1"), Image1: place("Image1"),
                Button1: place("Button1"), Memo1: place("Memo1"),
                caption: document.querySelector("#Form1 .caption").textContent,
                button: document.getElementById("Button1").textContent,
                lines: document.getElementById("Memo1").value.split("\n"),
                focus: document.activeElement.id,
                surface: [document.getElementById("Paintbox1").width,
                          document.getElementById("Paintbox1").height],
                shown: ["Memo1", "Image1"].map((id) => {
                    const e = document.getElementById(id);
                    return !e.hidden && getComputedStyle(e).visibility === "visible";
                }),
                stacked: document.elementFromPoint(client.left + 20, client.top + 60).id,
            };
        });
        assert.deepEqual(layout.form, [780, 633]);
        assert.deepEqual(layout.Paintbox1, [10, 50, 750, 500]);
        assert.deepEqual(layout.Image1, [10, 50, 410, 310]);
        assert.deepEqual(layout.Button1, [280, 8, 89, 33]);
        assert.deepEqual(layout.Memo1, [432, 48, 297, 433]);
        assert.deepEqual(layout.surface, [750, 500]);
        assert.equal(layout.caption, "Form1");
        assert.equal(layout.button, "Simuler ");
        const help = WindowHelpLines();
        assert.equal(help.length, 32);
        assert.deepEqual(layout.lines, help);
        assert.equal(layout.focus, "Button1");
        assert.deepEqual(layout.shown, [true, true]);
        assert.equal(layout.stacked, "Image1", "the picture lies over the surface");
    });

    it("holds the whole help text, a row a line, inside the memo, in the face that comes with it",
       async () => {
        const memo = await page.evaluate(() => {
            const m = document.getElementById("Memo1");
            const style = getComputedStyle(m);
            // The height of a row in the memo's face, and each line's width in it.
            const probe = document.createElement("div");
            Object.assign(probe.style, { position: "absolute", whiteSpace: "pre", font: style.font,
                                         lineHeight: style.lineHeight });
            for (const line of m.value.split("\n"))
                probe.appendChild(document.createElement("div")).textContent = line || " ";
            document.body.appendChild(probe);
            const rows = [...probe.children].map((d) => d.getBoundingClientRect());
            probe.remove();
            const padding = ["Top", "Right", "Bottom", "Left"].map((s) => parseFloat(style[`padding${s}`]));
            const served = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Liberation Sans");
            return {
                family: style.fontFamily, size: style.fontSize,
                served: served.map((f) => f.status),
                widths: rows.map((r) => r.width), rowHeight: rows[0].height,
                innerWidth: m.clientWidth - padding[1] - padding[3],
                innerHeight: m.clientHeight - padding[0] - padding[2],
                // The memo's own layout: the height of its text, every row it takes,
                // from a copy of no height (a memo's scroll height is never below its own).
                textHeight: (() => {
                    const copy = m.cloneNode(true);
                    copy.value = m.value;
                    copy.style.height = "0px";
                    m.parentNode.appendChild(copy);
                    const h = copy.scrollHeight;
                    copy.remove();
                    return h - padding[0] - padding[2];
                })(),
                clientHeight: m.clientHeight, scrollHeight: m.scrollHeight,
            };
        });
        // The face the window takes where MS Sans Serif is missing, as this machine's chromium
        // lacks it: the page's own copy of Liberation Sans, a pixel smaller than the window's
        // 11, where the longest line first fits.
        assert.deepEqual(memo.served, ["loaded"]);
        assert.equal(memo.family, '"Liberation Sans"');
        assert.equal(memo.size, "10px");
        const lines = WindowHelpLines();
        memo.widths.forEach((w, k) =>
            assert.ok(w <= memo.innerWidth, `"${lines[k]}" is ${w} px wide, the memo ${memo.innerWidth}`));
        assert.ok(32 * memo.rowHeight <= memo.innerHeight,
                  `32 rows of ${memo.rowHeight} px in ${memo.innerHeight} px`);
        // Laid out by the memo itself, the text takes 32 rows (none wraps) and
        // ends above its bottom edge: nothing is hidden below.
        assert.ok(Math.abs(memo.textHeight - 32 * memo.rowHeight) < 1,
                  `the text takes ${memo.textHeight / memo.rowHeight} rows`);
        assert.ok(memo.scrollHeight <= memo.clientHeight, "the last line shows");
    });

    it("shows the seed it used, as a link that runs the same flock", async () => {
        const seed = await page.evaluate(() => [document.getElementById("seed-value").textContent,
                                                document.querySelector("#seed a").search]);
        assert.deepEqual(seed, [String(Seed), `?seed=${Seed}`]);
    });

    it("shows the sample picture, read by the program's reader, over the seeded surface", async () => {
        const image = await CanvasPixels(page, "Image1");
        assert.equal(Differences(image, PictureInImage(SamplePicture(), 410, 310)), "");
        // The seeding drew every bidule once on the surface, not cleared: the
        // window shows that kept drawing beneath the picture.
        assert.equal(Differences(await CanvasPixels(page, "Paintbox1"), ToolSurface(Seed, 0)), "");
    });

    // The first run at the page's own pace, 90 ms after each step; the others
    // at 20, which leaves time to click during them.
    for (const [click, steps] of [[1, 200], [2, 400], [3, 600]]) {
        it(`click ${click}: 200 steps, the surface as the tool's after ${steps}`, async () => {
            if (click > 1)
                await page.evaluate(() => globalThis.BidulesPage.SetPause(20));
            const started = Date.now();
            await page.click("#Button1");
            const during = await page.evaluate(() => ({
                button: document.getElementById("Button1").textContent,
                memo: document.getElementById("Memo1").hidden,
                state: document.body.dataset.state,
            }));
            assert.deepEqual(during, { button: "Continuer", memo: true, state: "running" });
            // A click in the middle of the run starts nothing.
            await page.waitForFunction((s) => Number(document.body.dataset.steps) >= s,
                                       { polling: "mutation" }, steps - 190);
            await page.click("#Button1");
            await WaitFor(page, "waiting", null);
            assert.deepEqual(await State(page), { state: "waiting", steps });
            if (click === 1)
                assert.ok(Date.now() - started >= 199 * 90, `the run took ${Date.now() - started} ms`);
            assert.equal(await page.evaluate(
                () => getComputedStyle(document.getElementById("Image1")).visibility), "hidden",
                "the steps' drawing covers the picture");
            assert.equal(Differences(await CanvasPixels(page, "Paintbox1"),
                                     ToolSurface(Seed, steps)), "");
            assert.deepEqual(page.errors, []);
        });
    }

    it("brings the picture back over the kept surface when the page is shown again", async () => {
        const before = await CanvasPixels(page, "Paintbox1");
        const visibility = await page.evaluate(() => {
            const image = document.getElementById("Image1");
            const seen = [getComputedStyle(image).visibility];
            Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
            document.dispatchEvent(new Event("visibilitychange"));
            seen.push(getComputedStyle(image).visibility);
            return seen;
        });
        assert.deepEqual(visibility, ["hidden", "visible"]);
        assert.equal(Differences(await CanvasPixels(page, "Paintbox1"), before), "");
        assert.deepEqual(await State(page), { state: "waiting", steps: 600 });
    });
});

describe("the seed the address gives", () => {
    const cases = [
        { search: "?seed=0", seed: "0" },
        { search: "?seed=4294967295", seed: "4294967295" },
        { search: "", seed: null }, // a random one, shown
    ];
    for (const c of cases) {
        it(`${c.search || "no seed"}: the flock of the seed shown`, async () => {
            const page = await Open("page", c.search);
            await WaitFor(page, "waiting", 0);
            const shown = await page.evaluate(() => document.getElementById("seed-value").textContent);
            assert.match(shown, /^[0-9]+$/);
            if (c.seed !== null)
                assert.equal(shown, c.seed);
            assert.equal(Differences(await CanvasPixels(page, "Paintbox1"),
                                     ToolSurface(Number(shown), 0)), "");
            await page.close();
        });
    }

    const refused = [
        ["?seed=abc", "seed: 'abc' is not a whole number from 0 to 4294967295"],
        ["?seed=4294967296", "seed: '4294967296' is not a whole number from 0 to 4294967295"],
        ["?seed=-1", "seed: '-1' is not a whole number from 0 to 4294967295"],
        ["?seed=", "seed: '' is not a whole number from 0 to 4294967295"],
    ];
    for (const [search, message] of refused) {
        it(`${search}: refused with the reason on the seed line, the flock of a random seed`,
           async () => {
            const page = await Open("page", search);
            await WaitFor(page, "waiting", 0);
            const shown = await page.evaluate(() => ({
                refusals: [...document.querySelectorAll("#address-refusals .refusal")]
                    .map((e) => e.textContent),
                window: document.getElementById("Form1").hidden,
                seed: document.getElementById("seed-value").textContent,
                address: location.search,
            }));
            assert.deepEqual(shown.refusals, [message]);
            assert.equal(shown.window, false);
            assert.equal(shown.address, `?seed=${shown.seed}`);
            await page.close();
        });
    }

    it("no seed: pages opened together have flocks of their own", async () => {
        const seeds = [];
        for (let k = 0; k < 3; ++k) {
            const page = await Open("page", "");
            await WaitFor(page, "waiting", 0);
            seeds.push(await page.evaluate(() => document.getElementById("seed-value").textContent));
            await page.close();
        }
        // 32 random bits each: the same seed twice is one chance in a billion.
        assert.equal(new Set(seeds).size, 3, seeds.join(" "));
    });
});

describe("a picture that cannot be read", () => {
    const cases = [
        ["missing", "Impossible d'ouvrir le fichier exemple.bmp"],
        ["text", "Image bitmap incorrecte"],
        ["short", "Fichier bitmap tronqué"],
    ];
    for (const [variant, message] of cases) {
        it(`${variant}: the message before the window opens, then a window without picture or flock`,
           async () => {
            const page = await Open(variant, `?seed=${Seed}`);
            await WaitFor(page, "message", null);
            const box = await page.evaluate(() => ({
                text: document.querySelector("#message .text").textContent,
                window: document.getElementById("Form1").hidden,
            }));
            assert.deepEqual(box, { text: message, window: true });
            await page.click("#message button");
            await WaitFor(page, "waiting", 0);
            assert.equal(await page.evaluate(() => document.getElementById("Form1").hidden), false);
            // Neither the picture nor a seeded flock: both canvases are untouched.
            for (const id of ["Image1", "Paintbox1"]) {
                const pixels = await CanvasPixels(page, id);
                assert.ok(pixels.data.every((v) => v === 0), `${id} is empty`);
            }
            assert.equal(await page.evaluate(() => document.querySelector("#seed a")), null);
            await page.close();
        });
    }
});

describe("the page offline, once opened", () => {
    it("opens again and runs from what it kept when its host is gone", async () => {
        // A host of its own: the page's offline copy belongs to its address.
        const host = await Serve(pageDir, { page: null });
        const address = host.url("page");
        const page = await browser.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(address + `?seed=${Seed}`);
        await WaitFor(page, "waiting", 0);
        await page.waitForFunction(() => navigator.serviceWorker.controller !== null,
                                   { timeout: 60000 });
        await host.close();
        assert.equal(await page.evaluate((u) => fetch(u, { cache: "no-store", mode: "no-cors" })
            .then(() => "kept", () => "gone"), address + "nothing-kept-here"), "gone",
            "the host is gone");
        await page.goto(address + `?seed=${Seed + 1}`);
        await WaitFor(page, "waiting", 0);
        assert.equal(await page.evaluate(() => document.getElementById("seed-value").textContent),
                     String(Seed + 1));
        assert.equal(Differences(await CanvasPixels(page, "Paintbox1"), ToolSurface(Seed + 1, 0)), "");
        assert.equal(Differences(await CanvasPixels(page, "Image1"),
                                 PictureInImage(SamplePicture(), 410, 310)), "");
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("Memo1")).fontFamily),
                     '"Liberation Sans"');
        assert.deepEqual(errors, []);
        await page.close();
    });
});
