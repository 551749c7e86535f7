#!/usr/bin/env node
// The page in headless Chromium, measured (not a test):
//   node bench/bench_page.js [build/varleto]
// - ticks per second of the page running a recorded busy game with no cap
//   (each animation frame one tick, the frames given back to back), the
//   frame copied to the canvas each tick;
// - the same game at the display's own pace (real animation frames), to
//   show the 60 Hz cap;
// - the cost of one tick: in the page (with and without copying the frame
//   to the canvas), the native headless program, and the Node build.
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
  const s = await Session.open();
  try {
    const page = await s.page();
    await page.evaluate(() => window.varleto.stopAt(0));
    await page.setInputFiles('#replay-file', replay);
    await until(page, () => window.varleto.mode() === 'watching');
    await page.evaluate(() => window.varleto.stopAt(null));
    const busy = await page.evaluate((n) => {
      const t = performance.now();
      const done = window.__frames(n, 1000 / 60);
      const ms = performance.now() - t;
      // The copy to the canvas alone, for the same frames.
      const c = document.getElementById('frame').getContext('2d');
      const img = c.getImageData(0, 0, 800, 600);
      const t2 = performance.now();
      for (let i = 0; i < 500; i++) c.putImageData(img, 0, 0);
      const putMs = (performance.now() - t2) / 500;
      return { done, ms, putMs };
    }, ticks);
    await page.context().close();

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
    await live.close();

    const nativeMs = timeRun(native, ['--headless', '--replay', replay]);
    const nodeMs = fs.existsSync(cli) ? timeRun('node', [cli, '--headless', '--replay', replay], 3) : NaN;
    const perTick = (ms) => ((ms / ticks) * 1000).toFixed(1) + ' us';
    console.log('recorded game: ' + path.relative(top, replay) + ', ' + ticks + ' ticks');
    console.log('page, no cap:       ' + (busy.done / (busy.ms / 1000)).toFixed(0) +
                ' ticks/s (' + perTick(busy.ms) + ' a tick, canvas copy included)');
    console.log('page, canvas copy:  ' + (busy.putMs * 1000).toFixed(1) + ' us a frame (putImageData)');
    console.log('page, tick alone:   ' + perTick(busy.ms - busy.putMs * ticks) + ' (wasm in Chromium)');
    console.log('page, real frames:  ' + paced.toFixed(1) + ' ticks/s');
    console.log('native headless:    ' + perTick(nativeMs) + ' (whole run, start-up included)');
    console.log('Node build:         ' + perTick(nodeMs) + ' (whole run, start-up included)');
    console.log('wasm tick / native: ' + ((busy.ms - busy.putMs * ticks) / nativeMs).toFixed(2));
  } finally {
    await s.close();
  }
})();
