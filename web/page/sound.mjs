// The sound's controls: its setting (volume.mjs), kept for the next visit
// and followed from other tabs, played by the mixer, shown on the bar's
// button and the touch control, and for a moment over the frame.
import { $ } from './dom.mjs';
import { MAX_LEVEL, applySoundAction } from './volume.mjs';
import { keepSound, storedSound } from './storage.mjs';

export class SoundControl {
  constructor(mixer, touchControl) {
    this.mixer = mixer;
    this.touchControl = touchControl;
    this.setting = storedSound();
    this.shownAt = 0;  // which showing of the level is the latest
  }

  // The setting s in use (show: its level over the frame for a moment).
  set(s, show) {
    this.setting = s;
    this.mixer.setSound(s);
    // The button says the state once: its name is the state.
    $('sound').textContent = s.muted ? 'Sound off' : 'Sound ' + s.level;
    this.touchControl.classList.toggle('muted', s.muted || s.level === 0);
    this.touchControl.setAttribute('aria-label', s.muted ? 'Sound off' : 'Sound ' + s.level);
    if (show) this.showLevel();
  }

  // The player's action ('mute', 'up', 'down'): kept, played, shown.
  act(action) {
    this.mixer.unlock();
    const s = applySoundAction(this.setting, action);
    keepSound(s);
    this.set(s, true);
  }

  showLevel() {
    const s = this.setting;
    $('level-text').textContent = s.muted ? 'SOUND OFF' : 'SOUND ' + s.level;
    const bars = $('level-bars');
    bars.replaceChildren();
    for (let i = 1; i <= MAX_LEVEL; i++) {
      const b = document.createElement('span');
      if (i <= s.level) b.className = s.muted ? 'kept' : 'on';
      bars.appendChild(b);
    }
    $('level').hidden = false;
    const shown = ++this.shownAt;
    setTimeout(() => { if (shown === this.shownAt) $('level').hidden = true; }, 1500);
  }
}
