// The window in the page: its form description, its creation handler and its
// run button, over the program compiled to WebAssembly (bidules.js). Each step
// runs in a task of its own, between two timers, so the page never holds the
// browser for longer than one step.
//
// The page's state is marked on <body data-state>: "loading", then "message"
// while a message box is open, "waiting" for a click, "running" during a run;
// data-steps counts the steps run since the page was opened.
//
// Beside the window, the instrument: the settings of the rules, the curves of
// the measures, and the files out and in (settings.js, charts.js, files.js).
import { TCharts } from "./charts.js";
import { CheckpointBytes, Download, MeasuresBytes, OpenCheckpoint, SurfacePng } from "./files.js";
import { AddressOf, BuildSettings, ReadAddress, SettingInfos } from "./settings.js";

import { AttachView3D } from "./view3d.js";

const StepsPerRun = 200;
const PauseAfterStep = 90; // ms
// The pause of the runs the button starts: PauseAfterStep, which the tests that
// do not look at the pace shorten.
let Pause = PauseAfterStep;

// The window's stored properties and its four controls, in creation order,
// as the window reads them too (form1.json). Positions are in pixels of the
// client area; Width and Height are the outer size, of which the frame takes 4
// pixels a side and the title bar 19.
async function ReadDescription() {
    const answer = await fetch("form1.json");
    if (!answer.ok)
        throw new Error(`form1.json: ${answer.status} ${answer.statusText}`);
    return answer.json();
}

const body = document.body;
let Steps = 0;

function SetState(state) {
    body.dataset.state = state;
}

// The framework's message box: the error icon, the message and OK. Resolves
// once it is closed.
function ShowMessage(text) {
    const box = document.getElementById("message");
    box.querySelector(".text").textContent = text;
    const before = body.dataset.state;
    SetState("message");
    return new Promise((resolve) => {
        box.addEventListener("close", () => {
            SetState(before);
            resolve();
        }, { once: true });
        box.showModal();
    });
}

// The lines of a memo were written each to fit one row of MS Sans Serif, a
// narrow face of 11 pixels that few machines have. Its usual stand-in is a
// fifth wider: the lines would wrap and push the last ones below the memo's
// edge. So, as the window does, the memo takes the first face that holds every
// line on one row and all the rows inside it: its own, then faces nearer in
// width at its height and then a pixel smaller. Liberation Sans, which has
// Arial's widths, comes with the page.
const NarrowFaces = ["Liberation Sans", "DejaVu Sans Condensed"];

// Whether every line, in `font`, fits one row of the memo and all the rows fit its height.
function FitsRows(memo, font, lines) {
    const style = getComputedStyle(memo);
    const innerWidth = memo.clientWidth - parseFloat(style.paddingLeft) -
                       parseFloat(style.paddingRight);
    const innerHeight = memo.clientHeight - parseFloat(style.paddingTop) -
                        parseFloat(style.paddingBottom);
    const probe = document.createElement("div");
    Object.assign(probe.style, { position: "absolute", visibility: "hidden", whiteSpace: "pre",
                                 font, lineHeight: "normal", left: "0", top: "0" });
    for (const line of lines)
        probe.appendChild(document.createElement("span")).textContent = line;
    document.body.appendChild(probe);
    const rows = [...probe.children].map((span) => span.getBoundingClientRect().width);
    probe.replaceChildren(document.createElement("span"));
    probe.firstChild.textContent = "X";
    const rowHeight = probe.getBoundingClientRect().height;
    probe.remove();
    return lines.length * rowHeight <= innerHeight && rows.every((w) => w <= innerWidth);
}

async function FitLines(memo) {
    const own = getComputedStyle(memo).font;
    const height = parseFloat(getComputedStyle(memo).fontSize) || 11;
    const candidates = [own];
    for (const pixels of [height, height - 1, height - 2])
        for (const face of NarrowFaces)
            candidates.push(`${pixels}px "${face}"`);
    // A face that comes with the page is measured once it has arrived.
    await Promise.all(NarrowFaces.map((face) => document.fonts.load(`${height}px "${face}"`)
                                                  .catch(() => [])));
    const lines = memo.value.split("\n");
    for (const font of candidates)
        if (FitsRows(memo, font, lines)) {
            memo.style.font = font;
            return;
        }
    memo.style.font = own; // none fits: the rows run on below the edge
}

// Builds the window's controls from the description, as children of the client area.
function Build(form, description, handlers) {
    form.style.width = `${description.Width}px`;
    form.style.height = `${description.Height}px`;
    // The window's font, as the window sets it: its face, then the usual stand-ins.
    form.style.font = `${Math.abs(description.FontHeight)}px "${description.FontName}", ` +
                      `"DejaVu Sans", sans-serif`;
    const client = form.querySelector(".client");
    client.style.width = `${description.Width - 8}px`;
    client.style.height = `${description.Height - 27}px`;
    const controls = {};
    for (const c of description.Controls) {
        let element;
        if (c.Class === "TPaintBox" || c.Class === "TImage") {
            element = document.createElement("canvas");
            element.width = c.Width;
            element.height = c.Height;
        } else if (c.Class === "TButton") {
            element = document.createElement("button");
            element.type = "button";
            element.textContent = c.Caption;
            element.addEventListener("click", () => handlers[c.OnClick]());
        } else if (c.Class === "TMemo") {
            element = document.createElement("textarea");
            element.spellcheck = false;
            element.value = c.Lines.join("\n");
        } else {
            throw new Error(`class ${c.Class} not found`);
        }
        element.id = c.Name;
        element.tabIndex = c.TabOrder === undefined ? -1 : c.TabOrder + 1;
        Object.assign(element.style, {
            left: `${c.Left}px`, top: `${c.Top}px`, width: `${c.Width}px`, height: `${c.Height}px`,
        });
        client.appendChild(element);
        controls[c.Name] = element;
    }
    return controls;
}

const Program = await BidulesModule();
const View3D = AttachView3D(Program, document.getElementById("view3d"),
                             document.querySelector("#view3d-toggle input"));
let Form1;
let PicturesCovered = false;

// Shows on the surface's canvas what was drawn on the surface since the last
// time; true when something was.
function PaintSurface() {
    const n = Program._bidules_take_changes();
    if (n === 0)
        return false;
    const canvas = Form1.Paintbox1;
    const pixels = new Uint8ClampedArray(Program.HEAPU8.buffer, Program._bidules_surface(),
                                         canvas.width * canvas.height * 4);
    const image = new ImageData(pixels, canvas.width, canvas.height);
    const parts = new Int32Array(Program.HEAPU8.buffer, Program._bidules_changes(), n * 4);
    const context = canvas.getContext("2d");
    for (let k = 0; k < parts.length; k += 4)
        context.putImageData(image, 0, 0, parts[k], parts[k + 1], parts[k + 2] - parts[k],
                             parts[k + 3] - parts[k + 1]);
    return true;
}

// The picture at its own size from the top-left corner, cut to the control.
function PaintPicture() {
    const w = Program._bidules_picture_width(), h = Program._bidules_picture_height();
    if (w === 0 || h === 0)
        return;
    const pixels = new Uint8ClampedArray(Program.HEAPU8.buffer, Program._bidules_picture(),
                                         w * h * 4);
    const picture = document.createElement("canvas");
    picture.width = w;
    picture.height = h;
    picture.getContext("2d").putImageData(new ImageData(pixels.slice(), w, h), 0, 0);
    // Drawn, not put: a picture with an alpha channel is laid over what is beneath.
    Form1.Image1.getContext("2d").drawImage(picture, 0, 0);
}

// The first drawing since the window was shown covers the picture; showing the
// window again (the page hidden, then shown) brings the picture back over the
// surface until the next step draws.
function Invalidate() {
    if (PaintSurface() && !PicturesCovered) {
        PicturesCovered = true;
        Form1.Image1.style.visibility = "hidden";
    }
}
document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && Form1) {
        PicturesCovered = false;
        Form1.Image1.style.visibility = "";
    }
});

let Running = false;
let Charts = null;
let Settings = null;
let Infos = [];

// The last measures the engine took, into the charts.
function ChartLastMeasures() {
    const at = Program._bidules_measures();
    if (at && Charts)
        Charts.Add(new Float64Array(Program.HEAPU8.buffer, at, Program._bidules_measure_count()));
}

// One step of the run: the flock, its drawing, its measures and their curves.
function Step() {
    Program._bidules_step();
    Invalidate();
    View3D.Follow();
    ChartLastMeasures();
    body.dataset.steps = String(++Steps);
    if (Seeded)
        LeaveSeeding();
}

function Button1Click() {
    if (Running)
        return; // a click during a run starts nothing
    Form1.Memo1.hidden = true;
    Form1.Button1.textContent = "Continuer";
    Running = true;
    SetState("running");
    let remaining = StepsPerRun;
    const next = () => {
        try {
            Step();
        } catch (e) { // an error ends the run where it arose
            Running = false;
            SetState("waiting");
            ShowMessage(String(e.message || e));
            return;
        }
        setTimeout(() => {
            if (--remaining > 0) {
                next();
            } else {
                Running = false;
                SetState("waiting");
            }
        }, Pause);
    };
    next();
}

// The seed line, and the address: the seed and the settings off their
// defaults, the tool's run of the same --seed and --set.
function ShowSeed() {
    const line = document.getElementById("seed");
    if (!Program._bidules_seeded()) {
        line.textContent = "Pas de volée : l'image n'a pas pu être lue.";
        return;
    }
    const seed = Program._bidules_seed() >>> 0; // a uint32_t comes back as a signed int
    const address = AddressOf(Program, Infos, seed);
    const link = document.createElement("a");
    link.href = address;
    link.textContent = "lien vers cette volée";
    line.replaceChildren(`Graine : `, Object.assign(document.createElement("span"),
                         { id: "seed-value", textContent: String(seed) }), " (", link, ")");
    if (location.search !== address)
        history.replaceState(null, "", address);
}

// The seeding's speed counts only at the seeding: once the flock has moved, or
// came from a checkpoint, a change of it would make the address another run.
let Seeded = false; // the flock is the seeding's, not a step made
function LeaveSeeding() {
    Seeded = false;
    const input = Settings?.inputs.get("start-speed");
    if (input)
        input.disabled = true;
}

// Seeds the flock anew from the seed it has, with the settings in force, as
// the tool seeds with --seed and --set: for a change of the seeding's speed
// before the first step.
function Reseed() {
    const seed = Program._bidules_seed() >>> 0;
    const surface = Form1.Paintbox1;
    surface.getContext("2d").clearRect(0, 0, surface.width, surface.height);
    Program._bidules_form_create(surface.width, surface.height, 1, seed);
    PaintSurface();
    View3D.Follow();
    Charts?.Reset();
    ChartLastMeasures();
}

// 32 bits of the browser's random numbers: pages opened together, a class's,
// have flocks of their own.
function RandomSeed() {
    return crypto.getRandomValues(new Uint32Array(1))[0];
}

// Each refusal of the address beside the field it was for: a setting's
// input, or the seed line for the seed and for a setting there is none of.
function ShowRefusals(refused) {
    const line = document.getElementById("address-refusals");
    line.replaceChildren();
    for (const { name, message } of refused) {
        const note = Object.assign(document.createElement("span"),
                                   { className: "refusal", textContent: message });
        note.setAttribute("role", "alert");
        const input = name && name !== "seed" ? Settings?.inputs.get(name) : null;
        if (input)
            input.closest("label").append(note);
        else
            line.append(note);
    }
    line.hidden = line.childElementCount === 0;
}

function SettingChanged(name) {
    // A value taken stands for the address's refused one.
    const input = name ? Settings?.inputs.get(name) : null;
    input?.closest("label").querySelector(".refusal")?.remove();
    if (Seeded && (name === "start-speed" || name === null))
        Reseed();
    ShowSeed();
}

// Carries on from the checkpoint in a file the user gave; one that cannot be
// read leaves the flock as it was and says why, in the tool's words.
async function OpenFile(file) {
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
        await ShowMessage(`${file.name}: the browser cannot read it (${e.message || e})`);
        return;
    }
    const why = OpenCheckpoint(Program, bytes, file.name);
    if (why) {
        await ShowMessage(why);
        return;
    }
    LeaveSeeding();
    Invalidate();
    View3D.Follow();
    Settings.Refresh();
    Charts.Reset();
    ChartLastMeasures();
    ShowSeed();
}

function FileName(extension) {
    const seed = Program._bidules_seed() >>> 0;
    return `bidules-${seed}-${Program._bidules_steps()}.${extension}`;
}

// The instrument beside the window: the settings, the curves and the files.
function BuildInstrument(seeded) {
    const panel = document.getElementById("instrument");
    Infos = SettingInfos(Program);
    Settings = BuildSettings(Program, Infos, document.getElementById("settings-form"),
                             document.getElementById("settings-defaults"), SettingChanged,
                             ShowMessage);
    const names = [];
    for (let k = 0; k < Program._bidules_measure_count(); ++k)
        names.push(Program.UTF8ToString(Program._bidules_measure_name(k)));
    const measures = document.getElementById("measures");
    Charts = new TCharts(document.getElementById("charts"), names, 448);
    measures.addEventListener("toggle", () => Charts.Show(measures.open));
    Charts.Show(measures.open);
    ChartLastMeasures();
    const saving = ["save-png", "save-csv", "save-checkpoint"].map((id) => document.getElementById(id));
    for (const button of saving)
        button.disabled = !seeded;
    saving[0].addEventListener("click", async () => Download(await SurfacePng(Form1.Paintbox1),
                                                             FileName("png")));
    saving[1].addEventListener("click", () => Download(
        new Blob([MeasuresBytes(Program)], { type: "text/csv" }), FileName("csv")));
    saving[2].addEventListener("click", () => Download(
        new Blob([CheckpointBytes(Program)], { type: "application/octet-stream" }),
        FileName("bidules")));
    const open = document.getElementById("open-checkpoint");
    open.disabled = !seeded;
    open.addEventListener("change", async () => {
        const file = open.files[0];
        open.value = "";
        if (file)
            await OpenFile(file);
    });
    // A file dropped anywhere on the page is a checkpoint to open.
    document.addEventListener("dragover", (e) => {
        if (seeded && e.dataTransfer?.types.includes("Files"))
            e.preventDefault();
    });
    document.addEventListener("drop", async (e) => {
        if (!seeded || !e.dataTransfer?.files.length)
            return;
        e.preventDefault();
        await OpenFile(e.dataTransfer.files[0]);
    });
    panel.hidden = false;
}

// For the tests: `n` steps at once, without the pause between them, each as
// a run makes it; the pause of the button's runs; and the points of the curves.
globalThis.BidulesPage = {
    RunSteps(n) {
        for (let k = 0; k < n; ++k)
            Step();
        return Steps;
    },
    SetPause(ms) {
        Pause = ms;
    },
    ChartPoints: () => Charts.Points(),
    // A checkpoint's bytes opened as a file of that name is, without the
    // message box: its refusal, or "", and the bytes the program's memory
    // has taken from the browser's in all.
    OpenBytes(bytes, name) {
        const why = OpenCheckpoint(Program, new Uint8Array(bytes), name);
        return { why, memory: Program.HEAPU8.length };
    },
    ChartDrawings: () => Charts.Drawings,
};

async function Start() {
    body.dataset.steps = "0";
    // What the address cannot give is said beside its field, and the page
    // runs with the defaults for it.
    const address = ReadAddress(Program, location.search);
    const seed = address.seed ?? RandomSeed();
    const form = document.getElementById("Form1");
    let description;
    try {
        description = await ReadDescription();
    } catch (e) {
        SetState("refused");
        await ShowMessage(String(e.message || e));
        return;
    }
    Form1 = Build(form, description, { Button1Click });
    // The picture is looked for beside the page; one that cannot be fetched is
    // a file that cannot be opened.
    try {
        const answer = await fetch("exemple.bmp", { cache: "no-store" });
        if (answer.ok)
            Program.FS.writeFile("exemple.bmp", new Uint8Array(await answer.arrayBuffer()));
    } catch (e) {
        // left missing
    }
    const surface = Form1.Paintbox1;
    const created = Program._bidules_form_create(surface.width, surface.height, 1, seed);
    // The seeding's drawing is kept on the surface, and the window shows it
    // from the start, beneath the picture.
    PaintSurface();
    View3D.Follow();
    if (created)
        PaintPicture();
    Seeded = created !== 0;
    BuildInstrument(created !== 0);
    ShowSeed();
    ShowRefusals(address.refused);
    if (!created)
        await ShowMessage(Program.UTF8ToString(Program._bidules_message()));
    form.hidden = false;
    await FitLines(Form1.Memo1);
    Form1.Button1.focus();
    SetState("waiting");
}

await Start();

// Once it has been opened, the page works offline: a service worker keeps its
// files (a secure context only: https, or a page of this machine).
if ("serviceWorker" in navigator && window.isSecureContext)
    navigator.serviceWorker.register("service-worker.js").catch((e) => {
        console.warn(`the page will not work offline: ${e.message || e}`);
    });
