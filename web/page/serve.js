#!/usr/bin/env node
// Serves a folder (the built page, build-web/site) over HTTP on 127.0.0.1,
// for playing the page locally and for its tests:
//   node web/page/serve.js build-web/site [PORT]
// PORT 0 (the default) takes a free one; the address is printed once, as
// "http://127.0.0.1:PORT/", when the server listens.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.rep': 'text/plain; charset=utf-8',
};

function serve(root, port, host = '127.0.0.1') {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch (err) {
      res.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      res.end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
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
