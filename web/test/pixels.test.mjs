// The web edition's pixels: a Screen drawn at scale 1 is ansilove's PNG of the same Screen, pixel
// for pixel (ansilove renders the art pack's PNGs); at whole scales every font pixel is a square
// of device pixels and every cell edge falls on a device pixel; none of it needs WebGL.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { decodePng } from '../tools/png.mjs';
import {
  nativeScreen, openReader, PAST_INTRO, press, root, screenDifference, startBrowser, terminalScreen, useSite,
} from './harness.mjs';

const WIDTH = 640, HEIGHT = 400;

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-pixels-'));
}

function ansilove(file, args) {
  const png = file.replace(/\.\w+$/, '.png');
  execFileSync('ansilove', ['-q', '-o', png, ...args, file]);
  return decodePng(fs.readFileSync(png));
}

// ansilove's PNG of the native reader's screen after the same keys, as text-mode memory: a CP437
// byte and an attribute byte a cell. Blinking cells are given in their on phase: without blink
// (ansilove's binary reader would take the blink bit for a bright background).
function referenceOf(native) {
  const dir = tempDir(), bin = path.join(dir, 'screen.bin');
  const bytes = [];
  for (let r = 0; r < 25; r++)
    for (let c = 0; c < 80; c++) bytes.push(native.codes[r][c], native.attrs[r][c] & 0x7f);
  fs.writeFileSync(bin, Buffer.from(bytes));
  const png = ansilove(bin, ['-t', 'bin', '-c', '80', '-b', '8', '-f', '80x25']);
  fs.rmSync(dir, { recursive: true, force: true });
  return png;
}

// The art pack's own PNG of a Screen, rendered from its .ans file as scripts/render-art.sh does.
let artPack = null;
function artPackPng(name) {
  if (!artPack) {
    artPack = tempDir();
    execFileSync(path.join(root, 'build/issue/issuec'),
      [path.join(root, 'issue'), path.join(artPack, 'data.cpp'), '--export', path.join(artPack, 'pack')], { stdio: 'ignore' });
  }
  const file = fs.readdirSync(path.join(artPack, 'pack')).find((f) => f.endsWith(`-${name}.ans`));
  return ansilove(path.join(artPack, 'pack', file), []);
}

// The canvas as the page shows it, held in the blink's on phase with the cursor off.
async function shownPixels(page) {
  await page.evaluate(() => {
    window.quillrest.holdBlink(false);
    window.quillrest.holdCursor(false);
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const box = await page.evaluate(() => {
    const a = window.quillrest.cell(1, 1), b = window.quillrest.cell(25, 80);
    return { x: a.x, y: a.y, width: b.x + b.width - a.x, height: b.y + b.height - a.y };
  });
  return decodePng(await page.screenshot({ clip: box, scale: 'device' }));
}

// The pixels that differ (at most a few listed), comparing the first `rows` pixel rows of want
// with the shown picture; shown may be larger by a whole factor.
function pixelDifference(shown, want, rows = want.height) {
  const k = shown.width / want.width;
  const out = [];
  let count = 0;
  if (!Number.isInteger(k) || shown.height !== HEIGHT * k) return [`shown ${shown.width}x${shown.height}, want x${k}`];
  for (let y = 0; y < rows * k; y++) {
    for (let x = 0; x < shown.width; x++) {
      const got = shown.rgb(x, y), exp = want.rgb(Math.floor(x / k), Math.floor(y / k));
      if (got !== exp && count++ < 5)
        out.push(`(${x},${y}) cell ${Math.floor(y / k / 16) + 1},${Math.floor(x / k / 8) + 1}: ` +
          `shown ${got.toString(16)}, ansilove ${exp.toString(16)}`);
    }
  }
  if (count > 5) out.push(`... ${count} pixels differ`);
  return out;
}

const SCREENS = [
  { name: "the intro's last frame", keys: [], art: 'intro-screen' },
  { name: 'PageOne', keys: PAST_INTRO, art: 'pageone-menu-screen' },
  { name: 'a section menu', keys: [...PAST_INTRO, 'E'] },
  { name: 'advertisement K, its blink in the on phase', keys: [...PAST_INTRO, 'B', 'K'], art: 'bbs-zuredurez-ads-k' },
  { name: 'a help panel', keys: [...PAST_INTRO, 'F1'] },
  { name: 'the save dialog over an article', keys: [...PAST_INTRO, 'E', 'B', 'F2', 'STORM'] },
];

function pixelTests(site, label, args = []) {
  describe(`at scale 1 the page draws ansilove's pixels (${label})`, { concurrency: 3 }, () => {
    for (const s of SCREENS) {
      test(s.name, async () => {
        const native = nativeScreen(s.keys, { dir: tempDir() });
        const page = await openReader(site.browser.context, site.server.url);
        await press(page, s.keys);
        assert.equal(screenDifference(await terminalScreen(page), native), '', 'the same Screen');
        assert.equal(await page.evaluate(() => window.quillrest.fitting().scale), 1);
        const shown = await shownPixels(page);
        assert.deepEqual(pixelDifference(shown, referenceOf(native)), []);
        if (s.art) {  // the art pack's PNG of the Screen, as far down as its picture goes
          const art = artPackPng(s.art);
          assert.deepEqual(pixelDifference(shown, art, art.height), [], 'the art pack PNG');
        }
        assert.deepEqual(page.errors, []);
        await page.close();
      });
    }
  });

  // Windows where x1, x2 and x3 fit at one device pixel a CSS pixel; at ratios 1.5 and 2 the same
  // windows take other whole scales (or, below one CSS pixel a font pixel, fill the window).
  describe(`whole scales put every cell edge on a device pixel (${label})`, { concurrency: 3 }, () => {
    const windows = [[700, 450], [1300, 830], [1950, 1230]];
    for (const dpr of [1, 1.5, 2]) {
      test(`device pixel ratio ${dpr}`, async () => {
        const browser = await startBrowser({ args, deviceScaleFactor: dpr });
        const page = await openReader(browser.context, site.server.url, { bare: true });
        const want = referenceOf(nativeScreen([], { bare: true }));
        for (const [width, height] of windows) {
          await page.setViewportSize({ width, height });
          await page.waitForFunction(([w, d]) => window.quillrest.fitting().dpr === d &&
            document.documentElement.clientWidth === w, [width, dpr]);
          await page.evaluate(() => window.quillrest.fitted());
          const fit = await page.evaluate(() => window.quillrest.fitting());
          const f = Math.min(width * dpr / WIDTH, height * dpr / HEIGHT), where = `${width}x${height} at ${dpr}`;
          const box = await page.evaluate(() => window.quillrest.cell(1, 1));
          if (Math.floor(f) < dpr) {  // below 640x400 CSS pixels: as large as fits
            assert.equal(fit.mode, 'fill', where);
            assert.ok(box.width * 80 >= width * 0.99 || box.height * 25 >= height * 0.99, where);
            continue;
          }
          assert.equal(fit.mode, 'whole', where);
          assert.equal(fit.scale, Math.floor(f), where);
          assert.equal(box.width * dpr, 8 * fit.scale, 'square font pixels of whole device pixels');
          assert.equal(box.height * dpr, 16 * fit.scale);
          const edges = await page.evaluate((d) => {
            const off = [];
            for (let r = 1; r <= 25; r++) {
              for (let c = 1; c <= 80; c++) {
                const b = window.quillrest.cell(r, c);
                for (const v of [b.x, b.y, b.x + b.width, b.y + b.height])
                  if (Math.abs(v * d - Math.round(v * d)) > 1e-6) off.push(`${r},${c}: ${v}`);
              }
            }
            return off.slice(0, 5);
          }, dpr);
          assert.deepEqual(edges, [], where);
          if (dpr === 1) assert.deepEqual(pixelDifference(await shownPixels(page), want), [], where);
        }
        await browser.stop();
      });
    }
  });
}

describe('with WebGL', () => pixelTests(useSite(), 'WebGL on'));
describe('without WebGL', () => {
  const site = useSite({ args: ['--disable-webgl'] });
  test('the browser has no WebGL', async () => {
    const page = await site.browser.context.newPage();
    const gl = await page.evaluate(() => ['webgl', 'webgl2'].filter((k) => document.createElement('canvas').getContext(k)));
    assert.deepEqual(gl, []);
    await page.close();
  });
  pixelTests(site, '--disable-webgl', ['--disable-webgl']);
});
