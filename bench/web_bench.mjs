// The web edition's cost to a visitor: the site's size as served and gzipped, against the goal
// of 1 MB gzipped and beside xterm.js's own share; and the time from loading the page to the
// intro's first glyph in headless Chromium, with the cache off, against the first paint of a
// one-line page from the same server in the same run.
//   node bench/web_bench.mjs        (after scripts/web.sh)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { site, startBrowser, startServer } from '../web/test/harness.mjs';

const RUNS = 9;
const quantile = (xs, q) => {
  const v = [...xs].sort((a, b) => a - b), pos = q * (v.length - 1), i = Math.floor(pos), f = pos - i;
  return i + 1 < v.length ? v[i] * (1 - f) + v[i + 1] * f : v[i];
};
const median = (xs) => quantile(xs, 0.5);
// The result line that scripts/bench.sh collects (bench/bench_support.h describes it).
const goal = (figure, limit, measured, met) =>
  console.log(`GOAL | web_bench | ${figure} | ${limit} | ${measured} | ${met ? 'MET' : 'MISSED'}`);
const gz = (f) => zlib.gzipSync(fs.readFileSync(f), { level: 9 }).length;

let raw = 0, packed = 0, xterm = 0;
for (const name of fs.readdirSync(site)) {
  const f = path.join(site, name);
  raw += fs.statSync(f).size;
  packed += gz(f);
  if (/^(xterm|addon-)/.test(name)) xterm += gz(f);
}
console.log(`site             ${raw} bytes, ${packed} gzipped = ${(packed / 1e6).toFixed(2)}x the 1 MB goal`);
console.log(`  xterm.js share ${xterm} gzipped = ${(xterm / packed).toFixed(2)} of the site`);
goal('the site, gzipped', '<= 1.00x 1 MB', `${(packed / 1e6).toFixed(2)}x (${packed} bytes)`, packed <= 1e6);

const blankDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-blank-'));
fs.writeFileSync(path.join(blankDir, 'index.html'), '<!DOCTYPE html><title>blank</title><p>Quillrest</p>');
const magazine = await startServer(), blank = await startServer(blankDir);
const browser = await startBrowser();
async function cold(url, measure) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await page.goto(url);
  const ms = await page.waitForFunction(measure, null, { polling: 5 }).then((h) => h.jsonValue());
  await page.close();
  return ms;
}
const glyph = [], paint = [];
for (let i = 0; i < RUNS; i++) {
  glyph.push(await cold(magazine.url, () => window.quillrest && window.quillrest.state.firstGlyphMs > 0 && window.quillrest.state.firstGlyphMs));
  paint.push(await cold(blank.url, () => {
    const p = performance.getEntriesByName('first-contentful-paint')[0];
    return p && p.startTime;
  }));
}
const g = median(glyph), p = median(paint);
console.log(`first intro glyph ${g.toFixed(0)} ms (median of ${RUNS}, cache off) = ${(g / p).toFixed(2)}x ` +
  `a one-line page's first paint (${p.toFixed(0)} ms); ${(g / 500).toFixed(2)}x the 0.5 s goal`);
goal('load to the intro\'s first glyph, cache off', '<= 1.00x 0.5 s',
  `${(g / 500).toFixed(2)}x (middle half ${(quantile(glyph, 0.25) / 500).toFixed(2)}-${(quantile(glyph, 0.75) / 500).toFixed(2)} of ${RUNS})`,
  g <= 500);
await browser.stop();
magazine.stop();
blank.stop();
fs.rmSync(blankDir, { recursive: true, force: true });
