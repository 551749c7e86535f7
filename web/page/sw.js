// The page's service worker: the whole site stored on the first visit and
// served from the store from then on, with or without a network. Each build
// of the site is one version (VERSION, a hash of every file of it, filled in
// by make_sw.js with the list of FILES): a new version is stored whole in a
// cache of its own while the old one still serves, takes over when a page
// asks it to (the player chose to start it) or when no page of the old one
// is open, and then removes the old caches. A page is therefore always
// served by one version alone, never old and new files mixed. The score
// server's API is left to the network. The icons (LATER) are stored when the
// browser first asks for them, not on the first visit.
'use strict';
const VERSION = '@VERSION@';
const FILES = @FILES@;
const LATER = @LATER@;
const CACHE = 'varleto-' + VERSION;

self.addEventListener('install', (event) => {
  // The files of this version, and all of them, or the version is not
  // installed: each asked of the server again, which answers "not modified"
  // for what the page has just fetched (its HTTP cache has it), so that the
  // first visit does not download the site twice.
  event.waitUntil(caches.open(CACHE).then((cache) =>
    cache.addAll(FILES.map((f) => new Request(f, { cache: 'no-cache' })))));
});

// A page asks for this version now: the player chose to start it.
self.addEventListener('message', (event) => {
  if (event.data === 'start') self.skipWaiting();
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
  const later = LATER.some((f) => req.url === new URL(f, self.registration.scope).href);
  event.respondWith(caches.open(CACHE).then((cache) =>
    cache.match(req, { ignoreSearch: req.mode === 'navigate' }).then((hit) => {
      if (hit || !later) return hit || fetch(req);
      // An icon, stored once it has been asked for.
      return fetch(req).then((res) => {
        if (res.ok) cache.put(req, res.clone());
        return res;
      });
    })));
});
