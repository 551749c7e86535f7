#!/usr/bin/env node
// Pictures of the page on a phone and a tablet, with the touch controls, as
// Debian's chromium shows it playing a recorded game (not a test):
//   node tests/web/screenshot-phone.js OUT_DIR [TICK]
// writes phone-portrait.png, phone-landscape.png, tablet-portrait.png and
// tablet-landscape.png; docs/page-phone.png is phone-landscape.png.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { TOP, Session, runTo, until } = require('./support.js');
const { PROFILES } = require('./profiles.js');

(async () => {
  const out = path.resolve(process.argv[2] || '.');
  const tick = Number(process.argv[3] || 1200);
  fs.mkdirSync(out, { recursive: true });
  const s = await Session.open();
  try {
    for (const [name, profile] of Object.entries(PROFILES)) {
      const page = await s.page('', { device: profile });
      await page.evaluate(() => window.varleto.stopAt(0));
      await page.setInputFiles('#replay-file', path.join(TOP, 'docs/replays/window-14-lives.rep'));
      await until(page, () => window.varleto.mode() === 'watching');
      await runTo(page, tick);
      await page.screenshot({ path: path.join(out, name + '.png') });
      await page.context().close();
    }
  } finally {
    await s.close();
  }
})();
