// The built site (build/web) served on 127.0.0.1 by web/tools/serve.py, read in Debian's
// Chromium, headless, through playwright-core (no browser of its own), and the native reader's
// screen for the same keys (build/reader-script).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const site = path.join(root, 'build/web');
const readerScript = path.join(root, 'build/reader-script');

export const PAST_INTRO = [' ', ' '];  // the intro and the title each wait for a key

// Key names both sides know; =TEXT arrives as one piece of input; anything else is text, typed
// one character at a time.
const NAMED = new Set(['F1', 'F2', 'Escape', 'Enter', 'Backspace', 'PageUp', 'PageDown', 'Home', 'End']);

export function keyPresses(keys) {
  return keys.flatMap((k) => (NAMED.has(k) || (k.length > 1 && k[0] === '=') ? [k] : [...k]));
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    const p = path.join(dir, 'chromium');
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch { /* not here */ }
  }
  throw new Error('chromium is not on PATH');
}

export async function startServer(dir = site) {
  const server = spawn('python3', ['-u', path.join(root, 'web/tools/serve.py'), dir, '0'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`http.server exited with ${code}`)));
  });
  server.stdout.resume();
  return { url: `http://127.0.0.1:${port}/`, stop: () => server.kill() };
}

// options: more of Chromium's arguments (args) and of the context's (viewport, hasTouch ...).
export async function startBrowser({ args = [], ...options } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillrest-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,  // Chromium's sandbox cannot run as root
    acceptDownloads: true,
    viewport: { width: 640, height: 400 },  // one CSS pixel a font pixel: cheap to draw
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...args],
    ...options,
  });
  return {
    context,
    async stop() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The server and the browser for the tests of one file: started before them, stopped after.
export function useSite(browserOptions) {
  const site = { server: null, browser: null };
  before(async () => {
    site.server = await startServer();
    site.browser = await startBrowser(browserOptions);
  });
  after(async () => {
    await site.browser?.stop();
    site.server?.stop();
  });
  return site;
}

// Opens the magazine and waits until the reader waits for its first key.
export async function openReader(context, url, { bare = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(url + (bare ? '?bare' : ''));
  await page.waitForFunction(() => window.quillrest && window.quillrest.state.waiting, null, { polling: 10 });
  return page;
}

// Presses each key once the reader waits for one, and waits until it waits again (or ends).
export async function press(page, keys) {
  for (const key of keyPresses(keys)) {
    const waits = await page.evaluate(() => window.quillrest.state.waits);
    if (NAMED.has(key)) await page.keyboard.press(key);
    else if (key.length > 1) await page.evaluate((t) => window.quillrest.input(t), key.slice(1));
    else await page.keyboard.type(key);
    await page.waitForFunction(
      (w) => (window.quillrest.state.waits > w && window.quillrest.state.waiting) || window.quillrest.state.ended,
      waits, { polling: 10 });
  }
}

// The page's cells as the reader's screen model shows them: glyphs, PC attribute bytes
// (foreground, background, blink) and the cursor, 1-based.
export function terminalScreen(page) {
  return page.evaluate(() => window.quillrest.screen());
}

// The native reader's screen after the same keys; it runs in dir, where a save writes its file.
export function nativeScreen(keys, { bare = false, dir = os.tmpdir() } = {}) {
  const args = [...(bare ? ['--bare'] : []), '--dir', dir, ...keys];
  return JSON.parse(execFileSync(readerScript, args, { encoding: 'utf8' }));
}

// "" when the screens agree, else the first differing cells.
export function screenDifference(got, want) {
  const out = [];
  for (let r = 0; r < want.rows.length && out.length < 8; r++) {
    const g = [...got.rows[r]], w = [...want.rows[r]];
    for (let c = 0; c < w.length && out.length < 8; c++) {
      if (g[c] !== w[c] || got.attrs[r][c] !== want.attrs[r][c])
        out.push(`row ${r + 1} col ${c + 1}: browser ${JSON.stringify(g[c])}/0x${got.attrs[r][c].toString(16)}, ` +
          `native ${JSON.stringify(w[c])}/0x${want.attrs[r][c].toString(16)}`);
    }
  }
  if (got.cursor.join() !== want.cursor.join())
    out.push(`cursor: browser ${got.cursor}, native ${want.cursor}`);
  return out.join('\n');
}
