// The page's service worker: the whole site stored on the first visit and
// served from the store from then on, with or without a network. Each build
// of the site is one version (VERSION, a hash of every file of it, filled in
// by make_sw.js with the list of FILES): a new version is stored whole in a
// cache of its own while the old one still serves, takes over only when no
// page of the old one is open, and then removes the old caches. A page is
// therefore always served by one version alone, never old and new files
// mixed. The score server's API is left to the network.
'use strict';
const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = 'varleto-' + VERSION;

self.addEventListener('install', (event) => {
  // Straight from the server, past the browser's HTTP cache: the files of
  // this version, and all of them, or the version is not installed.
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((keys) => Promise.all(
    keys.filter((k) => k.startsWith('varleto-') && k !== CACHE).map((k) => caches.delete(k)))));
});

// The score server's answers (api/ beside the page, and server.json, which
// says whether there is one) are never stored nor answered from the store:
// they go to the network alone, and offline they fail, as the page expects.
const API = new URL('api/', self.registration.scope).href;
const ABOUT = new URL('server.json', self.registration.scope).href;

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET' || new URL(req.url).origin !== self.location.origin) return;
  if (req.url.startsWith(API) || req.url.split('?')[0] === ABOUT) return;
  // The page's own query (?seed=N) names the same page.
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(req, { ignoreSearch: req.mode === 'navigate' }))
    .then((hit) => hit || fetch(req)));
});
