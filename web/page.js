// The window in the page: its form description, its creation handler and its
// run button, over the program compiled to WebAssembly (bidules.js). Each step
// runs in a task of its own, between two timers, so the page never holds the
// browser for longer than one step.
//
// The page's state is marked on <body data-state>: "loading", then "message"
// while a message box is open, "waiting" for a click, "running" during a run,
// "refused" when the address asks for a seed there is none of; data-steps
// counts the steps run since the page was opened.

import { AttachView3D } from "./view3d.js";

const StepsPerRun = 200;
const PauseAfterStep = 90; // ms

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

// The seed the address asks for: null for none (the clock's then), or a whole
// number from 0 to 4294967295; throws with the reason for anything else.
function SeedOf(search) {
    const value = new URLSearchParams(search).get("seed");
    if (value === null)
        return null;
    if (!/^[0-9]+$/.test(value) || Number(value) > 4294967295)
        throw new Error(`seed: '${value}' is not a whole number from 0 to 4294967295`);
    return Number(value);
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
            Program._bidules_step();
            Invalidate();
            View3D.Follow();
        } catch (e) { // an error ends the run where it arose
            Running = false;
            SetState("waiting");
            ShowMessage(String(e.message || e));
            return;
        }
        body.dataset.steps = String(++Steps);
        setTimeout(() => {
            if (--remaining > 0) {
                next();
            } else {
                Running = false;
                SetState("waiting");
            }
        }, PauseAfterStep);
    };
    next();
}

function ShowSeed() {
    const line = document.getElementById("seed");
    if (!Program._bidules_seeded()) {
        line.textContent = "Pas de volée : l'image n'a pas pu être lue.";
        return;
    }
    const seed = Program._bidules_seed() >>> 0; // a uint32_t comes back as a signed int
    const link = document.createElement("a");
    link.href = `?seed=${seed}`;
    link.textContent = "lien vers cette volée";
    line.replaceChildren(`Graine : `, Object.assign(document.createElement("span"),
                         { id: "seed-value", textContent: String(seed) }), " (", link, ")");
}

async function Start() {
    body.dataset.steps = "0";
    let seed;
    try {
        seed = SeedOf(location.search);
    } catch (e) {
        SetState("refused");
        await ShowMessage(e.message);
        return;
    }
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
    const created = Program._bidules_form_create(surface.width, surface.height, seed === null ? 0 : 1,
                                                 seed === null ? 0 : seed);
    // The seeding's drawing is kept on the surface, and the window shows it
    // from the start, beneath the picture.
    PaintSurface();
    View3D.Follow();
    if (created)
        PaintPicture();
    ShowSeed();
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
