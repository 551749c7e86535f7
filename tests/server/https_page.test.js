// The page over HTTPS from the score server itself (--tls-cert/--tls-key),
// in Debian's chromium, on a host name that is not localhost (where only a
// certificate the browser trusts makes the page a secure context): a CA
// made here and trusted through the browser's own certificate store (NSS,
// in a home of the test's own), the service worker registered, a game
// played to its end by keys and submitted, and its entry on the board.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const TOP = path.resolve(__dirname, '../..');
const WEB = path.join(TOP, 'tests', 'web');
const { chromium } = require(path.join(WEB, 'node_modules', 'playwright-core'));
const { instrument, watched, until, serviceWorkerActive, playToGameOver, SITE } =
  require(path.join(WEB, 'support.js'));
const SERVER = path.resolve(process.env.VARLETO_SERVER || path.join(TOP, 'build/server/varleto-server'));
const HOST = 'scores.varleto.test';

let work, server, browser, origin;

function startServer(args) {
  const { spawn } = require('node:child_process');
  const child = spawn(SERVER, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  child.errors = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { child.errors += d; });
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on https:\/\/127\.0\.0\.1:([0-9]+)\//.exec(out);
      if (m) resolve({ child, port: m[1] });
      else if (out.includes('\n')) reject(new Error('the score server said ' + JSON.stringify(out)));
    });
    child.exited.then(({ code }) => reject(new Error('the score server stopped (' + code + '): ' + child.errors)));
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-https-'));
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: work, stdio: 'pipe' });
  fs.writeFileSync(path.join(work, 'ext'), `subjectAltName=DNS:${HOST}\nbasicConstraints=CA:FALSE\n` +
                   'extendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
                  '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Varleto test CA',
                  '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout',
                  'tls.key', '-out', 'tls.csr', '-subj', '/CN=' + HOST]);
  run('openssl', ['x509', '-req', '-in', 'tls.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
                  '-out', 'tls.pem', '-days', '2', '-extfile', 'ext']);
  // The browser's own store of trusted certificates, in a home of its own.
  const nss = path.join(work, 'home', '.pki', 'nssdb');
  fs.mkdirSync(nss, { recursive: true });
  run('certutil', ['-d', 'sql:' + nss, '-N', '--empty-password']);
  run('certutil', ['-d', 'sql:' + nss, '-A', '-t', 'C,,', '-n', 'Varleto test CA', '-i', path.join(work, 'ca.pem')]);
  const started = await startServer(['--listen', '127.0.0.1:0', '--site', SITE, '--database',
                                     'sqlite:' + path.join(work, 'scores.db'), '--tls-cert',
                                     path.join(work, 'tls.pem'), '--tls-key', path.join(work, 'tls.key')]);
  server = started.child;
  origin = `https://${HOST}:${started.port}`;
  browser = await chromium.launch({
    executablePath: process.env.VARLETO_CHROMIUM || '/usr/bin/chromium',
    env: { ...process.env, HOME: path.join(work, 'home') },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--host-resolver-rules=MAP ${HOST} 127.0.0.1`],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.kill('SIGTERM');
    const { code } = await server.exited;
    assert.equal(code, 0, 'the score server exited with ' + code + ': ' + server.errors);
  }
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('over HTTPS the page is a secure context: its service worker registers, a game is played and submitted', async () => {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = watched(await context.newPage(), origin);
  await page.addInitScript(instrument);
  const answer = await page.goto(origin + '/?seed=21');
  assert.equal(answer.status(), 200);
  assert.match(answer.headers()['strict-transport-security'] || '', /max-age=/);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  await page.evaluate(() => window.varleto.ready);
  await serviceWorkerActive(page);
  assert.equal(await page.evaluate(() => window.varleto.scores), true);
  await playToGameOver(page);
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('submit').hidden);
  await page.fill('#name', 'Over TLS');
  await page.click('#send');
  await until(page, () => /^(Verified|The server refused)/.test(document.getElementById('submitted').textContent));
  assert.match(await page.textContent('#submitted'), /^Verified: /);
  const board = await page.evaluate(() => fetch('/api/scores').then((r) => r.json()));
  assert.deepEqual(board.entries.map((e) => e.name), ['Over TLS']);
  assert.deepEqual(page.problems, []);
  await context.close();
});
