// What the page's browser tests share: the page served from 127.0.0.1,
// Debian's chromium through playwright-core, a display clock the test drives
// itself, a spy on the sounds started, the canvas read back, and the native
// program run on the same input for comparison. A session may serve the
// page from the score server instead (varleto-server, with a database of its
// own in a temporary folder), the page and its API on one origin.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');
const { serve } = require('../../web/page/serve.js');

const TOP = path.resolve(__dirname, '../..');
const SITE = path.resolve(process.env.VARLETO_SITE || path.join(TOP, 'build-web/site'));
const NATIVE = path.resolve(process.env.VARLETO_NATIVE || path.join(TOP, 'build/varleto'));
const CHROMIUM = process.env.VARLETO_CHROMIUM || '/usr/bin/chromium';
const SERVER = path.resolve(process.env.VARLETO_SERVER || path.join(TOP, 'build/server/varleto-server'));
const W = 800;
const H = 600;

// Runs before any page opens: the display's animation frames come only when
// the test asks (window.__frames(count, ms): ms apart, or the gaps of a list
// in turn), each frame's ticks and pictures drawn are counted (the most in
// one frame: window.__most), and every sound started is noted with the wave
// it plays and the tick it started in.
function instrument() {
  const queue = [];
  let now = 1000;
  let drawn = 0;
  window.__most = { ticks: 0, pictures: 0 };
  window.requestAnimationFrame = (cb) => { queue.push(cb); return queue.length; };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    drawn++;
    return put.apply(this, args);
  };
  window.__frames = (count, ms) => {
    const gaps = Array.isArray(ms) ? ms : [ms];
    for (let i = 0; i < count; i++) {
      now += gaps[i % gaps.length];
      const before = window.varleto.tick();
      drawn = 0;
      const due = queue.splice(0, queue.length);
      for (const cb of due) cb(now);
      const most = window.__most;
      most.ticks = Math.max(most.ticks, window.varleto.tick() - before);
      most.pictures = Math.max(most.pictures, drawn);
    }
    return window.varleto.tick();
  };
  window.__sounds = [];
  if (window.AudioBufferSourceNode) {
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      window.__sounds.push({ wave: window.varleto.waveBuffers().indexOf(this.buffer),
                             tick: window.varleto.tick() });
      return start.apply(this, args);
    };
  }
}

// Every console error, page error and request outside the origin of a
// page, collected in page.problems from now on.
function watched(page, origin) {
  page.problems = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    page.problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.on('request', (r) => {
    const u = r.url();
    if (!u.startsWith(origin + '/') && !u.startsWith('data:') && !u.startsWith('blob:'))
      page.problems.push('request outside the origin: ' + u);
  });
  return page;
}

// The score server on a free port of 127.0.0.1, serving the site beside
// its API, its database a new SQLite file in dir; args: more options. It
// resolves once it listens, with its process and its origin.
function startScoreServer(dir, args = []) {
  assert.ok(fs.existsSync(SERVER), 'no score server at ' + SERVER + ': build it first (or set VARLETO_SERVER)');
  const child = spawn(SERVER, ['--listen', '127.0.0.1:0', '--site', SITE,
                               '--database', 'sqlite:' + path.join(dir, 'scores.db'), ...args],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
  child.errors = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { child.errors += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^varleto-server: listening on (http:\/\/127\.0\.0\.1:[0-9]+)\//.exec(out);
      if (m) resolve({ child, origin: m[1] });
      else if (out.includes('\n')) reject(new Error('the score server said ' + JSON.stringify(out)));
    });
    child.exited.then(({ code, signal }) => reject(new Error('the score server stopped (' + (code ?? signal) +
                                                             '): ' + child.errors.trim())));
  });
}

// Stops the score server with SIGTERM: it finishes what is in flight and
// exits 0.
async function stopScoreServer(child) {
  child.kill('SIGTERM');
  const { code, signal } = await child.exited;
  assert.equal(code, 0, 'the score server exited with ' + (code ?? signal) + ': ' + child.errors.trim());
}

class Session {
  // scoreServer: the page served by the score server (with these more
  // options, an array) instead of a static server.
  static async open({ scoreServer = null } = {}) {
    assert.ok(fs.existsSync(path.join(SITE, 'index.html')),
              'no page in ' + SITE + ': build it with tools/build-web');
    assert.ok(fs.existsSync(NATIVE), 'no native program at ' + NATIVE + ': build it first');
    const s = new Session();
    s.work = fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-web-'));
    if (scoreServer) {
      const started = await startScoreServer(s.work, scoreServer);
      s.scoreServer = started.child;
      s.origin = started.origin;
    } else {
      s.server = await serve(SITE, 0);
      s.origin = 'http://127.0.0.1:' + s.server.address().port;
    }
    s.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
    });
    return s;
  }

  async close() {
    if (this.browser) await this.browser.close();
    if (this.server) await new Promise((r) => this.server.close(r));
    if (this.scoreServer) await stopScoreServer(this.scoreServer);
    fs.rmSync(this.work, { recursive: true, force: true });
  }

  // A fresh browser context on the page. Every console error, page error
  // and request outside the page's origin is collected in .problems.
  // device: the context's options for another screen (profiles.js), a
  // phone's or a tablet's; the desktop's 1000 x 700 without it.
  // before(page): what to do before it navigates (routes).
  async page(query = '', { init = [], device = null, before = null } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1000, height: 700 },
                                                    acceptDownloads: true, ...(device || {}) });
    const page = watched(await context.newPage(), this.origin);
    await page.addInitScript(instrument);
    for (const f of init) await page.addInitScript(f);
    if (before) await before(page);
    await page.goto(this.origin + '/' + query);
    await page.evaluate(() => window.varleto.ready);
    return page;
  }

  // Runs the native program headless; returns its standard output.
  native(args, options = {}) {
    return execFileSync(NATIVE, ['--headless', ...args], { cwd: this.work, maxBuffer: 1 << 30,
                                                          ...options });
  }

  // The native frames after the ticks given, for the replay in file.
  nativeFrames(replayFile, ticks) {
    const args = ['--replay', replayFile, '--ticks', String(Math.max(...ticks))];
    for (const t of ticks) args.push('--screenshot', t + ':' + path.join(this.work, 'n' + t + '.png'));
    this.native(args);
    return ticks.map((t) => readPng(path.join(this.work, 'n' + t + '.png')));
  }

  // A request of the test's own to the page's origin (the score server's
  // API): the status and the parsed JSON, or the text.
  async api(pathAndQuery, options = {}) {
    const res = await fetch(this.origin + pathAndQuery, options);
    const type = res.headers.get('content-type') || '';
    return { status: res.status, body: type.startsWith('application/json') ? await res.json() : await res.text() };
  }

  file(name, text) {
    const p = path.join(this.work, name);
    fs.writeFileSync(p, text);
    return p;
  }
}

// Waits until fn(arg) is true in the page. Polled on a timer: the page's
// animation frames are the test's own, so Playwright's default polling on
// them would never come.
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { polling: 20 });
}

// Until fn, run in the page, resolves truthy (it may answer a promise,
// which waitForFunction would take for true at once); what: what is
// waited for, as a failure names it.
async function waitFor(page, fn, what) {
  for (let i = 0; i < 400; i++) {
    if (await page.evaluate(fn)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail('waited 20 s for ' + what);
}

// Until the site's service worker is installed, its store complete, and
// active.
function serviceWorkerActive(page) {
  return waitFor(page, () => navigator.serviceWorker.getRegistration().then(
    (r) => !!(r && r.active && r.active.state === 'activated')), 'the service worker');
}

// Before the page (Session.page's init): a pad the test holds,
// window.__pad with the standard mapping, in the second of the browser's
// pad slots (the first empty) while window.__padOn, as it is from the start.
function padStub() {
  window.__pad = { connected: true, mapping: 'standard', axes: [0, 0, 0, 0],
                   buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })) };
  window.__padOn = true;
  navigator.getGamepads = () => [null, window.__padOn ? window.__pad : null];
}

// Animation frames of the page's display, ms apart (or the gaps of a list in
// turn); returns the tick then.
function frames(page, count, ms = 1000 / 60) {
  return page.evaluate(([c, m]) => window.__frames(c, m), [count, ms]);
}

// Runs the page until tick n has run (at 60 frames a second), and holds it.
async function runTo(page, n) {
  await page.evaluate((t) => window.varleto.stopAt(t), n);
  for (let i = 0; i < 100000; i++) {
    const tick = await frames(page, 200);
    if (tick >= n) break;
    const mode = await page.evaluate(() => window.varleto.mode());
    if (mode === 'ended') break;
  }
  assert.equal(await page.evaluate(() => window.varleto.tick()), n, 'the page did not reach tick ' + n);
}

// Plays the run on the page from its title by keys: Z starts, then the ship
// thrusts and turns right, firing every 8 ticks, into the meteors, until a
// game is over (the default two lives lost). Returns the tick then.
async function playToGameOver(page) {
  let t = (await page.evaluate(() => window.varleto.tick())) + 5;
  await runTo(page, t);
  await page.keyboard.down('z');
  await runTo(page, t + 3);
  await page.keyboard.up('z');
  await page.keyboard.down('ArrowUp');
  await page.keyboard.down('ArrowRight');
  for (t += 8; t < 6000; t += 8) {
    await runTo(page, t);
    if (await page.evaluate(() => window.varleto.finished() > 0)) break;
    await page.keyboard.down('z');
    await runTo(page, t + 2);
    await page.keyboard.up('z');
  }
  await page.keyboard.up('ArrowUp');
  await page.keyboard.up('ArrowRight');
  assert.ok(await page.evaluate(() => window.varleto.finished() > 0), 'no game over by tick 6000');
  return page.evaluate(() => window.varleto.tick());
}

// Fingers on the page's screen, each its own touch point, put down through
// the DevTools protocol's touch events.
class Fingers {
  static async on(page) {
    const f = new Fingers();
    f.cdp = await page.context().newCDPSession(page);
    f.points = new Map();
    return f;
  }
  send(type) {
    return this.cdp.send('Input.dispatchTouchEvent', { type, touchPoints: [...this.points.values()] });
  }
  down(id, [x, y]) {
    this.points.set(id, { x, y, id });
    return this.send('touchStart');
  }
  move(id, [x, y]) {
    this.points.set(id, { x, y, id });
    return this.send('touchMove');
  }
  // Chromium's protocol lifts the fingers a touchEnd names (all of them
  // when it names none).
  up(id) {
    const p = this.points.get(id);
    this.points.delete(id);
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [p] });
  }
  upAll() {
    if (this.points.size === 0) return undefined;
    this.points.clear();
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  cancel() {
    this.points.clear();
    return this.cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
  }
}

// The states a trace's ticks read (as --trace writes them), each once.
function traceInputs(trace) {
  return new Set(trace.trim().split('\n').map((l) => JSON.parse(l).input));
}

// Ends the run played on the page (with ?trace=1) by Escape, as a player
// does, and plays its replay natively: the same trace, in which each of the
// states held was read, and the frame the page showed last. The replay is
// written to the session's folder as name, or saved by save(page), which
// answers its file. Playwright's pages and Puppeteer's alike (only
// evaluate and the keyboard). Answers the page's trace, the native one and
// the replay's file.
async function endAndReplayNatively(page, session, { name, held, save = null }) {
  const tick = await page.evaluate(() => window.varleto.tick());
  const shown = await canvasRgb(page);
  await page.keyboard.press('Escape');
  // Polled on a timer in the page: its animation frames are the test's own.
  await page.evaluate(() => new Promise((resolve, reject) => {
    let waited = 0;
    const look = () => {
      if (!document.getElementById('end').hidden) resolve();
      else if ((waited += 20) > 20000) reject(new Error('no end box 20 s after Escape'));
      else setTimeout(look, 20);
    };
    look();
  }));
  const saved = save ? await save(page)
    : session.file(name, await page.evaluate(() => window.varleto.replay()));
  const trace = await page.evaluate(() => window.varleto.trace());
  const inputs = traceInputs(trace);
  for (const h of held) assert.ok(inputs.has(h), 'never held ' + h);
  const nativeTrace = session.native(['--replay', saved, '--trace', '-']).toString();
  assert.ok(nativeTrace === trace, 'the traces differ');
  assertSameFrame(shown, session.nativeFrames(saved, [tick])[0], 'tick ' + tick);
  return { trace, nativeTrace, saved };
}

// The canvas as the page shows it: 800 x 600, RGB bytes.
async function canvasRgb(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('frame');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array((d.length / 4) * 3);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
      rgb[j] = d[i]; rgb[j + 1] = d[i + 1]; rgb[j + 2] = d[i + 2];
    }
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000)
      s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return { w: W, h: H, rgb: Buffer.from(b64, 'base64') };
}

// An 8-bit RGB or RGBA PNG without interlacing, as RGB bytes.
function readPng(file) {
  const data = fs.readFileSync(file);
  assert.equal(data.toString('latin1', 1, 4), 'PNG', file + ' is not a PNG');
  let pos = 8;
  let w = 0, h = 0, type = 0;
  const idat = [];
  while (pos < data.length) {
    const len = data.readUInt32BE(pos);
    const kind = data.toString('latin1', pos + 4, pos + 8);
    const body = data.subarray(pos + 8, pos + 8 + len);
    if (kind === 'IHDR') {
      w = body.readUInt32BE(0);
      h = body.readUInt32BE(4);
      assert.equal(body[8], 8, file + ': not 8 bits a channel');
      type = body[9];
      assert.ok(type === 2 || type === 6, file + ': not RGB or RGBA');
      assert.equal(body[12], 0, file + ': interlaced');
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    pos += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * bpp;
  const out = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? out[y * stride + x - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? out[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 255;
    }
  }
  if (bpp === 3) return { w, h, rgb: out };
  const rgb = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i++) out.copy(rgb, i * 3, i * 4, i * 4 + 3);
  return { w, h, rgb };
}

// Pixels that differ between two frames, and the first of them.
function differences(a, b) {
  let n = 0, first = null;
  for (let i = 0; i < a.w * a.h; i++) {
    const j = i * 3;
    if (a.rgb[j] !== b.rgb[j] || a.rgb[j + 1] !== b.rgb[j + 1] || a.rgb[j + 2] !== b.rgb[j + 2]) {
      if (first === null) first = [i % a.w, Math.floor(i / a.w)];
      n++;
    }
  }
  return { n, first };
}

function assertSameFrame(seen, expected, what) {
  assert.equal(seen.w, expected.w);
  assert.equal(seen.h, expected.h);
  const d = differences(seen, expected);
  assert.equal(d.n, 0, what + ': ' + d.n + ' pixels differ, the first at ' + JSON.stringify(d.first));
}

// Pixels of exactly one colour inside a rectangle.
function countColour(f, [x0, y0, w, h], [r, g, b]) {
  let n = 0;
  for (let y = y0; y < y0 + h; y++) {
    for (let x = x0; x < x0 + w; x++) {
      const j = (y * f.w + x) * 3;
      if (f.rgb[j] === r && f.rgb[j + 1] === g && f.rgb[j + 2] === b) n++;
    }
  }
  return n;
}

module.exports = { TOP, Fingers, SITE, NATIVE, Session, watched, instrument, until, waitFor, serviceWorkerActive,
                   padStub, frames, runTo, playToGameOver, traceInputs, endAndReplayNatively, canvasRgb,
                   readPng, differences, assertSameFrame, countColour };
