// What the page keeps in the browser's local storage between visits: the
// record (as the desktop's record file), the sound's setting (as the
// desktop's settings file) and the name last submitted. Every tab of the
// page shares them: a record is never lowered by one tab that started
// before another kept a higher one, and a setting changed in one tab
// reaches the others ('storage' events).
import { parseSound, soundText } from './volume.mjs';

export const RECORD_KEY = 'varleto.record';
export const SOUND_KEY = 'varleto.sound';
export const NAME_KEY = 'varleto.name';
export const GAMES_KEY = 'varleto.games';
export const FIRST_RECORD = 5000;

// A decimal number that fits 32 bits unsigned, or null.
export function u32(text) {
  return text !== null && /^[0-9]{1,10}$/.test(text) && Number(text) <= 4294967295 ? Number(text) : null;
}

// The record a kept text stands for: FIRST_RECORD for none or for anything
// that is not a record (bad: true then, for a text there).
export function recordOf(text) {
  if (text === null || text === undefined) return { record: FIRST_RECORD, bad: false };
  const r = u32(text);
  if (r === null || r < FIRST_RECORD) return { record: FIRST_RECORD, bad: true };
  return { record: r, bad: false };
}

function get(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    return null;
  }
}
function put(key, text) {
  window.localStorage.setItem(key, text);
}

export function storedRecord() {
  const text = get(RECORD_KEY);
  const { record, bad } = recordOf(text);
  if (bad) {
    console.warn('varleto: the record kept in this browser (' + JSON.stringify(text) +
                 ') is not a record; it counts as 5000 until a new one is made');
  }
  return record;
}

// Keeps a new record: read again first, and never lowered (another tab of
// the page may have kept a higher one since this game began).
let recordWarned = false;
export function keepRecord(r) {
  if (recordOf(get(RECORD_KEY)).record >= r) return;
  try {
    put(RECORD_KEY, String(r));
  } catch (err) {
    if (!recordWarned) {
      recordWarned = true;
      console.warn('varleto: cannot keep the record in this browser (' + err.message + '); the game plays on');
    }
  }
}

export function storedSound() {
  return parseSound(get(SOUND_KEY));
}
export function keepSound(s) {
  try {
    put(SOUND_KEY, soundText(s));
  } catch (err) {
    // Not kept: the next visit starts at the default.
  }
}

export function storedName() {
  return get(NAME_KEY) || '';
}
export function keepName(name) {
  try {
    put(NAME_KEY, name);
  } catch (err) {
    // Not kept: it is asked for again next time.
  }
}

// The player's finished games not yet submitted, saved or dismissed: runs
// with at least one game over, each { id, replay, seed, score, phase,
// ending, daily, at }, oldest first.
const isGame = (g) => !!g && typeof g === 'object' && typeof g.id === 'string' && typeof g.replay === 'string' &&
    Number.isFinite(g.score);
export function keptGames() {
  try {
    const all = JSON.parse(get(GAMES_KEY) || '[]');
    return Array.isArray(all) ? all.filter(isGame) : [];
  } catch (err) {
    return [];
  }
}
// Keeps the game (a new one, or a run's later state); throws an Error
// saying why when the browser cannot keep it.
export function keepGame(game) {
  const all = keptGames().filter((g) => g.id !== game.id);
  all.push(game);
  try {
    put(GAMES_KEY, JSON.stringify(all));
  } catch (err) {
    throw new Error('the browser cannot keep this game (' + err.message + '): Save replay keeps it as a file');
  }
}
export function dropGame(id) {
  const all = keptGames();
  const left = all.filter((g) => g.id !== id);
  if (left.length === all.length) return;
  try {
    put(GAMES_KEY, JSON.stringify(left));
  } catch (err) {
    // Left as it was: it shows again, to remove once more.
  }
}

// Another tab changed the sound's setting: onSound(setting); or the kept
// games: onGames().
export function followOtherTabs({ onSound, onGames }) {
  window.addEventListener('storage', (e) => {
    if (e.key === SOUND_KEY || e.key === null) onSound(storedSound());
    if (e.key === GAMES_KEY || e.key === null) onGames();
  });
}
