#!/usr/bin/env node
// Writes the site's pictures.bin: the pictures the page's program does not
// hold itself, in the order given (the catalogue's), each as its length (4
// bytes, little-endian) and its bytes.
//   node web/page/make_pictures.js OUT FILE...
'use strict';
const fs = require('node:fs');

const [out, ...files] = process.argv.slice(2);
if (!out || files.length === 0) {
  console.error('make_pictures: usage: make_pictures.js OUT FILE...');
  process.exit(2);
}
const parts = [];
for (const f of files) {
  let bytes;
  try {
    bytes = fs.readFileSync(f);
  } catch (err) {
    console.error('make_pictures: cannot read ' + f + ' (' + err.message + '); run tools/gen_assets.py');
    process.exit(1);
  }
  const length = Buffer.alloc(4);
  length.writeUInt32LE(bytes.length);
  parts.push(length, bytes);
}
fs.writeFileSync(out + '.tmp', Buffer.concat(parts));
fs.renameSync(out + '.tmp', out);
