#!/usr/bin/env node
// The page's Save video in headless Chromium, measured (not a test):
//   node bench/bench_page_video.js [REPLAY]
// Watches the replay (the pilot's whole game to the ending by default) to
// its end on the page, clicks Save video, and reports how long the video
// took from the click to the download against the run's length of play,
// and the file's size. Needs tools/build-web and tests/web's playwright-core
// (tests/web/run installs it).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const top = path.resolve(__dirname, '..');
const { Session, until, runTo } = require(path.join(top, 'tests/web/support.js'));
const replay = path.resolve(process.argv[2] || path.join(top, 'tests/session/pilot_to_ending.rep'));

(async () => {
  const last = Number(/^(\d+) quit$/m.exec(fs.readFileSync(replay, 'utf8'))[1]) - 1;
  const s = await Session.open();
  try {
    const page = await s.page();
    await page.evaluate(() => window.varleto.stopAt(0));
    await page.setInputFiles('#replay-file', replay);
    await until(page, () => window.varleto.mode() === 'watching');
    await runTo(page, last);
    await page.evaluate(() => window.varleto.stopAt(1e9));
    while ((await page.evaluate(() => window.varleto.mode())) !== 'ended')
      await page.evaluate(() => window.__frames(10, 1000 / 60));
    await until(page, () => !!document.getElementById('save-video'));
    const started = Date.now();
    const download = page.waitForEvent('download', { timeout: 600000 });
    await page.click('#save-video');
    const file = path.join(s.work, 'page.webm');
    await (await download).saveAs(file);
    const seconds = (Date.now() - started) / 1000;
    const play = last / 60;
    console.log(`bench_page_video: ${path.basename(replay)}, ${last} ticks (${play.toFixed(1)} s of ` +
                `play): the video in ${seconds.toFixed(1)} s, ${(play / seconds).toFixed(1)}x real ` +
                `time, ${(fs.statSync(file).size / 1e6).toFixed(1)} MB`);
  } finally {
    await s.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
