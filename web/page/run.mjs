// The run and its replays: the C++ program (varleto.js / varleto.wasm, the
// same run the desktop drives) seen from the page. One run at a time: a game
// played from the page's devices, recorded as a replay the player can save
// or submit, or a replay the player loaded, watched with its checks
// verified. And how long a run may go: the score server plays at most an
// hour of a replay (MAX_TICKS), so a run played on the page never grows
// past what it verifies.
export const MAX_TICKS = 216000;
// A run that has played this long ends at its title, between games (a new
// one begins with the same record); one still in play at MAX_TICKS ends
// there.
export const TITLE_LIMIT = MAX_TICKS - 36000;

// Whether a run played from the page ends after tick (onTitle(): whether its
// game is between games, asked only near the limit): 'title' or 'cap', or
// null to play on.
export function runLimit(tick, onTitle, limits = { title: TITLE_LIMIT, cap: MAX_TICKS }) {
  if (tick >= limits.cap) return 'cap';
  if (tick >= limits.title && onTitle()) return 'title';
  return null;
}

export class Program {
  constructor(M) {
    this.M = M;
    this.P = M._varleto_page_create();
  }

  // The waves' files, in the game's order: where they are beside the page.
  waveNames() {
    const M = this.M;
    const out = [];
    for (let i = 0, n = M._varleto_page_waves(); i < n; i++) out.push(M.UTF8ToString(M._varleto_page_wave_name(i)));
    return out;
  }

  // The file of the pictures the program does not hold (its title draws
  // none of them), beside the page.
  picturesFile() { return this.M.UTF8ToString(this.M._varleto_page_pictures_file()); }
  // Hands the program that file's bytes: false when they are not the
  // pictures it expects (those then draw nothing).
  givePictures(bytes) {
    const M = this.M;
    const ptr = M._malloc(Math.max(1, bytes.length));
    M.HEAPU8.set(bytes, ptr);
    return M._varleto_page_give_pictures(this.P, ptr, bytes.length) === 1;
  }
  // Whether the next tick can run now with these input states: false while
  // it needs pictures that have not arrived (the page then holds it).
  ready(input) { return this.M._varleto_page_ready(this.P, input) === 1; }
  // Decodes the next picture the title did not need: false once all are (or
  // until they have arrived).
  decodeNext() { return this.M._varleto_page_decode_next(this.P) === 1; }
  keepTrace(on) { this.M._varleto_page_keep_trace(this.P, on ? 1 : 0); }
  // A new game from the page's devices.
  start(seed, record) { this.M._varleto_page_start(this.P, seed, record); }
  // Watches the replay in bytes (name: what its messages call it): null when
  // it plays, else the message (as the desktop's) and nothing played.
  watch(bytes, name) {
    const M = this.M;
    const nameSize = M.lengthBytesUTF8(name) + 1;
    const ptr = M._malloc(bytes.length + nameSize);
    M.HEAPU8.set(bytes, ptr);
    M.stringToUTF8(name, ptr + bytes.length, nameSize);
    const status = M._varleto_page_watch(this.P, ptr, bytes.length, ptr + bytes.length);
    M._free(ptr);
    return status === 0 ? null : this.message();
  }
  // A player's name by the score server's own rule: { name } as it is kept,
  // or { why } it is refused.
  checkName(raw) {
    const M = this.M;
    const size = M.lengthBytesUTF8(raw) + 1;
    const ptr = M._malloc(size);
    M.stringToUTF8(raw, ptr, size);
    const ok = M._varleto_page_check_name(this.P, ptr) !== 0;
    M._free(ptr);
    const text = M.UTF8ToString(M._varleto_page_name(this.P));
    return ok ? { name: text } : { why: text };
  }
  // One tick: false when the run has ended instead.
  step() { return this.M._varleto_page_step(this.P) !== 0; }
  // Escape: the run ends (its replay gets its last check and quit).
  end() { this.M._varleto_page_escape(this.P); }
  // Whether the run's replay is whole (it has its quit).
  ended() { return /\n[0-9]+ quit\n$/.test(this.replay()); }
  // 1 when a watched replay drifted from its record (as the desktop's exit status).
  status() { return this.M._varleto_page_status(this.P); }
  message() { return this.M.UTF8ToString(this.M._varleto_page_message(this.P)); }
  tick() { return this.M._varleto_page_tick(this.P); }
  onTitle() { return this.M._varleto_page_on_title(this.P) !== 0; }
  seed() { return this.M._varleto_page_seed(this.P) >>> 0; }
  replay() { return this.M.UTF8ToString(this.M._varleto_page_replay(this.P)); }
  trace() { return this.M.UTF8ToString(this.M._varleto_page_trace(this.P)); }
  // Games of a played run that left play, and the best of them.
  finished() { return this.M._varleto_page_finished(this.P); }
  best() {
    const M = this.M, P = this.P;
    return { score: M._varleto_page_best_score(P) >>> 0, phase: M._varleto_page_best_phase(P),
             ending: !!M._varleto_page_best_ending(P) };
  }
}

// Fetches the program's other pictures: their bytes, or an Error.
export function fetchPictures(name) {
  return fetch(name, { credentials: 'same-origin' }).then((res) => {
    if (!res.ok) throw new Error(name + ': the server answered ' + res.status);
    return res.arrayBuffer();
  }).then((b) => new Uint8Array(b));
}

// The time of day in milliseconds, the seed of a new game.
export function clockSeed() {
  const d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
}

// Offers a replay's text as a file to save.
export function saveText(text, fileName) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 0);
}
