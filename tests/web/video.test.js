// Videos in browsers: the page's Save video (WebCodecs and the WebM muxer it
// serves) makes the video of a watched replay, frames and sound as the
// native program's; without WebCodecs the button is absent and nothing else
// changes; and the native program's video of the pilot's whole game, to the
// ending, plays to its end in Chromium and in Firefox with the run's
// duration and frame count.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { TOP, NATIVE, Session, until, runTo } = require('./support.js');
const { serve } = require('../../web/page/serve.js');

const PILOT = path.join(TOP, 'tests/session/pilot_to_ending.rep');
const W = 800;
const H = 600;

let s;
before(async () => { s = await Session.open(); });
after(async () => { if (s) await s.close(); });

function ffprobe(file, entries) {
  return execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', entries,
                                  '-of', 'json', file]).toString();
}

// The pictures of a video file, RGB, decoded by Debian's ffmpeg.
function decodedFrames(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-map', '0:v', '-fps_mode',
                                      'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
                           { maxBuffer: 2 ** 31 });
  const size = W * H * 3;
  const out = [];
  for (let at = 0; at + size <= raw.length; at += size) out.push(raw.subarray(at, at + size));
  return out;
}

function psnr(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) { const d = a[i] - b[i]; sum += d * d; }
  const mse = sum / a.length;
  return mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
}

// The first ticks of the pilot's game, ending in quit: the title, a game
// started, shots and breaking meteors.
function shortReplay(last) {
  const lines = fs.readFileSync(PILOT, 'utf8').split('\n').filter((l) => {
    const t = Number(l.split(' ')[0]);
    return !(t > 0) || t <= last;
  });
  return s.file('short.rep', lines.join('\n') + '\n' + (last + 1) + ' quit\n');
}

async function watchToEnd(page, replay, last) {
  await page.evaluate(() => window.varleto.stopAt(0));
  await page.setInputFiles('#replay-file', replay);
  await until(page, () => window.varleto.mode() === 'watching');
  await runTo(page, last);
  await page.evaluate(() => window.varleto.stopAt(1e9));
  for (let i = 0; i < 50 && (await page.evaluate(() => window.varleto.mode())) !== 'ended'; i++)
    await page.evaluate(() => window.__frames(10, 1000 / 60));
  await until(page, () => !document.getElementById('end').hidden);
}

test('Save video makes the watched replay\'s video in the page: its frames and its length', async () => {
  const last = 600;
  const replay = shortReplay(last);
  const page = await s.page();
  await watchToEnd(page, replay, last);
  await until(page, () => !!document.getElementById('save-video'));
  const download = page.waitForEvent('download', { timeout: 120000 });
  await page.click('#save-video');
  assert.ok(await page.isVisible('#video-progress'), 'no progress while the video is made');
  const file = path.join(s.work, 'page.webm');
  await (await download).saveAs(file);
  const probe = JSON.parse(ffprobe(file, 'stream=codec_name,nb_read_frames,sample_rate,channels'));
  const video = probe.streams.find((x) => x.codec_name === 'vp9' || x.codec_name === 'av1');
  const audio = probe.streams.find((x) => x.codec_name === 'opus');
  assert.ok(video && audio, 'streams: ' + JSON.stringify(probe.streams));
  assert.equal(Number(video.nb_read_frames), last);
  assert.equal(Number(audio.sample_rate), 48000);
  const frames = decodedFrames(file);
  const ticks = [1, 200, 450, last];
  const native = s.nativeFrames(replay, ticks);
  for (const [i, t] of ticks.entries()) {
    const p = psnr(frames[t - 1], native[i].rgb);
    assert.ok(p >= 30, 'tick ' + t + ': ' + p.toFixed(1) + ' dB against the native frame');
  }
  assert.ok(await page.isHidden('#video-progress'));
  assert.deepEqual(page.problems, []);
});

test('Save video of a game just played: every tick it ran, as the native program draws them', async () => {
  const page = await s.page('?seed=21');
  await runTo(page, 5);
  await page.keyboard.down('z');
  await runTo(page, 40);
  await page.keyboard.up('z');
  await page.keyboard.down('ArrowUp');
  await runTo(page, 150);
  await page.keyboard.up('ArrowUp');
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('end').hidden);
  const ticks = await page.evaluate(() => window.varleto.tick());
  const replay = s.file('played.rep', await page.evaluate(() => window.varleto.replay()));
  await until(page, () => !!document.getElementById('save-video'));
  const download = page.waitForEvent('download', { timeout: 120000 });
  await page.click('#save-video');
  const file = path.join(s.work, 'played.webm');
  await (await download).saveAs(file);
  const frames = decodedFrames(file);
  assert.equal(frames.length, ticks);
  const native = s.nativeFrames(replay, [40, ticks]);
  assert.ok(psnr(frames[39], native[0].rgb) >= 30, 'tick 40');
  assert.ok(psnr(frames[ticks - 1], native[1].rgb) >= 30, 'tick ' + ticks);
  assert.deepEqual(page.problems, []);
});

test('Cancel stops the video and the button comes back', async () => {
  const last = 3000;
  const page = await s.page();
  await watchToEnd(page, shortReplay(last), last);
  await until(page, () => !!document.getElementById('save-video'));
  await page.click('#save-video');
  await page.click('#video-cancel');
  await until(page, () => !document.getElementById('save-video').hidden);
  assert.match(await page.textContent('#notice'), /cancelled/);
  assert.deepEqual(page.problems, []);
});

test('without WebCodecs there is no Save video, and the rest of the end box is there', async () => {
  const page = await s.page('', { init: [() => { delete window.VideoEncoder; }] });
  const last = 120;
  await watchToEnd(page, shortReplay(last), last);
  await page.evaluate(() => window.varleto.video);
  assert.equal(await page.$('#save-video'), null);
  assert.ok(await page.isVisible('#save'));
  assert.deepEqual(page.problems, []);
});

// The native video of the pilot's whole game, made once, played in a
// <video> at sixteen times its speed to its end.
async function playsToTheEnd(page, origin) {
  await page.goto(origin + '/play.html');
  return page.evaluate(() => new Promise((resolve, reject) => {
    const v = document.querySelector('video');
    v.muted = true;
    v.onerror = () => reject(new Error('the video does not play: ' + (v.error && v.error.message)));
    v.onended = () => resolve({ duration: v.duration, at: v.currentTime });
    v.onloadedmetadata = () => { v.playbackRate = 16; v.play().catch(reject); };
    if (v.readyState >= 1) v.onloadedmetadata();
  }));
}

test('the pilot\'s whole game as a video plays to its end in Chromium and Firefox', async () => {
  const dir = fs.mkdtempSync(path.join(s.work, 'pilot-'));
  const file = path.join(dir, 'pilot.webm');
  execFileSync(NATIVE, ['--replay', PILOT, '--video', file, '--quiet']);
  const quit = Number(/^(\d+) quit$/m.exec(fs.readFileSync(PILOT, 'utf8'))[1]);
  const ticks = quit - 1;
  const probe = JSON.parse(ffprobe(file, 'stream=codec_name,nb_read_frames'));
  assert.equal(Number(probe.streams.find((x) => x.codec_name === 'vp9').nb_read_frames), ticks);
  fs.writeFileSync(path.join(dir, 'play.html'), '<!doctype html><video src="pilot.webm"></video>');
  const server = await serve(dir, 0);
  const origin = 'http://127.0.0.1:' + server.address().port;
  const firefox = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi',
                                           executablePath: process.env.VARLETO_FIREFOX || '/usr/bin/firefox-esr',
                                           headless: true });
  try {
    const chromiumPage = await (await s.browser.newContext()).newPage();
    const firefoxPage = await (await firefox.createBrowserContext()).newPage();
    for (const [name, page] of [['Chromium', chromiumPage], ['Firefox', firefoxPage]]) {
      const got = await playsToTheEnd(page, origin);
      assert.ok(Math.abs(got.duration - ticks / 60) < 1.5 / 60, name + ': duration ' + got.duration);
      assert.ok(Math.abs(got.at - got.duration) < 1.5 / 60, name + ': ended at ' + got.at);
    }
  } finally {
    await firefox.close();
    await new Promise((r) => server.close(r));
  }
});
