// The score server: one beside the page (the same origin) plays every game
// submitted to it and keeps the boards. The page learns whether there is
// one from the site's own server.json, which a static host serves as it is
// ({"scores": false}) and the score server answers itself ({"scores":
// true}): no request that fails on a static host. The server's requests go
// to the network alone (the service worker passes them by), and everything
// it sends is shown as text, never as markup.
import { $, keepFocusIn, onClick, tell } from './dom.mjs';
import { keepName, storedName, u32 } from './storage.mjs';

// The server's JSON answer to a request; throws an Error saying what went
// wrong, with the server's own words where it gave some.
export async function ask(url, options = {}) {
  let res;
  try {
    res = await fetch(url, { cache: 'no-store', ...options });
  } catch (err) {
    const e = new Error('the score server cannot be reached (' + err.message + ')');
    e.unreached = true;
    throw e;
  }
  let body = null;
  try {
    body = await res.json();
  } catch (err) {
    body = null;
  }
  if (!res.ok || !body || typeof body !== 'object') {
    const e = new Error(body && typeof body.error === 'string' ? body.error
      : 'the score server answered ' + res.status + ' ' + res.statusText);
    e.status = res.status;
    throw e;
  }
  body.status = res.status;
  return body;
}

async function fetchDaily() {
  const d = await ask('api/daily');
  const seed = u32(String(d.seed));
  if (typeof d.date !== 'string' || seed === null) throw new Error('the score server sent no daily seed');
  return { date: d.date, seed };
}

// page: the page's side.
//   say(text, kind), fit(), runs() (runs begun), releaseAll(), clockReset()
//   watchBytes(bytes, name, what), startGame(seed, daily)
//   checkName(raw): { name } as the server keeps it, or { why } it is refused
//   submitted(): the run's game is on the board (it need be kept no more)
//   ended(): { program, run } while the end box is open, else null
export class Scores {
  constructor(page) {
    this.page = page;
    this.daily = null;  // today's challenge ({ date, seed }) once the server answered
    this.boardShown = false;
    this.boardAsked = 0;
    window.addEventListener('offline', () => this.show(false));
    window.addEventListener('online', () => this.find());
    onClick('scores', () => this.openBoard());
    onClick('daily', () => this.playDaily());
    onClick('board-all', () => this.showBoard('all'));
    onClick('board-daily', () => this.showBoard('daily'));
    onClick('board-close', () => this.closeBoard());
    // The board keeps the focus while it is open: Tab goes round its own
    // controls, never to the page behind it.
    keepFocusIn($('board'));
  }

  get here() { return this.daily !== null; }

  show(on) {
    $('scores').hidden = !on;
    $('daily').hidden = !on;
    this.page.fit();
  }

  // Without a network (an installed page played offline) the page does not
  // ask, and the server's controls show only once the network is back.
  async find() {
    if (navigator.onLine === false) return false;
    try {
      const about = await ask('server.json');
      if (about.scores !== true) return false;
      this.daily = await fetchDaily();
    } catch (err) {
      return false;
    }
    this.show(true);
    // An end box opened before the server answered gains its score part.
    const ended = this.page.ended();
    if (ended && $('score-box').hidden) {
      this.showBox(ended.program, ended.run, true);
      this.page.fit();
    }
    return true;
  }

  // The end box's score part, for run (its program, whether the player
  // played it, the daily date it plays) once it has ended.
  showBox(program, run, ended) {
    const box = $('score-box');
    box.hidden = !(this.here && run.played && ended);
    if (box.hidden) return;
    tell($('submitted'), '');
    $('send').disabled = false;
    const form = $('submit');
    if (program.finished() === 0) {
      $('best').textContent = 'No game finished in this run, so there is no score to submit: ' +
          'a game counts once it is over or reaches the ending.';
      form.hidden = true;
      return;
    }
    const b = program.best();
    $('best').textContent = 'Best game of this run: ' + b.score + ' points, phase ' + b.phase +
        (b.ending ? ', the ending reached' : '') +
        (run.daily ? ' (the daily challenge of ' + run.daily + ')' : '');
    form.hidden = false;
    $('name').value = storedName();
  }

  // daily: the date of the daily challenge the run played, or null.
  async submit(replay, daily) {
    if ($('send').disabled) return;
    const run = this.page.runs();
    const status = $('submitted');
    // The server's own rule, with its own words.
    const checked = this.page.checkName($('name').value);
    if (checked.why) {
      tell(status, 'Not sent: ' + checked.why, 'bad');
      $('name').focus();
      return;
    }
    const name = checked.name;
    keepName(name);
    $('name').value = name;
    $('send').disabled = true;
    tell(status, 'Sending: the server plays the game through to find its score\u2026');
    let entry;
    try {
      entry = await ask('api/games?name=' + encodeURIComponent(name), {
        method: 'POST', body: replay, headers: { 'Content-Type': 'text/plain' } });
    } catch (err) {
      if (run !== this.page.runs()) return;
      $('send').disabled = false;
      tell(status, err.unreached
        ? 'Not sent: the score server cannot be reached; your game is kept: Submit score tries again, ' +
          'Save replay keeps it as a file'
        : 'The server refused the score: ' + err.message, 'bad');
      return;
    }
    if (run !== this.page.runs()) return;
    $('submit').hidden = true;
    this.page.submitted();
    let text = (entry.status === 201 ? 'Verified: ' : 'Already on the board: ') + entry.score +
        ' points, rank ' + entry.rank + ' of all time';
    tell(status, text, 'good');
    if (!daily) return;
    // A daily game's rank on its day's board too.
    try {
      const board = await ask('api/scores?board=daily&limit=100&date=' + encodeURIComponent(daily));
      const mine = (board.entries || []).find((e) => e.id === entry.id);
      text += mine ? ', rank ' + mine.rank + ' on the daily challenge of ' + daily
        : ', not among the best 100 of the daily challenge of ' + daily;
    } catch (err) {
      text += '; the daily challenge\'s board cannot be read now';
    }
    if (run === this.page.runs()) tell(status, text, 'good');
  }

  // The boards: the all-time one and today's, best first; every game on
  // them can be watched, its replay played here with its checks verified.
  // A board shown holds the game as a pause does.
  openBoard() {
    this.opener = document.activeElement;
    this.boardShown = true;
    document.body.classList.add('board-open');
    this.page.releaseAll();
    $('board').hidden = false;
    this.page.fit();
    this.showBoard('all');
    $('board-close').focus();
  }

  closeBoard() {
    this.boardShown = false;
    document.body.classList.remove('board-open');
    this.boardAsked++;
    $('board').hidden = true;
    this.page.clockReset();
    this.page.fit();
    // The focus back where it was, or to Scores.
    const back = this.opener && this.opener.isConnected && this.opener.offsetParent ? this.opener : $('scores');
    this.opener = null;
    if (!back.hidden) back.focus();
  }

  async showBoard(kind) {
    const asked = ++this.boardAsked;
    $('board-all').setAttribute('aria-pressed', String(kind === 'all'));
    $('board-daily').setAttribute('aria-pressed', String(kind === 'daily'));
    const rows = $('board-entries');
    const status = $('board-status');
    rows.replaceChildren();
    tell(status, 'Asking the server\u2026');
    let board;
    try {
      board = await ask('api/scores?board=' + kind + '&limit=20');
    } catch (err) {
      if (asked === this.boardAsked) tell(status, 'The board cannot be shown: ' + err.message + '; try again later', 'bad');
      return;
    }
    if (asked !== this.boardAsked) return;
    const entries = Array.isArray(board.entries) ? board.entries : [];
    tell(status, (kind === 'daily' ? 'The daily challenge of ' + board.date + ' (only its games)'
      : 'The best games of all time') + (entries.length ? '' : ': no game on this board yet'));
    for (const e of entries) {
      const row = document.createElement('tr');
      row.dataset.id = String(e.id);
      cell(row, String(e.rank), 'num');
      cell(row, String(e.name), 'name');
      cell(row, String(e.score), 'num');
      cell(row, String(e.phase), 'num');
      cell(row, e.ending ? 'yes' : '\u2013', e.ending ? 'ended' : 'unended');
      cell(row, String(e.submitted).replace('T', ' ').replace(/:[0-9]{2}Z$/, ''));
      const watchIt = document.createElement('button');
      watchIt.type = 'button';
      watchIt.textContent = 'Watch';
      watchIt.setAttribute('aria-label', 'Watch the game of ' + e.name + ', ' + e.score + ' points, rank ' + e.rank);
      watchIt.addEventListener('click', () => this.watchEntry(e));
      cell(row, '').appendChild(watchIt);
      rows.appendChild(row);
    }
  }

  async watchEntry(e) {
    const status = $('board-status');
    const asked = this.boardAsked;
    tell(status, 'Fetching the replay\u2026');
    let bytes;
    try {
      const res = await fetch('api/games/' + encodeURIComponent(e.id) + '/replay', { cache: 'no-store' });
      if (!res.ok) throw new Error('the score server answered ' + res.status + ' ' + res.statusText);
      bytes = new Uint8Array(await res.arrayBuffer());
    } catch (err) {
      if (asked === this.boardAsked) tell(status, 'The replay cannot be fetched: ' + err.message + '; try again later', 'bad');
      return;
    }
    if (asked !== this.boardAsked) return;
    this.closeBoard();
    this.page.watchBytes(bytes, 'game ' + e.id, 'Watching the game of ' + e.name + ', ' + e.score + ' points');
  }

  async playDaily() {
    let d;
    try {
      d = await fetchDaily();
    } catch (err) {
      this.page.say('The daily challenge cannot start: ' + err.message + '; try again later', 'bad');
      return;
    }
    this.daily = d;
    if (this.boardShown) this.closeBoard();
    this.page.startGame(d.seed, d.date);
    this.page.say('The daily challenge of ' + d.date + ': the same game for every player today');
  }
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}
