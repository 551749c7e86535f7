#!/usr/bin/env node
// The page's measures, in Debian's chromium (not a test; the figures go to
// the README beside the page's section):
//   - Lighthouse 12.2.3 (package-lock.json), desktop and mobile presets:
//     performance, accessibility, best practices, SEO, cumulative layout shift;
//   - loading with the CPU slowed 4x and 1.6 Mbps / 150 ms: when something
//     is first on screen and when the game's first frame is drawn, after
//     the navigation began, and when the pictures the title does not draw
//     have come; the first visit's bytes against the page's own
//     (the service worker's downloads included); and the second visit, from
//     the service worker, to its first frame.
// The page is served by the score server, as players get it:
//   cd bench/page && npm ci && node bench_visit.mjs [SITE_DIR] [RUNS]
// (SITE_DIR: build-web/site; VARLETO_SERVER: build/server/varleto-server).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import lighthouse from 'lighthouse';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';
import * as chromeLauncher from 'chrome-launcher';
import { chromium } from 'playwright-core';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.resolve(process.argv[2] || path.join(top, 'build-web/site'));
const runs = Number(process.argv[3] || 3);
const serverBin = path.resolve(process.env.VARLETO_SERVER || path.join(top, 'build/server/varleto-server'));
const chromePath = process.env.VARLETO_CHROMIUM || '/usr/bin/chromium';
const flags = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];
// Chromium will not start as root without it; a user's never needs it.
if (process.getuid?.() === 0) flags.push('--no-sandbox');

for (const [what, p] of [['no page', path.join(site, 'index.html')], ['no score server', serverBin],
                         ['no chromium', chromePath]]) {
  if (!fs.existsSync(p)) {
    console.error('bench_visit: ' + what + ' at ' + p + ': build it (tools/build-web, cmake --build build) or install it');
    process.exit(1);
  }
}

function startServer(dir) {
  const child = spawn(serverBin, ['--listen', '127.0.0.1:0', '--site', site,
                                  '--database', 'sqlite:' + path.join(dir, 'scores.db')],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/127\.0\.0\.1:[0-9]+)\//.exec(out);
      if (m) resolve({ child, origin: m[1] });
    });
    child.on('exit', (code) => reject(new Error('the score server stopped (' + code + ')')));
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function lighthouseScores(url) {
  const out = {};
  for (const [preset, config] of [['desktop', desktopConfig], ['mobile', undefined]]) {
    const rows = [];
    for (let i = 0; i < runs; i++) {
      const chrome = await chromeLauncher.launch({ chromePath, chromeFlags: flags,
                                                   userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-lh-')) });
      try {
        const r = await lighthouse(url, { port: chrome.port, output: 'json', logLevel: 'error' }, config);
        const c = r.lhr.categories;
        rows.push({ performance: c.performance.score * 100, accessibility: c.accessibility.score * 100,
                    bestPractices: c['best-practices'].score * 100, seo: c.seo.score * 100,
                    cls: r.lhr.audits['cumulative-layout-shift'].numericValue,
                    failed: Object.values(r.lhr.audits).filter((a) => a.score !== null && a.score < 1 &&
                      a.scoreDisplayMode === 'binary').map((a) => a.id) });
      } finally {
        await chrome.kill();
      }
    }
    out[preset] = { performance: median(rows.map((r) => r.performance)),
                    accessibility: median(rows.map((r) => r.accessibility)),
                    bestPractices: median(rows.map((r) => r.bestPractices)), seo: median(rows.map((r) => r.seo)),
                    cls: median(rows.map((r) => r.cls)), failed: [...new Set(rows.flatMap((r) => r.failed))] };
  }
  return out;
}

// One visit on a slow phone's network and CPU, then a second from the
// service worker.
async function loading(url) {
  const browser = await chromium.launch({ executablePath: chromePath, args: flags.filter((f) => f !== '--headless=new') });
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await context.addInitScript(() => {
      const put = CanvasRenderingContext2D.prototype.putImageData;
      CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        if (!window.__firstFrame) window.__firstFrame = performance.now();
        return put.apply(this, args);
      };
    });
    const sent = { page: 0, all: 0 };
    context.on('requestfinished', async (req) => {
      const s = await req.sizes().catch(() => null);
      if (!s) return;
      const n = s.responseBodySize + s.responseHeadersSize;
      sent.all += n;
      if (!req.serviceWorker()) sent.page += n;
    });
    const visit = async (first) => {
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 150,
                                                           downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 });
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
      await page.goto(url);
      await page.waitForFunction(() => window.__firstFrame, null, { timeout: 60000 });
      const t = await page.evaluate(() => ({
        frame: window.__firstFrame,
        paint: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,
        worker: !!navigator.serviceWorker.controller,
        // The page's own marks: the program compiled, its start-up begun and
        // made, the first frame drawn.
        marks: Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('varleto-') && m.name !== 'varleto-pictures')
          .map((m) => [m.name.slice(8), m.startTime])),
      }));
      // When the pictures the title does not draw have come (a game leaving
      // the title waits for them), on the first visit.
      if (first) {
        t.pictures = await page.waitForFunction(() => {
          const m = performance.getEntriesByName('varleto-pictures')[0];
          return m ? m.startTime : 0;
        }, null, { timeout: 20000 }).then((h) => h.jsonValue(), () => NaN);
      }
      if (first) await page.evaluate(() => navigator.serviceWorker.ready.then(() => new Promise((r) => setTimeout(r, 1500))));
      await page.close();
      return t;
    };
    const first = await visit(true);
    const bytes = { ...sent };
    const second = await visit(false);
    return { first, bytes, second };
  } finally {
    await browser.close();
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-bench-visit-'));
const { child, origin } = await startServer(dir);
try {
  const url = origin + '/';
  const loads = [];
  for (let i = 0; i < runs; i++) loads.push(await loading(url));
  const lh = await lighthouseScores(url);
  const r = (x) => Math.round(x);
  console.log('site: ' + site + ' (' + runs + ' runs, medians)');
  for (const p of ['desktop', 'mobile']) {
    const s = lh[p];
    console.log('lighthouse ' + p + ': performance ' + s.performance + ', accessibility ' + s.accessibility +
                ', best practices ' + s.bestPractices + ', SEO ' + s.seo + ', CLS ' + s.cls.toFixed(3) +
                (s.failed.length ? ' (failed: ' + s.failed.join(', ') + ')' : ''));
  }
  console.log('slow load (CPU 4x, 1.6 Mbps / 150 ms): something on screen ' + r(median(loads.map((l) => l.first.paint))) +
              ' ms, first frame ' + r(median(loads.map((l) => l.first.frame))) + ' ms');
  console.log('  the other pictures there (a game may leave the title): ' +
              r(median(loads.map((l) => l.first.pictures))) + ' ms');
  // Where the time went, for each visit: the medians of the page's marks.
  for (const v of ['first', 'second']) {
    const names = Object.keys(loads[0][v].marks);
    console.log('  ' + v + ' visit\'s marks: ' + names.map((n) => n + ' ' + r(median(loads.map((l) => l[v].marks[n] ?? NaN))))
      .join(', ') + ' ms');
  }
  const b = loads[0].bytes;
  console.log('first visit: ' + b.all + ' bytes sent, the page\'s own ' + b.page + ' (' + (b.all / b.page).toFixed(2) + 'x)');
  console.log('second visit (from the service worker: ' + loads.every((l) => l.second.worker) + '): first frame ' +
              r(median(loads.map((l) => l.second.frame))) + ' ms');
} finally {
  child.kill('SIGTERM');
  fs.rmSync(dir, { recursive: true, force: true });
}
