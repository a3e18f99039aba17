// The web edition on a phone, by touch alone (playwright's touch screen, a phone's viewport held
// upright and sideways): taps on highlighted keys and on screens that wait for any key, swipes
// that turn pages, the key bar, the soft keyboard for the save name, the end.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  nativeScreen, PAST_INTRO, screenDifference, startBrowser, terminalScreen, useSite,
} from './harness.mjs';

const site = useSite();

// Runs act, then waits until the reader waits for a key again (or has ended).
async function answered(page, act) {
  const waits = await page.evaluate(() => window.quillrest.state.waits);
  await act();
  await page.waitForFunction(
    (w) => (window.quillrest.state.waits > w && window.quillrest.state.waiting) || window.quillrest.state.ended,
    waits, { polling: 10 });
}

// The middle of the first place on the screen where text is shown.
async function whereIs(page, text) {
  const rows = await page.evaluate(() => window.quillrest.rows());
  const row = rows.findIndex((r) => r.includes(text));
  assert.ok(row >= 0, `"${text}" is on the screen:\n${rows.join('\n')}`);
  const col = rows[row].indexOf(text);  // every glyph of CP437 is one UTF-16 unit
  const a = await page.evaluate(([r, c]) => window.quillrest.cell(r, c), [row + 1, col + 1]);
  const b = await page.evaluate(([r, c]) => window.quillrest.cell(r, c), [row + 1, col + text.length]);
  return { x: (a.x + b.x + b.width) / 2, y: a.y + a.height / 2 };
}

const tapText = async (page, text) => {
  const p = await whereIs(page, text);
  await answered(page, () => page.touchscreen.tap(p.x, p.y));
};
const tapScreen = async (page) => {
  const c = await page.evaluate(() => window.quillrest.cell(13, 40));
  await answered(page, () => page.touchscreen.tap(c.x, c.y));
};
const tapKey = (page, key) => answered(page, () => page.tap(`#keybar [data-key="${key}"]`));

// A finger drawn across the middle of the screen.
async function swipe(page, dx, dy) {
  const cdp = await page.context().newCDPSession(page);
  const c = await page.evaluate(() => window.quillrest.cell(13, 40));
  const steps = 6;
  await answered(page, async () => {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: c.x, y: c.y }] });
    for (let i = 1; i <= steps; i++)
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: c.x + dx * i / steps, y: c.y + dy * i / steps }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  });
  await cdp.detach();
}

async function same(page, keys, what) {
  assert.equal(screenDifference(await terminalScreen(page), nativeScreen(keys)), '', what);
}

describe('a phone reads the magazine by touch alone', { concurrency: 2 }, () => {
  for (const [width, height] of [[390, 844], [844, 390]]) {
    test(`${width}x${height}`, async () => {
      const browser = await startBrowser({
        viewport: { width, height }, deviceScaleFactor: 3, hasTouch: true, isMobile: true,
      });
      const page = await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.goto(site.server.url);
      await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting, null, { polling: 10 });

      // The grid fills the width upright (with the advice to turn the phone), the height
      // sideways; the key bar shows, and nothing overlaps the grid.
      const grid = await page.evaluate(() => {
        const a = window.quillrest.cell(1, 1), b = window.quillrest.cell(25, 80);
        return { left: a.x, top: a.y, right: b.x + b.width, bottom: b.y + b.height };
      });
      const bar = await page.locator('#keybar').boundingBox();
      assert.ok(bar && bar.y >= grid.bottom - 0.5, `the key bar ${JSON.stringify(bar)} below the grid ${JSON.stringify(grid)}`);
      const upright = height > width;
      assert.equal(await page.isVisible('#turn'), upright);
      if (upright) assert.ok(grid.left === 0 && grid.right >= width - 1, JSON.stringify(grid));
      else assert.ok(grid.bottom - grid.top >= bar.y - 1 - 1 && grid.left >= 0 && grid.right <= width, JSON.stringify(grid));

      let keys = [];
      await tapScreen(page);  // the intro
      await tapScreen(page);  // the title
      await same(page, keys = PAST_INTRO, 'PageOne');
      await tapText(page, "<E>ditor's Corner");
      await same(page, keys = [...keys, 'E'], 'a section');
      await tapText(page, 'On the Political Scene');
      await same(page, keys = [...keys, 'A'], 'an article');
      await swipe(page, 0, -200);
      await same(page, keys = [...keys, 'PageDown'], 'swiped up: the next page');
      await swipe(page, -200, 0);
      await same(page, keys = [...keys, 'PageDown'], 'swiped left: the next page');
      await swipe(page, 0, 200);
      await same(page, keys = [...keys, 'PageUp'], 'swiped down: the page before');
      await tapText(page, '<D>Pgdown');
      await same(page, keys = [...keys, 'D'], "the prompt's key");
      await tapKey(page, 'F1');
      await same(page, keys = [...keys, 'F1'], 'the help panel');
      await tapScreen(page);
      await same(page, keys = [...keys, ' '], 'the help panel closed');

      // F2, the keyboard button, a name typed on the soft keyboard, and its Enter.
      await tapKey(page, 'F2');
      await same(page, keys = [...keys, 'F2'], 'the save dialog');
      await page.tap('#type');
      assert.equal(await page.evaluate(() => [document.activeElement.id, document.activeElement.inputMode].join()), 'keys,text');
      await page.keyboard.insertText('STORM.TXT');
      await page.waitForFunction(() => window.quillrest.rows().some((r) => r.includes('STORM.TXT')));
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-touch-'));
      const download = page.waitForEvent('download');
      await answered(page, () => page.keyboard.press('Enter'));
      keys = [...keys, '=STORM.TXT', 'Enter'];
      const want = nativeScreen(keys, { dir });
      assert.ok(fs.readFileSync(await (await download).path()).equals(fs.readFileSync(path.join(dir, 'STORM.TXT'))));
      assert.equal(screenDifference(await terminalScreen(page), want), '', 'saved');

      await tapText(page, '<ESC>Quit this article');
      await same(page, keys = [...keys, 'Escape'], 'back in the section');
      await tapText(page, '<R>eturn to PageOne');
      await same(page, keys = [...keys, 'R'], 'PageOne again');
      await tapText(page, '<Q>uit');
      keys = [...keys, 'Q'];
      while (!(await page.evaluate(() => window.quillrest.state.ended))) {  // the closing screens
        await tapScreen(page);
        keys = [...keys, ' '];
        assert.ok(keys.length < 40, 'the closing screens end');
      }
      assert.equal(await page.isVisible('#ended'), true);
      assert.deepEqual(await page.evaluate(() => window.quillrest.rows()), nativeScreen(keys).rows, 'the last screen stays');
      assert.deepEqual(errors, []);
      await browser.stop();
    });
  }
});

test('the key bar shows on touch screens only', async () => {
  const page = await site.browser.context.newPage();
  await page.goto(site.server.url);
  await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting);
  assert.equal(await page.isVisible('#keybar'), false);
  assert.equal(await page.isVisible('#turn'), false);
  await page.close();
});
