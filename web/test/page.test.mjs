// The web edition's page in headless Chromium: the intro animates, blinking cells blink, the grid
// fills the window, the browser's keys reach the reader, and the end offers a new start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  nativeScreen, openReader, PAST_INTRO, press, root, screenDifference, terminalScreen, useSite,
} from './harness.mjs';

const site = useSite();

test('the intro reaches the page a slice at a time', async () => {
  const page = await site.browser.context.newPage();
  await page.addInitScript(() => {
    window.introFrames = [];
    const watch = () => {  // rows holding a glyph, frame by frame, until the reader waits
      const q = window.quillrest;
      if (q && q.terminal) {
        const buf = q.terminal.buffer.active;
        let filled = 0;
        for (let y = 0; y < q.terminal.rows; y++)
          filled += buf.getLine(y).translateToString(true).replace(/ /g, '').length;
        window.introFrames.push(filled);
      }
      if (!(q && q.state.waiting)) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await page.goto(site.server.url);
  await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting);
  const frames = await page.evaluate(() => window.introFrames);
  const partial = new Set(frames.filter((n) => n > 0 && n < frames[frames.length - 1]));
  assert.ok(partial.size >= 5, `the intro appeared in ${partial.size + 1} steps: ${frames}`);
  await page.close();
});

test('blinking cells go dark in the off half of the blink', async () => {
  const page = await openReader(site.browser.context, site.server.url);
  await press(page, [...PAST_INTRO, 'B', 'K']);  // this advertisement blinks
  const cell = await page.evaluate(() => {
    const term = window.quillrest.terminal;
    const buf = term.buffer.active;
    const c = buf.getNullCell();
    for (let y = 0; y < term.rows; y++)
      for (let x = 0; x < term.cols; x++)
        if (buf.getLine(y).getCell(x, c).isBlink() && c.getChars().trim()) return { x, y };
    return null;
  });
  assert.ok(cell, 'the advertisement has a blinking glyph');
  const box = await page.evaluate(({ x, y }) => {
    const r = document.querySelector('.xterm-screen').getBoundingClientRect();
    const w = r.width / 80, h = r.height / 25;
    return { x: r.left + x * w, y: r.top + y * h, width: w, height: h };
  }, cell);
  // A picture of the cell in each half of the blink, held there.
  const shot = async (off) => {
    await page.evaluate((o) => window.quillrest.holdBlink(o), off);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return (await page.screenshot({ clip: box })).length;
  };
  // A cell drawn in one colour compresses far better than one holding a glyph.
  const onSize = await shot(false), offSize = await shot(true);
  assert.ok(offSize < onSize, `off ${offSize} bytes, on ${onSize} bytes`);
  await page.close();
});

test('the grid is scaled to fill the window', async () => {
  const page = await openReader(site.browser.context, site.server.url, { bare: true });
  for (const [width, height] of [[1280, 800], [1100, 700], [800, 600], [1366, 768], [1920, 1080], [500, 900]]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(50);  // the resize event
    await page.evaluate(() => window.quillrest.fitted());
    const r = await page.evaluate(() => {
      const b = document.querySelector('.xterm-screen').getBoundingClientRect();
      return { left: b.left, top: b.top, right: b.right, bottom: b.bottom };
    });
    assert.ok(r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height, `${width}x${height}: ${JSON.stringify(r)}`);
    const filled = Math.max((r.right - r.left) / width, (r.bottom - r.top) / height);
    assert.ok(filled > 0.85, `${width}x${height}: fills ${filled}`);
  }
  await page.close();
});

test('keys the browser owns reach the reader and their default actions are prevented', async () => {
  const page = await openReader(site.browser.context, site.server.url, { bare: true });
  const prevented = await page.evaluate(() => {
    const target = document.querySelector('.xterm-helper-textarea');
    return ['F1', 'F3', 'F5', 'PageDown', 'Home', 'Backspace', 'Tab'].filter((key) => {
      const e = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return !e.defaultPrevented;
    });
  });
  assert.deepEqual(prevented, []);
  await page.close();
});

test('when the reader ends the page says so and starts it again', async () => {
  for (const keys of [[...PAST_INTRO, 'I'], [...PAST_INTRO, 'Q', ' ', ' ', ' ']]) {
    const page = await openReader(site.browser.context, site.server.url);
    await press(page, keys);
    assert.equal(await page.evaluate(() => window.quillrest.state.ended), true);
    assert.equal(await page.isVisible('#ended'), true);
    assert.match(await page.textContent('#ended'), /has ended/);
    await page.keyboard.press('Enter');  // the button has the focus
    await page.waitForFunction(() => window.quillrest.state.waiting && !window.quillrest.state.ended);
    assert.equal(await page.isVisible('#ended'), false);
    await press(page, PAST_INTRO);
    assert.equal(screenDifference(await terminalScreen(page), nativeScreen(PAST_INTRO)), '');
    assert.deepEqual(page.errors, []);
    await page.close();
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
