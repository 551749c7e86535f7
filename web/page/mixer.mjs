// The sound: WebAudio plays the game's waves, each decoded once, as many
// at a time as the game starts, through one gain that the sound's setting
// sets (volume.mjs). No Web Audio is no reason to stop: the game plays on
// in silence. Browsers start audio only after a gesture: until the first
// key or click, waves asked for are dropped.
import { gainOf } from './volume.mjs';

export class Mixer {
  constructor() {
    this.ctx = null;
    this.gain = null;
    this.buffers = [];
    this.unlocked = false;
  }

  // Opens the audio and decodes the waves (waves: their WAV bytes in
  // order). Without Web Audio: the reason, else null.
  open(waves, sound) {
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
    waves.forEach((bytes, i) => {
      if (!bytes) return;
      this.ctx.decodeAudioData(bytes.buffer).then(
        (b) => { this.buffers[i] = b; },
        () => { console.warn('varleto: a sound cannot be decoded (wave ' + i + '); it stays silent'); });
    });
    return null;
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
