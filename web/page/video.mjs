// Save video: the run's replay played again by a program of its own (a
// second instance of varleto.wasm, unseen), every frame and the tick's sound
// encoded with the browser's WebCodecs (VP9, or AV1 where VP9 is not
// offered, and Opus) and put in a WebM file by webm-muxer (from npm, served
// with the site). The sound is the game's own mixer's (page_video.cpp), the
// one the desktop's videos use. Where the browser has no WebCodecs, or
// offers none of these codecs, there is no Save video and nothing else
// changes.
import { Program } from './run.mjs';

const W = 800;
const H = 600;
const FPS = 60;
const RATE = 48000;
const FRAMES_PER_TICK = RATE / FPS;
// A key frame every 4 seconds, as the desktop's videos have.
const KEY_EVERY = 4 * FPS;
// Frames waiting in the encoder before the page waits for it.
const QUEUE = 8;

// The encoders' settings this browser takes, or null.
export async function videoCodecs() {
  if (typeof VideoEncoder === 'undefined' || typeof AudioEncoder === 'undefined' ||
      typeof VideoFrame === 'undefined' || typeof AudioData === 'undefined') return null;
  const audio = { codec: 'opus', sampleRate: RATE, numberOfChannels: 2, bitrate: 128000 };
  try {
    if (!(await AudioEncoder.isConfigSupported(audio)).supported) return null;
  } catch {
    return null;
  }
  const tries = [['vp09.00.10.08', 'V_VP9'], ['av01.0.04M.08', 'V_AV1']];
  for (const [codec, muxCodec] of tries) {
    // The encoders' own pace ('quality'): in Firefox their 'realtime' VP9
    // takes four times as long a frame (measured), in Chromium both alike.
    const video = { codec, width: W, height: H, framerate: FPS, bitrate: 4_000_000 };
    try {
      if ((await VideoEncoder.isConfigSupported(video)).supported) return { video, audio, muxCodec };
    } catch {
      // not this one
    }
  }
  return null;
}

// The last tick a replay plays (the one before its quit), or 0 when it has
// no quit.
export function lastTickOf(replayText) {
  const m = /^(\d+) quit\s*$/m.exec(replayText);
  return m ? Number(m[1]) - 1 : 0;
}

// Makes the video of the replay's run: a WebM Blob; waves are the sound's
// WAV files in the game's order (null for one the page has not), pictures the
// promise of the pictures' file the program does not hold. progress(tick, last) is
// called now and then; signal (an AbortSignal) cancels. Throws with the
// reason when the replay does not play or an encoder fails.
export async function makeVideo(replayText, name, codecs, progress, signal, waves, pictures) {
  const sounds = [];
  let picture = 0;
  const M = await window.createVarleto({
    page: {
      readInput: () => 0,
      playWave: (i) => { sounds.push(i); },
      present: (ptr) => { picture = ptr; },
      keepRecord: () => {},
    },
  });
  const { Muxer, ArrayBufferTarget } = await import('./webm-muxer.mjs');
  const program = new Program(M);
  program.givePictures(await pictures);
  const failed = program.watch(new TextEncoder().encode(replayText), name);
  if (failed) throw new Error(failed);
  const last = lastTickOf(replayText);
  const target = new ArrayBufferTarget();
  const muxer = new Muxer({
    target,
    video: { codec: codecs.muxCodec, width: W, height: H, frameRate: FPS },
    audio: { codec: 'A_OPUS', sampleRate: RATE, numberOfChannels: 2 },
    firstTimestampBehavior: 'offset',
  });
  let failure = null;
  const video = new VideoEncoder({ output: (c, m) => muxer.addVideoChunk(c, m),
                                   error: (e) => { failure = failure || e; } });
  video.configure(codecs.video);
  const audio = new AudioEncoder({ output: (c, m) => muxer.addAudioChunk(c, m),
                                   error: (e) => { failure = failure || e; } });
  audio.configure(codecs.audio);
  const mixer = M._varleto_mixer_create();
  waves.forEach((bytes, i) => {
    if (!bytes) return;
    const ptr = M._malloc(bytes.length);
    M.HEAPU8.set(bytes, ptr);
    M._varleto_mixer_wave(mixer, i, ptr, bytes.length);
    M._free(ptr);
  });
  try {
    let n = 0;
    let shown = performance.now();
    while (true) {
      if (signal.aborted) throw new DOMException('The video was cancelled', 'AbortError');
      if (failure) throw failure;
      sounds.length = 0;
      if (!program.step()) break;
      const timestamp = Math.round((n * 1e6) / FPS);
      const duration = Math.round(((n + 1) * 1e6) / FPS) - timestamp;
      const frame = new VideoFrame(M.HEAPU8.subarray(picture, picture + W * H * 4), {
        format: 'RGBX', codedWidth: W, codedHeight: H, timestamp, duration });
      video.encode(frame, { keyFrame: n % KEY_EVERY === 0 });
      frame.close();
      for (const i of sounds) M._varleto_mixer_start(mixer, i);
      const at = M._varleto_mixer_tick(mixer) >> 1;
      const data = M.HEAP16.slice(at, at + FRAMES_PER_TICK * 2);
      const sound = new AudioData({ format: 's16', sampleRate: RATE, numberOfChannels: 2,
                                    numberOfFrames: FRAMES_PER_TICK, timestamp, data });
      audio.encode(sound);
      sound.close();
      n++;
      while (video.encodeQueueSize > QUEUE && !failure) {
        await new Promise((r) => setTimeout(r, 1));
      }
      if (performance.now() - shown > 100) {
        shown = performance.now();
        progress(n, last);
        await new Promise((r) => setTimeout(r, 0));
      }
    }
    if (program.status() !== 0) throw new Error(program.message());
    await video.flush();
    await audio.flush();
    if (failure) throw failure;
    muxer.finalize();
    progress(n, last);
    return new Blob([target.buffer], { type: 'video/webm' });
  } finally {
    M._varleto_mixer_free(mixer);
    if (video.state !== 'closed') video.close();
    if (audio.state !== 'closed') audio.close();
  }
}

// Puts "Save video" beside the button that saves the replay (save), once
// the browser says it can encode; replay() gives the run's replay text,
// fileName() the name to save the video under, waves() the sound's WAV
// files and pictures() the promise of the pictures' file. say(text) tells
// the player.
export async function offerVideo(save, replay, fileName, say, waves, pictures) {
  const codecs = await videoCodecs();
  if (!codecs || !save) return;
  const button = document.createElement('button');
  button.type = 'button';
  button.id = 'save-video';
  button.textContent = 'Save video';
  const busy = document.createElement('span');
  busy.id = 'video-progress';
  busy.hidden = true;
  const label = document.createElement('span');
  label.id = 'video-done';
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.id = 'video-cancel';
  cancel.textContent = 'Cancel';
  busy.append(label, ' ', bar, ' ', cancel);
  save.after(' ', button, ' ', busy);
  let controller = null;
  cancel.addEventListener('click', () => controller && controller.abort());
  button.addEventListener('click', async () => {
    if (controller) return;
    controller = new AbortController();
    button.hidden = true;
    busy.hidden = false;
    bar.value = 0;
    label.textContent = 'Video 0 %';
    const name = fileName();
    try {
      const blob = await makeVideo(replay(), name, codecs, (tick, last) => {
        bar.value = last ? Math.min(1, tick / last) : 0;
        bar.title = tick + (last ? ' of ' + last : '') + ' ticks';
        label.textContent = 'Video ' + Math.floor(bar.value * 100) + ' %';
      }, controller.signal, waves(), pictures());
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
      say('Video saved: ' + name);
    } catch (err) {
      say(err.name === 'AbortError' ? 'Video cancelled'
                                    : 'The video cannot be made: ' + (err.message || err));
    } finally {
      controller = null;
      button.hidden = false;
      busy.hidden = true;
    }
  });
}
