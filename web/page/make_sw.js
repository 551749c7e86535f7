#!/usr/bin/env node
// Writes the site's service worker from its template (sw.js): the list of
// the site's files and the version, a hash of all of them, so that any
// change to the site is a new version of it.
//   node web/page/make_sw.js TEMPLATE SITE_DIR FILE... [--later FILE...]
// The files after --later are of the version too, but stored only once the
// browser asks for them (the icons).
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const [template, site, ...named] = process.argv.slice(2);
const split = named.indexOf('--later');
const files = split < 0 ? named : named.slice(0, split);
const later = split < 0 ? [] : named.slice(split + 1);
if (!template || !site || files.length === 0) {
  console.error('make_sw: usage: make_sw.js TEMPLATE SITE_DIR FILE...');
  process.exit(2);
}
const hash = crypto.createHash('sha256');
for (const f of [...files, ...later].sort()) {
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
  .replace('@FILES@', JSON.stringify(list))
  .replace('@LATER@', JSON.stringify(later));
const out = path.join(site, 'sw.js');
fs.writeFileSync(out + '.tmp', text);
fs.renameSync(out + '.tmp', out);
