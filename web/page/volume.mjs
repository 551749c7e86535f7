// The sound's setting: a level from 0 to 10 (10, the game's own loudness,
// by default) and, apart from it, whether the sound is muted, so that
// unmuting comes back to the same level. S toggles the mute; - and + step
// the level and unmute. Never in a replay, never in the game: only how
// loud the page plays the waves. Plain functions, no page needed.
export const MAX_LEVEL = 10;
export const DEFAULT_SOUND = Object.freeze({ level: MAX_LEVEL, muted: false });

export function stepLevel(s, by) {
  return { level: Math.max(0, Math.min(MAX_LEVEL, s.level + by)), muted: false };
}
export function toggleMute(s) {
  return { level: s.level, muted: !s.muted };
}
export function applySoundAction(s, action) {
  if (action === 'mute') return toggleMute(s);
  if (action === 'down') return stepLevel(s, -1);
  if (action === 'up') return stepLevel(s, 1);
  return s;
}

// The gain the waves play at: the level's part of the whole, as the
// desktop's mixer plays a level (level 5 is half the amplitude there and
// here), 0 muted or at level 0.
export function gainOf(s) {
  if (s.muted) return 0;
  return s.level / MAX_LEVEL;
}

// As kept in local storage: "7" for level 7, "m7" muted at level 7.
export function soundText(s) {
  return (s.muted ? 'm' : '') + s.level;
}
// The setting kept, or the default for nothing or anything else.
export function parseSound(text) {
  const m = typeof text === 'string' ? /^(m?)(10|[0-9])$/.exec(text) : null;
  return m ? { level: Number(m[2]), muted: m[1] === 'm' } : { ...DEFAULT_SOUND };
}
