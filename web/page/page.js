// The page's devices: the canvas the frames go to, the 60 Hz clock on the
// display's animation frames, the keyboard, pads and touch controls read
// into the game's eight input states, WebAudio playing the waves, the record
// kept in localStorage, the pause, and the controls around the game (play
// again, save and watch a replay, fullscreen; with a score server beside
// the page, submit a score, the boards and the daily challenge). The site is stored for
// playing offline by its service worker (sw.js). The game itself is the C++ program in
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
  const bar = $('bar');
  const endBox = $('end');
  const endText = $('end-text');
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

  // --- focus and pause: no tick and no input while the page is hidden or
  // unfocused, or the player paused the game. A pause is exactly a lost
  // focus: every state reads as released, nothing runs, nothing is recorded.

  let focused = document.hasFocus();
  let paused = false;
  // The boards shown hold the game as a pause does.
  let boardShown = false;
  const active = () => focused && !document.hidden && !paused && !boardShown;
  const heldKeys = new Map();  // KeyboardEvent.code -> state bit
  function releaseAll() {
    heldKeys.clear();
    releaseTouches();
    clockReset();
  }
  window.addEventListener('focus', () => { focused = true; clockReset(); });
  window.addEventListener('blur', () => { focused = false; releaseAll(); });
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });

  const pausedBox = $('paused');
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
  // A name being typed: its keys are the field's, never the game's.
  function typing(el) {
    return el instanceof HTMLInputElement && el.type === 'text';
  }
  window.addEventListener('keydown', (e) => {
    unlockAudio();
    if (typing(e.target)) {
      if (e.key === 'Escape') e.target.blur();
      return;
    }
    if (e.key === 'Escape' && boardShown) {
      closeBoard();
      return;
    }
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
    if (e.key === 'Pause' || e.key === 'p' || e.key === 'P') {
      e.preventDefault();
      if (!e.repeat) togglePause();
      return;
    }
    const bit = bindingOf(e);
    if (bit) {
      e.preventDefault();  // the game's keys do not scroll the page
      showTouch(false);
      if (active()) heldKeys.set(e.code, bit);
    } else if (e.key === 'Enter' && mode === 'ended' && !boardShown && !controlFocused()) {
      e.preventDefault();
      playAgain();
    }
  });
  window.addEventListener('keyup', (e) => {
    if (typing(e.target)) return;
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
  function firstPad() {
    if (!navigator.getGamepads) return null;
    for (const p of navigator.getGamepads()) {
      if (p && p.connected !== false) return p;
    }
    return null;
  }
  // The first pad as read at the start of this animation frame (none while
  // the page is hidden or unfocused): its ticks and its Start all read it.
  let pad = null;
  function readPads() {
    const bits = pad ? padBits(pad) : 0;
    if (bits) showTouch(false);
    return bits;
  }
  // The pad's Start button (standard mapping: 9) pauses and plays on, once
  // for each press; asked every animation frame, paused or not.
  let startHeld = false;
  function pollPads() {
    pad = focused && !document.hidden ? firstPad() : null;
    const held = !!(pad && pad.buttons[9] && pad.buttons[9].pressed);
    if (held && !startHeld) togglePause();
    startHeld = held;
  }

  // --- touch controls ---------------------------------------------------------

  // Shown at the first touch (from the start where the primary pointer is
  // coarse), hidden again when keys or a pad are used. Each finger is its
  // pointer: the one on the stick steers, one on a button holds it; a
  // finger that slides off its control lets go of it.
  const touchBox = $('touch');
  const controls = {};
  for (const el of touchBox.querySelectorAll('[data-control]')) controls[el.dataset.control] = el;
  const BUTTON_BITS = { fire: B1, b2: B2, b3: B3, b4: B4 };
  const fingers = new Map();  // pointerId -> { control, x, y }
  let touchShown = false;
  const KEYS_HINT = 'Z fire and start \u00b7 arrows, H J K L or keypad to fly \u00b7 P pauses \u00b7 Esc ends';
  const TOUCH_HINT = 'Left thumb flies \u00b7 1 fires and starts \u00b7 hold 2 3 4 and tap 1 on the title ' +
      'for 14 lives \u00b7 \u275a\u275a pauses';
  function showTouch(on) {
    if (on === touchShown) return;
    touchShown = on;
    touchBox.hidden = !on;
    if (!on) releaseTouches();
    document.body.classList.toggle('touch', on);
    $('keys').textContent = on ? TOUCH_HINT : KEYS_HINT;
    $('paused-how').textContent = on ? 'Tap \u275a\u275a to play on' : 'P, Pause or a pad\'s Start plays on';
    fit();
  }

  // The controls' places as fit() lays them out (client px: centre and
  // half-size), so that a finger's moves read no layout.
  const shape = {};
  function inside(name, x, y) {
    const c = shape[name];
    return !!c && x >= c.x - c.half && x < c.x + c.half && y >= c.y - c.half && y < c.y + c.half;
  }
  // The stick's directions: past half way from its centre on an axis, as a
  // pad's stick. A finger's states are worked out when it goes down or
  // moves, and again when the controls move under it.
  function fingerBits(f) {
    if (f.control !== 'stick') return BUTTON_BITS[f.control] || 0;
    const c = shape.stick;
    const dx = (f.x - c.x) / c.half;
    const dy = (f.y - c.y) / c.half;
    let bits = 0;
    if (dx < -0.5) bits |= LEFT;
    if (dx > 0.5) bits |= RIGHT;
    if (dy < -0.5) bits |= UP;
    if (dy > 0.5) bits |= DOWN;
    return bits;
  }
  function touchBits() {
    let bits = 0;
    for (const f of fingers.values()) bits |= f.bits;
    return bits;
  }
  // Fingers on each control; it shows held while it has one.
  const holding = {};
  for (const name of Object.keys(controls)) holding[name] = 0;
  function hold(name, by) {
    holding[name] += by;
    controls[name].classList.toggle('held', holding[name] > 0);
  }
  // The knob follows the first finger on the stick.
  function showKnob() {
    const knob = controls.stick.firstElementChild;
    for (const f of fingers.values()) {
      if (f.control !== 'stick') continue;
      const c = shape.stick;
      const dx = Math.max(-1, Math.min(1, (f.x - c.x) / c.half));
      const dy = Math.max(-1, Math.min(1, (f.y - c.y) / c.half));
      knob.style.transform = 'translate(' + (dx * 75 - 50) + '%, ' + (dy * 75 - 50) + '%)';
      return;
    }
    knob.style.transform = '';
  }
  function fingerUp(id) {
    const f = fingers.get(id);
    if (!f) return;
    fingers.delete(id);
    hold(f.control, -1);
    if (f.control === 'stick') showKnob();
  }
  function releaseTouches() {
    if (fingers.size === 0) return;
    fingers.clear();
    for (const name of Object.keys(controls)) hold(name, -holding[name]);
    showKnob();
  }
  // The controls laid out again: the fingers on them read anew.
  function refingered() {
    if (fingers.size === 0) return;
    for (const f of fingers.values()) f.bits = fingerBits(f);
    showKnob();
  }
  function touchLike(e) {
    return e.pointerType === 'touch' || e.pointerType === 'pen';
  }
  window.addEventListener('pointerdown', (e) => {
    if (touchLike(e)) showTouch(true);
    const el = e.target.closest && e.target.closest('[data-control]');
    if (!el || !touchShown) return;
    e.preventDefault();
    const control = el.dataset.control;
    if (control === 'pause') {
      togglePause();
      return;
    }
    if (!active()) return;
    fingerUp(e.pointerId);
    const f = { control, x: e.clientX, y: e.clientY, bits: 0 };
    f.bits = fingerBits(f);
    fingers.set(e.pointerId, f);
    hold(control, 1);
    if (control === 'stick') showKnob();
  }, { passive: false });
  window.addEventListener('pointermove', (e) => {
    const f = fingers.get(e.pointerId);
    if (!f) return;
    e.preventDefault();
    if (!inside(f.control, e.clientX, e.clientY)) {
      fingerUp(e.pointerId);
      return;
    }
    f.x = e.clientX;
    f.y = e.clientY;
    f.bits = fingerBits(f);
    if (f.control === 'stick') showKnob();
  }, { passive: false });
  const lift = (e) => fingerUp(e.pointerId);
  window.addEventListener('pointerup', lift);
  window.addEventListener('pointercancel', lift);
  // No long-press menu, and no emulated mouse or scroll from a finger on the
  // controls or the frame.
  for (const el of [touchBox, $('stage')]) {
    el.addEventListener('contextmenu', (e) => e.preventDefault());
    el.addEventListener('touchstart', (e) => { if (e.target.closest('[data-control]')) e.preventDefault(); },
                        { passive: false });
  }

  // --- sound -----------------------------------------------------------------

  const audio = { ctx: null, buffers: [], unlocked: false };
  function say(text) {
    notice.textContent = text;
    // The whole line on hover where the bar cuts it short.
    notice.title = text;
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
  // The frame's size in a w x h box (CSS px): the largest whole number of
  // the screen's own pixels for each of the game's where that loses no more
  // than an eighth of the largest size that fits; otherwise that largest
  // size, in whole screen pixels (the browser samples it nearest-neighbour).
  function frameSize(w, h) {
    const dpr = window.devicePixelRatio || 1;
    const whole = Math.floor(Math.min((w * dpr) / W, (h * dpr) / H));
    const most = Math.max(4, Math.floor(Math.min(w * dpr, (h * dpr * W) / H) / 4) * 4);
    if (whole >= 1 && whole * W >= (most * 7) / 8) return { w: (whole * W) / dpr, h: (whole * H) / dpr };
    return { w: most / dpr, h: (most * H) / W / dpr };
  }
  function safeInsets() {
    const c = getComputedStyle($('safe-probe'));
    const px = (v) => parseFloat(v) || 0;
    return { t: px(c.paddingTop), r: px(c.paddingRight), b: px(c.paddingBottom), l: px(c.paddingLeft) };
  }
  const BAR = 32;
  // The room the touch controls need: a column for each thumb in a
  // landscape window, a band below the frame in a portrait one.
  const SIDE = 150;
  const BELOW = 200;
  function place(el, cx, cy, size) {
    shape[el.dataset.control] = { x: cx, y: cy, half: size / 2 };
    el.style.left = cx - size / 2 + 'px';
    el.style.top = cy - size / 2 + 'px';
    el.style.width = size + 'px';
    el.style.height = size + 'px';
  }
  function setBox(el, x, y, w, h) {
    el.style.left = x + 'px';
    el.style.top = y + 'px';
    el.style.width = w + 'px';
    el.style.height = h + 'px';
  }
  // Lays the page out: the frame as large as the window (less the bar, the
  // controls' room where there is some, the notches' insets) allows, the
  // touch controls beside or below it, over it (see-through) only where
  // there is no room.
  function fit() {
    const full = !!document.fullscreenElement;
    const ins = safeInsets();
    const sx = ins.l, sy = ins.t;
    const sw = Math.max(1, window.innerWidth - ins.l - ins.r);
    const sh = Math.max(1, window.innerHeight - ins.t - ins.b);
    const landscape = sw >= sh;
    document.body.classList.toggle('landscape', landscape);
    let box;  // where the frame is centred
    let overlay = false;
    // The bar below the frame; with touch, its hint may take a second line.
    document.body.classList.remove('columns');
    bar.style.width = '';
    const barH = full ? 0 : touchShown ? Math.max(BAR, bar.offsetHeight) : BAR;
    if (!touchShown) {
      box = { x: sx, y: sy, w: sw, h: Math.max(1, sh - barH) };
    } else if (landscape) {
      // Columns for the thumbs beside the frame, the bar in the left one;
      // without room for them, the bar below and the controls over the frame.
      overlay = (sw - frameSize(sw, sh).w) / 2 < SIDE;
      box = { x: sx, y: sy, w: sw, h: overlay ? Math.max(1, sh - barH) : sh };
    } else {
      const f = frameSize(sw, sh - barH);
      overlay = sh - barH - f.h < BELOW;
      box = { x: sx, y: sy, w: sw, h: overlay ? sh - barH : f.h };
    }
    document.body.classList.toggle('overlay', touchShown && overlay);
    document.body.classList.toggle('columns', touchShown && landscape && !overlay);
    setBox(stage, box.x, box.y, box.w, box.h);
    const f = frameSize(box.w, box.h);
    canvas.style.width = f.w + 'px';
    canvas.style.height = f.h + 'px';
    // The pause's veil lies on the frame alone.
    setBox(pausedBox, (box.w - f.w) / 2, (box.h - f.h) / 2, f.w, f.h);
    if (touchShown) placeControls(sx, sy, sw, sh, box, f, landscape, overlay, barH);
    if (touchShown && landscape && !overlay) bar.style.width = (sw - f.w) / 2 + 'px';
  }
  function placeControls(sx, sy, sw, sh, box, f, landscape, overlay, barH) {
    const stick = Math.min(160, Math.max(112, Math.min(sw, sh) * 0.3));
    const fire = Math.max(76, stick * 0.6);
    const small = 52;
    let stickAt, fireAt;
    if (landscape) {
      // The thumbs' columns; over the frame's lower corners when too narrow.
      const side = overlay ? Math.max(stick + 16, 210) : (sw - f.w) / 2;
      const bottom = overlay ? box.y + box.h - 8 : sy + sh - 16;
      stickAt = [sx + side / 2, bottom - stick / 2];
      fireAt = [sx + sw - side / 2, bottom - fire / 2 - 8];
      place(controls.pause, sx + sw - side / 2, sy + 16 + small / 2, small);
    } else {
      // The band below the frame, above the bar; over the frame's foot when
      // the frame leaves no band.
      const top = overlay ? box.y + box.h - Math.max(stick, fire + small + 24) - 8 : box.y + box.h;
      const bottom = overlay ? box.y + box.h - 8 : sy + sh - barH;
      const mid = (top + bottom) / 2;
      stickAt = [sx + Math.max(stick / 2 + 16, sw * 0.25), mid];
      fireAt = [sx + sw - Math.max(fire / 2 + 24, sw * 0.22), mid + (small + 12) / 2];
      place(controls.pause, sx + sw / 2, top + small / 2 + 12, small);
    }
    place(controls.stick, stickAt[0], stickAt[1], stick);
    place(controls.fire, fireAt[0], fireAt[1], fire);
    // Buttons 2, 3 and 4 in an arc over fire, within the thumb's reach.
    const above = fireAt[1] - fire / 2 - small / 2 - 10;
    place(controls.b2, fireAt[0] - small - 8, above + 10, small);
    place(controls.b3, fireAt[0], above, small);
    place(controls.b4, fireAt[0] + small + 8, above + 10, small);
    refingered();
  }
  // The whole page (the frame and the touch controls), turned to landscape
  // where the browser lets a page ask.
  function toggleFullscreen() {
    const root = document.documentElement;
    if (document.fullscreenElement) document.exitFullscreen();
    else if (root.requestFullscreen) {
      root.requestFullscreen().then(() => {
        const o = window.screen && window.screen.orientation;
        if (o && o.lock) return o.lock('landscape');
        return undefined;
      }).catch(() => {});
    }
  }
  if (window.ResizeObserver) new ResizeObserver(fit).observe(document.documentElement);
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  window.addEventListener('orientationchange', fit);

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
  // played: the run plays from the page's devices (a game of the player's
  // own, which a score server may take); daily: the date of the daily
  // challenge it plays, or null.
  let played = false;
  let dailyOf = null;
  let runs = 0;  // runs begun: an answer for an earlier run is not this one's
  function enter(m) {
    mode = m;
    if (m !== 'ended') runs++;
    endBox.hidden = m !== 'ended';
    endText.textContent = 'The game has ended.';
    if (paused) setPaused(false);
    if (m !== 'ended') clockReset();
    showScoreBox();
  }
  // Tests may name the first game's seed (?seed=N), as --seed does.
  const query = new URLSearchParams(window.location.search);
  let firstSeed = u32(query.get('seed'));
  function playAgain() {
    const seed = firstSeed !== null ? firstSeed : clockSeed();
    firstSeed = null;
    startGame(seed, null);
  }
  function startGame(seed, daily) {
    M._varleto_page_start(P, seed, storedRecord());
    played = true;
    dailyOf = daily;
    gamesSeen = 0;
    enter('playing');
  }
  // focusName: the name's field takes the focus (to submit the score).
  function endRun(focusName) {
    M._varleto_page_escape(P);
    enter('ended');
    if (focusName && !$('submit').hidden) $('name').focus();
    else $('again').focus();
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
    watchBytes(new Uint8Array(await file.arrayBuffer()), file.name, '');
  }
  // Watches the replay in bytes (name: what its messages call it); says
  // what when it plays. False when it is not a replay.
  function watchBytes(bytes, name, what) {
    const nameSize = M.lengthBytesUTF8(name) + 1;
    const ptr = M._malloc(bytes.length + nameSize);
    M.HEAPU8.set(bytes, ptr);
    M.stringToUTF8(name, ptr + bytes.length, nameSize);
    const status = M._varleto_page_watch(P, ptr, bytes.length, ptr + bytes.length);
    M._free(ptr);
    if (status !== 0) {
      // As on the desktop: the message, and nothing played.
      say(M.UTF8ToString(M._varleto_page_message(P)));
      return false;
    }
    say(what);
    played = false;
    dailyOf = null;
    enter('watching');
    return true;
  }

  // The run has ended by itself: a watched replay reached its quit (or
  // Escape, before it), or it stopped on a failure, a drift from the
  // record, whose message the page shows as the desktop's.
  function runEnded() {
    const failed = M._varleto_page_status(P) !== 0;
    if (failed) say(M.UTF8ToString(M._varleto_page_message(P)));
    enter('ended');
    if (failed) endText.textContent = 'The replay stopped: it does not play as it was recorded.';
  }

  function frame(now) {
    window.requestAnimationFrame(frame);
    pollPads();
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
    noteGames();
    drawPicture();
  }

  // --- the score server ----------------------------------------------------------

  // A score server beside the page (the same origin, under api/) plays every
  // game submitted to it and keeps the boards. It answers api/daily; a static
  // host answers 404 there, and then none of this shows. Its requests go to
  // the network alone (the service worker passes them by), and everything it
  // sends is shown as text, never as markup.
  let server = null;  // today's challenge ({ date, seed }) once the server answered
  const NAME_KEY = 'varleto.name';
  // A name as the server takes it: 1 to 16 of these, trimmed.
  const NAME = /^[A-Za-z0-9 _.-]{1,16}$/;

  // The server's JSON answer to a request; throws an Error saying what went
  // wrong, with the server's own words where it gave some.
  async function ask(url, options = {}) {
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
  function showServer(on) {
    $('scores').hidden = !on;
    $('daily').hidden = !on;
    fit();
  }
  // Without a network (an installed page played offline) the page does not
  // ask, and its controls show only once the network is back.
  function findServer() {
    if (navigator.onLine === false) return Promise.resolve(false);
    return fetchDaily().then((d) => {
      server = d;
      showServer(true);
      return true;
    }, () => false);
  }
  window.addEventListener('offline', () => showServer(false));
  window.addEventListener('online', () => { if (M) findServer(); });

  function storedName() {
    try {
      return window.localStorage.getItem(NAME_KEY) || '';
    } catch (err) {
      return '';
    }
  }
  function keepName(name) {
    try {
      window.localStorage.setItem(NAME_KEY, name);
    } catch (err) {
      // Not kept: it is asked for again next time.
    }
  }

  // Games finished in the run so far: with a server, the first one says how
  // to submit it, and "Submit score" shows in the bar.
  let gamesSeen = 0;
  let gameOverHint = null;
  function noteGames() {
    if (!server || !played || mode !== 'playing') return;
    const n = M._varleto_page_finished(P);
    if (n === gamesSeen) return;
    gamesSeen = n;
    gameOverHint = 'Game over. Best of this run: ' + (M._varleto_page_best_score(P) >>> 0) +
        ' points \u00b7 Submit score sends it';
    say(gameOverHint);
    $('submit-open').hidden = false;
    fit();
  }
  function bestText() {
    const score = M._varleto_page_best_score(P) >>> 0;
    const phase = M._varleto_page_best_phase(P);
    return 'Best game of this run: ' + score + ' points, phase ' + phase +
        (M._varleto_page_best_ending(P) ? ', the ending reached' : '') +
        (dailyOf ? ' (the daily challenge of ' + dailyOf + ')' : '');
  }
  // The end box's score part: for a run the player played, with a server.
  function showScoreBox() {
    $('submit-open').hidden = true;
    // The hint is the run's: it goes with it.
    if (gameOverHint !== null && notice.textContent === gameOverHint) say('');
    gameOverHint = null;
    const box = $('score-box');
    box.hidden = !(server && played && mode === 'ended');
    if (box.hidden) return;
    $('submitted').textContent = '';
    $('send').disabled = false;
    const form = $('submit');
    if (M._varleto_page_finished(P) === 0) {
      $('best').textContent = 'No game finished in this run, so there is no score to submit: ' +
          'a game counts once it is over or reaches the ending.';
      form.hidden = true;
      return;
    }
    $('best').textContent = bestText();
    form.hidden = false;
    $('name').value = storedName();
  }
  async function submitScore() {
    if ($('send').disabled) return;
    const run = runs;
    const status = $('submitted');
    const name = $('name').value.trim();
    if (!NAME.test(name)) {
      status.textContent = 'A name is 1 to 16 letters, digits, spaces, - _ or .';
      $('name').focus();
      return;
    }
    keepName(name);
    $('name').value = name;
    const replay = M.UTF8ToString(M._varleto_page_replay(P));
    $('send').disabled = true;
    status.textContent = 'Sending: the server plays the game through to find its score\u2026';
    let entry;
    try {
      entry = await ask('api/games?name=' + encodeURIComponent(name), {
        method: 'POST', body: replay, headers: { 'Content-Type': 'text/plain' } });
    } catch (err) {
      if (run !== runs) return;
      $('send').disabled = false;
      status.textContent = err.status ? 'The server refused the score: ' + err.message
        : 'Not sent: ' + err.message + '; Save replay keeps the game to send later';
      return;
    }
    if (run !== runs) return;
    $('submit').hidden = true;
    status.textContent = (entry.status === 201 ? 'Verified: ' : 'Already on the board: ') + entry.score +
        ' points, rank ' + entry.rank + ' of all time';
  }

  // The boards: the all-time one and today's, best first; every game on
  // them can be watched, its replay played here with its checks verified.
  let boardAsked = 0;
  function openBoard() {
    boardShown = true;
    document.body.classList.add('board-open');
    releaseAll();
    $('board').hidden = false;
    showBoard('all');
    $('board-close').focus();
  }
  function closeBoard() {
    boardShown = false;
    document.body.classList.remove('board-open');
    boardAsked++;
    $('board').hidden = true;
    clockReset();
  }
  function cell(row, text, cls) {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
    return td;
  }
  async function showBoard(kind) {
    const asked = ++boardAsked;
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
      if (asked === boardAsked) status.textContent = 'The board cannot be shown: ' + err.message;
      return;
    }
    if (asked !== boardAsked) return;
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
      watchIt.addEventListener('click', () => watchEntry(e));
      cell(row, '').appendChild(watchIt);
      rows.appendChild(row);
    }
  }
  async function watchEntry(e) {
    const status = $('board-status');
    const asked = boardAsked;
    status.textContent = 'Fetching the replay\u2026';
    let bytes;
    try {
      const res = await fetch('api/games/' + encodeURIComponent(e.id) + '/replay', { cache: 'no-store' });
      if (!res.ok) throw new Error('the score server answered ' + res.status + ' ' + res.statusText);
      bytes = new Uint8Array(await res.arrayBuffer());
    } catch (err) {
      if (asked === boardAsked) status.textContent = 'The replay cannot be fetched: ' + err.message;
      return;
    }
    if (asked !== boardAsked) return;
    closeBoard();
    watchBytes(bytes, 'game ' + e.id, 'Watching the game of ' + e.name + ', ' + e.score + ' points');
  }

  async function playDaily() {
    let d;
    try {
      d = await fetchDaily();
    } catch (err) {
      say('The daily challenge cannot start: ' + err.message);
      return;
    }
    server = d;
    if (boardShown) closeBoard();
    startGame(d.seed, d.date);
    say('The daily challenge of ' + d.date + ': the same game for every player today');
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
  onClick('submit-open', () => { if (mode === 'playing') endRun(true); });
  onClick('scores', openBoard);
  onClick('daily', playDaily);
  onClick('board-all', () => showBoard('all'));
  onClick('board-daily', () => showBoard('daily'));
  onClick('board-close', closeBoard);
  $('submit').addEventListener('submit', (e) => {
    e.preventDefault();
    submitScore();
  });
  $('replay-file').addEventListener('change', (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = '';
    if (file) watch(file);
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
    tick: () => (M ? M._varleto_page_tick(P) : 0),
    mode: () => mode,
    paused: () => paused,
    // No tick after tick n (null: run freely).
    stopAt: (n) => { stopAt = n; },
    waveBuffers: () => audio.buffers.slice(),
    replay: () => M.UTF8ToString(M._varleto_page_replay(P)),
    // With ?trace=1: the trace of the current run, as --trace writes it.
    trace: () => M.UTF8ToString(M._varleto_page_trace(P)),
    // Resolves once the page knows whether a score server is beside it.
    scores: scoresKnown,
    finished: () => (M ? M._varleto_page_finished(P) : 0),
  };

  // Where the primary pointer is a finger, the controls show from the start.
  if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) showTouch(true);
  fit();
  const page = { readInput: () => (active() ? (bits() | touchBits() | readPads()) : 0), playWave,
                 present, keepRecord };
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
    findServer().then(serverKnown);
    window.requestAnimationFrame(frame);
    loaded();
    storeOffline();
  }, (err) => {
    say('The game cannot start in this browser: ' + err);
  });
})();
