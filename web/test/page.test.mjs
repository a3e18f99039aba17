// The web edition's page in headless Chromium: the intro animates, blinking cells blink, the
// browser keeps its own keys, copy and paste, the wheel, focus, the end keeps the last screen,
// failures say so, screen readers get the text, a sub-path and two tabs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { decodePng } from '../tools/png.mjs';
import {
  nativeScreen, openReader, PAST_INTRO, press, root, screenDifference, site as siteDir, startServer,
  terminalScreen, useSite,
} from './harness.mjs';

const site = useSite();

// The first cell holding a blinking glyph, 1-based.
async function blinkingCell(page) {
  return page.evaluate(() => {
    const { rows, attrs } = window.quillrest.screen();
    for (let r = 0; r < 25; r++)
      for (let c = 0; c < 80; c++) if (attrs[r][c] & 0x80 && rows[r][c].trim()) return { row: r + 1, col: c + 1 };
    return null;
  });
}

// The colours in a cell as drawn.
async function cellColours(page, { row, col }) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const box = await page.evaluate(([r, c]) => window.quillrest.cell(r, c), [row, col]);
  const png = decodePng(await page.screenshot({ clip: box }));
  const colours = new Set();
  for (let y = 0; y < png.height; y++) for (let x = 0; x < png.width; x++) colours.add(png.rgb(x, y));
  return colours;
}

test('the intro reaches the page a slice at a time', async () => {
  const page = await site.browser.context.newPage();
  await page.addInitScript(() => {
    window.introFrames = [];
    const watch = () => {  // glyphs on the screen, frame by frame, until the reader waits
      const q = window.quillrest;
      if (q && q.rows) window.introFrames.push(q.rows().join('').replace(/ /g, '').length);
      if (!(q && q.state.waiting)) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await page.goto(site.server.url);
  await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting);
  const frames = await page.evaluate(() => window.introFrames);
  const partial = new Set(frames.filter((n) => n > 0 && n < frames[frames.length - 1]));
  assert.ok(partial.size >= 5, `the intro appeared in ${partial.size + 1} steps: ${frames}`);
  assert.equal(screenDifference(await terminalScreen(page), nativeScreen([])), '');
  await page.close();
});

test('blinking cells go dark in the off half of the blink, at the VGA rate', async () => {
  const page = await openReader(site.browser.context, site.server.url);
  await press(page, [...PAST_INTRO, 'B', 'K']);  // this advertisement blinks
  const cell = await blinkingCell(page);
  assert.ok(cell, 'the advertisement has a blinking glyph');
  await page.evaluate(() => window.quillrest.holdCursor(false));
  await page.evaluate(() => window.quillrest.holdBlink(true));
  assert.equal((await cellColours(page, cell)).size, 1, 'off: the background alone');
  await page.evaluate(() => window.quillrest.holdBlink(false));
  assert.equal((await cellColours(page, cell)).size, 2, 'on: the glyph on its background');
  // Left to run: 16 frames on and 16 off at 70 Hz, 229 ms each half.
  await page.evaluate(() => window.quillrest.holdBlink(null));
  const halves = await page.evaluate(({ row, col }) => new Promise((resolve) => {
    const canvas = document.getElementById('screen'), ctx = canvas.getContext('2d');
    const b = window.quillrest.cell(row, col), d = window.devicePixelRatio;
    const lit = () => {  // any pixel of the cell in a colour other than its top-left corner's
      const px = ctx.getImageData(Math.round(b.x * d), Math.round(b.y * d), Math.round(b.width * d), Math.round(b.height * d)).data;
      for (let i = 4; i < px.length; i += 4) if (px[i] !== px[0] || px[i + 1] !== px[1] || px[i + 2] !== px[2]) return true;
      return false;
    };
    const changes = [];
    let last = lit();
    const start = performance.now();
    const look = () => {
      const now = lit();
      if (now !== last) changes.push(performance.now());
      last = now;
      if (performance.now() - start < 2500) requestAnimationFrame(look);
      else resolve(changes.slice(1).map((t, i) => t - changes[i]));
    };
    requestAnimationFrame(look);
  }), cell);
  const sorted = [...halves].sort((a, b) => a - b), median = sorted[Math.floor(sorted.length / 2)];
  assert.ok(halves.length >= 4 && Math.abs(median - 1000 * 16 / 70) < 40, `halves of ${halves.map(Math.round)} ms`);
  await page.close();
});

describe('keys', () => {
  // A keydown as the browser would send it to the page's key box; true when the page took it.
  const taken = (page, keys) => page.evaluate((list) => list.map(([key, mods]) => {
    const e = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true, ...mods });
    document.getElementById('keys').dispatchEvent(e);
    return e.defaultPrevented;
  }), keys);

  test("the reader's keys reach it; the browser keeps its own", async () => {
    const page = await openReader(site.browser.context, site.server.url, { bare: true });
    const reader = ['F1', 'F2', 'PageUp', 'PageDown', 'Home', 'End', 'Escape', 'Enter', 'Backspace', 'Tab', 'ArrowDown'];
    assert.deepEqual(await taken(page, reader.map((k) => [k, {}])), reader.map(() => true));
    const browser = [['F5', {}], ['F11', {}], ['F3', {}], ['F12', {}], ['r', { ctrlKey: true }], ['f', { ctrlKey: true }],
      ['w', { ctrlKey: true }], ['t', { ctrlKey: true }], ['=', { ctrlKey: true }], ['-', { ctrlKey: true }],
      ['0', { ctrlKey: true }], ['c', { ctrlKey: true }], ['v', { ctrlKey: true }], ['r', { metaKey: true }]];
    assert.deepEqual(await taken(page, browser), browser.map(() => false));
    await page.close();
  });

  // The browser's own shortcuts cannot be pressed through the page's input (playwright drives the
  // page, not the browser's window): a real F5 reaches the page, which leaves it to the browser
  // and the reader; the browser's reload then starts the magazine afresh.
  test('F5 is left to the browser, and its reload starts the magazine again', async () => {
    const page = await openReader(site.browser.context, site.server.url);
    await press(page, [...PAST_INTRO, 'E']);
    await page.evaluate(() => {
      window.f5 = [];
      window.addEventListener('keydown', (e) => { if (e.key === 'F5') window.f5.push(e.defaultPrevented); });
    });
    const before = await terminalScreen(page), waits = await page.evaluate(() => window.quillrest.state.waits);
    await page.keyboard.press('F5');
    await page.waitForTimeout(100);
    assert.deepEqual(await page.evaluate(() => window.f5), [false]);
    assert.equal(await page.evaluate(() => window.quillrest.state.waits), waits, 'the reader took no key');
    assert.equal(screenDifference(await terminalScreen(page), before), '');
    await page.reload();
    await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting);
    assert.equal(screenDifference(await terminalScreen(page), nativeScreen([])), '', 'the intro again');
    await page.close();
  });

  test("Ctrl+C copies the selected cells' text; a paste types only its printable characters", async () => {
    await site.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.server.url });
    const page = await openReader(site.browser.context, site.server.url);
    await press(page, [...PAST_INTRO, 'E', 'B']);
    const row = 1 + (await page.evaluate(() => window.quillrest.rows())).findIndex((r) => r.trim().length > 30);
    const from = await page.evaluate((r) => window.quillrest.cell(r, 1), row);
    const to = await page.evaluate((r) => window.quillrest.cell(r, 80), row);
    await page.mouse.move(from.x + 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.press('Control+C');
    const want = (await page.evaluate(() => window.quillrest.rows()))[row - 1].trimEnd();
    assert.ok(row > 0 && want.trim().length > 30, want);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);

    const keys = [...PAST_INTRO, 'E', 'B', 'F2'];
    await press(page, ['Escape', 'B', 'F2']);
    await page.evaluate(() => navigator.clipboard.writeText('my\tnotes\x1b[2J\x07.txt\r\n'));
    const waits = await page.evaluate(() => window.quillrest.state.waits);
    await page.keyboard.press('Control+V');
    await page.waitForFunction((w) => window.quillrest.state.waits > w && window.quillrest.state.waiting, waits);
    assert.equal(screenDifference(await terminalScreen(page), nativeScreen([...keys, '=mynotes[2J.txt'])), '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

test('the wheel turns the pages of an article; a click anywhere keeps the keys going to the reader', async () => {
  const page = await openReader(site.browser.context, site.server.url);
  await page.setViewportSize({ width: 1000, height: 700 });
  await press(page, [...PAST_INTRO, 'E', 'A']);
  const waits = await page.evaluate(() => window.quillrest.state.waits);
  await page.mouse.move(500, 300);
  await page.mouse.wheel(0, 120);
  await page.waitForFunction((w) => window.quillrest.state.waits > w && window.quillrest.state.waiting, waits);
  assert.equal(screenDifference(await terminalScreen(page), nativeScreen([...PAST_INTRO, 'E', 'A', 'PageDown'])), '');
  // A touchpad goes on sending movement after a flick: within 200 ms of the first turn, movement
  // enough for a page each time the reader waits again turns no more pages.
  await page.waitForTimeout(300);  // the last turn's quiet time is over
  const before = await page.evaluate(() => window.quillrest.state.waits);
  const sent = await page.evaluate(() => new Promise((resolve) => {
    const q = window.quillrest, start = performance.now();
    let sent = 0;
    const flick = () => {
      if (performance.now() - start >= 200) return resolve(sent);
      if (q.state.waiting) {
        document.getElementById('screen').dispatchEvent(new WheelEvent('wheel', { deltaY: 120, bubbles: true, cancelable: true }));
        sent++;
      }
      setTimeout(flick, 5);
    };
    flick();
  }));
  assert.ok(sent > 1, `${sent} wheel events`);
  await page.waitForFunction((w) => window.quillrest.state.waits > w && window.quillrest.state.waiting, before);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.quillrest.state.waits), before + 1);
  assert.equal(screenDifference(await terminalScreen(page),
    nativeScreen([...PAST_INTRO, 'E', 'A', 'PageDown', 'PageDown'])), '');
  for (const [x, y] of [[3, 3], [500, 690], [500, 300]]) {  // the margins, the screen
    await page.mouse.click(x, y);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keys', `after a click at ${x},${y}`);
  }
  await press(page, ['U']);
  assert.equal(screenDifference(await terminalScreen(page), nativeScreen([...PAST_INTRO, 'E', 'A', 'PageDown'])), '');
  await page.close();
});

test('when the reader ends its last screen stays, and the page offers to start it again', async () => {
  for (const keys of [[...PAST_INTRO, 'I'], [...PAST_INTRO, 'Q', ' ', ' ', ' ']]) {
    const page = await openReader(site.browser.context, site.server.url);
    await press(page, keys);
    assert.equal(await page.evaluate(() => window.quillrest.state.ended), true);
    assert.equal(await page.isVisible('#ended'), true);
    assert.match(await page.textContent('#ended'), /has ended/);
    const last = nativeScreen(keys);
    assert.deepEqual(await page.evaluate(() => window.quillrest.rows()), last.rows);
    assert.ok(last.rows.join('').trim(), 'the last screen has something on it');
    await page.keyboard.press('Enter');  // the button has the focus
    await page.waitForFunction(() => window.quillrest.state.waiting && !window.quillrest.state.ended);
    assert.equal(await page.isVisible('#ended'), false);
    await press(page, PAST_INTRO);
    assert.equal(screenDifference(await terminalScreen(page), nativeScreen(PAST_INTRO)), '');
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

describe('a page that cannot run the reader says why', () => {
  const message = async (page) => {
    await page.waitForFunction(() => window.quillrest && window.quillrest.state.failed);
    assert.equal(await page.isVisible('#status'), true);
    return page.textContent('#status');
  };

  test('opened from a file: the command that serves it', async () => {
    const page = await site.browser.context.newPage();
    await page.goto('file://' + path.join(siteDir, 'index.html'));
    assert.match(await message(page), /web server.*python3 -m http\.server 8000.*http:\/\/127\.0\.0\.1:8000\//s);
    await page.close();
  });

  test('a browser without WebAssembly', async () => {
    const page = await site.browser.context.newPage();
    await page.addInitScript(() => { delete window.WebAssembly; });
    await page.goto(site.server.url);
    assert.match(await message(page), /needs WebAssembly/);
    await page.close();
  });

  test('a reader that does not arrive', async () => {
    const page = await site.browser.context.newPage();
    await page.route('**/quillrest-core.wasm', (route) => route.fulfill({ status: 404, body: 'gone' }));
    await page.goto(site.server.url);
    assert.match(await message(page), /could not (load|start) its reader.*Reload/s);
    await page.close();
  });

  test('without JavaScript', async () => {
    const html = fs.readFileSync(path.join(siteDir, 'index.html'), 'utf8');
    assert.match(html, /<noscript>[^<]*<p class="message">Quillrest Magazine needs JavaScript/);
  });

  test('while it loads over a slow line', async () => {
    const page = await site.browser.context.newPage();
    const cdp = await site.browser.context.newCDPSession(page);
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 150, downloadThroughput: 200000, uploadThroughput: 200000 });
    await page.goto(site.server.url, { waitUntil: 'domcontentloaded' });
    assert.equal(await page.isVisible('#status'), true);
    assert.match(await page.textContent('#status'), /Loading/);
    await page.waitForFunction(() => window.quillrest && window.quillrest.state.firstGlyphMs > 0, null, { timeout: 20000 });
    assert.equal(await page.isVisible('#status'), false);
    await page.close();
  });
});

test("screen readers get the screen's text: each Screen, the help panel, the save dialog", async () => {
  const page = await openReader(site.browser.context, site.server.url);
  const cdp = await site.browser.context.newCDPSession(page);
  const tree = async () => (await cdp.send('Accessibility.getFullAXTree')).nodes.filter((n) => !n.ignored);
  const texts = async () => (await tree()).map((n) => n.name?.value || '').join('\n');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.match(await page.title(), /Quillrest Magazine/);
  for (const [keys, shown] of [[PAST_INTRO, '<A>nnouncements'], [['F1'], 'Welcome To Quillrest Magazine'],
    [['Q', 'E', 'B', 'F2'], 'Save this article as :']]) {
    await press(page, keys);
    await page.waitForTimeout(50);  // the tree follows the page's changes
    assert.ok((await texts()).includes(shown), `${keys}: ${shown}`);
  }
  const region = await page.$eval('#screen-text', (e) => [e.getAttribute('aria-live'), e.getAttribute('aria-label')]);
  assert.deepEqual(region, ['polite', "The magazine's screen"]);
  const unnamed = (await tree()).filter((n) => ['button', 'textbox'].includes(n.role?.value) && !n.name?.value);
  assert.deepEqual(unnamed, []);
  await page.close();
});

test('the site served from a sub-path, and in two tabs at once', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-subpath-'));
  fs.symlinkSync(siteDir, path.join(dir, 'magazine'));
  const server = await startServer(dir);
  try {
    const a = await openReader(site.browser.context, server.url + 'magazine/');
    const b = await openReader(site.browser.context, server.url + 'magazine/', { bare: true });
    await press(a, [...PAST_INTRO, 'E']);
    await press(b, ['H']);
    await press(a, ['A']);
    assert.equal(screenDifference(await terminalScreen(a), nativeScreen([...PAST_INTRO, 'E', 'A'])), '');
    assert.equal(screenDifference(await terminalScreen(b), nativeScreen(['H'], { bare: true })), '');
    assert.deepEqual([...a.errors, ...b.errors], []);
    await a.close();
    await b.close();
  } finally {
    server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the server sends the compressed copies with their encoding', async () => {
  for (const [accept, encoding] of [['br, gzip', 'br'], ['gzip', 'gzip'], ['identity', null]]) {
    const r = await fetch(site.server.url + 'quillrest-core.wasm', { headers: { 'Accept-Encoding': accept } });
    assert.equal(r.headers.get('content-encoding'), encoding, accept);
    assert.equal(r.headers.get('content-type'), 'application/wasm');
    const raw = fs.statSync(path.join(siteDir, 'quillrest-core.wasm')).size;
    assert.equal(Number(r.headers.get('content-length')),
      encoding ? fs.statSync(path.join(siteDir, `quillrest-core.wasm.${encoding === 'br' ? 'br' : 'gz'}`)).size : raw);
    await r.arrayBuffer();
  }
});

test('screenshots of PageOne and an advertisement', async () => {
  const out = path.join(root, 'build/web-screenshots');
  fs.mkdirSync(out, { recursive: true });
  const page = await openReader(site.browser.context, site.server.url);
  await page.setViewportSize({ width: 1280, height: 800 });
  await press(page, PAST_INTRO);
  await page.screenshot({ path: path.join(out, 'pageone.png') });
  await press(page, ['B', 'K']);
  await page.evaluate(() => window.quillrest.holdBlink(false));
  await page.screenshot({ path: path.join(out, 'advertisement.png') });
  await page.close();
});
