// The score server: one beside the page (the same origin) plays every game
// submitted to it and keeps the boards. The page learns whether there is
// one from the site's own server.json, which a static host serves as it is
// ({"scores": false}) and the score server answers itself ({"scores":
// true}): no request that fails on a static host. The server's requests go
// to the network alone (the service worker passes them by), and everything
// it sends is shown as text, never as markup.
import { keepName, storedName, u32 } from './storage.mjs';

// A name as the server takes it: 1 to 16 of these, trimmed.
export const NAME = /^[A-Za-z0-9 _.-]{1,16}$/;
const $ = (id) => document.getElementById(id);

// The server's JSON answer to a request; throws an Error saying what went
// wrong, with the server's own words where it gave some.
export async function ask(url, options = {}) {
  let res;
  try {
    res = await fetch(url, { cache: 'no-store', ...options });
  } catch (err) {
    throw new Error('the score server cannot be reached (' + err.message + ')');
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

// h: the page's side.
//   say(text), fit(), runs() (runs begun), releaseAll(), clockReset()
//   watchBytes(bytes, name, what), startGame(seed, daily)
export class Scores {
  constructor(h) {
    this.h = h;
    this.daily = null;  // today's challenge ({ date, seed }) once the server answered
    this.boardShown = false;
    this.boardAsked = 0;
    window.addEventListener('offline', () => this.show(false));
    window.addEventListener('online', () => this.find());
    const click = (id, fn) => $(id).addEventListener('click', (e) => { e.currentTarget.blur(); fn(); });
    click('scores', () => this.openBoard());
    click('daily', () => this.playDaily());
    click('board-all', () => this.showBoard('all'));
    click('board-daily', () => this.showBoard('daily'));
    click('board-close', () => this.closeBoard());
  }

  get here() { return this.daily !== null; }

  show(on) {
    $('scores').hidden = !on;
    $('daily').hidden = !on;
    this.h.fit();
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
    return true;
  }

  // The end box's score part, for run (its program, whether the player
  // played it, the daily date it plays) once it has ended.
  showBox(program, run, ended) {
    const box = $('score-box');
    box.hidden = !(this.here && run.played && ended);
    if (box.hidden) return;
    $('submitted').textContent = '';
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

  async submit(replay) {
    if ($('send').disabled) return;
    const run = this.h.runs();
    const status = $('submitted');
    const name = $('name').value.trim();
    if (!NAME.test(name)) {
      status.textContent = 'A name is 1 to 16 letters, digits, spaces, - _ or .';
      $('name').focus();
      return;
    }
    keepName(name);
    $('name').value = name;
    $('send').disabled = true;
    status.textContent = 'Sending: the server plays the game through to find its score\u2026';
    let entry;
    try {
      entry = await ask('api/games?name=' + encodeURIComponent(name), {
        method: 'POST', body: replay, headers: { 'Content-Type': 'text/plain' } });
    } catch (err) {
      if (run !== this.h.runs()) return;
      $('send').disabled = false;
      status.textContent = err.status ? 'The server refused the score: ' + err.message
        : 'Not sent: ' + err.message + '; Save replay keeps the game to send later';
      return;
    }
    if (run !== this.h.runs()) return;
    $('submit').hidden = true;
    status.textContent = (entry.status === 201 ? 'Verified: ' : 'Already on the board: ') + entry.score +
        ' points, rank ' + entry.rank + ' of all time';
  }

  // The boards: the all-time one and today's, best first; every game on
  // them can be watched, its replay played here with its checks verified.
  // A board shown holds the game as a pause does.
  openBoard() {
    this.boardShown = true;
    document.body.classList.add('board-open');
    this.h.releaseAll();
    $('board').hidden = false;
    this.showBoard('all');
    $('board-close').focus();
  }

  closeBoard() {
    this.boardShown = false;
    document.body.classList.remove('board-open');
    this.boardAsked++;
    $('board').hidden = true;
    this.h.clockReset();
  }

  async showBoard(kind) {
    const asked = ++this.boardAsked;
    $('board-all').setAttribute('aria-pressed', String(kind === 'all'));
    $('board-daily').setAttribute('aria-pressed', String(kind === 'daily'));
    const rows = $('board-entries');
    const status = $('board-status');
    rows.replaceChildren();
    status.textContent = 'Asking the server\u2026';
    let board;
    try {
      board = await ask('api/scores?board=' + kind + '&limit=20');
    } catch (err) {
      if (asked === this.boardAsked) status.textContent = 'The board cannot be shown: ' + err.message;
      return;
    }
    if (asked !== this.boardAsked) return;
    const entries = Array.isArray(board.entries) ? board.entries : [];
    status.textContent = (kind === 'daily' ? 'The daily challenge of ' + board.date : 'The best games of all time') +
        (entries.length ? '' : ': no game on this board yet');
    for (const e of entries) {
      const row = document.createElement('tr');
      row.dataset.id = String(e.id);
      cell(row, String(e.rank), 'num');
      cell(row, String(e.name), 'name');
      cell(row, String(e.score), 'num');
      cell(row, String(e.phase), 'num');
      cell(row, e.ending ? 'yes' : '\u2013');
      cell(row, String(e.submitted).replace('T', ' ').replace(/:[0-9]{2}Z$/, ''));
      const watchIt = document.createElement('button');
      watchIt.type = 'button';
      watchIt.textContent = 'Watch';
      watchIt.addEventListener('click', () => this.watchEntry(e));
      cell(row, '').appendChild(watchIt);
      rows.appendChild(row);
    }
  }

  async watchEntry(e) {
    const status = $('board-status');
    const asked = this.boardAsked;
    status.textContent = 'Fetching the replay\u2026';
    let bytes;
    try {
      const res = await fetch('api/games/' + encodeURIComponent(e.id) + '/replay', { cache: 'no-store' });
      if (!res.ok) throw new Error('the score server answered ' + res.status + ' ' + res.statusText);
      bytes = new Uint8Array(await res.arrayBuffer());
    } catch (err) {
      if (asked === this.boardAsked) status.textContent = 'The replay cannot be fetched: ' + err.message;
      return;
    }
    if (asked !== this.boardAsked) return;
    this.closeBoard();
    this.h.watchBytes(bytes, 'game ' + e.id, 'Watching the game of ' + e.name + ', ' + e.score + ' points');
  }

  async playDaily() {
    let d;
    try {
      d = await fetchDaily();
    } catch (err) {
      this.h.say('The daily challenge cannot start: ' + err.message);
      return;
    }
    this.daily = d;
    if (this.boardShown) this.closeBoard();
    this.h.startGame(d.seed, d.date);
    this.h.say('The daily challenge of ' + d.date + ': the same game for every player today');
  }
}

function cell(row, text, cls) {
  const td = document.createElement('td');
  td.textContent = text;
  if (cls) td.className = cls;
  row.appendChild(td);
  return td;
}
