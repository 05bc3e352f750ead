// Files out of the page and into it: the surface as a PNG, the measures as
// the tool's --measures file, the flock as the tool's checkpoint, and a
// checkpoint opened to carry on from. The bytes of the measures and of the
// checkpoint are made by the engine's own writers.

// Offers `blob` as a download named `name`.
export function Download(blob, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

// The measures since the seeding (or the checkpoint opened), as bytes.
export function MeasuresBytes(program) {
    return new TextEncoder().encode(program.UTF8ToString(program._bidules_measures_csv()));
}

// The flock as the tool's checkpoint, as bytes (a copy, out of the program's memory).
export function CheckpointBytes(program) {
    const at = program._bidules_checkpoint();
    return program.HEAPU8.slice(at, at + program._bidules_checkpoint_size());
}

// The surface's canvas as a PNG.
export function SurfacePng(canvas) {
    return new Promise((done, failed) => canvas.toBlob(
        (blob) => (blob ? done(blob) : failed(new Error("the surface cannot be made a PNG"))),
        "image/png"));
}

// Carries the flock on from the checkpoint in `bytes`, read as the tool reads
// a file named `name`. "" when done, else the tool's reason, the flock as it was.
export function OpenCheckpoint(program, bytes, name) {
    const at = program._malloc(Math.max(1, bytes.length));
    if (at === 0)
        return `${name}: the page's memory cannot hold the file`;
    try {
        program.HEAPU8.set(bytes, at);
        const done = program.ccall("bidules_open_checkpoint", "number",
                                   ["number", "number", "string"], [at, bytes.length, name]);
        return done ? "" : program.UTF8ToString(program._bidules_message());
    } finally {
        program._free(at);
    }
}
