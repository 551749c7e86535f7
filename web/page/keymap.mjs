// The bindings of keys and pads to the game's eight input states, the keys
// of the page's own (pause, sound), and the latch that lets the ticks see a
// press too short to span one: plain functions of key names and numbers,
// with no page needed (desktop/keymap.h does the same for SDL's keys).
export const UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8;
export const B1 = 16, B2 = 32, B3 = 64, B4 = 128;

// Keys by their label in the current layout, the keypad by position.
const BY_KEY = {
  k: UP, K: UP, ArrowUp: UP,
  j: DOWN, J: DOWN, ArrowDown: DOWN,
  h: LEFT, H: LEFT, ArrowLeft: LEFT,
  l: RIGHT, L: RIGHT, ArrowRight: RIGHT,
  z: B1, Z: B1, b: B2, B: B2, n: B3, N: B3, m: B4, M: B4,
};
const BY_CODE = { Numpad8: UP, Numpad2: DOWN, Numpad4: LEFT, Numpad6: RIGHT };

// The state bit a key holds (KeyboardEvent.key and .code), 0 for none.
export function stateOfKey(key, code) {
  return BY_CODE[code] || BY_KEY[key] || 0;
}

// P or the Pause key pauses the game and plays on.
export function isPauseKey(key) {
  return key === 'Pause' || key === 'p' || key === 'P';
}

// The sound's keys: S mutes and unmutes, - and = (or +) step the volume.
// None of them is one of the game's.
export function soundAction(key) {
  if (key === 's' || key === 'S') return 'mute';
  if (key === '-') return 'down';
  if (key === '=' || key === '+') return 'up';
  return null;
}

// A pad's Start button (standard mapping): pauses and plays on.
export const PAD_START = 9;

// The states a pad holds: the left stick once pushed more than half way
// from the centre, the d-pad (standard mapping), face buttons 1 to 4.
export function padStates(p) {
  const pressed = (i) => !!(p.buttons[i] && p.buttons[i].pressed);
  const x = p.axes.length > 0 ? p.axes[0] : 0;
  const y = p.axes.length > 1 ? p.axes[1] : 0;
  const dpad = p.mapping === 'standard';
  let bits = 0;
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

// The states of one device as the ticks read them: what it holds now, and
// every state pressed since the last tick read it. A press that begins and
// ends between two ticks is seen by the next tick and released in the one
// after; a state held across ticks reads as held, no more.
export class Latch {
  constructor() {
    this.held = 0;
    this.caught = 0;
  }
  // The device holds these states now.
  set(bits) {
    this.caught |= bits & ~this.held;
    this.held = bits;
  }
  // What a tick would read now, not yet read.
  peek() {
    return this.held | this.caught;
  }
  // A tick reads the states.
  take() {
    const bits = this.held | this.caught;
    this.caught = 0;
    return bits;
  }
  // Nothing held, nothing caught (a pause, a lost focus, a new run).
  clear() {
    this.held = 0;
    this.caught = 0;
  }
}
