// The page's server (web/page/serve.js) as its own process, on a small site
// of its own with links and a pipe in it: every request is answered,
// hostile paths too, and nothing outside the site is ever sent.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const SERVE = path.resolve(__dirname, '../../web/page/serve.js');
const SECRET = 'the secret outside the site';

let work, site, server, port, stderr = '';

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'varleto-serve-'));
  site = path.join(work, 'site');
  const outside = path.join(work, 'outside');
  fs.mkdirSync(path.join(site, 'sub'), { recursive: true });
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(site, 'index.html'), '<p>the page</p>\n');
  fs.writeFileSync(path.join(site, 'sub', 'index.html'), '<p>below</p>\n');
  fs.writeFileSync(path.join(site, 'big.wasm'), Buffer.alloc(8 << 20, 7));
  fs.writeFileSync(path.join(outside, 'secret.txt'), SECRET);
  fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(site, 'out.txt'));
  fs.symlinkSync(outside, path.join(site, 'outdir'));
  fs.symlinkSync('sub/index.html', path.join(site, 'in.html'));
  execFileSync('mkfifo', [path.join(site, 'pipe')]);

  server = spawn(process.execPath, [SERVE, site, '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  server.stderr.on('data', (d) => { stderr += d; });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    server.once('exit', (code) => reject(new Error('serve.js ended (' + code + '): ' + stderr)));
  });
  port = Number(new URL(address).port);
});

after(() => {
  if (server && server.exitCode === null) server.kill();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// One request as the bytes given; the status and the body of the answer.
// A connection that cannot be made, or is cut, is the status 'no answer'.
function request(target, { method = 'GET', keep = Infinity } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      socket.destroy();
      const text = data.toString('latin1');
      const m = /^HTTP\/1\.1 (\d{3})/.exec(text);
      const body = text.slice(text.indexOf('\r\n\r\n') + 4);
      resolve({ status: m ? Number(m[1]) : 'no answer', body });
    };
    // A server that never answers (a pipe read, say) is a failure too.
    socket.setTimeout(10000, finish);
    socket.on('connect', () => {
      socket.write(method + ' ' + target + ' HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n');
    });
    socket.on('data', (d) => {
      data = Buffer.concat([data, d]);
      if (data.length >= keep) finish();  // the client goes away mid-answer
    });
    socket.on('end', finish);
    socket.on('error', finish);
  });
}

test('hostile requests are each answered, nothing outside the site is sent, and the server answers on', async () => {
  // [request target, status]
  const cases = [
    ['/%00', 400],
    ['/index.html%00.png', 400],
    ['/%', 400],
    ['/%E0%A4%A', 400],
    ['/%C0%AE%C0%AE/%C0%AE%C0%AE/etc/passwd', 400],
    ['/%ZZ', 400],
    ['/../../../../etc/passwd', 404],
    ['/..%2f..%2f..%2f..%2fetc%2fpasswd', 404],
    ['/%2e%2e/%2e%2e/%2e%2e/etc/passwd', 404],
    ['/sub/..%5c..%5c..%5cetc%5cpasswd', 404],
    ['/..\\..\\..\\etc\\passwd', 404],
    ['/out.txt', 403],
    ['/outdir/secret.txt', 403],
    ['/%2e%2e/outside/secret.txt', 404],
    ['/pipe', 404],
    ['/sub', 404],
    ['/nothing-here', 404],
    ['/' + 'a'.repeat(300), 404],
    ['/' + 'a/'.repeat(3000), 404],
    ['/' + 'a'.repeat(100000), 431],
    ['*', 404],
    ['/in.html', 200],
    ['/sub/', 200],
  ];
  const seen = [];
  for (const [target, status] of cases) {
    const got = await request(target);
    seen.push([target.slice(0, 40), got.status]);
    assert.ok(!got.body.includes(SECRET), target + ' sent the file outside the site');
  }
  assert.deepEqual(seen, cases.map(([t, s]) => [t.slice(0, 40), s]));
  // A client that leaves in the middle of a large file.
  const cut = await request('/big.wasm', { keep: 1000 });
  assert.equal(cut.status, 200);
  const whole = await request('/big.wasm');
  assert.equal(whole.status, 200);
  assert.equal(whole.body.length, 8 << 20);
  const page = await request('/');
  assert.deepEqual(page, { status: 200, body: '<p>the page</p>\n' });
  assert.equal(server.exitCode, null, 'serve.js ended: ' + stderr);
  // None of it was a failure of the server's own.
  assert.equal(stderr, '');
});
