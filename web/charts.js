// The curves of the desktop's "Mesures" window beside the page's: the same
// charts of the same columns of the engine's measures, one point a step, drawn
// with uPlot. The numbers are kept whether the charts are shown or not; hidden
// charts are not drawn at all, and are drawn from the whole history once shown.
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

export class TCharts {
    // `names`: the measures' columns in the order the engine gives a row.
    constructor(container, names, width) {
        this.Container = container;
        this.Shown = true;
        this.Plots = [];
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
            container.appendChild(box);
            const many = c.Curves.length > 1;
            const options = {
                title: c.Title,
                width: c.Wide ? width : narrow,
                height: c.Wide ? 170 : 125,
                scales: {
                    x: { time: false },
                    y: c.Scale === "unit" ? { range: [0, 1] }
                                          : { range: (u, low, high) => [Math.min(0, low),
                                                                        Math.max(high, 1)] },
                },
                axes: [{ label: "étape", size: 30, labelSize: 14 },
                       { size: 40, incrs: c.Scale === "whole" ? [1, 2, 5, 10, 20, 50, 100, 200,
                                                                 500, 1000, 2000, 5000, 10000]
                                                              : undefined }],
                legend: { show: many, live: false },
                cursor: { show: false },
                series: [{ label: "étape" },
                         ...c.Curves.map(([, label], k) => ({
                             label, stroke: Colours[many ? k % 6 : 0], width: 1, points: { show: false },
                         }))],
            };
            const data = [[], ...c.Curves.map(() => [])];
            this.Plots.push({ plot: new uPlot(options, data, box), data, columns, drawn: 0 });
        }
    }

    // Forgets every point: the flock was seeded or opened anew.
    Reset() {
        for (const p of this.Plots) {
            for (const d of p.data)
                d.length = 0;
            p.drawn = -1;
        }
        this.Draw();
    }

    // The row of a step (its values in the order of the names, the step first).
    Add(row) {
        for (const p of this.Plots) {
            p.data[0].push(row[0]);
            p.columns.forEach((k, j) => p.data[j + 1].push(Number.isNaN(row[k]) ? null : row[k]));
        }
        this.Draw();
    }

    // Draws the charts whose points changed, when they are shown.
    Draw() {
        if (!this.Shown)
            return;
        for (const p of this.Plots)
            if (p.drawn !== p.data[0].length) {
                p.plot.setData(p.data);
                p.drawn = p.data[0].length;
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
