// The page's entry: it wires the page's devices to the game and runs the
// game's 60 Hz clock on the display's animation frames. Each job has its
// module: input.mjs (keys and pads, through keymap.mjs), touch.mjs (the
// touch controls), mixer.mjs (sound, volume.mjs its setting), layout.mjs
// (where the frame and controls go, letterbox.mjs its arithmetic),
// pacing.mjs (how many ticks a frame runs), run.mjs (the C++ program, its
// runs and replays), storage.mjs (what the browser keeps), scores.mjs (the
// score server). Here: the modes of the page (a run playing or watched, or
// ended with the box offering to play again), the pause, the frame, the
// bar's buttons, and what tests may look at.
import { Input } from './input.mjs';
import { Layout, toggleFullscreen } from './layout.mjs';
import { W, H } from './letterbox.mjs';
import { Mixer } from './mixer.mjs';
import { ticksDue } from './pacing.mjs';
import { MAX_TICKS, Program, TITLE_LIMIT, clockSeed, runLimit, saveText } from './run.mjs';
import { offerVideo } from './video.mjs';
import { Scores } from './scores.mjs';
import { followOtherTabs, keepRecord, keepSound, storedRecord, storedSound, u32 } from './storage.mjs';
import { Touch } from './touch.mjs';
import { MAX_LEVEL, applySoundAction } from './volume.mjs';

const $ = (id) => document.getElementById(id);
const canvas = $('frame');
const ctx2d = canvas.getContext('2d', { alpha: false });
const endBox = $('end');
const endText = $('end-text');
const notice = $('notice');
const pausedBox = $('paused');
const query = new URLSearchParams(window.location.search);

let program = null;  // the C++ program, once loaded
let mode = 'loading';  // 'playing', 'watching', 'ended'
let stopAt = null;  // tests: no tick after this one
// The run: played from the page's devices (a game of the player's own,
// which a score server may take) or watched; the daily date it plays.
const run = { played: false, daily: null };
let runs = 0;  // runs begun: an answer for an earlier run is not this one's
// The run's limits (tests may make them shorter).
let limits = { title: TITLE_LIMIT, cap: MAX_TICKS };

function say(text) {
  notice.textContent = text;
  // The whole line on hover where the bar cuts it short.
  notice.title = text;
}

// --- the clock: null, the next tick begins a new schedule ---------------------

let clock = null;
const clockReset = () => { clock = null; };

// --- focus and pause: no tick and no input while the page is hidden or
// unfocused, the player paused the game or a board is shown. A pause is
// exactly a lost focus: every state reads as released, nothing runs,
// nothing is recorded.

let focused = document.hasFocus();
let paused = false;
const active = () => focused && !document.hidden && !paused && !scores.boardShown;

function releaseAll() {
  input.releaseAll();
  touch.releaseAll();
  clockReset();
}
window.addEventListener('focus', () => { focused = true; releaseAll(); });
window.addEventListener('blur', () => { focused = false; releaseAll(); });
document.addEventListener('visibilitychange', () => releaseAll());

function setPaused(on) {
  paused = on;
  pausedBox.hidden = !on;
  releaseAll();
}
// Only a run in play pauses; an ended one has nothing to hold.
function togglePause() {
  if (paused) setPaused(false);
  else if (mode === 'playing' || mode === 'watching') setPaused(true);
}

// --- sound: its setting, shown for a moment over the frame ---------------------

const mixer = new Mixer();
let sound = storedSound();
let levelShown = 0;
function showLevel() {
  const box = $('level');
  $('level-text').textContent = sound.muted ? 'SOUND OFF' : 'SOUND ' + sound.level;
  const bars = $('level-bars');
  bars.replaceChildren();
  for (let i = 1; i <= MAX_LEVEL; i++) {
    const b = document.createElement('span');
    if (i <= sound.level) b.className = sound.muted ? 'kept' : 'on';
    bars.appendChild(b);
  }
  box.hidden = false;
  const shown = ++levelShown;
  setTimeout(() => { if (shown === levelShown) box.hidden = true; }, 1500);
}
function soundSet(s, show) {
  sound = s;
  mixer.setSound(s);
  const b = $('sound');
  b.textContent = s.muted ? 'Sound off' : 'Sound ' + s.level;
  b.setAttribute('aria-pressed', String(s.muted));
  touch.controls.sound.classList.toggle('muted', s.muted || s.level === 0);
  if (show) showLevel();
}
function soundAction(action) {
  mixer.unlock();
  const s = applySoundAction(sound, action);
  keepSound(s);
  soundSet(s, true);
}
followOtherTabs({ onSound: (s) => soundSet(s, false) });

// --- the devices ----------------------------------------------------------------

// A button, link or field with the focus takes Enter for its own action.
function controlFocused() {
  const el = document.activeElement;
  return !!el && el !== document.body &&
      (el.isContentEditable || el.matches('button, input, select, textarea, a[href]'));
}

const KEYS_HINT = 'Z fire and start \u00b7 arrows, H J K L or keypad to fly \u00b7 P pauses \u00b7 ' +
    'S sound, - + volume \u00b7 Esc ends';
const TOUCH_HINT = 'Left thumb flies \u00b7 1 fires and starts \u00b7 hold 2 3 4 and tap 1 on the title ' +
    'for 14 lives \u00b7 \u275a\u275a pauses \u00b7 \u266a sound';
const touch = new Touch($('touch'), {
  active, pause: togglePause, sound: () => soundAction('mute'),
  shown: (on) => {
    document.body.classList.toggle('touch', on);
    $('keys').textContent = on ? TOUCH_HINT : KEYS_HINT;
    $('paused-how').textContent = on ? 'Tap \u275a\u275a to play on' : 'P, Pause or a pad\'s Start plays on';
    layout.fit();
  },
});
const layout = new Layout(touch);
const input = new Input({
  active,
  gesture: () => mixer.unlock(),
  escape: () => {
    if (scores.boardShown) scores.closeBoard();
    else if (mode === 'playing' || mode === 'watching') endRun();
  },
  fullscreen: toggleFullscreen,
  pause: togglePause,
  sound: soundAction,
  gameKey: () => touch.show(false),
  enter: () => {
    if (mode !== 'ended' || scores.boardShown || controlFocused()) return false;
    playAgain();
    return true;
  },
});
window.addEventListener('pointerdown', () => mixer.unlock());

// --- the frame: a tick's picture is noted, and drawn once its animation
// frame's ticks have run: the canvas gets one picture a frame, the last tick's.

let image = null;
let pictureAt = 0;  // the picture waiting to be drawn, or 0
function drawPicture() {
  const ptr = pictureAt;
  if (!ptr) return;
  pictureAt = 0;
  const M = program.M;
  // The view is made again when the program's memory has grown.
  if (!image || image.data.buffer !== M.HEAPU8.buffer || image.ptr !== ptr) {
    image = new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, ptr, W * H * 4), W, H);
    image.ptr = ptr;
  }
  ctx2d.putImageData(image, 0, 0);
}

// --- runs ----------------------------------------------------------------------

const scores = new Scores({
  say, fit: () => layout.fit(), runs: () => runs, releaseAll, clockReset,
  watchBytes: (bytes, name, what) => watchBytes(bytes, name, what),
  startGame: (seed, daily) => startGame(seed, daily),
});

// Games finished in the run so far: with a server, the first one says how
// to submit it, and "Submit score" shows in the bar.
let gamesSeen = 0;
let gameOverHint = null;
function noteGames() {
  if (!scores.here || !run.played || mode !== 'playing') return;
  const n = program.finished();
  if (n === gamesSeen) return;
  gamesSeen = n;
  gameOverHint = 'Game over. Best of this run: ' + program.best().score + ' points \u00b7 Submit score sends it';
  say(gameOverHint);
  $('submit-open').hidden = false;
  layout.fit();
}

// A run begins ('playing', 'watching': on a new schedule of ticks, nothing
// held) or has ended ('ended': the box offering to play again shows).
function enter(m) {
  mode = m;
  if (m !== 'ended') runs++;
  endBox.hidden = m !== 'ended';
  endText.textContent = 'The game has ended.';
  if (paused) setPaused(false);
  releaseAll();
  $('submit-open').hidden = true;
  // The hint is the run's: it goes with it.
  if (gameOverHint !== null && notice.textContent === gameOverHint) say('');
  gameOverHint = null;
  scores.showBox(program, run, m === 'ended');
}
// Tests may name the first game's seed (?seed=N), as --seed does.
let firstSeed = u32(query.get('seed'));
function playAgain() {
  const seed = firstSeed !== null ? firstSeed : clockSeed();
  firstSeed = null;
  startGame(seed, null);
}
function startGame(seed, daily) {
  program.start(seed, storedRecord());
  run.played = true;
  run.daily = daily;
  gamesSeen = 0;
  enter('playing');
}
// focusName: the name's field takes the focus (to submit the score).
function endRun(focusName) {
  program.end();
  enter('ended');
  if (focusName && !$('submit').hidden) $('name').focus();
  else $('again').focus();
}
// Watches the replay in bytes (name: what its messages call it); says
// what when it plays. False when it is not a replay.
function watchBytes(bytes, name, what) {
  const failed = program.watch(bytes, name);
  if (failed !== null) {
    // As on the desktop: the message, and nothing played.
    say(failed);
    return false;
  }
  say(what);
  run.played = false;
  run.daily = null;
  enter('watching');
  return true;
}

// The run has ended by itself: a watched replay reached its quit (or its
// end), or stopped where it drifted from its record, whose message the page
// shows as the desktop's.
function runEnded() {
  const drifted = program.status() !== 0;
  if (drifted) say(program.message());
  enter('ended');
  if (drifted) endText.textContent = 'The replay stopped: it does not play as it was recorded.';
}

// A played run as long as the score server verifies: it ends at its title
// (or, still in play, at the limit itself), its games kept.
function runLong(why) {
  program.end();
  enter('ended');
  endText.textContent = why === 'title'
    ? 'This run has played for almost an hour, as long as one replay holds, and ends here between ' +
      'games. Nothing is lost: its games are in its replay, to submit or save; Play again goes on ' +
      'with the same record.'
    : 'This run has played for an hour, as long as one replay holds, and ends here. Its finished ' +
      'games are in its replay, to submit or save; Play again goes on with the same record.';
  $('again').focus();
}

function frame(now) {
  window.requestAnimationFrame(frame);
  input.pollPads(focused && !document.hidden);
  if (!active()) {
    clockReset();
    return;
  }
  if (mode !== 'playing' && mode !== 'watching') return;
  const due = ticksDue(clock, now);
  clock = due.clock;
  for (let i = 0; i < due.ticks; i++) {
    if (stopAt !== null && program.tick() >= stopAt) {
      clockReset();
      break;
    }
    if (!program.step()) {
      runEnded();
      break;
    }
    const limit = run.played ? runLimit(program.tick(), () => program.onTitle(), limits) : null;
    if (limit) {
      runLong(limit);
      break;
    }
  }
  noteGames();
  drawPicture();
}

// --- the bar's buttons and the end box -------------------------------------------

function onClick(id, fn) {
  $(id).addEventListener('click', (e) => {
    e.currentTarget.blur();
    fn();
  });
}
onClick('again', playAgain);
onClick('save', () => saveText(program.replay(), 'varleto-' + program.seed() + '.rep'));
offerVideo($('save'), () => program.replay(), () => 'varleto-' + program.seed() + '.webm', say);
onClick('fullscreen', toggleFullscreen);
onClick('sound', () => soundAction('mute'));
onClick('watch', () => $('replay-file').click());
onClick('submit-open', () => { if (mode === 'playing') endRun(true); });
$('submit').addEventListener('submit', (e) => {
  e.preventDefault();
  scores.submit(program.replay());
});
$('replay-file').addEventListener('change', async (e) => {
  const file = e.target.files && e.target.files[0];
  e.target.value = '';
  if (file) watchBytes(new Uint8Array(await file.arrayBuffer()), file.name, '');
});

// The whole site kept for playing offline (sw.js); where service workers
// cannot run (a file:// page, a private window) the page simply needs the
// network, as before.
function storeOffline() {
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(window.location.protocol)) return;
  navigator.serviceWorker.register('sw.js').then((reg) => {
    // A new version stored while this one plays: it takes over when no
    // page of this one is open any more.
    const told = () => say('A new version of the game is stored: it starts when the game is opened again');
    if (reg.waiting && navigator.serviceWorker.controller) told();
    reg.addEventListener('updatefound', () => {
      const w = reg.installing;
      if (!w) return;
      w.addEventListener('statechange', () => {
        if (w.state === 'installed' && navigator.serviceWorker.controller) told();
      });
    });
  }, (err) => {
    console.warn('varleto: the page cannot be kept for playing offline (' + err.message + ')');
  });
}

// What tests may look at and hold; the game never needs it.
let loaded;
const ready = new Promise((resolve) => { loaded = resolve; });
let serverKnown;
const scoresKnown = new Promise((resolve) => { serverKnown = resolve; });
window.varleto = {
  ready,
  tick: () => (program ? program.tick() : 0),
  mode: () => mode,
  paused: () => paused,
  // No tick after tick n (null: run freely).
  stopAt: (n) => { stopAt = n; },
  waveBuffers: () => mixer.buffers.slice(),
  replay: () => program.replay(),
  // With ?trace=1: the trace of the current run, as --trace writes it.
  trace: () => program.trace(),
  // Resolves once the page knows whether a score server is beside it.
  scores: scoresKnown,
  finished: () => (program ? program.finished() : 0),
  sound: () => ({ ...sound, gain: mixer.gain ? mixer.gain.gain.value : null }),
  // A run's limits shorter than an hour: { title, cap } ticks.
  limitRun: (l) => { limits = l; },
};

// Where the primary pointer is a finger, the controls show from the start.
if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) touch.show(true);
$('keys').textContent = touch.shown ? TOUCH_HINT : KEYS_HINT;
soundSet(sound, false);
layout.fit();
// What the C++ side calls (page_library.js).
const page = {
  readInput: () => (active() ? input.take() | touch.take() : 0),
  playWave: (i) => mixer.play(i),
  present: (ptr) => { pictureAt = ptr; },
  keepRecord,
};
window.createVarleto({ page }).then((M) => {
  program = new Program(M);
  const failed = mixer.open(program.waves(), sound);
  if (failed) say(failed);
  if (query.get('trace') === '1') program.keepTrace(true);
  playAgain();
  scores.find().then(serverKnown);
  window.requestAnimationFrame(frame);
  loaded();
  storeOffline();
}, (err) => {
  say('The game cannot start in this browser: ' + err);
});
