// The web edition's cost to a visitor: the site's size as web/tools/serve.py sends it (each
// file's brotli copy; gzip's beside it), against the goal of 350 kB; and the time from loading
// the page to the intro's first glyph in headless Chromium with the cache off, on loopback
// (goal 0.3 s) and on an emulated 1.6 Mbit/s line with 150 ms of latency (goal 2.5 s), each
// against the first paint of a one-line page from the same server over the same line in the
// same run.
//   node bench/web_bench.mjs        (after scripts/web.sh)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { site, startBrowser, startServer } from '../web/test/harness.mjs';

const RUNS = 9;
const SLOW_LINE = { offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 1.6e6 / 8 };
const quantile = (xs, q) => {
  const v = [...xs].sort((a, b) => a - b), pos = q * (v.length - 1), i = Math.floor(pos), f = pos - i;
  return i + 1 < v.length ? v[i] * (1 - f) + v[i + 1] * f : v[i];
};
const median = (xs) => quantile(xs, 0.5);
// The result line that scripts/bench.sh collects (bench/bench_support.h describes it).
const goal = (figure, limit, measured, met) =>
  console.log(`GOAL | web_bench | ${figure} | ${limit} | ${measured} | ${met ? 'MET' : 'MISSED'}`);

const sizes = { raw: 0, gzip: 0, br: 0 };
for (const name of fs.readdirSync(site).filter((n) => !/\.(gz|br)$/.test(n))) {
  const f = path.join(site, name);
  sizes.raw += fs.statSync(f).size;
  sizes.gzip += fs.statSync(f + '.gz').size;
  sizes.br += fs.statSync(f + '.br').size;
}
const LIMIT = 350e3;
console.log(`site             ${sizes.raw} bytes; sent as ${sizes.br} bytes of brotli (${sizes.gzip} gzip) = ` +
  `${(sizes.br / LIMIT).toFixed(2)}x the 350 kB goal (gzip ${(sizes.gzip / LIMIT).toFixed(2)}x)`);
goal('the site as sent (brotli)', '<= 1.00x 350 kB', `${(sizes.br / LIMIT).toFixed(2)}x (${sizes.br} bytes)`, sizes.br <= LIMIT);
goal('the site gzipped', '<= 1.00x 350 kB', `${(sizes.gzip / LIMIT).toFixed(2)}x (${sizes.gzip} bytes)`, sizes.gzip <= LIMIT);

const blankDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-blank-'));
fs.writeFileSync(path.join(blankDir, 'index.html'), '<!DOCTYPE html><title>blank</title><p>Quillrest</p>');
const magazine = await startServer(), blank = await startServer(blankDir);
const browser = await startBrowser();

async function cold(url, line, measure) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  if (line) await cdp.send('Network.emulateNetworkConditions', line);
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await page.waitForFunction(measure, null, { polling: 5, timeout: 60000 }).then((h) => h.jsonValue());
  await page.close();
  return ms;
}
const firstGlyph = () => window.quillrest && window.quillrest.state.firstGlyphMs > 0 && window.quillrest.state.firstGlyphMs;
const firstPaint = () => {
  const p = performance.getEntriesByName('first-contentful-paint')[0];
  return p && p.startTime;
};

for (const [what, line, limitMs, runs] of [['loopback', null, 300, RUNS], ['a 1.6 Mbit/s line, 150 ms', SLOW_LINE, 2500, 5]]) {
  const glyph = [], paint = [];
  for (let i = 0; i < runs; i++) {
    glyph.push(await cold(magazine.url, line, firstGlyph));
    paint.push(await cold(blank.url, line, firstPaint));
  }
  const g = median(glyph), p = median(paint);
  console.log(`first intro glyph, ${what}: ${g.toFixed(0)} ms (median of ${runs}, cache off) = ${(g / p).toFixed(2)}x ` +
    `a one-line page's first paint (${p.toFixed(0)} ms); ${(g / limitMs).toFixed(2)}x the ${limitMs / 1000} s goal`);
  goal(`load to the intro's first glyph, cache off, ${what}`, `<= 1.00x ${limitMs / 1000} s`,
    `${(g / limitMs).toFixed(2)}x (${g.toFixed(0)} ms; middle half ${quantile(glyph, 0.25).toFixed(0)}-` +
    `${quantile(glyph, 0.75).toFixed(0)} ms of ${runs}; a one-line page ${p.toFixed(0)} ms)`, g <= limitMs);
}
await browser.stop();
magazine.stop();
blank.stop();
fs.rmSync(blankDir, { recursive: true, force: true });
