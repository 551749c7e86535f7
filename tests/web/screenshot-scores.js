#!/usr/bin/env node
// A picture of the page's Scores view with the score server beside it (not
// a test): four games played by keys to their game over and submitted, the
// all-time board shown over the last one:
//   node tests/web/screenshot-scores.js OUT.png
//   node tests/web/screenshot-scores.js --docs    (docs/page-scores.png)
'use strict';
const path = require('node:path');
const { TOP, Session, until, runTo, playToGameOver } = require('./support.js');

(async () => {
  const out = process.argv[2] === '--docs' ? path.join(TOP, 'docs/page-scores.png')
    : path.resolve(process.argv[2] || 'page-scores.png');
  const s = await Session.open({ scoreServer: [] });
  try {
    const games = [[7, 'Ana p. Zk_9'], [99, 'R-2 D2'], [1, 'pilot_77'], [12, 'Varleto fan']];
    let page = null;
    for (const [seed, name] of games) {
      if (page) await page.context().close();
      page = await s.page('?seed=' + seed);
      await runTo(page, (await playToGameOver(page)) + 40);
      await page.click('#submit-open');
      await page.fill('#name', name);
      await page.keyboard.press('Enter');
      await until(page, () => /^Verified/.test(document.getElementById('submitted').textContent));
    }
    await page.click('#scores');
    await page.waitForSelector('#board-entries tr');
    await page.screenshot({ path: out });
    if (page.problems.length) throw new Error(page.problems.join('; '));
  } finally {
    await s.close();
  }
})().catch((err) => {
  console.error('screenshot-scores: ' + err.message);
  process.exit(1);
});
