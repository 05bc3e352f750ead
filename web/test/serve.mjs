// A static server on 127.0.0.1 for the page's tests and benchmark. Each
// variant is a prefix of the address under which the page's folder is served
// with the picture replaced: null leaves the folder's own, a Buffer is served
// in its place, and "missing" answers 404 for it.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const Types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".bmp": "image/bmp",
    ".json": "application/json",
    ".ttf": "font/ttf",
};

export async function Serve(root, variants = { page: null }) {
    const server = createServer(async (request, response) => {
        const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
        const [, variant, ...rest] = path.split("/");
        const file = normalize(rest.join("/") || "index.html");
        const send = (status, type, data) => {
            response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
            response.end(data);
        };
        if (!(variant in variants) || file.startsWith(".."))
            return send(404, "text/plain", "not found");
        const replaced = variants[variant];
        if (file === "exemple.bmp" && replaced === "missing")
            return send(404, "text/plain", "not found");
        if (file === "exemple.bmp" && Buffer.isBuffer(replaced))
            return send(200, Types[".bmp"], replaced);
        try {
            const data = await readFile(join(root, file));
            send(200, Types[extname(file)] ?? "application/octet-stream", data);
        } catch {
            send(404, "text/plain", "not found");
        }
    });
    await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
    return {
        url: (variant) => `http://127.0.0.1:${server.address().port}/${variant}/`,
        // Gone at once: the browser's idle connections are cut, not waited for.
        close: () => new Promise((done) => {
            server.close(done);
            server.closeAllConnections();
        }),
    };
}
