// "Your games": every finished game of the player's is kept in the browser
// (storage.mjs) from its first game over until it is submitted, saved or
// removed, across reloads and tabs; none is ever dropped without the
// player's choice. The bar's button opens the list: each game can be
// watched, submitted (with a score server beside the page), saved as a
// file or removed.
import { $, keepFocusIn, onClick, tell } from './dom.mjs';
import { ask } from './scores.mjs';
import { dropGame, keepGame, keepName, keptGames, storedName } from './storage.mjs';

// page: say(text, kind), fit(), releaseAll(), clockReset(), here() (a score
// server is beside the page), checkName(raw), watch(game), save(game)
export class Games {
  constructor(page) {
    this.page = page;
    this.shown = false;
    this.box = $('games-box');
    onClick('games', () => this.open());
    onClick('games-close', () => this.close());
    keepFocusIn(this.box, () => this.close());
  }

  // The run's state kept (game: as keepGame takes it); says so if the
  // browser cannot keep it.
  keep(game) {
    try {
      keepGame(game);
    } catch (err) {
      this.page.say('Not kept: ' + err.message, 'bad');
    }
    this.changed();
  }

  drop(id) {
    dropGame(id);
    this.changed();
  }

  // The bar's button shows how many there are; an open list is drawn anew.
  changed() {
    const n = keptGames().length;
    $('games').hidden = n === 0;
    $('games').textContent = 'Your games (' + n + ')';
    if (this.shown) this.draw();
    this.page.fit();
  }

  open() {
    this.shown = true;
    this.page.releaseAll();
    this.box.hidden = false;
    document.body.classList.add('games-open');
    $('games-name').value = storedName();
    tell($('games-status'), '');
    this.draw();
    $('games-close').focus();
    this.page.fit();
  }

  close() {
    if (!this.shown) return;
    this.shown = false;
    this.box.hidden = true;
    document.body.classList.remove('games-open');
    this.page.clockReset();
    this.page.fit();
    if (!$('games').hidden) $('games').focus();
  }

  draw() {
    const list = $('games-list');
    list.replaceChildren();
    const games = keptGames().reverse();
    $('games-submit').hidden = !this.page.here();
    if (games.length === 0) {
      const li = document.createElement('li');
      li.textContent = 'No game kept: every finished game is here until it is submitted, saved or removed.';
      list.appendChild(li);
      return;
    }
    for (const g of games) {
      const li = document.createElement('li');
      const what = document.createElement('p');
      const when = String(g.at || '').replace('T', ' ').replace(/:[0-9]{2}(\.[0-9]+)?Z$/, ' UTC');
      what.textContent = g.score + ' points, phase ' + g.phase + (g.ending ? ', the ending reached' : '') +
          (g.daily ? ' (the daily challenge of ' + g.daily + ')' : '') + ' \u00b7 ' + when;
      li.appendChild(what);
      const label = g.score + ' points, ' + when;
      const button = (text, fn, hidden) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = text;
        b.setAttribute('aria-label', text + ' the game of ' + label);
        b.hidden = !!hidden;
        b.addEventListener('click', fn);
        li.appendChild(b);
        return b;
      };
      button('Watch', () => { this.close(); this.page.watch(g); });
      button('Submit', (e) => this.submit(g, e.currentTarget), !this.page.here());
      button('Save', () => { this.page.save(g); this.drop(g.id); });
      button('Remove', () => this.drop(g.id));
      list.appendChild(li);
    }
  }

  async submit(g, b) {
    const status = $('games-status');
    const checked = this.page.checkName($('games-name').value);
    if (checked.why) {
      tell(status, 'Not sent: ' + checked.why, 'bad');
      $('games-name').focus();
      return;
    }
    keepName(checked.name);
    b.disabled = true;
    tell(status, 'Sending: the server plays the game through to find its score\u2026');
    try {
      const entry = await ask('api/games?name=' + encodeURIComponent(checked.name), {
        method: 'POST', body: g.replay, headers: { 'Content-Type': 'text/plain' } });
      this.drop(g.id);
      tell(status, (entry.status === 201 ? 'Verified: ' : 'Already on the board: ') + entry.score +
           ' points, rank ' + entry.rank + ' of all time', 'good');
    } catch (err) {
      b.disabled = false;
      tell(status, err.unreached ? 'Not sent: the score server cannot be reached; the game stays kept here'
        : 'The server refused the score: ' + err.message, 'bad');
    }
  }
}
