// "Vue 3D" in the page, in Debian's headless chromium driven by puppeteer-core,
// its WebGL 2 drawn by SwiftShader (no GPU needed): hidden until its box is
// ticked; after a run its front view puts each bidule on its pixel of the
// surface; a drag turns it and the key 0 or a double-click bring the front view
// back pixel for pixel; hidden it draws nothing; and a browser without WebGL
// says so in its place and still runs.
//
// Usage: node view3d.test.mjs PAGE_DIR BIDULES_CLI
// Exits 77 (skipped), saying why, when chromium or emscripten is missing, or
// when this chromium gives no WebGL 2.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Prepare, Skipped } from "./browser.mjs";

const [pageDir, cli] = process.argv.slice(2);
const { chromium, puppeteer, Serve, SandboxArgs } = await Prepare(pageDir);

// Without a GPU, chromium's WebGL is ANGLE over SwiftShader, which it only
// offers when told that a software renderer will do.
const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: [
        ...SandboxArgs,
        "--disable-dev-shm-usage", "--disable-gpu", "--use-angle=swiftshader",
        "--enable-unsafe-swiftshader",
    ],
});
{
    const probe = await browser.newPage();
    const renderer = await probe.evaluate(() => {
        const gl = document.createElement("canvas").getContext("webgl2");
        return gl && gl.getParameter(gl.VERSION);
    });
    await probe.close();
    if (!renderer) {
        console.log("SKIP: this chromium gives no WebGL 2, even over SwiftShader");
        await browser.close();
        process.exit(Skipped);
    }
}

const Seed = 4242;
const Width = 750, Height = 500;
const work = mkdtempSync(join(tmpdir(), "bidules-view3d-"));
const server = await Serve(pageDir, { page: null });
after(async () => {
    await browser.close();
    await server.close();
    rmSync(work, { recursive: true, force: true });
});

// The page at `search`, its run's pauses shortened to nothing (what is checked
// is what is drawn, not when); without WebGL at all when `webgl` is false.
async function Open(search, webgl = true) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1300 }); // the window and the view below it
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.evaluateOnNewDocument((webgl) => {
        const later = window.setTimeout;
        window.setTimeout = (f, ms, ...rest) => later(f, 0, ...rest);
        if (!webgl) {
            const get = HTMLCanvasElement.prototype.getContext;
            HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
                return /webgl/.test(kind) ? null : get.call(this, kind, ...rest);
            };
        }
    }, webgl);
    await page.goto(server.url("page") + search);
    page.errors = errors;
    return page;
}

async function WaitFor(page, state, steps) {
    await page.waitForFunction((state, steps) => document.body.dataset.state === state &&
                               document.body.dataset.steps === String(steps),
                               { timeout: 120000, polling: "mutation" }, state, steps);
}

// Until the frames asked for so far are drawn: the view draws at the next
// animation frame, before the second one comes.
const Settle = (page) => page.evaluate(() => new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done))));
const Frames = (page) =>
    page.evaluate(() => Number(document.getElementById("view3d").dataset.frames));

async function Tick(page, ticked) {
    const box = await page.$("#view3d-toggle input");
    if ((await box.evaluate((b) => b.checked)) !== ticked)
        await box.click();
    await Settle(page);
}

// RGBA bytes, rows from the top: of the 3D view's WebGL canvas, or of the
// surface's 2D one.
async function Pixels(page, which) {
    const base64 = await page.evaluate((which) => {
        let bytes;
        if (which === "view") {
            const canvas = document.querySelector("#view3d canvas");
            const gl = canvas.getContext("webgl2");
            const w = canvas.width, h = canvas.height;
            const up = new Uint8Array(w * h * 4);
            gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, up);
            bytes = new Uint8Array(up.length);
            for (let y = 0; y < h; ++y)
                bytes.set(up.subarray((h - 1 - y) * w * 4, (h - y) * w * 4), y * w * 4);
        } else {
            const c = document.getElementById("Paintbox1");
            bytes = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        }
        let text = "";
        for (let k = 0; k < bytes.length; k += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(k, k + 0x8000));
        return btoa(text);
    }, which);
    const data = Buffer.from(base64, "base64");
    assert.equal(data.length, Width * Height * 4, `the ${which} is not ${Width} x ${Height}`);
    return data;
}

// The bidules' pixels: their depth colours are those whose blue is full and
// whose red equals their green; the background, the edges and the undrawn
// surface are not.
function BiduleMask(rgba) {
    const mask = new Uint8Array(Width * Height);
    for (let p = 0; p < mask.length; ++p) {
        const r = rgba[4 * p], g = rgba[4 * p + 1], b = rgba[4 * p + 2], a = rgba[4 * p + 3];
        mask[p] = a === 255 && b === 255 && r === g ? 1 : 0;
    }
    return mask;
}

// Whether the mask has a pixel within `reach` of (x, y).
function Near(mask, x, y, reach) {
    for (let v = Math.max(0, y - reach); v <= Math.min(Height - 1, y + reach); ++v)
        for (let u = Math.max(0, x - reach); u <= Math.min(Width - 1, x + reach); ++u)
            if (mask[v * Width + u])
                return true;
    return false;
}

// The pixels of mask `a` with none of `b`'s within `reach`, but for those
// `excused` says may.
function Unmatched(a, b, reach, excused = () => false) {
    const lost = [];
    for (let y = 0; y < Height; ++y)
        for (let x = 0; x < Width; ++x)
            if (a[y * Width + x] && !Near(b, x, y, reach) && !excused(x, y))
                lost.push(`${x},${y}`);
    return lost;
}

// At the front view the box's front edges lie on the border pixels, at depth
// 0, in front of any body there.
const OnTheBorder = (x, y) => x === 0 || y === 0 || x === Width - 1 || y === Height - 1;

const Count = (mask) => mask.reduce((n, v) => n + v, 0);
const Differing = (a, b) => {
    let n = 0;
    for (let k = 0; k < a.length; k += 4)
        n += a[k] !== b[k] || a[k + 1] !== b[k + 1] || a[k + 2] !== b[k + 2] ? 1 : 0;
    return n;
};

// The surface's pixel for a coordinate: the nearest, halves to even, as Round.
function Round(v) {
    const r = Math.round(v);
    return r - v === 0.5 && r % 2 !== 0 ? r - 1 : r;
}

// The bidules after `steps` steps of the tool's run of that seed: position and velocity.
function ToolFlock(seed, steps) {
    const file = join(work, `dump-${seed}.csv`);
    execFileSync(cli, [
        "--seed", String(seed), "--steps", String(steps), "--dump", file, "--quiet",
    ]);
    return readFileSync(file, "utf8").trim().split("\n").slice(1)
        .map((l) => l.split(",").map(Number))
        .filter((r) => r[0] === steps)
        .map(([, , x, y, z, vx, vy, vz]) => ({ x, y, z, vx, vy, vz }));
}

describe("Vue 3D in the page", () => {
    let page, front;
    before(async () => {
        page = await Open(`?seed=${Seed}`);
        await WaitFor(page, "waiting", 0);
    });
    after(() => page?.close());

    it("is hidden behind its box after the seed line, and draws only once ticked", async () => {
        const before = await page.evaluate(() => ({
            label: document.getElementById("view3d-toggle").textContent.trim(),
            after: document.getElementById("view3d-toggle").previousElementSibling.id,
            ticked: document.querySelector("#view3d-toggle input").checked,
            hidden: document.getElementById("view3d").hidden,
        }));
        assert.deepEqual(before, { label: "Vue 3D", after: "seed", ticked: false, hidden: true });
        assert.equal(await Frames(page), 0);
        await Tick(page, true);
        const shown = await page.evaluate(() => {
            const canvas = document.querySelector("#view3d canvas");
            const r = canvas.getBoundingClientRect();
            return { hidden: document.getElementById("view3d").hidden, size: [r.width, r.height],
                     sentence: !document.querySelector("#view3d .unavailable").hidden };
        });
        assert.deepEqual(shown, { hidden: false, size: [Width, Height], sentence: false });
        assert.ok(await Frames(page) >= 1, "no frame drawn once shown");
    });

    it("follows a run; its front view puts each bidule on its pixel of the surface", async () => {
        const flock = ToolFlock(Seed, 200);
        assert.equal(flock.length, 400);
        // Shown for the run's last steps only: each frame is SwiftShader's
        // work, and the last one must be the flock's after the last step.
        await Tick(page, false);
        await page.click("#Button1");
        await page.waitForFunction(() => Number(document.body.dataset.steps) >= 180,
                                   { timeout: 120000, polling: "mutation" });
        await Tick(page, true);
        await WaitFor(page, "waiting", 200);
        await Settle(page);
        front = await Pixels(page, "view");
        const view = BiduleMask(front), surface = BiduleMask(await Pixels(page, "surface"));
        const shown = Count(view);
        assert.ok(shown > 2000, `the front view shows ${shown} pixels of bidules, too few for 400`);
        // Each bidule's body on its surface pixel, or one beside it.
        const off = flock.filter((b) => (b.vx || b.vy || b.vz) &&
                                 !Near(view, Round(b.x), Round(b.y), 1));
        assert.deepEqual(off.map((b) => `${b.x},${b.y}`), [],
                         "bidules with no body on their pixel");
        // By every pixel of a glyph one of a body; and every body's pixel near
        // a glyph's, two pixels for the round flanks, but where the glyph has
        // shrunk to (almost) nothing: a bidule that moves along the depth
        // axis, whose body is seen end on.
        assert.deepEqual(Unmatched(surface, view, 1, OnTheBorder), [],
                         "glyph pixels with no body within 1 pixel");
        const endOn = flock
            .filter((b) => Math.hypot(b.vx, b.vy) < 0.3 * Math.hypot(b.vx, b.vy, b.vz))
            .map((b) => [Round(b.x), Round(b.y)]);
        const excused = (x, y) =>
            endOn.some(([u, v]) => Math.abs(x - u) <= 4 && Math.abs(y - v) <= 4);
        assert.deepEqual(Unmatched(view, surface, 2, excused), [], "body pixels off the glyphs");
        // The box's edges on the border pixels, the background inside them.
        const at = (x, y) => [...front.subarray(4 * (y * Width + x), 4 * (y * Width + x) + 3)];
        const background = [240, 250, 255];
        for (const [x, y] of [[0, 0], [0, 250], [749, 250], [375, 0], [375, 499]]) {
            assert.notDeepEqual(at(x, y), background, `no edge at ${x},${y}`);
            assert.equal(view[y * Width + x], 0, `a bidule's colour at the edge ${x},${y}`);
        }
        assert.deepEqual(at(1, 1), background);
        assert.deepEqual(page.errors, []);
    });

    it("turns with a drag, comes closer with the wheel, and 0 or a double-click bring " +
       "back the front view",
       async () => {
        const centre = await page.$eval("#view3d canvas", (c) => {
            const r = c.getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        const Drag = async () => {
            await page.mouse.move(centre.x, centre.y);
            await page.mouse.down();
            for (let k = 1; k <= 6; ++k)
                await page.mouse.move(centre.x + 20 * k, centre.y + 6 * k);
            await page.mouse.up();
            await Settle(page);
        };
        await Drag();
        const turned = await Pixels(page, "view");
        const changed = Differing(front, turned);
        assert.ok(changed > 2000, `a drag did not turn the box (${changed} pixels changed)`);
        await page.keyboard.press("0");
        await Settle(page);
        assert.equal(Differing(front, await Pixels(page, "view")), 0,
                     "the key 0 did not bring the front view back");

        await page.mouse.move(centre.x, centre.y);
        await page.mouse.wheel({ deltaY: -300 }); // three notches towards the screen
        await Settle(page);
        const closer = await Pixels(page, "view");
        assert.ok(Count(BiduleMask(closer)) > Count(BiduleMask(front)),
                  "closer, the bodies take no more pixels");
        await Drag();
        assert.ok(Differing(closer, await Pixels(page, "view")) > 2000,
                  "a drag did not turn the box");
        await page.mouse.click(centre.x, centre.y, { count: 2 });
        await Settle(page);
        assert.equal(Differing(front, await Pixels(page, "view")), 0,
                     "a double-click did not bring the front view back");
        assert.deepEqual(page.errors, []);
    });

    it("draws the same picture again once a lost context is given back", async () => {
        const frames = await Frames(page);
        await page.evaluate(() => {
            const gl = document.querySelector("#view3d canvas").getContext("webgl2");
            const lose = gl.getExtension("WEBGL_lose_context");
            lose.loseContext();
            setTimeout(() => lose.restoreContext(), 50);
        });
        await page.waitForFunction(
            (n) => Number(document.getElementById("view3d").dataset.frames) > n,
            { timeout: 30000 }, frames);
        await Settle(page);
        assert.equal(Differing(front, await Pixels(page, "view")), 0);
        assert.deepEqual(page.errors, []);
    });

    it("hidden, draws nothing during a run; ticked again, shows the flock as it is", async () => {
        await Tick(page, false);
        assert.equal(await page.$eval("#view3d", (e) => e.hidden), true);
        const frames = await Frames(page);
        await page.click("#Button1");
        await WaitFor(page, "waiting", 400);
        await Settle(page);
        assert.equal(await Frames(page), frames, "frames drawn while hidden");
        await Tick(page, true);
        assert.equal(await Frames(page), frames + 1);
        const view = BiduleMask(await Pixels(page, "view"));
        const surface = BiduleMask(await Pixels(page, "surface"));
        assert.deepEqual(Unmatched(surface, view, 1, OnTheBorder), [],
                         "the view shown again is not the flock's after 400 steps");
        assert.deepEqual(page.errors, []);
    });
});

describe("Vue 3D where the browser has no WebGL", () => {
    it("says so in place of the view, and the page still runs", async () => {
        const page = await Open(`?seed=${Seed}`, false);
        try {
            await WaitFor(page, "waiting", 0);
            const seeded = await Pixels(page, "surface");
            await Tick(page, true);
            const shown = await page.evaluate(() => {
                const sentence = document.querySelector("#view3d .unavailable");
                return { canvas: document.querySelector("#view3d canvas").checkVisibility(),
                         sentence: sentence.checkVisibility() ? sentence.textContent : null };
            });
            assert.deepEqual(shown, {
                canvas: false,
                sentence: "Ce navigateur n'offre pas WebGL 2 : la vue 3D n'est pas disponible.",
            });
            // Some steps of the run are enough to see it go on.
            await page.click("#Button1");
            await page.waitForFunction(() => Number(document.body.dataset.steps) >= 10,
                                       { timeout: 60000, polling: "mutation" });
            assert.ok(Differing(seeded, await Pixels(page, "surface")) > 0, "the run drew nothing");
            assert.equal(await Frames(page), 0);
            assert.deepEqual(page.errors, []);
        } finally {
            await page.close();
        }
    });
});
