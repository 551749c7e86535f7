// The page's modes: a run playing (a game of the player's own, from the
// page's devices, which a score server may take) or watched (a replay), or
// ended with the box offering to play again; the run's finished games, kept
// until the player has chosen what becomes of them (games.mjs); and the
// ticks of an animation frame.
import { $ } from './dom.mjs';
import { MAX_TICKS, TITLE_LIMIT, clockSeed, runLimit } from './run.mjs';
import { storedRecord } from './storage.mjs';

// page: the page's side.
//   say(text, kind), notice() (the text it shows), fit(), releaseAll(),
//   unpause(), showBox(run, ended) (the end box's score part), keep(game)
//   (the run's finished games), changed() (the mode changed)
// Said while a tick waits for the pictures still on their way.
const PICTURES_COMING = 'Loading the game\u2019s pictures\u2026';

export class Play {
  constructor(page, firstSeed) {
    this.page = page;
    this.program = null;  // the C++ program, once loaded
    this.mode = 'loading';  // 'playing', 'watching', 'ended'
    // The run: played from the page's devices or watched; the daily date it
    // plays; its name among the kept games.
    this.run = { played: false, daily: null, id: null };
    this.runs = 0;  // runs begun: an answer for an earlier run is not this one's
    this.gamesSeen = 0;  // games finished in the run so far
    this.gameOverHint = null;  // the notice of the run's game over, while it shows
    this.waitedOver = null;  // while a tick waits for the pictures: the notice it replaced
    this.firstSeed = firstSeed;  // tests may name the first game's seed (?seed=N)
    this.limits = { title: TITLE_LIMIT, cap: MAX_TICKS };  // tests may make them shorter
  }

  get running() { return this.mode === 'playing' || this.mode === 'watching'; }

  // A run begins ('playing', 'watching': nothing held) or has ended
  // ('ended': the box offering to play again shows).
  setMode(m) {
    this.mode = m;
    if (m !== 'ended') this.runs++;
    $('end').hidden = m !== 'ended';
    $('end-text').textContent = 'The game has ended.';
    this.page.unpause();
    this.page.releaseAll();
    $('submit-open').hidden = true;
    // The hint is the run's: it goes with it.
    if (this.gameOverHint !== null && this.page.notice() === this.gameOverHint) this.page.say('');
    this.gameOverHint = null;
    this.page.showBox(this.run, m === 'ended');
    this.page.changed();
    this.page.fit();
  }

  // The finished games of the run in play as they are now, kept (its
  // replay so far, ended there as Escape would end it, plays the same
  // games), before anything could lose them:
  // at each game over, when it ends, when another run takes its place, when
  // the page is hidden (it may be closed next). An ended run is kept already.
  keepRun() {
    const p = this.program;
    if (!p || this.mode !== 'playing' || !this.run.played || !this.run.id || p.finished() === 0) return;
    const b = p.best();
    const replay = p.ended() ? p.replay() : p.replay() + (p.tick() + 1) + ' quit\n';
    this.page.keep({ id: this.run.id, replay, seed: p.seed(), score: b.score, phase: b.phase,
                  ending: b.ending, daily: this.run.daily, at: new Date().toISOString() });
  }

  // With a score server, a game over says how to submit it, and "Submit
  // score" shows in the bar.
  noteGames(serverHere) {
    if (!this.run.played || this.mode !== 'playing') return;
    const n = this.program.finished();
    if (n === this.gamesSeen) return;
    this.gamesSeen = n;
    this.keepRun();
    if (!serverHere) return;
    this.gameOverHint = 'Game over. Best of this run: ' + this.program.best().score +
        ' points \u00b7 Submit score sends it';
    this.page.say(this.gameOverHint);
    $('submit-open').hidden = false;
    this.page.fit();
  }

  playAgain() {
    const seed = this.firstSeed !== null ? this.firstSeed : clockSeed();
    this.firstSeed = null;
    this.startGame(seed, null);
  }

  startGame(seed, daily) {
    this.keepRun();
    this.program.start(seed, storedRecord());
    this.run = { played: true, daily, id: Date.now().toString(36) + '-' + seed };
    this.gamesSeen = 0;
    this.setMode('playing');
  }

  // focusName: the name's field takes the focus (to submit the score).
  endRun(focusName) {
    this.program.end();
    this.keepRun();
    this.setMode('ended');
    if (focusName && !$('submit').hidden) $('name').focus();
    else $('again').focus();
  }

  // Watches the replay in bytes (name: what its messages call it); says
  // what when it plays. False when it is not a replay.
  watchBytes(bytes, name, what) {
    this.keepRun();
    const failed = this.program.watch(bytes, name);
    if (failed !== null) {
      // As on the desktop: the message, and nothing played.
      this.page.say(failed, 'bad');
      return false;
    }
    this.page.say(what);
    this.run = { played: false, daily: null, id: null };
    this.setMode('watching');
    return true;
  }

  // The run has ended by itself: a watched replay reached its quit (or its
  // end), or stopped where it drifted from its record, whose message the
  // page shows as the desktop's.
  runEnded() {
    const drifted = this.program.status() !== 0;
    if (drifted) this.page.say(this.program.message(), 'bad');
    this.setMode('ended');
    if (drifted) $('end-text').textContent = 'The replay stopped: it does not play as it was recorded.';
  }

  // A played run as long as the score server verifies: it ends at its title
  // (or, still in play, at the limit itself), its games kept.
  runLong(why) {
    this.program.end();
    this.keepRun();
    this.setMode('ended');
    $('end-text').textContent = why === 'title'
      ? 'This run has played for almost an hour, as long as one replay holds, and ends here between ' +
        'games. Nothing is lost: its games are in its replay, to submit or save; Play again goes on ' +
        'with the same record.'
      : 'This run has played for an hour, as long as one replay holds, and ends here. Its finished ' +
        'games are in its replay, to submit or save; Play again goes on with the same record.';
    $('again').focus();
  }

  // Runs up to n ticks of the run: fewer when it ends or reaches its limit.
  ticks(n) {
    const p = this.program;
    for (let i = 0; i < n; i++) {
      // A tick that needs the pictures still on their way waits for them,
      // as while the page is hidden: nothing is dropped.
      if (!p.ready(this.page.nextInput())) {
        if (this.waitedOver === null) {
          this.waitedOver = this.page.notice();
          this.page.say(PICTURES_COMING);
        }
        this.page.hold();
        return;
      }
      if (this.waitedOver !== null) {
        if (this.page.notice() === PICTURES_COMING) this.page.say(this.waitedOver);
        this.waitedOver = null;
      }
      if (!p.step()) {
        this.runEnded();
        return;
      }
      const limit = this.run.played ? runLimit(p.tick(), () => p.onTitle(), this.limits) : null;
      if (limit) {
        this.runLong(limit);
        return;
      }
    }
  }
}
