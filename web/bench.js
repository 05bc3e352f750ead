// Times the page's steps: the step in WebAssembly (updates, frame, centre,
// measures), the painting of its changes onto a canvas, and the curves of the
// measures (the page's own charts, drawn as the page draws them), one step per
// task. The figures go to <pre id="results"> and to window.BenchResults, and
// data-state becomes "done".
import { TCharts } from "./charts.js";

const params = new URLSearchParams(location.search);
const seed = Number(params.get("seed") ?? 1);
const steps = Number(params.get("steps") ?? 1000);

const Program = await BidulesModule();
const canvas = document.getElementById("surface");
const context = canvas.getContext("2d");
const picture = await fetch("exemple.bmp");
Program.FS.writeFile("exemple.bmp", new Uint8Array(await picture.arrayBuffer()));
if (!Program._bidules_form_create(canvas.width, canvas.height, 1, seed))
    throw new Error(Program.UTF8ToString(Program._bidules_message()));

const names = [];
for (let k = 0; k < Program._bidules_measure_count(); ++k)
    names.push(Program.UTF8ToString(Program._bidules_measure_name(k)));
const charts = new TCharts(document.getElementById("charts"), names, 448);
function Curves() {
    charts.Add(new Float64Array(Program.HEAPU8.buffer, Program._bidules_measures(), names.length));
}
Curves();

function Paint() {
    const n = Program._bidules_take_changes();
    const pixels = new Uint8ClampedArray(Program.HEAPU8.buffer, Program._bidules_surface(),
                                         canvas.width * canvas.height * 4);
    const image = new ImageData(pixels, canvas.width, canvas.height);
    const parts = new Int32Array(Program.HEAPU8.buffer, Program._bidules_changes(), n * 4);
    for (let k = 0; k < parts.length; k += 4)
        context.putImageData(image, 0, 0, parts[k], parts[k + 1], parts[k + 2] - parts[k],
                             parts[k + 3] - parts[k + 1]);
}

const step = [], paint = [], curves = [];
await new Promise((done) => {
    let k = 0;
    const next = () => {
        const t0 = performance.now();
        Program._bidules_step();
        const t1 = performance.now();
        Paint();
        const t2 = performance.now();
        Curves();
        // The charts draw in a microtask of their own, queued by Curves: this
        // one runs after it.
        queueMicrotask(() => {
            const t3 = performance.now();
            step.push(t1 - t0);
            paint.push(t2 - t1);
            curves.push(t3 - t2);
            if (++k < steps)
                setTimeout(next, 0);
            else
                done();
        });
    };
    next();
});

function Summary(times) {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const mean = times.reduce((s, t) => s + t, 0) / times.length;
    return { median: at(0.5), mean, p95: at(0.95), max: sorted[sorted.length - 1] };
}
const both = step.map((t, k) => t + paint[k] + curves[k]);
// The first steps run on the browser's baseline compiler: the first one is given apart.
window.BenchResults = { seed, steps, first: both[0], step: Summary(step), paint: Summary(paint),
                        curves: Summary(curves), total: Summary(both.slice(1)) };
const line = (name, s) => `${name.padEnd(16)} median ${s.median.toFixed(3)} ms, mean ${
    s.mean.toFixed(3)} ms, 95% ${s.p95.toFixed(3)} ms, max ${s.max.toFixed(3)} ms`;
document.getElementById("results").textContent = [
    `${steps} steps of 400 bidules, seed ${seed}`,
    line("step", window.BenchResults.step),
    line("painting", window.BenchResults.paint),
    line("curves", window.BenchResults.curves),
    line("all three", window.BenchResults.total) + " (the first step apart)",
    `first step, painting and curves ${window.BenchResults.first.toFixed(3)} ms`,
].join("\n");
document.body.dataset.state = "done";
