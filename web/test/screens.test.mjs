// The web edition in headless Chromium shows what the native reader's screen model holds for the
// same keys, and its saves download the bytes a terminal's save writes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  nativeScreen, openReader, PAST_INTRO, press, screenDifference, terminalScreen, useSite,
} from './harness.mjs';

const site = useSite();

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-web-'));
}

describe('the page shows what the native reader shows for the same keys', { concurrency: 4 }, () => {
  const scripts = [
    { name: 'PageOne', keys: PAST_INTRO },
    { name: 'a section menu', keys: [...PAST_INTRO, 'E'] },
    { name: 'an article page', keys: [...PAST_INTRO, 'E', 'A'] },
    { name: 'the next page (PgDn)', keys: [...PAST_INTRO, 'E', 'A', 'PageDown'] },
    { name: 'the last page (End), the one before (PgUp)', keys: [...PAST_INTRO, 'E', 'A', 'End', 'PageUp'] },
    { name: 'back to the first page (Home)', keys: [...PAST_INTRO, 'E', 'A', 'D', 'D', 'Home'] },
    { name: 'Escape leaves the article', keys: [...PAST_INTRO, 'E', 'A', 'D', 'Escape'] },
    { name: 'keys arriving together: the menu drops those typed ahead', keys: [...PAST_INTRO, '=EA'] },
    { name: 'keys arriving together in the save dialog are all taken', keys: [...PAST_INTRO, 'E', 'B', 'F2', '=STORM.TXT'] },
    { name: 'help panel 1 opened', keys: [...PAST_INTRO, 'F1'] },
    { name: 'help panel 1 closed: its cells restored, the key used up', keys: [...PAST_INTRO, 'F1', 'Q'] },
    { name: 'help panel 2 over an article', keys: [...PAST_INTRO, 'R', 'B', 'F1'] },
    { name: 'the save dialog with a name typed', keys: [...PAST_INTRO, 'E', 'B', 'F2', 'STROM', 'Backspace', 'Backspace', 'RM'] },
    { name: 'a name no browser can use', keys: [...PAST_INTRO, 'E', 'B', 'F2', 'notes/storm.txt', 'Enter'] },
    { name: 'the refusal notice in a PageOne article', keys: [...PAST_INTRO, 'N', 'F2'] },
    { name: 'a single screen: an advertisement', keys: [...PAST_INTRO, 'B', 'K'] },
    { name: 'bare mode starts at PageOne and F1 does nothing', bare: true, keys: ['F1'] },
    { name: 'bare mode: F2 in an article does nothing', bare: true, keys: ['H', 'A', 'F2'] },
    { name: 'the closing screens', keys: [...PAST_INTRO, 'Q', ' '] },
  ];
  for (const s of scripts) {
    test(s.name, async () => {
      const dir = tempDir();
      const want = nativeScreen(s.keys, { bare: s.bare, dir });
      const page = await openReader(site.browser.context, site.server.url, { bare: s.bare });
      await press(page, s.keys);
      const got = await terminalScreen(page);
      assert.equal(screenDifference(got, want), '');
      assert.deepEqual(page.errors, []);
      assert.deepEqual(fs.readdirSync(dir), []);
      await page.close();
    });
  }
});

test('a save downloads exactly the file the terminal reader writes', async () => {
  const keys = [...PAST_INTRO, 'F', 'C', 'PageDown', 'F2', 'sanibel.txt', 'Enter'];
  const dir = tempDir();
  const want = nativeScreen(keys, { dir });
  const saved = fs.readFileSync(path.join(dir, 'sanibel.txt'));
  const page = await openReader(site.browser.context, site.server.url);
  const download = page.waitForEvent('download');
  await press(page, keys);
  const file = await download;
  assert.equal(file.suggestedFilename(), 'sanibel.txt');
  const got = fs.readFileSync(await file.path());
  assert.ok(got.equals(saved), `downloaded ${got.length} bytes, the native save ${saved.length}`);
  assert.ok(got.includes('\r\r\n') && !got.includes('\x1b'));
  assert.equal(screenDifference(await terminalScreen(page), want), '');  // page 1 again
  assert.equal(await page.evaluate(() => window.quillrest.state.downloads), 1);
  await page.close();
});

// A name the browser keeps as it is downloads under exactly that name; one it would change (a
// leading dot, a blank or ~ at an end) gets the cannot-open message, as a name no browser can
// use does, and nothing is downloaded.
describe('a save downloads under exactly the typed name, or says it cannot', { concurrency: 4 }, () => {
  const cases = [
    { typed: 'café.txt', download: 'café.txt' },
    { typed: 'a~b c.txt', download: 'a~b c.txt' },
    { typed: '.hidden', download: null },
    { typed: ' lead.txt', download: null },
    { typed: 'backup~', download: null },
  ];
  for (const c of cases) {
    test(JSON.stringify(c.typed), async () => {
      const page = await openReader(site.browser.context, site.server.url);
      const download = c.download ? page.waitForEvent('download') : null;
      await press(page, [...PAST_INTRO, 'F', 'C', 'F2', c.typed, 'Enter']);
      if (c.download) {
        assert.equal((await download).suggestedFilename(), c.download);
      } else {
        const shown = (await terminalScreen(page)).rows.join('\n');
        assert.ok(shown.includes(`cannot open ${c.typed}`), shown);
        assert.equal(await page.evaluate(() => window.quillrest.state.downloads), 0);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
