// The page's entry: it wires the page's devices to the game and runs the
// game's 60 Hz clock on the display's animation frames. Each job has its
// module: play.mjs (the page's modes: a run played, watched or ended),
// input.mjs (keys and pads, through keymap.mjs), touch.mjs (the touch
// controls), sound.mjs (the sound's controls; mixer.mjs plays, volume.mjs
// its setting), layout.mjs (where the frame and controls go, letterbox.mjs
// its arithmetic), menu.mjs (the bar's buttons with touch), games.mjs (the
// player's finished games), pacing.mjs (how many ticks a frame runs),
// run.mjs (the C++ program, its runs and replays), storage.mjs (what the
// browser keeps), scores.mjs (the score server), dom.mjs (the helpers for
// elements). Here: the pause and the focus, the frame's picture, the bar's
// buttons, loading, a new version, and what tests may look at.
import { $, onClick, tell } from './dom.mjs';
import { Games } from './games.mjs';
import { Input } from './input.mjs';
import { Layout, toggleFullscreen } from './layout.mjs';
import { W, H } from './letterbox.mjs';
import { Menu } from './menu.mjs';
import { Mixer, fetchWaves } from './mixer.mjs';
import { ticksDue } from './pacing.mjs';
import { Play } from './play.mjs';
import { Program, fetchPictures, saveText } from './run.mjs';
import { offerVideo } from './video.mjs';
import { Scores } from './scores.mjs';
import { SoundControl } from './sound.mjs';
import { followOtherTabs, keepRecord, u32 } from './storage.mjs';
import { Touch } from './touch.mjs';

const KEYS_HINT = 'Z fire and start \u00b7 arrows, H J K L or keypad to fly \u00b7 P pauses \u00b7 ' +
    'S sound, - + volume \u00b7 Esc ends';
const TOUCH_HINT = 'Left thumb flies \u00b7 1 fires and starts \u00b7 hold 2 3 4 and tap 1 on the title ' +
    'for 14 lives \u00b7 \u275a\u275a pauses \u00b7 \u266a sound';
const query = new URLSearchParams(window.location.search);

// The page's state beside the modules' own.
const state = {
  focused: document.hasFocus(),
  paused: false,
  clock: null,  // the tick clock; null: the next tick begins a new schedule
  picture: 0,  // the picture waiting to be drawn, or 0
  image: null,  // the view of the program's memory it is drawn from
  newVersion: null,  // the waiting worker of a new version
  hold: null,  // tests: no tick after this one
  drawn: false,  // whether the game's first frame is on the canvas
  waves: null,  // the sound's files as they come (a promise)
  pictures: null,  // the program's other pictures as they come (a promise of their bytes)
};

// kind: 'bad' for what went wrong, 'good' for what went well.
function say(text, kind = '') {
  tell($('notice'), text, kind);
  // The whole line on hover where the bar cuts it short.
  $('notice').title = text;
}

// --- the modules, each made before anything calls it ---------------------------

const mixer = new Mixer();
const sound = new SoundControl(mixer, document.querySelector('#touch [data-control="sound"]'));
const play = new Play({
  say, notice: () => $('notice').textContent, fit: () => layout.fit(), releaseAll,
  // The input states the next tick would read, and a tick held (for the
  // pictures still on their way): the clock begins anew when it runs.
  nextInput: () => (active() ? input.peek() | touch.peek() : 0),
  hold: clockReset,
  unpause: () => { if (state.paused) setPaused(false); },
  showBox: (run, ended) => scores.showBox(play.program, run, ended),
  keep: (game) => games.keep(game),
  changed: () => offerNewVersion(),
}, u32(query.get('seed')));
const touch = new Touch($('touch'), {
  active, pause: togglePause, sound: () => sound.act('mute'),
  shown: (on) => {
    document.body.classList.toggle('touch', on);
    menu.use(on);
    $('keys').textContent = on ? TOUCH_HINT : KEYS_HINT;
    $('paused-how').textContent = on ? 'Tap \u275a\u275a to play on' : 'P, Pause or a pad\'s Start plays on';
    layout.fit();
  },
});
const menu = new Menu({ releaseAll, clockReset, fit: () => layout.fit() });
const scores = new Scores({
  say, fit: () => layout.fit(), runs: () => play.runs, releaseAll, clockReset,
  watchBytes: (bytes, name, what) => play.watchBytes(bytes, name, what),
  startGame: (seed, daily) => play.startGame(seed, daily),
  checkName: (raw) => play.program.checkName(raw),
  submitted: () => games.drop(play.run.id),
  ended: () => (play.mode === 'ended' ? { program: play.program, run: play.run } : null),
});
// Your games may be opened before the program is there: what needs it says so.
const STILL_LOADING = 'the game is still loading: try again in a moment';
const games = new Games({
  say, fit: () => layout.fit(), releaseAll, clockReset, here: () => scores.here,
  checkName: (raw) => (play.program ? play.program.checkName(raw) : { why: STILL_LOADING }),
  watch: (g) => {
    if (!play.program) say('Not watched: ' + STILL_LOADING, 'bad');
    else play.watchBytes(new TextEncoder().encode(g.replay), 'your game', 'Watching your game of ' + g.score + ' points');
  },
  save: (g) => saveText(g.replay, 'varleto-' + g.seed + '.rep'),
});
const layout = new Layout(touch, () => play.mode === 'ended' || scores.boardShown || menu.shown || games.shown);
const input = new Input({
  active,
  gesture: () => mixer.unlock(),
  escape: () => {
    if (games.shown) games.close();
    else if (menu.shown) menu.close();
    else if (scores.boardShown) scores.closeBoard();
    else if (play.running) play.endRun();
  },
  fullscreen: toggleFullscreen,
  pause: togglePause,
  sound: (action) => sound.act(action),
  gameKey: () => touch.show(false),
});

// --- focus and pause: no tick and no input while the page is hidden or
// unfocused, the player paused the game or a box holds it. A pause is
// exactly a lost focus: every state reads as released, nothing runs,
// nothing is recorded.

function active() {
  return state.focused && !document.hidden && !state.paused && !scores.boardShown && !menu.shown && !games.shown;
}
function clockReset() {
  state.clock = null;
}
function releaseAll() {
  input.releaseAll();
  touch.releaseAll();
  clockReset();
}
function setPaused(on) {
  state.paused = on;
  $('paused').hidden = !on;
  releaseAll();
}
// Only a run in play pauses; an ended one has nothing to hold.
function togglePause() {
  if (state.paused) setPaused(false);
  else if (play.running) setPaused(true);
}

// --- the frame: a tick's picture is noted, and drawn once its animation
// frame's ticks have run: the canvas gets one picture a frame, the last tick's.

const ctx2d = $('frame').getContext('2d', { alpha: false });
function drawPicture() {
  const ptr = state.picture;
  if (!ptr) return;
  state.picture = 0;
  const M = play.program.M;
  // The view is made again when the program's memory has grown.
  let image = state.image;
  if (!image || image.data.buffer !== M.HEAPU8.buffer || image.ptr !== ptr) {
    image = new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, ptr, W * H * 4), W, H);
    image.ptr = ptr;
    state.image = image;
  }
  ctx2d.putImageData(image, 0, 0);
  if (!state.drawn) {
    state.drawn = true;
    performance.mark('varleto-first-frame');
    window.setTimeout(() => afterFirstFrame(state.waves), 0);
  }
}

function frame(now) {
  window.requestAnimationFrame(frame);
  input.pollPads(state.focused && !document.hidden);
  if (!active()) {
    clockReset();
    return;
  }
  if (!play.running) return;
  const due = ticksDue(state.clock, now);
  state.clock = due.clock;
  play.ticks(ticksAllowed(due.ticks));
  play.noteGames(scores.here);
  offerNewVersion();
  drawPicture();
}
// The ticks due, or fewer where a test holds the run at a tick.
function ticksAllowed(due) {
  if (state.hold === null) return due;
  const left = Math.max(0, state.hold - play.program.tick());
  if (left < due) clockReset();
  return Math.min(due, left);
}

// --- the bar's buttons and the end box -------------------------------------------

onClick('again', () => play.playAgain());
onClick('save', () => {
  saveText(play.program.replay(), 'varleto-' + play.program.seed() + '.rep');
  if (play.run.played) games.drop(play.run.id);
});
onClick('fullscreen', toggleFullscreen);
onClick('sound', () => sound.act('mute'));
onClick('watch', () => $('replay-file').click());
onClick('submit-open', () => { if (play.mode === 'playing') play.endRun(true); });
$('submit').addEventListener('submit', (e) => {
  e.preventDefault();
  scores.submit(play.program.replay(), play.run.daily);
});
$('replay-file').addEventListener('change', async (e) => {
  const file = e.target.files && e.target.files[0];
  e.target.value = '';
  if (file && play.program) play.watchBytes(new Uint8Array(await file.arrayBuffer()), file.name, '');
});
window.addEventListener('pointerdown', () => mixer.unlock());
window.addEventListener('focus', () => { state.focused = true; releaseAll(); });
window.addEventListener('blur', () => { state.focused = false; releaseAll(); });
document.addEventListener('visibilitychange', () => {
  releaseAll();
  if (document.hidden) play.keepRun();
});
followOtherTabs({ onSound: (s) => sound.set(s, false), onGames: () => games.changed() });

// --- a new version ---------------------------------------------------------------

// The whole site kept for playing offline (sw.js); where service workers
// cannot run (a file:// page, a private window) the page simply needs the
// network, as before. A new version stored while this one runs is offered:
// started now (outside a game in play) it takes over this tab at once, and
// the other tabs at their next load; left, it starts once no tab of this
// version is open.
function offerNewVersion() {
  const p = play.program;
  const can = !!state.newVersion && !(play.mode === 'playing' && p && !p.onTitle());
  if ($('update').hidden === !can) return;
  $('update').hidden = !can;
  layout.fit();
}
function storeOffline() {
  if (!('serviceWorker' in navigator) || !/^https?:$/.test(window.location.protocol)) return;
  navigator.serviceWorker.register('sw.js').then((reg) => {
    const told = () => {
      state.newVersion = reg.waiting;
      say('A new version of the game is ready: Start it now, or it starts once every tab of this one is closed');
      offerNewVersion();
    };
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
onClick('update', () => {
  if (!state.newVersion) return;
  navigator.serviceWorker.addEventListener('controllerchange', () => window.location.reload());
  state.newVersion.postMessage('start');
});

// --- what tests may look at and hold; the game never needs it --------------------

let loaded;
const ready = new Promise((resolve) => { loaded = resolve; });
let serverKnown;
const scoresKnown = new Promise((resolve) => { serverKnown = resolve; });
let videoKnown;
const videoChecked = new Promise((resolve) => { videoKnown = resolve; });
window.varleto = {
  ready,
  tick: () => (play.program ? play.program.tick() : 0),
  mode: () => play.mode,
  paused: () => state.paused,
  // No tick after tick n (null: run freely).
  stopAt: (n) => { state.hold = n; },
  waveBuffers: () => mixer.buffers.slice(),
  replay: () => play.program.replay(),
  // With ?trace=1: the trace of the current run, as --trace writes it.
  trace: () => play.program.trace(),
  // Resolves once the page knows whether a score server is beside it.
  scores: scoresKnown,
  // Resolves once the page knows whether it can make videos (Save video).
  video: videoChecked,
  finished: () => (play.program ? play.program.finished() : 0),
  sound: () => ({ ...sound.setting, gain: mixer.gain ? mixer.gain.gain.value : null }),
  // A run's limits shorter than an hour: { title, cap } ticks.
  limitRun: (l) => { play.limits = l; },
};

// --- the start ------------------------------------------------------------------

// Where the primary pointer is a finger, the controls show from the start.
if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) touch.show(true);
$('keys').textContent = touch.shown ? TOUCH_HINT : KEYS_HINT;
sound.set(sound.setting, false);
games.changed();
layout.fit();

// The program: compiled by load.js from the page's first moment, and
// instantiated here with what the C++ side calls.
let loadFailed;
const failing = new Promise((resolve, reject) => { loadFailed = reject; });
// load.js runs as soon as it has come, almost always before this module:
// where it came later, its promise once it has run.
function compiled() {
  if (window.varletoCompiled) return window.varletoCompiled;
  return new Promise((resolve, reject) => {
    const script = document.querySelector('script[src="load.js"]');
    script.addEventListener('load', () => resolve(window.varletoCompiled));
    script.addEventListener('error', () => reject(new Error('load.js cannot be loaded')));
  });
}
function instantiateProgram(imports, receive) {
  compiled().then((module) => WebAssembly.instantiate(module, imports).then((instance) => {
    // Marks on the page's timeline, for measuring where its loading goes.
    performance.mark('varleto-compiled');
    receive(instance, module);
  })).catch(loadFailed);
  return {};
}
// What waits for the game's first frame, so that nothing stands before it:
// the pictures the title does not draw (one a task, so that none holds up
// the page for long; the program decodes them at once where they are
// needed sooner), the sound (no browser plays it before the player's first
// key or tap anyway; its files were asked for once the program was there,
// waves is their promise) and, some seconds later still, once the page has
// settled, asking the browser's encoders whether it can make videos (which
// holds the page up for a tenth of a second on a fast machine, more on a
// phone; only the end box needs the answer). A page that draws nothing yet
// (unfocused, hidden) has them a second after loading.
const VIDEO_CHECK_MS = 5000;
let afterDone = false;
function afterFirstFrame(waves) {
  if (afterDone) return;
  afterDone = true;
  const decodeRest = () => {
    if (play.program.decodeNext()) window.setTimeout(decodeRest, 0);
  };
  state.pictures.then(() => decodeRest(), () => {});
  const failed = mixer.open(sound.setting);
  if (failed) say(failed);
  waves.then((w) => mixer.decode(w));
  window.setTimeout(() => {
    offerVideo($('save'), () => play.program.replay(), () => 'varleto-' + play.program.seed() + '.webm', say,
               () => mixer.files, () => state.pictures).then(videoKnown, videoKnown);
  }, VIDEO_CHECK_MS);
}
// The pictures the title does not draw, asked for as soon as the program is
// there and handed to it as they come: the bytes (for Save video's own
// program too), or the reason they cannot be had, told to the player; the
// game then stays on its title.
function takePictures(program) {
  const name = program.picturesFile();
  const got = fetchPictures(name).then((bytes) => {
    performance.mark('varleto-pictures');
    if (!program.givePictures(bytes)) {
      console.warn('varleto: ' + name + ' is not of this version of the game; reload the page');
    }
    return bytes;
  });
  got.catch((err) => {
    say('The game\'s pictures cannot be loaded (' + err.message + '): check the connection and reload the page', 'bad');
  });
  return got;
}
// What the C++ side calls (page_library.js).
const devices = {
  readInput: () => (active() ? input.take() | touch.take() : 0),
  playWave: (i) => mixer.play(i),
  present: (ptr) => { state.picture = ptr; },
  keepRecord,
};
// At once, in one go: the first frame waits for nothing else (splitting
// it into tasks of their own let the page's other tasks in between, and
// the first frame came 60 to 90 ms later on a slowed CPU).
Promise.race([window.createVarleto({ page: devices, instantiateWasm: instantiateProgram }), failing]).then((M) => {
  performance.mark('varleto-started');
  const program = new Program(M);
  performance.mark('varleto-made');
  play.program = program;
  // The pictures first, alone on the network: a game leaving the title waits
  // for them, while no sound plays before the player's first key anyway.
  state.pictures = takePictures(program);
  const waves = () => fetchWaves(program.waveNames());
  state.waves = state.pictures.then(waves, waves);
  $('loading').hidden = true;
  $('watch').disabled = false;
  if (query.get('trace') === '1') program.keepTrace(true);
  play.playAgain();
  scores.find().then(serverKnown);
  window.requestAnimationFrame(frame);
  window.setTimeout(() => afterFirstFrame(state.waves), 1000);
  loaded();
  // Once the pictures' and the sound's files are here too: the worker
  // stores what the page has fetched, never fetching a file a second time
  // while the page does.
  Promise.allSettled([state.pictures, state.waves]).then(storeOffline);
}, (err) => {
  const why = 'The game cannot be loaded (' + (err && err.message ? err.message : err) +
      '): check the connection and reload the page';
  tell($('loading'), why, 'bad');
  say(why, 'bad');
});
