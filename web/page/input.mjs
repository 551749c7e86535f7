// The keyboard and the first pad, read into the game's eight input states
// (keymap.mjs), and the page's own keys: Escape, F11, the pause, the sound,
// Every key release is seen wherever the focus is (a
// key let go in the name field is let go for the game too); a key counts
// for the game only when pressed while the game is active.
import { Latch, PAD_START, isPauseKey, padStates, soundAction, stateOfKey } from './keymap.mjs';

// A name being typed: its keys are the field's, never the game's.
function typing(el) {
  return el instanceof HTMLInputElement && el.type === 'text';
}

// page: what the keys do on the page.
//   active(): whether the game reads its input now
//   gesture(): a key was pressed (audio may start)
//   escape(), fullscreen(), pause(), sound(action)
//   gameKey(): a key or pad of the game's was used (the touch controls go)
export class Input {
  constructor(page) {
    this.page = page;
    this.held = new Map();  // KeyboardEvent.code -> state bit
    this.keys = new Latch();
    this.pads = new Latch();
    this.pad = null;
    this.startHeld = false;
    window.addEventListener('keydown', (e) => this.keyDown(e));
    window.addEventListener('keyup', (e) => this.keyUp(e));
  }

  keyDown(e) {
    const page = this.page;
    page.gesture();
    if (typing(e.target)) {
      if (e.key === 'Escape') e.target.blur();
      return;
    }
    if (e.key === 'Escape') {
      page.escape();
      return;
    }
    if (e.key === 'F11') {
      e.preventDefault();
      page.fullscreen();
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (isPauseKey(e.key)) {
      e.preventDefault();
      if (!e.repeat) page.pause();
      return;
    }
    const sound = soundAction(e.key);
    if (sound) {
      e.preventDefault();
      // Held, the level steps on with the key's repeat; mute toggles once.
      if (!(e.repeat && sound === 'mute')) page.sound(sound);
      return;
    }
    const bit = stateOfKey(e.key, e.code);
    if (bit) {
      e.preventDefault();  // the game's keys do not scroll the page
      page.gameKey();
      // A key held since before a pause or a new run counts once pressed again.
      if (page.active() && !e.repeat) {
        this.held.set(e.code, bit);
        this.keys.set(this.heldBits());
      }
    }
  }

  keyUp(e) {
    const was = this.held.delete(e.code);
    if (was) this.keys.set(this.heldBits());
    if (!typing(e.target) && (was || stateOfKey(e.key, e.code))) e.preventDefault();
  }

  heldBits() {
    let b = 0;
    for (const v of this.held.values()) b |= v;
    return b;
  }

  // Nothing held any more (a pause, a lost focus, a new run).
  releaseAll() {
    this.held.clear();
    this.keys.clear();
    this.pads.clear();
  }

  // Asked every animation frame, paused or not: the first pad connected (none
  // while the page has no focus), its states, and its Start button, which
  // pauses and plays on once for each press.
  pollPads(focused) {
    const page = this.page;
    this.pad = focused ? firstPad() : null;
    const bits = this.pad && page.active() ? padStates(this.pad) : 0;
    if (bits) page.gameKey();
    this.pads.set(bits);
    const start = !!(this.pad && this.pad.buttons[PAD_START] && this.pad.buttons[PAD_START].pressed);
    if (start && !this.startHeld) page.pause();
    this.startHeld = start;
  }

  // What the next take gives, without taking it.
  peek() {
    return this.keys.peek() | this.pads.peek();
  }
  // What one tick reads from the keys and the pad.
  take() {
    return this.keys.take() | this.pads.take();
  }
}

function firstPad() {
  if (!navigator.getGamepads) return null;
  for (const p of navigator.getGamepads()) {
    if (p && p.connected !== false) return p;
  }
  return null;
}
