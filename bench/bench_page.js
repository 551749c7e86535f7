#!/usr/bin/env node
// The page in headless Chromium, measured (not a test):
//   node bench/bench_page.js [build/varleto]
// - ticks per second of the page running a recorded busy game with no cap
//   (each animation frame one tick, the frames given back to back), the
//   frame copied to the canvas each tick;
// - the same game at the display's own pace (real animation frames), to
//   show the 60 Hz cap;
// - the same at the display's pace with the processor slowed four times
//   (Chromium's CPU throttling through the DevTools protocol): a phone's;
// - the cost of one tick: in the page (with and without copying the frame
//   to the canvas), beside the native tick that draws the same frames
//   (bench_drawn, built beside the native program: build/bench/bench_drawn),
//   the native headless program (which draws nothing) and the Node build.
//   The page and bench_drawn take turns, ROUNDS times (5 unless the
//   environment says otherwise), and the medians are set side by side, so
//   that a slow spell of the machine falls on both.
// Needs tools/build-web and tests/web's playwright-core (tests/web/run
// installs it).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const top = path.resolve(__dirname, '..');
const { Session, until } = require(path.join(top, 'tests/web/support.js'));
const replay = path.join(top, 'docs/replays/window-14-lives.rep');
const native = path.resolve(process.argv[2] || path.join(top, 'build/varleto'));
const cli = path.join(top, 'build-web/varleto-cli.js');

function ticksOf(file) {
  const m = fs.readFileSync(file, 'utf8').match(/^(\d+) quit$/m);
  return Number(m[1]) - 1;
}

// The native tick that draws every frame, as the page does: bench_drawn's
// time for the whole recorded game over its ticks, in microseconds.
function nativeDrawnUs() {
  const bin = path.join(path.dirname(native), 'bench', 'bench_drawn');
  if (!fs.existsSync(bin)) return NaN;
  const out = JSON.parse(execFileSync(bin, ['--benchmark_format=json'], { maxBuffer: 1 << 24 }));
  const b = out.benchmarks.find((x) => x.name.startsWith('BM_ReplayedGameDrawn'));
  const msPerRun = b.time_unit === 'ms' ? b.real_time : NaN;
  return (msPerRun * 1000) / b.ticks;
}

function timeRun(cmd, args, runs = 5) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const t = process.hrtime.bigint();
    execFileSync(cmd, args, { stdio: 'ignore' });
    best = Math.min(best, Number(process.hrtime.bigint() - t) / 1e6);
  }
  return best;
}

(async () => {
  const ticks = ticksOf(replay);
  const rounds = Math.max(1, Number(process.env.ROUNDS || 5));
  const median = (v) => {
    const w = [...v].sort((a, b) => a - b);
    return w.length % 2 ? w[w.length >> 1] : (w[w.length / 2 - 1] + w[w.length / 2]) / 2;
  };
  const s = await Session.open();
  try {
    const page = await s.page();
    // One pass over the recorded game in the page, each animation frame one
    // tick, given back to back; then the copy to the canvas alone, for the
    // same frames.
    const pagePass = async () => {
      await page.evaluate(() => window.varleto.stopAt(0));
      await page.setInputFiles('#replay-file', replay);
      await until(page, () => window.varleto.mode() === 'watching');
      await page.evaluate(() => window.varleto.stopAt(null));
      return page.evaluate((n) => {
        const t = performance.now();
        const done = window.__frames(n, 1000 / 60);
        const ms = performance.now() - t;
        const c = document.getElementById('frame').getContext('2d');
        const img = c.getImageData(0, 0, 800, 600);
        const t2 = performance.now();
        for (let i = 0; i < 500; i++) c.putImageData(img, 0, 0);
        const putMs = (performance.now() - t2) / 500;
        return { done, ms, putMs };
      }, ticks);
    };
    // A first pass lets the browser compile the game's hot code fully.
    await pagePass();
    const passes = [];
    const drawn = [];
    for (let r = 0; r < rounds; r++) {
      passes.push(await pagePass());
      drawn.push(nativeDrawnUs());
    }
    await page.context().close();
    const pageAloneUs = passes.map((b) => ((b.ms - b.putMs * b.done) / b.done) * 1000);
    const busy = { done: ticks, ms: median(passes.map((b) => (b.ms / b.done) * ticks)),
                   putMs: median(passes.map((b) => b.putMs)) };

    // Real animation frames: the page at its own pace for 5 s.
    const live = await s.browser.newPage();
    await live.goto(s.origin + '/?seed=1');
    await live.evaluate(() => window.varleto.ready);
    const paced = await live.evaluate(() => new Promise((resolve) => {
      const t0 = window.varleto.tick();
      const start = performance.now();
      setTimeout(() => resolve((window.varleto.tick() - t0) / ((performance.now() - start) / 1000)),
                 5000);
    }));
    // The same with the processor four times slower.
    const cdp = await live.context().newCDPSession(live);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
    await live.evaluate(() => window.varleto.stopAt(0));
    await live.setInputFiles('#replay-file', replay);
    await until(live, () => window.varleto.mode() === 'watching');
    await live.evaluate(() => window.varleto.stopAt(null));
    const throttled = await live.evaluate(() => new Promise((resolve) => {
      const t0 = window.varleto.tick();
      const start = performance.now();
      setTimeout(() => resolve((window.varleto.tick() - t0) / ((performance.now() - start) / 1000)),
                 10000);
    }));
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
    await live.close();

    // Side by side with the page: the native tick drawing the same frames.
    const drawnUs = median(drawn);

    const nativeMs = timeRun(native, ['--headless', '--replay', replay]);
    const nodeMs = fs.existsSync(cli) ? timeRun('node', [cli, '--headless', '--replay', replay], 3) : NaN;
    const perTick = (ms) => ((ms / ticks) * 1000).toFixed(1) + ' us';
    console.log('recorded game: ' + path.relative(top, replay) + ', ' + ticks + ' ticks');
    console.log('page, no cap:       ' + (busy.done / (busy.ms / 1000)).toFixed(0) +
                ' ticks/s (' + perTick(busy.ms) + ' a tick, canvas copy included)');
    console.log('page, canvas copy:  ' + (busy.putMs * 1000).toFixed(1) + ' us a frame (putImageData)');
    console.log('page, tick alone:   ' + median(pageAloneUs).toFixed(1) + ' us (wasm in Chromium)');
    console.log('page, real frames:  ' + paced.toFixed(1) + ' ticks/s');
    console.log('page, 4x slower:    ' + throttled.toFixed(1) + ' ticks/s (CPU throttling 4x, real frames)');
    console.log('native, drawn:      ' + drawnUs.toFixed(1) + ' us a tick (bench_drawn: every frame drawn)');
    console.log('native headless:    ' + perTick(nativeMs) + ' (whole run, start-up included)');
    console.log('Node build:         ' + perTick(nodeMs) + ' (whole run, start-up included)');
    const pageUs = median(pageAloneUs);
    const perRound = pageAloneUs.map((u, i) => (u / drawn[i]).toFixed(2));
    console.log('page tick / native drawn tick: ' + (pageUs / drawnUs).toFixed(2) +
                ' (canvas copy included: ' + (((busy.ms / ticks) * 1000) / drawnUs).toFixed(2) +
                '; medians of ' + rounds + ' rounds taken in turn, each round: ' + perRound.join(' ') + ')');
    console.log('page tick / native headless:   ' + ((busy.ms - busy.putMs * ticks) / nativeMs).toFixed(2));
  } finally {
    await s.close();
  }
})();
