// The sound: WebAudio plays the game's waves, each decoded once, as many
// at a time as the game starts, through one gain that the sound's setting
// sets (volume.mjs). No Web Audio is no reason to stop: the game plays on
// in silence. Browsers start audio only after a gesture: until the first
// key or click, waves asked for are dropped, and so are those not yet
// fetched (the page fetches them once the program is there).
import { gainOf } from './volume.mjs';

// The waves' files (names: beside the page, in the game's order): their
// bytes, null for one that cannot be fetched (it stays silent).
export function fetchWaves(names) {
  return Promise.all(names.map((name, i) => fetch(name, { credentials: 'same-origin' }).then((res) => {
    if (!res.ok) throw new Error('the server answered ' + res.status);
    return res.arrayBuffer();
  }).then((b) => new Uint8Array(b), (err) => {
    console.warn('varleto: a sound cannot be fetched (wave ' + i + ', ' + name + ': ' + err.message +
                 '); it stays silent');
    return null;
  })));
}

export class Mixer {
  constructor() {
    this.ctx = null;
    this.gain = null;
    this.buffers = [];
    this.files = [];  // the waves' WAV bytes, as given to decode
    this.unlocked = false;
  }

  // Opens the audio. Without Web Audio: the reason, else null.
  open(sound) {
    const AC = window.AudioContext || window.webkitAudioContext;
    try {
      if (!AC) throw new Error('this browser has no Web Audio');
      this.ctx = new AC();
      this.gain = this.ctx.createGain();
      this.gain.connect(this.ctx.destination);
    } catch (err) {
      this.ctx = null;
      return 'Sound cannot be initialized (' + err.message + '); the game runs on without sound';
    }
    this.setSound(sound);
    return null;
  }

  // Decodes the waves (their WAV bytes in order, null for a missing one),
  // each once; the bytes are kept (a video's sound mixes them again).
  decode(waves) {
    this.files = waves;
    if (!this.ctx) return;
    waves.forEach((bytes, i) => {
      if (!bytes) return;
      // A copy: decoding takes its buffer away.
      this.ctx.decodeAudioData(bytes.slice().buffer).then(
        (b) => { this.buffers[i] = b; },
        () => { console.warn('varleto: a sound cannot be decoded (wave ' + i + '); it stays silent'); });
    });
  }

  unlock() {
    if (!this.ctx || this.unlocked) return;
    this.unlocked = true;
    this.ctx.resume();
  }

  setSound(sound) {
    if (this.gain) this.gain.gain.value = gainOf(sound);
  }

  play(i) {
    // Before the first gesture, or before the wave is decoded: dropped.
    const b = this.buffers[i];
    if (!this.unlocked || !b) return;
    const s = this.ctx.createBufferSource();
    s.buffer = b;
    s.connect(this.gain);
    s.start();
  }
}
