#!/usr/bin/env node
// Serves a folder (the built page, build-web/site) over HTTP on 127.0.0.1,
// for playing the page locally and for its tests:
//   node web/page/serve.js build-web/site [PORT]
// PORT 0 (the default) takes a free one; the address is printed once, as
// "http://127.0.0.1:PORT/", when the server listens.
//
// Only regular files inside the folder are served, symbolic links followed
// only while they stay inside it. Every request is answered, whatever its
// path: a path that does not decode is 400, one that leads outside the
// folder 403, anything else that is not a file 404; a failure of the server
// itself is 500 and a line on standard error, and the server answers on.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { pipeline } = require('stream');

// The site's file types, shared with the score server (its build compiles
// the same table in).
const TYPES = require('./types.json');

// What a failed look-up of the file answers; any other error is the
// server's own fault (500).
const NOT_FOUND = new Set(['ENOENT', 'ENOTDIR', 'ENAMETOOLONG', 'ELOOP', 'EISDIR']);
const FORBIDDEN = new Set(['EACCES', 'EPERM']);
// How a client that went away in the middle of an answer shows.
const GONE = new Set(['ERR_STREAM_PREMATURE_CLOSE', 'ECONNRESET', 'EPIPE']);

function log(req, what) {
  console.error('serve: ' + req.method + ' ' + JSON.stringify(req.url).slice(0, 200) + ': ' + what);
}

function answer(res, status, text) {
  if (res.headersSent) {
    // The file's bytes had begun: the client sees the answer cut short.
    res.destroy();
    return;
  }
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-cache' });
  res.end(text + '\n');
}

function failed(req, res, err) {
  log(req, (err && err.stack ? err.stack.split('\n')[0] : String(err)) + '; answered 500');
  answer(res, 500, 'the server failed');
}

// A file that cannot be found or read: 404 or 403; anything else is 500.
function lookupFailed(req, res, err) {
  if (NOT_FOUND.has(err.code)) answer(res, 404, 'not found');
  else if (FORBIDDEN.has(err.code)) answer(res, 403, 'not readable');
  else failed(req, res, err);
}

function inside(dir, file) {
  return file === dir || file.startsWith(dir + path.sep);
}

// The file a request asks for, answered.
function handle(root, req, res) {
  let name;
  try {
    name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  } catch (err) {
    answer(res, 400, 'the path does not decode');
    return;
  }
  if (name.includes('\0')) {
    answer(res, 400, 'the path holds a NUL');
    return;
  }
  if (name.endsWith('/')) name += 'index.html';
  const file = path.join(root.path, path.normalize(name));
  if (!inside(root.path, file)) {
    answer(res, 403, 'outside the site');
    return;
  }
  // Where the file really is, its links followed: it stays in the site.
  fs.realpath(file, (err, real) => {
    try {
      if (err) return lookupFailed(req, res, err);
      if (!inside(root.real, real)) return answer(res, 403, 'outside the site');
      fs.stat(real, (err, st) => {
        try {
          if (err) return lookupFailed(req, res, err);
          // Never a folder, a pipe or a device: a pipe's read would wait forever.
          if (!st.isFile()) return answer(res, 404, 'not found');
          send(req, res, real, st);
        } catch (e) {
          failed(req, res, e);
        }
      });
    } catch (e) {
      failed(req, res, e);
    }
  });
}

function send(req, res, file, st) {
  // A validator of the file's version (its size and time), so that a
  // browser asking again (the service worker storing what the page has
  // just fetched) is told "not modified" instead of getting it twice.
  const tag = '"' + st.size.toString(16) + '-' + Math.floor(st.mtimeMs).toString(16) + '"';
  if (req.headers['if-none-match'] === tag) {
    res.writeHead(304, { ETag: tag, 'Cache-Control': 'no-cache' });
    res.end();
    return;
  }
  const stream = fs.createReadStream(file);
  stream.once('error', (err) => {
    if (!res.headersSent) lookupFailed(req, res, err);
  });
  stream.once('open', () => {
    try {
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Length': st.size,
        'Cache-Control': 'no-cache',
        ETag: tag,
      });
      pipeline(stream, res, (err) => {
        // A client that went away is no fault of the server.
        if (err && !GONE.has(err.code)) log(req, 'the file could not be sent: ' + err.message);
      });
    } catch (err) {
      stream.destroy();
      failed(req, res, err);
    }
  });
}

function serve(root, port, host = '127.0.0.1') {
  const site = { path: path.resolve(root), real: null };
  // The folder's own links resolved once: files are compared with it.
  site.real = fs.realpathSync(site.path);
  const server = http.createServer((req, res) => {
    try {
      handle(site, req, res);
    } catch (err) {
      failed(req, res, err);
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      // Listening, a failure to take a connection is told and the server goes on.
      server.on('error', (err) => console.error('serve: ' + err.message));
      resolve(server);
    });
  });
}

module.exports = { serve };

if (require.main === module) {
  const root = process.argv[2];
  const port = Number(process.argv[3] || 0);
  if (!root || !fs.existsSync(path.join(root, 'index.html'))) {
    console.error('serve: no page in ' + (root || '(no folder given)') +
                  '; build it with tools/build-web and give build-web/site');
    process.exit(2);
  }
  serve(root, port).then((s) => {
    console.log('http://127.0.0.1:' + s.address().port + '/');
  }, (err) => {
    console.error('serve: cannot listen on 127.0.0.1:' + port + ': ' + err.message);
    process.exit(1);
  });
}
