#!/usr/bin/env node
// Writes the site's service worker from its template (sw.js): the list of
// the site's files and the version, a hash of all of them, so that any
// change to the site is a new version of it.
//   node web/page/make_sw.js TEMPLATE SITE_DIR FILE...
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const [template, site, ...files] = process.argv.slice(2);
if (!template || !site || files.length === 0) {
  console.error('make_sw: usage: make_sw.js TEMPLATE SITE_DIR FILE...');
  process.exit(2);
}
const hash = crypto.createHash('sha256');
for (const f of [...files].sort()) {
  let bytes;
  try {
    bytes = fs.readFileSync(path.join(site, f));
  } catch (err) {
    console.error('make_sw: cannot read ' + path.join(site, f) + ' (' + err.message + '); build the site first');
    process.exit(1);
  }
  hash.update(f + '\0' + bytes.length + '\0').update(bytes);
}
const version = hash.digest('hex').slice(0, 16);
// The site's root is the page itself ('./').
const list = ['./', ...files];
const text = fs.readFileSync(template, 'utf8')
  .replace("'@VERSION@'", JSON.stringify(version))
  .replace('@FILES@', JSON.stringify(list));
const out = path.join(site, 'sw.js');
fs.writeFileSync(out + '.tmp', text);
fs.renameSync(out + '.tmp', out);
