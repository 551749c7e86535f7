// The page's devices: the canvas the frames go to, the 60 Hz clock on the
// display's animation frames, the keyboard and pads read into the game's
// eight input states, WebAudio playing the waves, the record kept in
// localStorage, and the controls around the game (play again, save and
// watch a replay, fullscreen). The game itself is the C++ program in
// varleto.js / varleto.wasm; each animation frame asks it for the ticks the
// 60 Hz clock says are due (pacing.js), then shows the last one's picture.
'use strict';

(function () {
  const W = 800;
  const H = 600;
  const RECORD_KEY = 'varleto.record';
  const FIRST_RECORD = 5000;

  const UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8;
  const B1 = 16, B2 = 32, B3 = 64, B4 = 128;
  // Keys by their label in the current layout, the keypad by position.
  const BY_KEY = {
    k: UP, K: UP, ArrowUp: UP,
    j: DOWN, J: DOWN, ArrowDown: DOWN,
    h: LEFT, H: LEFT, ArrowLeft: LEFT,
    l: RIGHT, L: RIGHT, ArrowRight: RIGHT,
    z: B1, Z: B1, b: B2, B: B2, n: B3, N: B3, m: B4, M: B4,
  };
  const BY_CODE = { Numpad8: UP, Numpad2: DOWN, Numpad4: LEFT, Numpad6: RIGHT };

  const $ = (id) => document.getElementById(id);
  const canvas = $('frame');
  const ctx2d = canvas.getContext('2d', { alpha: false });
  const stage = $('stage');
  const endBox = $('end');
  const notice = $('notice');

  let M = null;  // the program, once loaded
  let P = 0;     // its page state, made once by varleto_page_create
  let mode = 'loading';  // 'playing', 'watching', 'ended'
  let stopAt = null;  // tests: no tick after this one

  // --- the clock: tick n of a schedule not before t0 + n / 60 s -------------

  const { ticksDue } = window.VarletoPacing;
  // null: the next tick begins a new schedule.
  let clock = null;
  const clockReset = () => { clock = null; };

  // --- focus: no tick and no input while the page is hidden or unfocused ---

  let focused = document.hasFocus();
  const active = () => focused && !document.hidden;
  const heldKeys = new Map();  // KeyboardEvent.code -> state bit
  function releaseAll() {
    heldKeys.clear();
    clockReset();
  }
  window.addEventListener('focus', () => { focused = true; clockReset(); });
  window.addEventListener('blur', () => { focused = false; releaseAll(); });
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

  // --- keyboard --------------------------------------------------------------

  function bindingOf(e) {
    return BY_CODE[e.code] || BY_KEY[e.key] || 0;
  }
  // A button, link or field with the focus takes Enter for its own action.
  function controlFocused() {
    const el = document.activeElement;
    return !!el && el !== document.body &&
        (el.isContentEditable || el.matches('button, input, select, textarea, a[href]'));
  }
  window.addEventListener('keydown', (e) => {
    unlockAudio();
    if (e.key === 'Escape') {
      if (mode === 'playing' || mode === 'watching') endRun();
      return;
    }
    if (e.key === 'F11') {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const bit = bindingOf(e);
    if (bit) {
      e.preventDefault();  // the game's keys do not scroll the page
      if (active()) heldKeys.set(e.code, bit);
    } else if (e.key === 'Enter' && mode === 'ended' && !controlFocused()) {
      e.preventDefault();
      playAgain();
    }
  });
  window.addEventListener('keyup', (e) => {
    if (heldKeys.delete(e.code) || bindingOf(e)) e.preventDefault();
  });
  window.addEventListener('pointerdown', unlockAudio);

  // --- pads: the first one connected, standard mapping ------------------------

  function padBits(p) {
    const pressed = (i) => !!(p.buttons[i] && p.buttons[i].pressed);
    const x = p.axes.length > 0 ? p.axes[0] : 0;
    const y = p.axes.length > 1 ? p.axes[1] : 0;
    const dpad = p.mapping === 'standard';
    let bits = 0;
    // The stick counts once pushed more than half way from the centre.
    if (x < -0.5 || (dpad && pressed(14))) bits |= LEFT;
    if (x > 0.5 || (dpad && pressed(15))) bits |= RIGHT;
    if (y < -0.5 || (dpad && pressed(12))) bits |= UP;
    if (y > 0.5 || (dpad && pressed(13))) bits |= DOWN;
    if (pressed(0)) bits |= B1;
    if (pressed(1)) bits |= B2;
    if (pressed(2)) bits |= B3;
    if (pressed(3)) bits |= B4;
    return bits;
  }
  function readPads() {
    if (!navigator.getGamepads) return 0;
    for (const p of navigator.getGamepads()) {
      if (p && p.connected !== false) return padBits(p);
    }
    return 0;
  }

  // --- sound -----------------------------------------------------------------

  const audio = { ctx: null, buffers: [], unlocked: false };
  function say(text) {
    notice.textContent = text;
  }
  function openAudio() {
    const AC = window.AudioContext || window.webkitAudioContext;
    try {
      if (!AC) throw new Error('this browser has no Web Audio');
      audio.ctx = new AC();
    } catch (err) {
      say('Sound cannot be initialized (' + err.message + '); the game runs on without sound');
      return;
    }
    const n = M._varleto_page_waves();
    for (let i = 0; i < n; i++) {
      const ptr = M._varleto_page_wave(i);
      const size = M._varleto_page_wave_size(i);
      if (!ptr || !size) continue;
      const bytes = M.HEAPU8.slice(ptr, ptr + size);
      audio.ctx.decodeAudioData(bytes.buffer).then(
        (b) => { audio.buffers[i] = b; },
        () => { console.warn('varleto: a sound cannot be decoded (wave ' + i + '); it stays silent'); });
    }
  }
  // Browsers start audio only after a gesture: the first key or click.
  function unlockAudio() {
    if (!audio.ctx || audio.unlocked) return;
    audio.unlocked = true;
    audio.ctx.resume();
  }
  function playWave(i) {
    // Before the first gesture, or before the wave is decoded: dropped.
    const b = audio.buffers[i];
    if (!audio.unlocked || !b) return;
    const s = audio.ctx.createBufferSource();
    s.buffer = b;
    s.connect(audio.ctx.destination);
    s.start();
  }

  // --- the frame ---------------------------------------------------------------

  // A tick's picture is noted, and drawn once its animation frame's ticks
  // have run: the canvas gets one picture a frame, the last tick's.
  let image = null;
  let pictureAt = 0;  // the picture waiting to be drawn, or 0
  function present(ptr) {
    pictureAt = ptr;
  }
  function drawPicture() {
    const ptr = pictureAt;
    if (!ptr) return;
    pictureAt = 0;
    // The view is made again when the program's memory has grown.
    if (!image || image.data.buffer !== M.HEAPU8.buffer || image.ptr !== ptr) {
      image = new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, ptr, W * H * 4), W, H);
      image.ptr = ptr;
    }
    ctx2d.putImageData(image, 0, 0);
  }
  // The largest whole scale, in the screen's own pixels, that fits.
  function fit() {
    const dpr = window.devicePixelRatio || 1;
    const scale = Math.max(1, Math.floor(Math.min(
      (stage.clientWidth * dpr) / W, (stage.clientHeight * dpr) / H)));
    canvas.style.width = (W * scale) / dpr + 'px';
    canvas.style.height = (H * scale) / dpr + 'px';
  }
  if (window.ResizeObserver) new ResizeObserver(fit).observe(stage);
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }

  // --- the record --------------------------------------------------------------

  // A decimal number that fits 32 bits unsigned, or null.
  function u32(text) {
    return text !== null && /^[0-9]{1,10}$/.test(text) && Number(text) <= 4294967295
      ? Number(text) : null;
  }
  function storedRecord() {
    let text = null;
    try {
      text = window.localStorage.getItem(RECORD_KEY);
    } catch (err) {
      return FIRST_RECORD;
    }
    if (text === null) return FIRST_RECORD;
    const r = u32(text);
    if (r === null || r < FIRST_RECORD) {
      console.warn('varleto: the record kept in this browser (' + JSON.stringify(text) +
                   ') is not a record; it counts as 5000 until a new one is made');
      return FIRST_RECORD;
    }
    return r;
  }
  let recordWarned = false;
  function keepRecord(r) {
    try {
      window.localStorage.setItem(RECORD_KEY, String(r));
    } catch (err) {
      if (!recordWarned) {
        recordWarned = true;
        console.warn('varleto: cannot keep the record in this browser (' + err.message +
                     '); the game plays on');
      }
    }
  }

  // --- runs ------------------------------------------------------------------

  // The time of day in milliseconds, the seed of a new game.
  function clockSeed() {
    const d = new Date();
    return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 +
        d.getMilliseconds();
  }
  // A run begins ('playing', 'watching': on a new schedule of ticks) or has
  // ended ('ended': the box offering to play again shows).
  function enter(m) {
    mode = m;
    endBox.hidden = m !== 'ended';
    if (m !== 'ended') clockReset();
  }
  // Tests may name the first game's seed (?seed=N), as --seed does.
  const query = new URLSearchParams(window.location.search);
  let firstSeed = u32(query.get('seed'));
  function playAgain() {
    const seed = firstSeed !== null ? firstSeed : clockSeed();
    firstSeed = null;
    M._varleto_page_start(P, seed, storedRecord());
    enter('playing');
  }
  function endRun() {
    M._varleto_page_escape(P);
    enter('ended');
    $('again').focus();
  }
  function saveReplay() {
    const text = M.UTF8ToString(M._varleto_page_replay(P));
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    a.download = 'varleto-' + (M._varleto_page_seed(P) >>> 0) + '.rep';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 0);
  }
  async function watch(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const nameSize = M.lengthBytesUTF8(file.name) + 1;
    const ptr = M._malloc(bytes.length + nameSize);
    M.HEAPU8.set(bytes, ptr);
    M.stringToUTF8(file.name, ptr + bytes.length, nameSize);
    const status = M._varleto_page_watch(P, ptr, bytes.length, ptr + bytes.length);
    M._free(ptr);
    if (status !== 0) {
      // As on the desktop: the message, and nothing played.
      say(M.UTF8ToString(M._varleto_page_message(P)));
      return;
    }
    say('');
    enter('watching');
  }

  // The run has ended by itself: a watched replay reached its quit (or
  // Escape, before it), or it stopped on a failure, a drift from the
  // record, whose message the page shows as the desktop's.
  function runEnded() {
    if (M._varleto_page_status(P) !== 0) say(M.UTF8ToString(M._varleto_page_message(P)));
    enter('ended');
  }

  function frame(now) {
    window.requestAnimationFrame(frame);
    if (!active()) {
      clockReset();
      return;
    }
    if (mode !== 'playing' && mode !== 'watching') return;
    const due = ticksDue(clock, now);
    clock = due.clock;
    for (let i = 0; i < due.ticks; i++) {
      if (stopAt !== null && M._varleto_page_tick(P) >= stopAt) {
        clockReset();
        break;
      }
      if (!M._varleto_page_step(P)) {
        runEnded();
        break;
      }
    }
    drawPicture();
  }

  // --- controls ----------------------------------------------------------------

  function onClick(id, fn) {
    $(id).addEventListener('click', (e) => {
      e.currentTarget.blur();
      fn();
    });
  }
  onClick('again', playAgain);
  onClick('save', saveReplay);
  onClick('fullscreen', toggleFullscreen);
  onClick('watch', () => $('replay-file').click());
  $('replay-file').addEventListener('change', (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = '';
    if (file) watch(file);
  });

  // What tests may look at and hold; the game never needs it.
  let loaded;
  const ready = new Promise((resolve) => { loaded = resolve; });
  window.varleto = {
    ready,
    tick: () => (M ? M._varleto_page_tick(P) : 0),
    mode: () => mode,
    // No tick after tick n (null: run freely).
    stopAt: (n) => { stopAt = n; },
    waveBuffers: () => audio.buffers.slice(),
    replay: () => M.UTF8ToString(M._varleto_page_replay(P)),
    // With ?trace=1: the trace of the current run, as --trace writes it.
    trace: () => M.UTF8ToString(M._varleto_page_trace(P)),
  };

  fit();
  const page = { readInput: () => (active() ? (bits() | readPads()) : 0), playWave, present,
                 keepRecord };
  function bits() {
    let b = 0;
    for (const v of heldKeys.values()) b |= v;
    return b;
  }
  createVarleto({ page }).then((program) => {
    M = program;
    P = M._varleto_page_create();
    openAudio();
    if (query.get('trace') === '1') M._varleto_page_keep_trace(P, 1);
    playAgain();
    window.requestAnimationFrame(frame);
    loaded();
  }, (err) => {
    say('The game cannot start in this browser: ' + err);
  });
})();
