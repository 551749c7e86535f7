#!/usr/bin/env node
// The README's picture of the page: Debian's chromium showing the built page
// (build-web/site) as it plays a recorded game, at the tick given.
//   node tools/screenshot-page.js docs/page.png [TICK]
'use strict';
const path = require('node:path');
const top = path.resolve(__dirname, '..');
const { Session, runTo, until } = require(path.join(top, 'tests/web/support.js'));

(async () => {
  const out = path.resolve(process.argv[2] || 'page.png');
  const tick = Number(process.argv[3] || 1200);
  const s = await Session.open();
  try {
    const page = await s.page();
    await page.setViewportSize({ width: 1000, height: 680 });
    await page.evaluate(() => window.varleto.stopAt(0));
    await page.setInputFiles('#replay-file', path.join(top, 'docs/replays/window-14-lives.rep'));
    await until(page, () => window.varleto.mode() === 'watching');
    await runTo(page, tick);
    await page.screenshot({ path: out });
  } finally {
    await s.close();
  }
})();
