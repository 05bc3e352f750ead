// "Vue 3D" in the page: the flock in its box, drawn with WebGL 2 as the window
// draws it with OpenGL 3.3 (the same shaders, one draw for the box's edges and
// one instanced draw for every body, the far half of each body culled). What
// is drawn comes from the program itself (bidules.js): the camera and its
// matrix, the edges, the bodies' instances and their mesh. A drag with the
// left button turns the box, the wheel brings it closer or further, a
// double-click or the key 0 brings back the front view, where each bidule lies
// on its pixel of the surface.
//
// The view is made when first shown, so that a page whose 3D view is never
// opened never asks for WebGL. Hidden, it draws nothing. Each frame drawn is
// counted on the view's data-frames.

// Radians the box turns for a pixel of drag, and the distance's factor for one
// notch of the wheel towards the screen: the window's.
export const TurnPerPixel = 0.01;
export const ZoomPerNotch = 0.9;

// The body's corner in its own frame (forward, side, up) placed along the
// direction of travel. The side is level where the body is not near vertical;
// a zero direction (a bidule at rest) puts every corner on the position, and
// the triangles cover no pixel.
const BodyVertex = `#version 300 es
precision highp float;
layout(location = 0) in vec3 corner;
layout(location = 1) in vec3 position;
layout(location = 2) in vec3 direction;
layout(location = 3) in vec4 colour;
uniform mat4 viewProjection;
out vec4 bodyColour;
void main() {
    vec3 forward = direction;
    vec3 level = abs(forward.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 side = cross(forward, level);
    float len = length(side);
    side = len > 0.0 ? side / len : vec3(0.0);
    vec3 up = cross(side, forward);
    vec3 p = position + corner.x * forward + corner.y * side + corner.z * up;
    gl_Position = viewProjection * vec4(p, 1.0);
    bodyColour = colour;
}
`;

const EdgeVertex = `#version 300 es
precision highp float;
layout(location = 0) in vec3 position;
uniform mat4 viewProjection;
out vec4 bodyColour;
void main() {
    gl_Position = viewProjection * vec4(position, 1.0);
    bodyColour = vec4(0.45, 0.45, 0.5, 1.0);
}
`;

const Fragment = `#version 300 es
precision highp float;
in vec4 bodyColour;
out vec4 fragColour;
void main() { fragColour = bodyColour; }
`;

// The window works the turns out in float: a product of two floats is exact in
// a double, and rounds to the window's when the program takes it as a float.
const Float = Math.fround;

// The bytes of one body's instance: position, direction (three floats each)
// and its colour's four bytes, as the program lays them out.
const InstanceBytes = 28;

function Compile(gl, kind, source) {
    const s = gl.createShader(kind);
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS))
        throw new Error(`a shader did not compile: ${gl.getShaderInfoLog(s)}`);
    return s;
}

function Link(gl, vertex) {
    const p = gl.createProgram();
    gl.attachShader(p, Compile(gl, gl.VERTEX_SHADER, vertex));
    gl.attachShader(p, Compile(gl, gl.FRAGMENT_SHADER, Fragment));
    gl.linkProgram(p);
    if (!gl.getProgramParameter(p, gl.LINK_STATUS))
        throw new Error(`a program did not link: ${gl.getProgramInfoLog(p)}`);
    return p;
}

// The GL objects of the view, for a WebGL 2 context: its two programs, the
// body's mesh, and the buffers the edges and the instances are put in. Gives
// the function that draws the program's flock in a view of width x height
// pixels.
export function Renderer(gl, program) {
    const heap = () => program.HEAPU8.buffer;
    const body = Link(gl, BodyVertex), edge = Link(gl, EdgeVertex);
    const bodyMatrix = gl.getUniformLocation(body, "viewProjection");
    const edgeMatrix = gl.getUniformLocation(edge, "viewProjection");

    // Indexed, each corner is worked out once per body rather than once for
    // each of its triangles: the vertices are most of the work of a software
    // renderer for bodies this small.
    const corners = new Float32Array(heap(), program._bidules_view3d_corners(),
                                     program._bidules_view3d_corner_count() * 3).slice();
    const indexCount = program._bidules_view3d_index_count();
    const indices = new Uint16Array(heap(), program._bidules_view3d_indices(), indexCount).slice();
    const instances = gl.createBuffer(), edges = gl.createBuffer();

    const bodyArray = gl.createVertexArray();
    gl.bindVertexArray(bodyArray);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, corners, gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 12, 0);
    gl.bindBuffer(gl.ARRAY_BUFFER, instances);
    for (const [location, size, type, normalized, offset] of [
        [1, 3, gl.FLOAT, false, 0], [2, 3, gl.FLOAT, false, 12], [3, 4, gl.UNSIGNED_BYTE, true, 24],
    ]) {
        gl.enableVertexAttribArray(location);
        gl.vertexAttribPointer(location, size, type, normalized, InstanceBytes, offset);
        gl.vertexAttribDivisor(location, 1);
    }
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW);

    const edgeArray = gl.createVertexArray();
    gl.bindVertexArray(edgeArray);
    gl.bindBuffer(gl.ARRAY_BUFFER, edges);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 12, 0);
    gl.bindVertexArray(null);
    gl.bindBuffer(gl.ARRAY_BUFFER, null);

    const background = program._bidules_view3d_background() >>> 0; // $00BBGGRR
    return (width, height) => {
        gl.viewport(0, 0, width, height);
        gl.clearColor((background & 0xFF) / 255, (background >> 8 & 0xFF) / 255,
                      (background >> 16 & 0xFF) / 255, 1);
        gl.clearDepth(1);
        gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
        gl.enable(gl.DEPTH_TEST);
        gl.depthFunc(gl.LESS);
        // The body's faces wind clockwise seen from outside (its frame,
        // forward, side, up, is left-handed): the far half of each body is
        // never drawn.
        gl.enable(gl.CULL_FACE);
        gl.cullFace(gl.BACK);
        gl.frontFace(gl.CW);
        gl.disable(gl.BLEND);
        // Before the flock is seeded it has no box, and nothing to show.
        if (!program._bidules_view3d_has_box() || width <= 0 || height <= 0)
            return;
        // The instances first: filling them may grow the program's memory,
        // which leaves any view of it taken before empty.
        const count = program._bidules_view3d_instances();
        const at = program._bidules_view3d_instance_data();
        const matrix = new Float32Array(heap(), program._bidules_view3d_matrix(width, height), 16);

        gl.bindBuffer(gl.ARRAY_BUFFER, edges);
        const corners = new Float32Array(heap(), program._bidules_view3d_edges(), 12 * 2 * 3);
        gl.bufferData(gl.ARRAY_BUFFER, corners, gl.STATIC_DRAW);
        gl.useProgram(edge);
        gl.uniformMatrix4fv(edgeMatrix, false, matrix);
        gl.bindVertexArray(edgeArray);
        gl.drawArrays(gl.LINES, 0, 24);

        if (count > 0) {
            gl.bindBuffer(gl.ARRAY_BUFFER, instances);
            gl.bufferData(gl.ARRAY_BUFFER, new Uint8Array(heap(), at, count * InstanceBytes),
                          gl.STREAM_DRAW);
            gl.useProgram(body);
            gl.uniformMatrix4fv(bodyMatrix, false, matrix);
            gl.bindVertexArray(bodyArray);
            gl.drawElementsInstanced(gl.TRIANGLES, indexCount, gl.UNSIGNED_SHORT, 0, count);
        }
        gl.bindVertexArray(null);
        gl.bindBuffer(gl.ARRAY_BUFFER, null);
        gl.useProgram(null);
    };
}

// The view in `element` (its canvas and the sentence shown where WebGL 2 is
// not at hand), shown while the checkbox `toggle` is ticked, over the
// program's flock. Gives Follow(), to be called whenever the flock moved or
// was replaced: drawn again at the next frame while the view is shown.
export function AttachView3D(program, element, toggle) {
    const canvas = element.querySelector("canvas");
    const unavailable = element.querySelector(".unavailable");
    let gl = null, draw = null; // made when first shown
    let made = false;
    let pending = 0;
    let frames = 0;
    element.dataset.frames = "0";

    const Shown = () => !element.hidden && draw !== null;
    const Paint = () => {
        pending = 0;
        if (!Shown())
            return;
        draw(canvas.width, canvas.height);
        element.dataset.frames = String(++frames);
    };
    const Follow = () => {
        if (Shown() && !pending)
            pending = requestAnimationFrame(Paint);
    };

    const Make = () => {
        made = true;
        // The window's view is opaque, its pixels exactly the colours drawn,
        // and kept after a frame so that it can be read back.
        gl = canvas.getContext("webgl2", {
            alpha: false, antialias: false, depth: true, preserveDrawingBuffer: true,
        });
        if (!gl) {
            canvas.hidden = true;
            unavailable.hidden = false;
            return;
        }
        // The canvas's size in the page is the surface's; its pixels, one
        // for each of the screen's, as the window's.
        const ratio = window.devicePixelRatio || 1;
        Object.assign(canvas.style, { width: `${canvas.width}px`, height: `${canvas.height}px` });
        canvas.width = Math.round(canvas.width * ratio);
        canvas.height = Math.round(canvas.height * ratio);
        try {
            draw = Renderer(gl, program);
        } catch (e) {
            canvas.hidden = true;
            unavailable.textContent = `La vue 3D n'est pas disponible : ${e.message}`;
            unavailable.hidden = false;
        }
    };
    // A context the browser takes back (another tab's need, a driver's
    // reset) loses its objects: drawing waits until it is given back.
    canvas.addEventListener("webglcontextlost", (e) => {
        e.preventDefault(); // asks for it back
        draw = null;
    });
    canvas.addEventListener("webglcontextrestored", () => {
        draw = Renderer(gl, program);
        Follow();
    });
    const Toggle = () => {
        element.hidden = !toggle.checked;
        if (!element.hidden && !made)
            Make();
        Follow();
    };
    toggle.addEventListener("change", Toggle);

    const SetCamera = (change) => {
        change();
        Follow();
    };
    let last = null; // where the drag was at its last move
    canvas.addEventListener("pointerdown", (e) => {
        if (e.button !== 0)
            return;
        last = [e.clientX, e.clientY];
        canvas.setPointerCapture(e.pointerId);
        canvas.focus();
    });
    canvas.addEventListener("pointermove", (e) => {
        if (last === null || !(e.buttons & 1)) {
            last = null;
            return;
        }
        const dx = e.clientX - last[0], dy = e.clientY - last[1];
        last = [e.clientX, e.clientY];
        // Right turns the front face to the right; down brings the top into view.
        if (dx !== 0 || dy !== 0)
            SetCamera(() => program._bidules_view3d_turn(Float(dx) * Float(TurnPerPixel),
                                                         Float(dy) * Float(TurnPerPixel)));
    });
    canvas.addEventListener("pointerup", () => { last = null; });
    canvas.addEventListener("dblclick", (e) => {
        if (e.button === 0)
            SetCamera(() => program._bidules_view3d_front());
    });
    canvas.addEventListener("wheel", (e) => {
        e.preventDefault(); // the page does not scroll under the view
        // A notch is 100 pixels of scroll, or 3 lines; towards the screen
        // (up) comes closer.
        const notches = -e.deltaY / (e.deltaMode === 0 ? 100 : e.deltaMode === 1 ? 3 : 1);
        if (notches !== 0)
            SetCamera(() => program._bidules_view3d_zoom(Math.pow(Float(ZoomPerNotch), notches)));
    }, { passive: false });
    canvas.addEventListener("keydown", (e) => {
        if (e.key === "0")
            SetCamera(() => program._bidules_view3d_front());
    });

    Toggle(); // a box the browser kept ticked from before shows the view
    return { Follow };
}
