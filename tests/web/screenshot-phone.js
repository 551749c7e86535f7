#!/usr/bin/env node
// Pictures of the page on a phone and a tablet, with the touch controls, as
// Debian's chromium shows it playing a recorded game (not a test):
//   node tests/web/screenshot-phone.js OUT_DIR [TICK]
// writes one picture for each screen of profiles.js's SCREENS (the phones
// and tablets, the smallest phone among them) at the screens' own pixels,
// and phone-paused.png;
//   node tests/web/screenshot-phone.js --docs
// writes docs/page-phone.png: the phone in landscape, in CSS px.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { TOP, Session, runTo, until } = require('./support.js');
const { SCREENS } = require('./profiles.js');

(async () => {
  const docs = process.argv[2] === '--docs';
  const out = docs ? path.join(TOP, 'docs') : path.resolve(process.argv[2] || '.');
  const tick = Number(process.argv[3] || 1200);
  fs.mkdirSync(out, { recursive: true });
  const s = await Session.open();
  try {
    for (const [name, profile] of Object.entries(SCREENS)) {
      if (docs && name !== 'phone-landscape') continue;
      const page = await s.page('', { device: profile });
      await page.evaluate(() => window.varleto.stopAt(0));
      await page.setInputFiles('#replay-file', path.join(TOP, 'docs/replays/window-14-lives.rep'));
      await until(page, () => window.varleto.mode() === 'watching');
      await runTo(page, tick);
      if (docs) {
        await page.screenshot({ path: path.join(out, 'page-phone.png'), scale: 'css' });
      } else {
        await page.screenshot({ path: path.join(out, name + '.png') });
        if (name === 'phone-portrait') {
          await page.keyboard.press('p');
          await page.screenshot({ path: path.join(out, 'phone-paused.png') });
        }
      }
      await page.context().close();
    }
  } finally {
    await s.close();
  }
})();
