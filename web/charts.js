// The curves of the desktop's "Mesures" window beside the page's: the same
// charts of the same columns of the engine's measures, one point a step, drawn
// with uPlot. The numbers are kept whether the charts are shown or not; hidden
// charts are not drawn at all, and are drawn from the whole history once shown.
//
// Drawing a chart anew takes about as long as a step: a step's point that
// falls within the axes as they are is drawn alone, as the segment from the
// point before it, on uPlot's canvas and in the place uPlot gives it; the
// chart is drawn anew only when an axis has to move on (rarely, as the axes
// end on round numbers) or once it is shown again.
//
// A line through a single point draws nothing: a curve of one point (at step
// 0, or just after a checkpoint is opened) shows that point as a dot, as the
// window does, until a second point makes it a line.
import uPlot from "./uplot.js";

// Six colours apart from each other, the window's.
const Colours = ["rgb(31,119,180)", "rgb(44,160,44)", "rgb(255,127,14)", "rgb(148,103,189)",
                 "rgb(214,39,40)", "rgb(127,127,127)"];

// The window's charts: title, curves (column of the measures, label), and
// what the values are: 0..1, any real, or counts.
const Charts = [
    { Title: "Polarisation", Curves: [["polarization", "polarisation"]], Scale: "unit" },
    { Title: "Distance au plus proche voisin (pixels)", Curves: [["nearest", "distance moyenne"]],
      Scale: "real" },
    { Title: "Nombre de groupes", Curves: [["groups", "groupes"]], Scale: "whole" },
    { Title: "Plus grand groupe (bidules)", Curves: [["largest", "bidules"]], Scale: "whole" },
    { Title: "Règles appliquées par étape", Wide: true, Scale: "whole",
      Curves: [["close", "trop près"], ["align", "alignement"], ["centre", "vers le centre"],
               ["kicks", "accélérations"], ["limited", "vitesses limitées"],
               ["bounces", "rebonds"]] },
];

// The least of 1, 2 and 5 times a power of ten that is at least x (x > 0).
function RoundUp(x) {
    const power = 10 ** Math.floor(Math.log10(x));
    for (const m of [1, 2, 5, 10])
        if (m * power >= x)
            return m * power;
    return 10 * power;
}

// The steps from the first to a round number past the last, and the values
// from 0 (or below) to a round number past the greatest, as the window's axes:
// an axis moves on now and then, not at every step, and a chart whose axes
// stay is drawn again without laying them out again.
const StepRange = (u, low, high) => {
    const first = u.data[0].length ? u.data[0][0] : 0;
    return [first, first + RoundUp(Math.max(high - first, 1))];
};
const ValueRange = (u, low, high) => [low < 0 ? -RoundUp(-low) : 0,
                                      RoundUp(Math.max(high ?? 1, 1))];

// Whether point k of every curve of a chart lies within its axes as drawn.
function Within(p, k) {
    const { x, y } = p.plot.scales;
    const step = p.data[0][k];
    if (!(step >= x.min && step <= x.max))
        return false;
    for (let j = 1; j < p.data.length; ++j) {
        const v = p.data[j][k];
        if (v !== null && !(v >= y.min && v <= y.max))
            return false;
    }
    return true;
}

// Draws the segments from point k - 1 to point k of a chart's curves, as
// uPlot draws its lines, inside the plot.
function DrawSegments(p, k) {
    const u = p.plot, ctx = u.ctx, box = u.bbox;
    ctx.save();
    ctx.beginPath();
    ctx.rect(box.left, box.top, box.width, box.height);
    ctx.clip();
    ctx.lineWidth = devicePixelRatio; // the curves' width, 1 pixel
    ctx.lineJoin = ctx.lineCap = "round";
    const x0 = u.valToPos(p.data[0][k - 1], "x", true), x1 = u.valToPos(p.data[0][k], "x", true);
    for (let j = 1; j < p.data.length; ++j) {
        const a = p.data[j][k - 1], b = p.data[j][k];
        if (a === null || b === null)
            continue;
        ctx.beginPath();
        ctx.strokeStyle = p.strokes[j - 1];
        ctx.moveTo(x0, u.valToPos(a, "y", true));
        ctx.lineTo(x1, u.valToPos(b, "y", true));
        ctx.stroke();
    }
    ctx.restore();
}

export class TCharts {
    // `names`: the measures' columns in the order the engine gives a row.
    constructor(container, names, width) {
        this.Container = container;
        this.Shown = true;
        this.Plots = [];
        this.Drawings = 0; // of a chart whole or of a step's segments, for the tests
        const narrow = Math.floor((width - 8) / 2);
        for (const c of Charts) {
            const columns = c.Curves.map(([column]) => {
                const k = names.indexOf(column);
                if (k < 0)
                    throw new Error(`no measure ${column}`);
                return k;
            });
            const box = document.createElement("div");
            box.className = c.Wide ? "chart wide" : "chart";
            box.style.width = `${c.Wide ? width : narrow}px`;
            container.appendChild(box);
            const many = c.Curves.length > 1;
            const options = {
                title: c.Title,
                width: c.Wide ? width : narrow,
                height: c.Wide ? 170 : 125,
                scales: {
                    x: { time: false, range: StepRange },
                    y: { range: c.Scale === "unit" ? [0, 1] : ValueRange },
                },
                axes: [{ label: "étape", size: 30, labelSize: 14 },
                       { size: 40, incrs: c.Scale === "whole" ? [1, 2, 5, 10, 20, 50, 100, 200,
                                                                 500, 1000, 2000, 5000, 10000]
                                                              : undefined }],
                legend: { show: many, live: false },
                cursor: { show: false },
                hooks: { draw: [() => ++this.Drawings] },
                series: [{ label: "étape" },
                         ...c.Curves.map(([, label], k) => {
                             const stroke = Colours[many ? k % 6 : 0];
                             return { label, stroke, width: 1,
                                      points: { show: (u, j) => p.values[j - 1] === 1, fill: stroke } };
                         })],
            };
            const data = [[], ...c.Curves.map(() => [])];
            // values: the points of each curve that are not missing.
            const p = { data, columns, drawn: 0, values: c.Curves.map(() => 0),
                        strokes: options.series.slice(1).map((s) => s.stroke) };
            p.plot = new uPlot(options, data, box);
            this.Plots.push(p);
        }
    }

    // Forgets every point: the flock was seeded or opened anew.
    Reset() {
        for (const p of this.Plots) {
            for (const d of p.data)
                d.length = 0;
            p.values.fill(0);
            p.drawn = -1;
        }
        this.Draw();
    }

    // The row of a step (its values in the order of the names, the step first).
    Add(row) {
        for (const p of this.Plots) {
            p.data[0].push(row[0]);
            p.columns.forEach((k, j) => {
                const missing = Number.isNaN(row[k]);
                p.data[j + 1].push(missing ? null : row[k]);
                p.values[j] += missing ? 0 : 1;
            });
        }
        this.Draw();
    }

    // Draws the charts whose points changed, when they are shown.
    Draw() {
        if (!this.Shown)
            return;
        for (const p of this.Plots) {
            const n = p.data[0].length;
            if (p.drawn === n)
                continue;
            // A dot drawn last time goes once its curve has a line: drawn anew.
            if (p.drawn > 1 && p.drawn === n - 1 && !p.dotted && Within(p, n - 1)) {
                DrawSegments(p, n - 1);
                ++this.Drawings;
            } else {
                p.plot.setData(p.data);
                p.dotted = p.values.includes(1);
            }
            p.drawn = n;
        }
    }

    Show(shown) {
        this.Shown = shown;
        this.Draw();
    }

    // Points each curve holds, for the tests: chart title, then a count a curve.
    Points() {
        return this.Plots.map((p) => [p.plot.root.querySelector(".u-title")?.textContent,
                                      ...p.data.slice(1).map((d) => d.filter((v) => v !== null).length)]);
    }
}
