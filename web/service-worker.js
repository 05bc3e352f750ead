// Keeps the page's files, so that the page opens and runs without a network
// once it has been opened. The build writes the list of the page's files and
// a version drawn from their contents: a new build brings a new version,
// which takes the place of the old at the next opening.
const Version = "@BIDULES_SITE_VERSION@";
const Files = [@BIDULES_SITE_FILES@];
// Two copies of the page served from one host keep apart.
const Prefix = `bidules ${self.registration.scope} `;
const Name = Prefix + Version;

self.addEventListener("install", (event) => {
    // Each file fetched anew, past any cache of the browser's: the version
    // must hold the files it was made from.
    event.waitUntil(caches.open(Name)
        .then((cache) => cache.addAll(Files.map((f) => new Request(f, { cache: "reload" }))))
        .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((n) => n.startsWith(Prefix) && n !== Name)
                                          .map((n) => caches.delete(n))))
        .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
    const request = event.request;
    if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin)
        return;
    // The page's address carries the run (its seed, its settings): the page is
    // the same whatever follows the "?".
    event.respondWith(caches.open(Name)
        .then((cache) => cache.match(request, { ignoreSearch: request.mode === "navigate" }))
        .then((kept) => kept || fetch(request)));
});
