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

// The window's stored properties and its four controls, in creation order.
// Positions are in pixels of the client area.
const Form1Description = {
    Caption: "Form1",
    Width: 780, // outer size; the frame takes 4 pixels a side and the title bar 19
    Height: 633,
    Controls: [
        { Name: "Paintbox1", Class: "TPaintBox", Left: 10, Top: 50, Width: 750, Height: 500 },
        { Name: "Image1", Class: "TImage", Left: 10, Top: 50, Width: 410, Height: 310 },
        {
            Name: "Button1", Class: "TButton", Left: 280, Top: 8, Width: 89, Height: 33,
            Caption: "Simuler ", TabOrder: 0, OnClick: "Button1Click",
        },
        {
            Name: "Memo1", Class: "TMemo", Left: 432, Top: 48, Width: 297, Height: 433, TabOrder: 1,
            Lines: [
                "On simule ici le mouvement d'un groupe d'étourneaux ",
                "ou de poissons.",
                "",
                "Au départ, on a 500 \"bidules\" répartis au hasard ",
                "dans un cube de 250 pixels de côté,",
                "avec des vitesses aléatoires de -10 à 10 pixels par étape ",
                "dans chaque direction.",
                "Les bidules bleu foncé sont plus proches que les plus clairs.",
                "",
                "A chaque étape, chaque bidule regarde ses voisins dans un ",
                "cube de côté 30 pixels.",
                "",
                "- si le plus près et à moins de 12 pixels, il modifie sa vitesse ",
                "pour s'en éloigner.",
                "",
                "- sinon il prend comme vitesse la moyenne de sa vitesse",
                "et de la moyenne de celles de ses voisins, ",
                "et se rapproche du plus proche voisin.",
                "",
                "- s'il n'y a aucun voisin dans le cube de 30 pixels, il modifie sa ",
                "vitesse pour se rapprocher du centre de gravité du groupe.",
                "",
                "- une fois sur 10, il accélère et change légèrement de ",
                "direction, sinon l'ensemble se ralentit trop.",
                "",
                "- s'il heurte un bord, il rebondit.",
                "",
                "Pour accélérer la recherche des voisins, on divise le grand ",
                "cube de 250x250x250 en cases de 10x10x10 ; ",
                "on fait en sorte q'il n'y ait qu'un bidule par case, ",
                "et on mémorise son numéro.",
                " ",
            ],
        },
    ],
};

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

// Builds the window's controls from the description, as children of the client area.
function Build(form, description, handlers) {
    form.style.width = `${description.Width}px`;
    form.style.height = `${description.Height}px`;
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
    Form1 = Build(form, Form1Description, { Button1Click });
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
    Form1.Button1.focus();
    SetState("waiting");
}

await Start();
