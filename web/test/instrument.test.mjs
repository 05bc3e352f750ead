// The page as an instrument, in Debian's headless chromium: a link is the
// tool's run of the same --seed and --set, the settings apply from the next
// step as --set does on a resumed run, the files the page gives are the
// tool's (the PNG's pixels, the --measures bytes, a checkpoint bidules-cli
// resumes), a checkpoint of the tool opens in the page and carries on, and
// what cannot be taken is refused with the tool's words, changing nothing.
//
// Usage: node instrument.test.mjs PAGE_DIR BIDULES_CLI SOURCE_DIR
// Exits 77 (skipped), saying why, when chromium or emscripten is missing.
import { execFileSync, spawnSync } from "node:child_process";
import { crc32 } from "node:zlib";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { Differences, Prepare } from "./browser.mjs";

const [pageDir, cliGiven] = process.argv.slice(2);
const cli = resolve(cliGiven); // the tool runs in the work folder
const { chromium, puppeteer, PNG, Serve, SandboxArgs } = await Prepare(pageDir);

const work = mkdtempSync(join(tmpdir(), "bidules-instrument-"));

// Runs the tool in the work folder (files named as the page names them) and
// gives the bytes of each file asked for.
function Tool(args, outputs = []) {
    execFileSync(cli, [...args, "--quiet"], { cwd: work });
    return outputs.map((name) => readFileSync(join(work, name)));
}
// The tool's message for what it refuses: its standard error without the
// program's name, the option's name and the pointer to --help.
function ToolRefusal(args) {
    const r = spawnSync(cli, [...args, "--quiet"], { cwd: work, encoding: "utf8" });
    assert.notEqual(r.status, 0, `the tool takes ${args.join(" ")}`);
    return r.stderr.trim().replace(/^bidules-cli: /, "").replace(/^option --set: /, "")
        .replace(/ \(see --help\)$/, "");
}
const Sets = (settings) => settings.flatMap(([name, value]) => ["--set", `${name}=${value}`]);

function Pixels(png) {
    const p = PNG.sync.read(png);
    return { width: p.width, height: p.height, data: p.data };
}

let browser, server;
before(async () => {
    server = await Serve(pageDir, { page: null });
    browser = await puppeteer.launch({
        executablePath: chromium,
        headless: true,
        args: [...SandboxArgs, "--disable-dev-shm-usage", "--disable-gpu"],
    });
});
after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
});

const State = (page) => page.evaluate(() => ({ state: document.body.dataset.state,
                                                steps: Number(document.body.dataset.steps) }));
const WaitFor = (page, state) => page.waitForFunction(
    (state) => document.body.dataset.state === state, { timeout: 60000, polling: "mutation" }, state);

// A page whose downloads are kept for the test: each link clicked to
// download gives its name and bytes in window.Downloads.
async function Open(search) {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.evaluateOnNewDocument(() => {
        window.Downloads = [];
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () {
            if (!this.download)
                return click.call(this);
            const name = this.download;
            window.Downloads.push(fetch(this.href).then((r) => r.arrayBuffer()).then((b) => {
                const bytes = new Uint8Array(b);
                let text = "";
                for (let k = 0; k < bytes.length; k += 0x8000)
                    text += String.fromCharCode.apply(null, bytes.subarray(k, k + 0x8000));
                return { name, base64: btoa(text) };
            }));
        };
    });
    await page.goto(server.url("page") + search);
    page.errors = errors;
    return page;
}

// Clicks a button that downloads, and gives the file's name and bytes.
async function Download(page, id) {
    await page.click(`#${id}`);
    await page.waitForFunction(() => window.Downloads.length > 0, { polling: 50 });
    const { name, base64 } = await page.evaluate(() => window.Downloads.shift());
    return { name, bytes: Buffer.from(base64, "base64") };
}

const RunSteps = (page, n) => page.evaluate((n) => globalThis.BidulesPage.RunSteps(n), n);

async function SurfacePixels(page) {
    const { width, height, base64 } = await page.evaluate(() => {
        const c = document.getElementById("Paintbox1");
        const bytes = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let text = "";
        for (let k = 0; k < bytes.length; k += 0x8000)
            text += String.fromCharCode.apply(null, bytes.subarray(k, k + 0x8000));
        return { width: c.width, height: c.height, base64: btoa(text) };
    });
    return { width, height, data: Buffer.from(base64, "base64") };
}

// Gives the page a file as if dropped on it.
async function Drop(page, name, bytes) {
    await page.evaluate((name, base64) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([data], name));
        document.getElementById("charts").dispatchEvent(
            new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, name, bytes.toString("base64"));
}

async function MessageShown(page) {
    await WaitFor(page, "message");
    const text = await page.evaluate(() => document.querySelector("#message .text").textContent);
    await page.click("#message button");
    return text;
}

describe("a link with settings, run 200 steps, and its files", () => {
    const seed = 61, settings = [["close-distance", "14"], ["kick-chance", "0.2"]];
    const search = `?seed=${seed}&close-distance=14&kick-chance=0.2`;
    let page;
    before(async () => {
        page = await Open(search);
        await WaitFor(page, "waiting");
    });
    after(() => page?.close());

    it("shows the address's settings in their inputs and keeps the address", async () => {
        const shown = await page.evaluate(() => ({
            search: location.search,
            link: document.querySelector("#seed a").search,
            close: document.getElementById("setting-close-distance").value,
            kick: document.getElementById("setting-kick-chance").value,
            room: document.getElementById("setting-neighbour-room").value,
            inputs: document.querySelectorAll("#settings-form input").length,
        }));
        assert.deepEqual(shown, { search, link: search, close: "14", kick: "0.2", room: "20",
                                  inputs: 11 });
    });

    it("gives after 200 steps the tool's PNG of the same --seed and --set, pixel for pixel",
       async () => {
        assert.equal(await RunSteps(page, 200), 200);
        const [want] = Tool(["--seed", String(seed), ...Sets(settings), "--steps", "200",
                             "--png", "tool.png"], ["tool.png"]);
        const png = await Download(page, "save-png");
        assert.equal(png.name, `bidules-${seed}-200.png`);
        assert.equal(Differences(Pixels(png.bytes), Pixels(want)), "");
        assert.equal(Differences(await SurfacePixels(page), Pixels(want)), "");
    });

    it("gives the tool's --measures file, byte for byte", async () => {
        const [want] = Tool(["--seed", String(seed), ...Sets(settings), "--steps", "200",
                             "--measures", "tool.csv"], ["tool.csv"]);
        const csv = await Download(page, "save-csv");
        assert.equal(csv.name, `bidules-${seed}-200.csv`);
        assert.equal(csv.bytes.toString(), want.toString());
        assert.ok(csv.bytes.equals(want));
    });

    it("draws every curve through a point a step", async () => {
        const points = await page.evaluate(() => globalThis.BidulesPage.ChartPoints());
        assert.deepEqual(points, [
            ["Polarisation", 201], ["Distance au plus proche voisin (pixels)", 201],
            ["Nombre de groupes", 201], ["Plus grand groupe (bidules)", 201],
            ["Règles appliquées par étape", 201, 201, 201, 201, 201, 201]]);
        // The first curve is on its canvas: blue pixels, where the axes and the
        // grid are grey.
        const coloured = await page.evaluate(() => {
            const c = document.querySelector("#charts canvas");
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let k = 0; k < d.length; k += 4)
                n += d[k + 3] > 0 && d[k + 2] - d[k] > 60 ? 1 : 0;
            return n;
        });
        assert.ok(coloured > 150, `${coloured} pixels of the curve's colour`);
    });

    it("gives a checkpoint: the tool's own, which bidules-cli resumes as the run uninterrupted",
       async () => {
        const checkpoint = await Download(page, "save-checkpoint");
        assert.equal(checkpoint.name, `bidules-${seed}-200.bidules`);
        writeFileSync(join(work, checkpoint.name), checkpoint.bytes);
        const run = ["--seed", String(seed), ...Sets(settings)];
        const [at200] = Tool([...run, "--steps", "200", "--checkpoint", "tool-200.checkpoint"],
                             ["tool-200.checkpoint"]);
        assert.ok(checkpoint.bytes.equals(at200), "the tool's checkpoint after 200 steps");
        const whole = Tool([...run, "--steps", "300", "--checkpoint", "whole.checkpoint",
                            "--png", "whole.png"], ["whole.checkpoint", "whole.png"]);
        const resumed = Tool(["--resume", checkpoint.name, "--steps", "100", "--checkpoint",
                              "resumed.checkpoint", "--png", "resumed.png"],
                             ["resumed.checkpoint", "resumed.png"]);
        assert.ok(resumed[0].equals(whole[0]), "the checkpoints after 300 steps");
        assert.ok(resumed[1].equals(whole[1]), "the PNGs after 300 steps");
        assert.deepEqual(page.errors, []);
    });

    const corrupted = (good) => [
        ["a changed byte", "changed.checkpoint", Buffer.from(good.map((b, k) => k === 3000 ? b ^ 1 : b))],
        ["a cut file", "cut.checkpoint", good.subarray(0, good.length - 100)],
        ["a text", "notes.txt", Buffer.from("not a flock\n")],
    ];
    it("refuses a corrupted checkpoint dropped on it with the tool's message, changing nothing",
       async () => {
        const good = readFileSync(join(work, `bidules-${seed}-200.bidules`));
        const before = { surface: await SurfacePixels(page),
                         csv: (await Download(page, "save-csv")).bytes };
        for (const [what, name, bytes] of corrupted(good)) {
            writeFileSync(join(work, name), bytes);
            const want = ToolRefusal(["--resume", name, "--steps", "1"]);
            await Drop(page, name, bytes);
            assert.equal(await MessageShown(page), want, what);
            await WaitFor(page, "waiting");
        }
        assert.deepEqual(await State(page), { state: "waiting", steps: 200 });
        assert.equal(Differences(await SurfacePixels(page), before.surface), "");
        assert.ok((await Download(page, "save-csv")).bytes.equals(before.csv));
        assert.ok((await Download(page, "save-checkpoint")).bytes.equals(good));
        assert.equal(await page.evaluate(() => location.search), search);
    });

    it("draws no chart while the charts are folded away, and every point once unfolded",
       async () => {
        const drawings = () => page.evaluate(() => globalThis.BidulesPage.ChartDrawings());
        // The details' toggle event comes in a task of its own after the
        // click: the charts learn they are folded only then.
        const fold = async () => {
            await page.evaluate(() => {
                globalThis.Toggled = new Promise((resolve) => document.getElementById("measures")
                    .addEventListener("toggle", resolve, { once: true }));
            });
            await page.click("#measures summary");
            await page.evaluate(() => globalThis.Toggled);
        };
        await fold();
        const before = await drawings();
        await RunSteps(page, 5);
        await page.evaluate(() => new Promise(requestAnimationFrame));
        assert.equal(await drawings(), before, "folded, nothing is drawn");
        await fold();
        await page.evaluate(() => new Promise(requestAnimationFrame));
        assert.equal(await drawings(), before + 5, "unfolded, each chart is drawn once, whole");
        const points = await page.evaluate(() => globalThis.BidulesPage.ChartPoints());
        assert.deepEqual(points.map((p) => p[1]), [206, 206, 206, 206, 206]);
    });
});

describe("the settings, changed in the page", () => {
    it("apply from the next step, as --set on the resumed run; the address follows", async () => {
        const page = await Open("?seed=8");
        await WaitFor(page, "waiting");
        await RunSteps(page, 100);
        const input = await page.$("#setting-close-distance");
        await input.click({ count: 3 });
        await input.type("14");
        await input.press("Tab"); // the change, as a person makes it
        assert.equal(await page.evaluate(() => location.search), "?seed=8&close-distance=14");
        await RunSteps(page, 100);
        Tool(["--seed", "8", "--steps", "100", "--checkpoint", "eight.checkpoint"]);
        const [want] = Tool(["--resume", "eight.checkpoint", "--set", "close-distance=14",
                             "--steps", "100", "--png", "eight.png"], ["eight.png"]);
        assert.equal(Differences(await SurfacePixels(page), Pixels(want)), "");
        // A value out of range: the tool's message, and the value in force kept.
        await input.click({ count: 3 });
        await input.type("99");
        await input.press("Tab");
        assert.equal(await MessageShown(page), ToolRefusal(["--set", "close-distance=99"]));
        assert.equal(await page.evaluate(() => [location.search,
            document.getElementById("setting-close-distance").value].join(" ")),
                     "?seed=8&close-distance=14 14");
        await page.click("#settings-defaults");
        assert.equal(await page.evaluate(() => [location.search,
            document.getElementById("setting-close-distance").value].join(" ")), "?seed=8 12");
        // The seeding's speed counts at the seeding only: past it, it is not offered.
        assert.equal(await page.$eval("#setting-start-speed", (e) => e.disabled), true);
        await page.close();
    });

    it("the seeding's speed, before the first step, seeds again as --set does", async () => {
        const page = await Open("?seed=9");
        await WaitFor(page, "waiting");
        const input = await page.$("#setting-start-speed");
        await input.click({ count: 3 });
        await input.type("4");
        await input.press("Tab");
        assert.equal(await page.evaluate(() => location.search), "?seed=9&start-speed=4");
        await RunSteps(page, 20);
        const [want] = Tool(["--seed", "9", "--set", "start-speed=4", "--steps", "20", "--png",
                             "nine.png"], ["nine.png"]);
        assert.equal(Differences(await SurfacePixels(page), Pixels(want)), "");
        await page.close();
    });
});

describe("a checkpoint of the tool, opened in the page", () => {
    it("carries on to the tool's run, with its seed, settings and measures", async () => {
        const run = ["--seed", "7", "--set", "centre-pull=0.5"];
        Tool([...run, "--steps", "150", "--checkpoint", "seven.checkpoint"]);
        const page = await Open("?seed=5");
        await WaitFor(page, "waiting");
        const file = await page.$("#open-checkpoint");
        await file.uploadFile(join(work, "seven.checkpoint"));
        await page.waitForFunction(() => document.getElementById("seed-value")?.textContent === "7",
                                   { polling: "mutation" });
        assert.deepEqual(await page.evaluate(() => [location.search,
            document.getElementById("setting-centre-pull").value]), ["?seed=7&centre-pull=0.5", "0.5"]);
        await RunSteps(page, 50);
        const [png, csv] = Tool([...run, "--steps", "200", "--png", "seven.png"], ["seven.png"])
            .concat(Tool(["--resume", "seven.checkpoint", "--steps", "50", "--measures",
                          "seven.csv"], ["seven.csv"]));
        assert.equal(Differences(await SurfacePixels(page), Pixels(png)), "");
        assert.ok((await Download(page, "save-csv")).bytes.equals(csv), "the resumed run's measures");
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

// The charts' curves' colours, the window's: one curve in each of the first
// four charts, six in the last.
const CurveColours = [[31, 119, 180], [44, 160, 44], [255, 127, 14], [148, 103, 189],
                      [214, 39, 40], [127, 127, 127]];
const ChartCurves = [1, 1, 1, 1, 6];

// Each chart's pixels of one of its curves' colours, opaque, which neither
// the axes, the grid nor the labels have (black, or see-through).
const CurvePixels = (page) => page.evaluate((colours, curves) =>
    [...document.querySelectorAll("#charts canvas")].map((c, k) => {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        const mine = colours.slice(0, curves[k]);
        let n = 0;
        for (let i = 0; i < d.length; i += 4)
            n += d[i + 3] > 200 && mine.some(([r, g, b]) => Math.abs(d[i] - r) < 8 &&
                Math.abs(d[i + 1] - g) < 8 && Math.abs(d[i + 2] - b) < 8) ? 1 : 0;
        return n;
    }), CurveColours, ChartCurves);

describe("a curve of one point", () => {
    const one = [["Polarisation", 1], ["Distance au plus proche voisin (pixels)", 1],
                 ["Nombre de groupes", 1], ["Plus grand groupe (bidules)", 1],
                 ["Règles appliquées par étape", 1, 1, 1, 1, 1, 1]];
    // A dot 5 pixels across shows 9 pixels of its colour or more (fewer
    // where the six curves' dots lie on each other); empty axes show none.
    const dotted = (pixels, when) => pixels.forEach((n, k) =>
        assert.ok(n >= 9, `${when}: ${n} pixels of the curves' colours in chart ${k + 1}`));

    it("shows its point as a dot, before the first step and once a checkpoint is opened",
       async () => {
        const page = await Open("?seed=61");
        await WaitFor(page, "waiting");
        await page.evaluate(() => new Promise(requestAnimationFrame));
        assert.deepEqual(await page.evaluate(() => globalThis.BidulesPage.ChartPoints()), one);
        dotted(await CurvePixels(page), "step 0");

        Tool(["--seed", "9", "--steps", "30", "--checkpoint", "thirty.checkpoint"]);
        const file = await page.$("#open-checkpoint");
        await file.uploadFile(join(work, "thirty.checkpoint"));
        await page.waitForFunction(() => document.getElementById("seed-value")?.textContent === "9",
                                   { polling: "mutation" });
        await page.evaluate(() => new Promise(requestAnimationFrame));
        assert.deepEqual(await page.evaluate(() => globalThis.BidulesPage.ChartPoints()), one);
        dotted(await CurvePixels(page), "opened at step 30");

        // A step on, each curve is a line, drawn as the others are.
        await RunSteps(page, 1);
        await page.evaluate(() => new Promise(requestAnimationFrame));
        assert.deepEqual((await page.evaluate(() => globalThis.BidulesPage.ChartPoints()))
            .map((p) => p[1]), [2, 2, 2, 2, 2]);
        dotted(await CurvePixels(page), "a step on");
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});

describe("an address the tool would refuse", () => {
    // The link, the refusals shown (beside a setting's field, or on the seed
    // line: "seed" or ""), the address kept and the seed the flock has.
    const nul = "1\0<img src=x>";
    const long = "1".repeat(500000);
    const cases = [
        ["?seed=61&close-distance=99",
         [["close-distance", ToolRefusal(["--set", "close-distance=99"])]], "?seed=61", 61],
        ["?seed=61&close-distance=abc",
         [["close-distance", ToolRefusal(["--set", "close-distance=abc"])]], "?seed=61", 61],
        ["?seed=61&neighbour-room=2.5&kick-chance=0.2",
         [["neighbour-room", ToolRefusal(["--set", "neighbour-room=2.5"])]],
         "?seed=61&kick-chance=0.2", 61],
        ["?seed=61&bogus=1",
         [["", "unknown setting 'bogus' (the settings are those of \"Réglages des règles\")"]],
         "?seed=61", 61],
        // As the tool: a setting given twice is refused, the last seed is taken.
        ["?seed=61&close-distance=13&close-distance=14",
         [["close-distance", "setting close-distance is given twice in the link"]], "?seed=61", 61],
        ["?seed=5&seed=6", [], "?seed=6", 6],
        // Python's spelling of a setting's name.
        ["?seed=61&close_distance=14", [], "?seed=61&close-distance=14", 61],
        // A NUL is a character of the value, not its end.
        [`?seed=61&close-distance=${encodeURIComponent(nul)}`,
         [["close-distance", ToolRefusal(["--set", `close-distance=${nul.replace("\0", "\uFFFD")}`])]],
         "?seed=61", 61],
        [`?seed=61&kick-chance=${long}`,
         [["kick-chance", "setting kick-chance: a value of 500000 characters, longer than the 64 " +
                          "any number needs"]], "?seed=61", 61],
        ["?seed=abc&kick-chance=0.2",
         [["seed", "seed: 'abc' is not a whole number from 0 to 4294967295"]], "kick-chance=0.2", null],
    ];
    it("says each refusal beside its field and runs with the rest", async () => {
        for (const [search, want, address, seed] of cases) {
            const page = await Open(search);
            await WaitFor(page, "waiting");
            const shown = await page.evaluate(() => [...document.querySelectorAll(".refusal")].map(
                (e) => [e.closest("label")?.querySelector("input")?.name ??
                            (/^seed: /.test(e.textContent) ? "seed" : ""), e.textContent]));
            assert.deepEqual(shown, want, search);
            const [kept, seedShown, form] = await page.evaluate(() => [location.search,
                Number(document.getElementById("seed-value").textContent),
                document.getElementById("Form1").hidden]);
            if (seed === null)
                assert.ok(kept.startsWith(`?seed=${seedShown}&`) && kept.endsWith(address), kept);
            else
                assert.equal(kept, address, search);
            if (seed !== null)
                assert.equal(seedShown, seed, search);
            assert.equal(form, false, search);
            assert.deepEqual(page.errors, [], search);
            await page.close();
        }
    });
    it("takes the first run of the rest as the tool's", async () => {
        const page = await Open("?seed=61&close-distance=99&kick-chance=0.2");
        await WaitFor(page, "waiting");
        await RunSteps(page, 20);
        const [want] = Tool(["--seed", "61", "--set", "kick-chance=0.2", "--steps", "20", "--png",
                             "refused.png"], ["refused.png"]);
        assert.equal(Differences(await SurfacePixels(page), Pixels(want)), "");
        // A value taken in the field stands for the refused one.
        const input = await page.$("#setting-close-distance");
        await input.click({ count: 3 });
        await input.type("14");
        await input.press("Tab");
        assert.equal(await page.$$eval(".refusal", (e) => e.length), 0);
        await page.close();
    });
});

describe("checkpoints the page refuses", () => {
    // A sound checkpoint of the page's box, and crafted ones made from it
    // with their checksum made right, so that the reader looks at what they
    // say: boxes and counts no seeding takes.
    const Crafted = () => {
        Tool(["--seed", "3", "--count", "5", "--steps", "2", "--checkpoint", "five.bidules"]);
        const sound = readFileSync(join(work, "five.bidules"));
        const made = (name, edit, count = 5) => {
            const length = 2770 + 24 * count;
            const b = Buffer.alloc(length);
            sound.copy(b, 0, 0, Math.min(sound.length - 4, length - 4));
            edit(b);
            b.writeUInt32LE(crc32(b.subarray(0, length - 4)), length - 4);
            writeFileSync(join(work, name), b);
            return name;
        };
        return [
            made("no-depth.bidules", (b) => b.writeInt32LE(0, 20)),
            made("no-width.bidules", (b) => b.writeInt32LE(0, 12)),
            made("deep.bidules", (b) => b.writeInt32LE(2 ** 24 + 1, 20)),
            made("none.bidules", (b) => b.writeInt32LE(0, 24), 0),
            made("crowded.bidules", (b) => {
                b.writeInt32LE(10, 20);
                b.writeInt32LE(3751, 24);
            }, 3751),
        ];
    };
    it("says why for each, as the tool does, and keeps nothing of them", async () => {
        const page = await Open("?seed=5");
        await WaitFor(page, "waiting");
        const names = Crafted();
        for (const name of names) {
            const file = await page.$("#open-checkpoint");
            await file.uploadFile(join(work, name));
            const want = ToolRefusal(["--resume", name, "--steps", "1"]);
            assert.equal(await MessageShown(page), want.replace(/^cannot resume .*: /, ""), name);
        }
        assert.equal(await page.evaluate(() => document.getElementById("seed-value").textContent), "5");
        // Three hundred more, each a sound file with bytes changed, opened one
        // after the other: each refused with a message, the memory flat.
        const sound = readFileSync(join(work, "five.bidules"));
        let state = 12345;
        const random = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
        const files = [];
        for (let k = 0; k < 300; ++k) {
            const b = Buffer.from(k % 3 === 0 ? readFileSync(join(work, names[k % names.length]))
                                              : sound);
            // In the magic, the version, the width, the height or the count:
            // no change there leaves a file the page takes.
            for (let n = 1 + Math.floor(random() * 4); n > 0; --n) {
                const at = Math.floor(random() * 24);
                b[at < 20 ? at : at + 4] ^= 1 << Math.floor(random() * 8);
            }
            if (k % 2 === 0)
                b.writeUInt32LE(crc32(b.subarray(0, b.length - 4)), b.length - 4);
            files.push([...b]);
        }
        const opened = await page.evaluate((files) => files.map(
            (f, k) => BidulesPage.OpenBytes(f, `hostile-${k}.bidules`)), files);
        const memory = opened.map((o) => o.memory);
        for (const [k, o] of opened.entries())
            assert.ok(o.why.startsWith(`hostile-${k}.bidules: `), `${k}: '${o.why}'`);
        assert.equal(memory[memory.length - 1], memory[10], `memory ${memory[10]} -> ${memory.at(-1)}`);
        assert.deepEqual(page.errors, []);
        await page.close();
    });
});
