// The page with the score server beside it (varleto-server, built from the
// same tree, on 127.0.0.1 with a database of its own): a game played with
// keys to its game over and submitted with a name, its rank, the boards, a
// game of them watched, the daily challenge, refusals; and the same page on
// a static host, where none of it shows.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { SITE, Session, watched, instrument, until, frames, runTo, playToGameOver, serviceWorkerActive } = require('./support.js');

let s;       // the page served by the score server
let plain;   // the page on a static host (no server)
before(async () => {
  s = await Session.open({ scoreServer: [] });
  plain = await Session.open();
});
after(async () => {
  if (s) await s.close();
  if (plain) await plain.close();
});

const mode = (page) => page.evaluate(() => window.varleto.mode());
const tick = (page) => page.evaluate(() => window.varleto.tick());
const visible = (page, sel) => page.isVisible(sel);
const text = (page, sel) => page.textContent(sel);
const entryId = (replay) => crypto.createHash('sha256').update(replay).digest('hex').slice(0, 16);

// The native program's finding for a replay: the best of its games that
// left play (higher score; on a tie the earlier), from its trace.
function nativeBest(session, name, replay) {
  session.file(name, replay);
  const lines = session.native(['--replay', name, '--trace', '-']).toString().trim().split('\n')
    .map((l) => JSON.parse(l));
  let best = null;
  for (let i = 1; i < lines.length; i++) {
    const [a, b] = [lines[i - 1], lines[i]];
    if (a.modo === 2 && b.modo !== 2 && (!best || a.pontos > best.score))
      best = { score: a.pontos, phase: a.fase, ticks: b.tick };
  }
  return best;
}

// Types the name into the end box's field and sends it with Enter; returns
// the answer the page shows.
async function submitWith(page, name) {
  await page.focus('#name');
  await page.fill('#name', '');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await until(page, () => !/^Sending|^$/.test(document.getElementById('submitted').textContent));
  return text(page, '#submitted');
}

test('on a static host the page shows none of the score server\'s controls, and plays as before', async () => {
  const page = await plain.page('?seed=7');
  assert.equal(await page.evaluate(() => window.varleto.scores), false);
  for (const sel of ['#scores', '#daily', '#submit-open']) assert.equal(await visible(page, sel), false, sel);
  await runTo(page, 20);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal(await visible(page, '#score-box'), false);
  assert.equal(await visible(page, '#again'), true);
  assert.deepEqual(page.problems, []);
});

test('the page learns whether a score server is beside it from server.json, which a static host serves as it is: no failing request', async () => {
  // [the session, what server.json says]
  for (const [session, scores] of [[s, true], [plain, false]]) {
    const about = await session.api('/server.json');
    assert.equal(about.status, 200);
    assert.deepEqual(about.body, { scores });
    const page = await session.page('?seed=2');
    // The first load's own questions answered before the reload, which would
    // otherwise cut one short and count it as failed: the server's, and the
    // pictures and the sounds fetched after the program.
    await page.evaluate(() => window.varleto.scores);
    await page.waitForFunction((n) => performance.getEntriesByType('resource').filter(
      (e) => /\/(pictures\.bin|sons\/[^/]+)$/.test(new URL(e.name).pathname)).length >= n,
    1 + fs.readdirSync(path.join(SITE, 'sons')).length, { polling: 50 });
    const failed = [];
    page.on('response', (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()); });
    page.on('requestfailed', (r) => failed.push('failed ' + r.url()));
    await page.reload();
    await page.evaluate(() => window.varleto.ready);
    assert.equal(await page.evaluate(() => window.varleto.scores), scores);
    await runTo(page, 5);
    assert.deepEqual(failed, []);
    // Problems include every console error: none on either host.
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test('a key let go in the name field is let go for the game: Play again holds nothing', async () => {
  const page = await s.page('?seed=11&trace=1');
  await playToGameOver(page);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('submit').hidden);
  await page.keyboard.down('k');
  await page.click('#name');
  await page.keyboard.up('k');
  await page.click('#again');
  assert.equal(await mode(page), 'playing');
  await runTo(page, 3);
  const lines = (await page.evaluate(() => window.varleto.trace())).trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.input), ['-', '-', '-']);
  assert.doesNotMatch(await page.evaluate(() => window.varleto.replay()), /\n1 U\n/);
  assert.deepEqual(page.problems, []);
});

test('a run never outgrows what the server verifies: near its limit it ends at the title, its games kept and taken', async () => {
  const page = await s.page('?seed=13&trace=1');
  // The limits of an hour made short: the run ends at the title from 60
  // ticks after this game is over, and in play at its cap.
  const over = await playToGameOver(page);
  await page.evaluate((t) => window.varleto.limitRun({ title: t, cap: t + 100000 }), over + 60);
  await page.evaluate(() => window.varleto.stopAt(null));
  for (let i = 0; i < 20 && (await mode(page)) === 'playing'; i++) await frames(page, 30);
  assert.equal(await mode(page), 'ended');
  assert.equal(await tick(page), over + 60);
  assert.match(await text(page, '#end-text'), /ends here between games. Nothing is lost/);
  const replay = await page.evaluate(() => window.varleto.replay());
  assert.match(replay, new RegExp('\n' + (over + 61) + ' quit\n$'));
  const best = nativeBest(s, 'long.rep', replay);
  assert.equal(await text(page, '#best'), 'Best game of this run: ' + best.score + ' points, phase ' + best.phase);
  await page.fill('#name', 'Long run');
  await page.click('#send');
  await until(page, () => /^(Verified|The server refused)/.test(document.getElementById('submitted').textContent));
  assert.match(await text(page, '#submitted'), /^Verified: /);

  // Play again: a new run from the same record; one in play at its cap ends there.
  await page.click('#again');
  await runTo(page, 5);
  await page.keyboard.press('z');
  await runTo(page, 20);
  await page.evaluate(() => window.varleto.limitRun({ title: 1000000, cap: 50 }));
  await page.evaluate(() => window.varleto.stopAt(null));
  await frames(page, 60);
  assert.equal(await mode(page), 'ended');
  assert.equal(await tick(page), 50);
  assert.match(await text(page, '#end-text'), /This run has played for an hour/);
  assert.match(await page.evaluate(() => window.varleto.replay()), /\n51 quit\n$/);
  assert.deepEqual(page.problems, []);
});

test('a game played by keys to its game over, submitted with a name: its rank, the board, watched from there', async () => {
  const page = await s.page('?seed=7&trace=1');
  assert.equal(await page.evaluate(() => window.varleto.scores), true);
  assert.equal(await visible(page, '#scores'), true);
  assert.equal(await visible(page, '#submit-open'), false);
  const over = await playToGameOver(page);
  // The game is over and the run goes on, on the title: the bar offers to
  // submit it, which ends the run.
  assert.equal(await mode(page), 'playing');
  assert.equal(await visible(page, '#submit-open'), true);
  assert.match(await text(page, '#notice'), /^Game over. Best of this run: [0-9]+ points \u00b7 Submit score sends it$/);
  await runTo(page, over + 30);
  await page.click('#submit-open');
  assert.equal(await mode(page), 'ended');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'name');
  const replay = await page.evaluate(() => window.varleto.replay());
  const best = nativeBest(s, 'played.rep', replay);
  assert.ok(best && best.score > 0, 'the game scored nothing: ' + JSON.stringify(best));
  assert.equal(await text(page, '#best'), 'Best game of this run: ' + best.score + ' points, phase ' + best.phase);

  // Typed into the field, the game's keys (Z, K, P, arrows) are letters of
  // the name, and Enter sends it; nothing plays, nothing pauses.
  await page.focus('#name');
  await page.keyboard.type(' Ana p. Zk_9 ');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  await until(page, () => /^Verified/.test(document.getElementById('submitted').textContent));
  assert.equal(await mode(page), 'ended');
  assert.equal(await page.evaluate(() => window.varleto.paused()), false);
  assert.equal(await text(page, '#submitted'), 'Verified: ' + best.score + ' points, rank 1 of all time');
  assert.equal(await visible(page, '#submit'), false);
  const name = 'Ana p. Zk_9';
  assert.equal(await page.evaluate(() => localStorage.getItem('varleto.name')), name);

  // The server's entry: its own score, the native program's.
  const id = entryId(replay);
  const entry = await s.api('/api/games/' + id);
  assert.equal(entry.status, 200);
  assert.deepEqual([entry.body.name, entry.body.score, entry.body.phase, entry.body.ending, entry.body.ticks,
                    entry.body.seed], [name, best.score, best.phase, false, best.ticks, 7]);

  // The Scores view: the all-time board lists it, the name exactly as text.
  await page.click('#scores');
  const row = '#board-entries tr[data-id="' + id + '"]';
  await page.waitForSelector(row);
  const cells = await page.$$eval(row + ' td', (tds) => tds.map((td) => [td.textContent, td.children.length]));
  assert.deepEqual(cells.slice(0, 5), [['1', 0], [name, 0], [String(best.score), 0], [String(best.phase), 0],
                                       ['\u2013', 0]]);
  assert.match(cells[5][0], /^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}$/);
  assert.equal(await text(page, '#board-status'), 'The best games of all time');
  // The board holds the game as a pause does.
  const held = await tick(page);
  await frames(page, 30);
  assert.equal(await tick(page), held);

  // Watch: the replay fetched from the server plays here, checks verified,
  // to its end, tick for tick as the native program plays it.
  // The board stays, saying so, while the replay is fetched, and closes
  // as the game begins.
  await page.click(row + ' button');
  await until(page, () => window.varleto.mode() === 'watching');
  assert.equal(await visible(page, '#board'), false);
  assert.equal(await text(page, '#notice'), 'Watching the game of ' + name + ', ' + best.score + ' points');
  await page.evaluate(() => window.varleto.stopAt(null));
  for (let i = 0; i < 200 && (await mode(page)) === 'watching'; i++) await frames(page, 200);
  assert.equal(await mode(page), 'ended');
  assert.equal(await text(page, '#notice'), 'Watching the game of ' + name + ', ' + best.score + ' points');
  const watched = await page.evaluate(() => window.varleto.trace());
  assert.ok(watched === s.native(['--replay', 'played.rep', '--trace', '-']).toString(),
            'the watched game is not the submitted one');
  // A watched game is not the player's: nothing to submit.
  assert.equal(await visible(page, '#score-box'), false);
  assert.deepEqual(page.problems, []);
});

test('the daily challenge plays today\'s seed; its game is on today\'s board', async () => {
  const page = await s.page();
  const daily = await s.api('/api/daily');
  assert.equal(daily.status, 200);
  await page.click('#daily');
  await until(page, () => /^The daily challenge of /.test(document.getElementById('notice').textContent));
  assert.equal(await mode(page), 'playing');
  assert.equal(await tick(page), 0);
  await playToGameOver(page);
  await page.click('#submit-open');
  const replay = await page.evaluate(() => window.varleto.replay());
  assert.equal(/\nseed ([0-9]+)\n/.exec(replay)[1], String(daily.body.seed));
  assert.match(await text(page, '#best'), new RegExp(' \\(the daily challenge of ' + daily.body.date + '\\)$'));
  await submitWith(page, 'Daily.1');
  // Its rank on the day's board too, not only of all time.
  await until(page, () => / daily challenge /.test(document.getElementById('submitted').textContent));
  assert.match(await text(page, '#submitted'), new RegExp('^Verified: [0-9]+ points, rank [0-9]+ of all time, ' +
               'rank 1 on the daily challenge of ' + daily.body.date + '$'));
  await page.click('#scores');
  await page.click('#board-daily');
  const row = '#board-entries tr[data-id="' + entryId(replay) + '"]';
  await page.waitForSelector(row);
  assert.equal(await text(page, '#board-status'), 'The daily challenge of ' + daily.body.date + ' (only its games)');
  assert.equal(await text(page, '#board-daily'), 'Daily challenge');
  assert.equal(await page.$eval(row + ' td.name', (td) => td.textContent), 'Daily.1');
  assert.equal(await page.$$eval('#board-entries tr', (trs) => trs.length), 1);
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, '#board'), false);
  assert.deepEqual(page.problems, []);
});

test('a run ended before the server has answered gets its score part when the answer comes', async () => {
  // The server's answer held back until the end box is open.
  const context = await s.browser.newContext({ viewport: { width: 1000, height: 700 } });
  let answer;
  const answered = new Promise((r) => { answer = r; });
  await context.route('**/server.json', async (route) => { await answered; await route.continue(); });
  const page = watched(await context.newPage(), s.origin);
  await page.addInitScript(instrument);
  await page.goto(s.origin + '/?seed=5');
  await page.evaluate(() => window.varleto.ready);
  await runTo(page, 40);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal(await visible(page, '#score-box'), false);
  answer();
  await page.waitForSelector('#score-box', { state: 'visible', timeout: 20000 });
  assert.match(await text(page, '#best'), /^No game finished in this run/);
  assert.equal(await visible(page, '#again'), true);
  assert.deepEqual(page.problems, []);
  await context.close();
});

test('refusals: a name the server would refuse is not sent, a run with no game over has nothing to send, and the server\'s own reason shows', async () => {
  // Two submissions a minute from one address: the second is refused.
  const limited = await Session.open({ scoreServer: ['--submit-rate', '1'] });
  try {
    const page = await limited.page('?seed=99');
    // The page has found its server (the end box asks it) before the run ends.
    await page.waitForSelector('#scores', { state: 'visible' });
    const posts = [];
    page.on('request', (r) => { if (r.method() === 'POST') posts.push(r.url()); });
    // Escape before any game over: the page says there is no score.
    await runTo(page, 40);
    await page.keyboard.press('Escape');
    await until(page, () => !document.getElementById('end').hidden);
    assert.equal(await visible(page, '#score-box'), true);
    assert.equal(await visible(page, '#submit'), false);
    assert.equal(await text(page, '#best'), 'No game finished in this run, so there is no score to submit: ' +
                 'a game counts once it is over or reaches the ending.');
    await page.click('#again');
    await playToGameOver(page);
    await page.click('#submit-open');
    // The server's own rule and words, checked before anything is sent;
    // nothing cut from what was typed.
    const fits = "use letters and digits of any script, spaces, '-', '_' and '.'";
    const refused = [
      ['   ', 'the name is empty: give 1 to 16 characters; ' + fits],
      ['<img src=x onerror=alert(1)>', 'the name is 28 characters long: shorten it to at most 16'],
      ['<b>x</b>', "the name may not hold '<' (U+003C): " + fits],
      ['a/b', "the name may not hold '/' (U+002F): " + fits],
      ['\u{1F600}'.repeat(16), 'the name may not hold U+1F600: ' + fits],
      ['ab\u202Ecd', 'the name may not hold U+202E: ' + fits],
      ['a\u200Bb', 'the name may not hold U+200B: ' + fits],
      ['\u0301ok', 'the name may not hold U+0301, a mark on no letter: ' + fits],
    ];
    for (const [bad, why] of refused) {
      assert.equal(await submitWith(page, bad), 'Not sent: ' + why, bad);
      assert.equal(await page.inputValue('#name'), bad, 'nothing cut');
      assert.equal(await page.$eval('#submitted', (el) => el.classList.contains('bad')), true, 'shown as an error');
    }
    assert.deepEqual(posts, []);
    assert.match(await submitWith(page, 'first'), /^Verified: /);
    assert.equal(await page.$eval('#submitted', (el) => el.classList.contains('good')), true);
    await page.click('#again');
    await playToGameOver(page);
    await page.click('#submit-open');
    // The name sent before, remembered.
    assert.equal(await page.inputValue('#name'), 'first');
    assert.match(await submitWith(page, 'second'),
                 /^The server refused the score: too many submissions from this address; try again in [0-9]+ s$/);
    assert.equal(await page.$eval('#submitted', (el) => el.classList.contains('bad')), true, 'shown as an error');
    // Refused, it can be sent again later.
    assert.equal(await visible(page, '#submit'), true);
    assert.equal(await page.isEnabled('#send'), true);
    assert.equal(posts.length, 2);
    assert.deepEqual(page.problems.filter((p) => !p.includes('status of 429')), []);
  } finally {
    await limited.close();
  }
});

test('names of any script are taken by the page and the server alike, as the same characters; an unreachable server is an error that keeps the game', async () => {
  const page = await s.page('?seed=21');
  await playToGameOver(page);
  await page.click('#submit-open');
  // [typed, kept]: letters are letters, counted as characters after NFC.
  const names = [['Jos\u00e9', 'Jos\u00e9'], ['Zo\u00eb', 'Zo\u00eb'], ['Jose\u0301', 'Jos\u00e9'],
                 ['\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd', '\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd'],
                 ['\u00e9'.repeat(16), '\u00e9'.repeat(16)]];
  const replay = await page.evaluate(() => window.varleto.replay());
  const first = await submitWith(page, names[0][0]);
  assert.match(first, /^Verified: /);
  // The server answers each name as it keeps it: the page sent what it checked.
  for (const [typed, kept] of names) {
    const r = await s.api('/api/games?name=' + encodeURIComponent(typed), { method: 'POST', body: replay });
    assert.ok(r.status === 200 || r.status === 201, typed + ': ' + JSON.stringify(r.body));
  }
  const board = await s.api('/api/scores?board=all&limit=100');
  const mine = board.body.entries.find((e) => e.id === entryId(replay));
  assert.equal(mine.name, names[0][1]);

  // The server gone: an error, saying the game is kept, and Submit again.
  await page.click('#again');
  await playToGameOver(page);
  await page.click('#submit-open');
  await page.route('**/api/games**', (route) => route.abort('connectionrefused'));
  const answer = await submitWith(page, 'Later');
  assert.match(answer, /^Not sent: the score server cannot be reached; your game is kept/);
  assert.equal(await page.$eval('#submitted', (el) => el.classList.contains('bad')), true);
  assert.equal(await page.isEnabled('#send'), true);
  assert.deepEqual(page.problems.filter((p) => !/ERR_CONNECTION_REFUSED|Failed to load/.test(p)), []);
});

test('the service worker never stores nor answers the API; offline the page plays without the scores, back online they return', async () => {
  const page = await s.page('?seed=3');
  await serviceWorkerActive(page);
  await page.reload();
  await page.evaluate(() => window.varleto.ready);
  assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
  // Through the controlled page: every answer of the API from the server.
  const api = [];
  page.on('response', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) api.push(r); });
  await page.click('#scores');
  await until(page, () => /^The best games of all time/.test(document.getElementById('board-status').textContent));
  await page.click('#board-daily');
  await until(page, () => /^The daily challenge of /.test(document.getElementById('board-status').textContent));
  await page.click('#board-close');
  assert.ok(api.length >= 2);
  for (const r of api) assert.equal(r.fromServiceWorker(), false, r.url() + ' came from the service worker');
  const kept = await page.evaluate(async () => {
    const urls = [];
    for (const k of await caches.keys()) {
      for (const req of await (await caches.open(k)).keys()) urls.push(new URL(req.url).pathname);
    }
    return urls;
  });
  assert.ok(kept.includes('/main.mjs'), 'the site is not stored: ' + kept);
  assert.deepEqual(kept.filter((u) => u.startsWith('/api/') || u === '/server.json'), []);

  await page.context().setOffline(true);
  try {
    await page.reload();
    await page.evaluate(() => window.varleto.ready);
    assert.equal(await page.evaluate(() => window.varleto.scores), false);
    assert.equal(await visible(page, '#scores'), false);
    assert.equal(await visible(page, '#daily'), false);
    await runTo(page, 30);
  } finally {
    await page.context().setOffline(false);
  }
  await page.waitForSelector('#scores', { state: 'visible' });
  assert.equal(await visible(page, '#daily'), true);
  assert.deepEqual(page.problems, []);
});

test('a finished game is kept until the player submits, saves or removes it: another run, a reload, another tab', async () => {
  const page = await s.page('?seed=41');
  const kept = () => page.evaluate(() => JSON.parse(localStorage.getItem('varleto.games') || '[]'));
  await playToGameOver(page);
  // Mid-run, at its first game over: kept already.
  assert.equal((await kept()).length, 1);
  assert.equal((await kept())[0].seed, 41);
  // The daily challenge in its place: the finished game stays, listed.
  await page.click('#daily');
  await until(page, () => /^The daily challenge of /.test(document.getElementById('notice').textContent));
  assert.equal(await page.textContent('#games'), 'Your games (1)');
  // As far as it went, whole: the replay ends where the run gave way.
  const first = (await kept())[0];
  assert.match(first.replay, /\n[0-9]+ quit\n$/);
  assert.ok(first.replay.split('\n').length > 20);
  // Through a reload, and in another tab.
  await page.reload();
  await page.evaluate(() => window.varleto.ready);
  assert.equal(await visible(page, '#games'), true);
  const other = await page.context().newPage();
  await other.goto(s.origin + '/');
  await other.evaluate(() => window.varleto.ready);
  assert.equal(await other.textContent('#games'), 'Your games (1)');
  // Watched from the list: the same game, played to its end.
  await page.click('#games');
  assert.equal(await page.$$eval('#games-list li', (li) => li.length), 1);
  assert.match(await page.textContent('#games-list li p'), /^[0-9]+ points, phase [0-9]+ · /);
  await page.click('#games-list button:text("Watch")');
  await until(page, () => window.varleto.mode() === 'watching');
  await page.keyboard.press('Escape');
  // Submitted from the list: on the board, and no longer kept, in either tab.
  await page.click('#games');
  await page.fill('#games-name', 'Keeper');
  await page.click('#games-list button:text("Submit")');
  await until(page, () => !/^Sending|^$/.test(document.getElementById('games-status').textContent));
  assert.match(await page.textContent('#games-status'), /^Verified|^Already/);
  assert.deepEqual(await kept(), []);
  assert.equal(await page.$eval('#games-status', (el) => el.classList.contains('good')), true);
  const board = await s.api('/api/scores?board=all&limit=100');
  assert.ok(board.body.entries.some((e) => e.id === entryId(first.replay) && e.name === 'Keeper'));
  await page.click('#games-close');
  assert.equal(await visible(page, '#games'), false);
  await until(other, () => document.getElementById('games').hidden);
  // Saved from the end box, or removed from the list: gone.
  await page.click('#again');
  await playToGameOver(page);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal((await kept()).length, 1);
  const downloaded = page.waitForEvent('download');
  await page.click('#save');
  await downloaded;
  assert.deepEqual(await kept(), []);
  await page.click('#again');
  await playToGameOver(page);
  await page.keyboard.press('Escape');
  await page.click('#games');
  await page.click('#games-list button:text("Remove")');
  assert.deepEqual(await kept(), []);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
