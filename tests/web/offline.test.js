// The page installable and playable offline: its manifest and icons, the
// whole site stored by its service worker on the first visit, a reload
// without a network, and a new version of the site replacing the stored
// one whole.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { TOP, SITE, Session, watched, instrument, waitFor, serviceWorkerActive, runTo, canvasRgb, readPng, assertSameFrame } = require('./support.js');
const { serve } = require('../../web/page/serve.js');

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

async function reload(page) {
  await page.reload();
  await page.evaluate(() => window.varleto.ready);
}
const cacheNames = (page) => page.evaluate(() => caches.keys());

// A copy of the site in the folder name, served on a port of its own, to be
// changed by a test: its files as its worker lists them, and a session on it.
async function siteOfOurOwn(name) {
  const site = path.join(s.work, name);
  fs.cpSync(SITE, site, { recursive: true });
  const files = JSON.parse(fs.readFileSync(path.join(site, 'sw.js'), 'utf8').match(/const FILES = (.*);/)[1])
    .filter((f) => f !== './');
  const server = await serve(site, 0);
  const origin = 'http://127.0.0.1:' + server.address().port;
  const own = Object.assign(Object.create(Session.prototype), s, { origin });
  return { site, files, server, origin, own };
}

test('the manifest names the game, its icons (ours, at 192 and 512 px, maskable), fullscreen, landscape, black', async () => {
  const page = await s.page();
  const href = await page.evaluate(() => document.querySelector('link[rel=manifest]').href);
  const res = await page.request.get(href);
  assert.equal(res.headers()['content-type'], 'application/manifest+json');
  const m = await res.json();
  assert.equal(m.name, 'Varleto');
  assert.equal(m.short_name, 'Varleto');
  assert.equal(m.display, 'fullscreen');
  assert.equal(m.orientation, 'landscape');
  assert.equal(m.background_color, '#000000');
  assert.equal(m.theme_color, '#000000');
  const sizes = m.icons.map((i) => i.sizes + ' ' + i.purpose).sort();
  assert.deepEqual(sizes, ['192x192 any', '512x512 any', '512x512 maskable']);
  for (const icon of m.icons) {
    const file = path.join(s.work, path.basename(icon.src));
    fs.writeFileSync(file, await (await page.request.get(new URL(icon.src, href).href)).body());
    const png = readPng(file);
    assert.equal(png.w + 'x' + png.h, icon.sizes, icon.src);
  }
  // The maskable one fills its square to the corners; the desktop icon's
  // rounded corners are see-through.
  const corner = (f) => Array.from(readPng(path.join(s.work, f)).rgb.subarray(0, 3));
  assert.notDeepEqual(corner('icon-maskable-512.png'), [0, 0, 0]);
  assert.deepEqual(page.problems, []);
});

test('after the first visit the page loads and plays without a network', async () => {
  const page = await s.page('?seed=7');
  await serviceWorkerActive(page);
  await page.context().setOffline(true);
  try {
    await reload(page);
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
    const expected = s.nativeFrames(s.file('offline.rep', 'varleto-replay 1\nseed 7\n'), [12]);
    await runTo(page, 12);
    assertSameFrame(await canvasRgb(page), expected[0], 'tick 12 offline');
    // A watched replay too: the whole program is there.
    await page.evaluate(() => window.varleto.stopAt(0));
    await page.setInputFiles('#replay-file', path.join(TOP, 'docs/replays/window-14-lives.rep'));
    await page.waitForFunction(() => window.varleto.mode() === 'watching', null, { polling: 20 });
    await runTo(page, 100);
    assertSameFrame(await canvasRgb(page), s.nativeFrames(path.join(TOP, 'docs/replays/window-14-lives.rep'), [100])[0],
                    'the replay at tick 100 offline');
  } finally {
    await page.context().setOffline(false);
  }
  assert.deepEqual(page.problems, []);
});

test('a new version of the site replaces the stored one whole; never old and new files mixed', async () => {
  // A site of our own, to change.
  const { site, files, server, origin, own } = await siteOfOurOwn('site');
  // Every file of the site as the page gets it.
  const seen = (page) => page.evaluate((names) => Promise.all(names.map((f) =>
    fetch(f).then((r) => r.text()))), files);
  try {
    const first = await own.page('?seed=3');
    await serviceWorkerActive(first);
    const v1 = await seen(first);
    const v1Caches = await cacheNames(first);
    assert.equal(v1Caches.length, 1);
    // Version 2: another main.mjs and page.css, and its worker.
    fs.appendFileSync(path.join(site, 'page.css'), '\n#bar { --version: 2; }\n');
    fs.appendFileSync(path.join(site, 'main.mjs'), '\nwindow.__version = 2;\n');
    // The version of the script and the style sheet a page runs with.
    const running = (page) => page.evaluate(() => [window.__version || 1,
      getComputedStyle(document.getElementById('bar')).getPropertyValue('--version').trim() || '1']);
    execFileSync('node', [path.join(TOP, 'web/page/make_sw.js'), path.join(TOP, 'web/page/sw.js'), site, ...files]);
    // A second page while the first is open: the new version is stored
    // beside the old, but the pages stay the old version's, every file.
    const second = watched(await first.context().newPage(), origin);
    await second.goto(origin + '/?seed=3');
    await second.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
    await waitFor(second, () => navigator.serviceWorker.getRegistration().then(
      (r) => !!(r.waiting && r.waiting.state === 'installed')), 'the new version stored');
    assert.deepEqual(await seen(second), v1);
    assert.deepEqual(await running(second), [1, '1']);
    assert.match(await second.textContent('#notice'), /^A new version of the game is ready: Start it now, or it starts once/);
    assert.equal(await second.isVisible('#update'), true);
    assert.deepEqual([...first.problems, ...second.problems], []);
    assert.equal((await cacheNames(second)).length, 2);
    // Every page of the old version closed: the next one is the new
    // version, whole, and only it is kept. The browser takes the new
    // version up once the last old page has gone; the next page is opened
    // when it has (seen through the DevTools protocol, as no page of the
    // site is open to ask), so that it is the new version's first page
    // however busy the machine.
    const context = first.context();
    const third = watched(await context.newPage(), origin);
    const cdp = await context.newCDPSession(third);
    const versions = new Map();
    cdp.on('ServiceWorker.workerVersionUpdated', (e) => {
      for (const v of e.versions) versions.set(v.versionId, v.status);
    });
    await cdp.send('ServiceWorker.enable');
    await first.close();
    await second.close();
    for (let i = 0; ; i++) {
      const states = [...versions.values()];
      if (states.includes('activated') && states.includes('redundant') &&
          !states.some((st) => st === 'installed' || st === 'activating')) break;
      if (i === 400) assert.fail('waited 20 s for the new version to take over: ' + JSON.stringify([...versions]));
      await new Promise((r) => setTimeout(r, 50));
    }
    await cdp.detach();
    await third.goto(origin + '/?seed=3');
    await third.evaluate(() => window.varleto.ready);
    await waitFor(third, () => !!navigator.serviceWorker.controller, 'the page controlled');
    await serviceWorkerActive(third);
    assert.equal(await third.evaluate(() => window.varleto.mode()), 'playing');
    assert.deepEqual(await running(third), [2, '2']);
    const v2 = await seen(third);
    const want = files.map((f) => fs.readFileSync(path.join(site, f), 'utf8'));
    for (let i = 0; i < files.length; i++) {
      if (/\.(js|css|html|webmanifest)$/.test(files[i])) assert.equal(v2[i], want[i], files[i] + ' is not version 2\'s');
    }
    const caches2 = await cacheNames(third);
    assert.equal(caches2.length, 1);
    assert.notDeepEqual(caches2, v1Caches);
    // And so it stays, without a network.
    await third.context().setOffline(true);
    await third.reload();
    await third.evaluate(() => window.varleto.ready);
    assert.deepEqual(await running(third), [2, '2']);
    assert.deepEqual(third.problems, []);
    await third.context().setOffline(false);
    await third.context().close();
  } finally {
    await new Promise((r) => server.close(r));
  }
});

test('a new version started from the page: that tab runs it at once, another at its next load; never offered in a game in play', async () => {
  const { site, files, server, origin, own } = await siteOfOurOwn('site-started');
  const running = (page) => page.evaluate(() => window.__version || 1);
  try {
    const first = await own.page('?seed=3');
    await serviceWorkerActive(first);
    const second = watched(await first.context().newPage(), origin);
    await second.addInitScript(instrument);
    await second.goto(origin + '/?seed=3');
    await second.evaluate(() => window.varleto.ready);
    fs.appendFileSync(path.join(site, 'main.mjs'), '\nwindow.__version = 2;\n');
    execFileSync('node', [path.join(TOP, 'web/page/make_sw.js'), path.join(TOP, 'web/page/sw.js'), site, ...files]);
    await second.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
    await waitFor(second, () => navigator.serviceWorker.getRegistration().then(
      (r) => !!(r.waiting && r.waiting.state === 'installed')), 'the new version stored');
    await second.waitForSelector('#update', { state: 'visible' });
    // In a game in play the offer waits.
    await second.keyboard.press('z');
    await runTo(second, 30);
    assert.equal(await second.isVisible('#update'), false, 'offered in a game in play');
    await second.keyboard.press('Escape');
    await second.waitForSelector('#update', { state: 'visible' });
    // Started: this tab reloads into it.
    const reloaded = second.waitForEvent('load');
    await second.click('#update');
    await reloaded;
    await second.evaluate(() => window.varleto.ready);
    assert.equal(await running(second), 2);
    // The other tab runs on as it was, and has the new version at its next load.
    assert.equal(await running(first), 1);
    await first.reload();
    await first.evaluate(() => window.varleto.ready);
    assert.equal(await running(first), 2);
    assert.deepEqual([...first.problems, ...second.problems], []);
    await first.context().close();
  } finally {
    await new Promise((r) => server.close(r));
  }
});

test('the first visit fetches each file of the site once: the worker stores what the page fetched, the large icons only when asked for', async () => {
  const context = await s.browser.newContext({ viewport: { width: 1000, height: 700 } });
  // What the server sent with a body (200), for the page and its worker.
  const bodies = new Map();
  const count = (req, res) => res.on('finish', () => {
    if (res.statusCode !== 200) return;
    const p = new URL(req.url, 'http://x').pathname;
    bodies.set(p, (bodies.get(p) || 0) + 1);
  });
  s.server.on('request', count);
  const page = watched(await context.newPage(), s.origin);
  await page.addInitScript(instrument);
  // The page as players open it (its address is what the worker stores).
  await page.goto(s.origin + '/');
  await page.evaluate(() => window.varleto.ready);
  await serviceWorkerActive(page);
  const stored = await page.evaluate(async () => {
    const urls = [];
    for (const k of await caches.keys()) for (const r of await (await caches.open(k)).keys()) urls.push(new URL(r.url).pathname);
    return urls;
  });
  assert.ok(stored.includes('/varleto.wasm') && stored.includes('/main.mjs'), 'not stored: ' + stored);
  for (const [p, n] of bodies) assert.equal(n, 1, p + ' was downloaded ' + n + ' times: ' + JSON.stringify([...bodies]));
  assert.equal(bodies.has('/icon-512.png') || stored.includes('/icon-512.png'), false, 'the large icon was fetched');
  assert.deepEqual(page.problems, []);
  s.server.off('request', count);
  await context.close();
});
