// The page around the reader: the reader's WebAssembly build (quillrest-core.js) draws its 80x25
// screen model here, on a canvas, in VGA text mode (the 8x16 glyphs and 16 colours of
// vga-font.js, blinking cells and cursor), scaled to the window by whole steps; it takes keys,
// typed and pasted text, taps, swipes and the wheel; the screen's text is kept for screen readers
// and for copying; saves become downloads; the end keeps the last screen.
(function () {
  'use strict';

  const COLS = 80, ROWS = 25, CELL_W = 8, CELL_H = 16;
  const WIDTH = COLS * CELL_W, HEIGHT = ROWS * CELL_H;  // the VGA's 640x400
  const FRAME_MS = 1000 / 70;          // the VGA's text mode draws 70 frames a second
  const CURSOR_MS = 8 * FRAME_MS;      // the cursor: 8 frames on, 8 off
  const CURSOR_LINES = [14, 15];       // an underline in the cell's bottom scan lines
  const INPUT_PIECE = 1024;            // the most the reader takes from the input queue at once
  const SWIPE_PX = 40;                 // a touch that moves this far pages instead of tapping
  const WHEEL_PAGE = 100;              // wheel movement (CSS px) that turns one page
  const WHEEL_QUIET_MS = 250;          // after a turn: a touchpad's coasting turns no more pages
  const SERVE_COMMAND = 'python3 -m http.server 8000';

  // The key sequences of a PC terminal for the keys the reader takes; every other key, and any
  // key with Ctrl, Alt or Meta, keeps what the browser does with it (F5, F11, Ctrl+R, Ctrl+F ...).
  const KEY_BYTES = {
    Enter: '\r', Backspace: '\x7f', Tab: '\t', Escape: '\x1b',
    F1: '\x1bOP', F2: '\x1bOQ',
    ArrowUp: '\x1b[A', ArrowDown: '\x1b[B', ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D',
    Home: '\x1b[H', End: '\x1b[F', PageUp: '\x1b[5~', PageDown: '\x1b[6~',
    Insert: '\x1b[2~', Delete: '\x1b[3~',
  };

  const bare = new URLSearchParams(location.search).has('bare');
  const $ = (id) => document.getElementById(id);
  const view = $('screen'), textLayer = $('screen-text'), keyBox = $('keys');
  const statusLine = $('status'), endedBar = $('ended'), againButton = $('again');
  const keyBar = $('keybar'), turnHint = $('turn');
  const touchDevice = navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches;

  const state = {
    waits: 0,          // key waits begun (the reader blocked with nothing to decode)
    waiting: false,    // the reader is waiting for a key and its output is on the screen
    ended: false,      // the reader has ended (Q or I)
    firstGlyphMs: -1,  // performance.now() when the first glyph was drawn
    downloads: 0,      // saves handed to the browser
    failed: '',        // the message shown when the reader cannot run
  };

  // ---------------------------------------------------------------- what cannot run says so

  function fail(message) {
    state.failed = message;
    statusLine.textContent = message;
    statusLine.hidden = false;
    statusLine.classList.add('failed');
  }

  function cannotRun() {
    if (location.protocol === 'file:')
      return 'Quillrest Magazine has to come from a web server: browsers do not run its ' +
        'WebAssembly from a file. In this folder run  ' + SERVE_COMMAND +
        '  and open http://127.0.0.1:8000/';
    if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function')
      return 'Quillrest Magazine needs WebAssembly, which this browser does not run (or has ' +
        'turned off). Any current browser runs it.';
    if (!window.quillrestVga || typeof createQuillrest !== 'function')
      return 'Quillrest Magazine could not load all of its files. Reload the page to try again.';
    return '';
  }

  // ---------------------------------------------------------------- the screen

  const screen = {
    cells: new Uint8Array(COLS * ROWS * 2),  // a CP437 byte and an attribute byte a cell
    cursor: { row: 1, col: 1 },
    glyphs: null,       // a Uint8Array of 256 x 16 rows
    palette: null,      // 16 x 0xAABBGGRR for the image data
    unicode: null,      // the Unicode glyph of each CP437 code (from the reader's own table)
    blinkOff: false, cursorOff: false, heldBlink: null, heldCursor: null, ticks: 0,
    selection: null,    // {from, to}: cell indexes, in reading order
    source: null, sourceCtx: null, image: null, pixels: null,
    between: null,      // the screen at a whole scale above, when the grid is smaller than 640 px
    dirty: true,

    init() {
      const font = window.quillrestVga;
      this.glyphs = Uint8Array.from(atob(font.glyphs), (c) => c.charCodeAt(0));
      // Image data is RGBA in memory: as a little-endian word, 0xAABBGGRR.
      this.palette = font.palette.map((rgb) =>
        (0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | (rgb >> 16)) >>> 0);
      this.source = document.createElement('canvas');
      this.source.width = WIDTH;
      this.source.height = HEIGHT;
      this.sourceCtx = this.source.getContext('2d');
      this.image = this.sourceCtx.createImageData(WIDTH, HEIGHT);
      this.pixels = new Uint32Array(this.image.data.buffer);
      this.clear();
    },
    clear() {
      for (let i = 0; i < this.cells.length; i += 2) {
        this.cells[i] = 0x20;
        this.cells[i + 1] = 0x07;
      }
      this.cursor = { row: 1, col: 1 };
      this.selection = null;
      this.changed();
    },
    show(cells, row, col) {
      this.cells.set(cells);
      this.cursor = { row, col };
      this.changed();
      if (state.firstGlyphMs < 0 && this.anyGlyph()) {
        this.draw();
        state.firstGlyphMs = performance.now();
        statusLine.hidden = true;
      }
    },
    anyGlyph() {
      for (let i = 0; i < this.cells.length; i += 2) if (this.cells[i] !== 0x20 && this.cells[i] !== 0) return true;
      return false;
    },
    changed() {
      this.dirty = true;
      requestDraw();
    },
    // One blink tick: the cursor turns every tick, the blinking cells every second one.
    tick() {
      this.ticks++;
      this.cursorOff = this.heldCursor !== null ? !this.heldCursor : !this.cursorOff;
      if (this.ticks % 2 === 0 || this.heldBlink !== null)
        this.blinkOff = this.heldBlink !== null ? this.heldBlink : !this.blinkOff;
      this.changed();
    },
    selected(i) {
      const s = this.selection;
      return s && i >= Math.min(s.from, s.to) && i <= Math.max(s.from, s.to);
    },
    // The 640x400 picture: each cell's glyph in its colours, selected cells the other way round.
    paint() {
      const px = this.pixels, cells = this.cells, pal = this.palette, glyphs = this.glyphs;
      for (let i = 0; i < COLS * ROWS; i++) {
        const ch = cells[i * 2], attr = cells[i * 2 + 1];
        let fg = pal[attr & 0x0f], bg = pal[(attr >> 4) & 0x07];
        if (this.selected(i)) [fg, bg] = [bg, fg];
        const hidden = (attr & 0x80) !== 0 && this.blinkOff;
        const x0 = (i % COLS) * CELL_W, y0 = Math.floor(i / COLS) * CELL_H;
        for (let y = 0; y < CELL_H; y++) {
          const bits = hidden ? 0 : glyphs[ch * CELL_H + y];
          let at = (y0 + y) * WIDTH + x0;
          for (let mask = 0x80; mask; mask >>= 1) px[at++] = bits & mask ? fg : bg;
        }
      }
      this.paintCursor();
      this.sourceCtx.putImageData(this.image, 0, 0);
    },
    paintCursor() {
      const { row, col } = this.cursor;
      if (this.cursorOff || state.ended || row < 1 || row > ROWS || col < 1 || col > COLS) return;
      const fg = this.palette[this.cells[((row - 1) * COLS + col - 1) * 2 + 1] & 0x0f];
      for (const line of CURSOR_LINES) {
        const at = ((row - 1) * CELL_H + line) * WIDTH + (col - 1) * CELL_W;
        this.pixels.fill(fg, at, at + CELL_W);
      }
    },
    draw() {
      if (!this.dirty || !this.source) return;
      this.dirty = false;
      this.paint();
      const ctx = view.getContext('2d');
      if (!ctx) return;
      let from = this.source;
      if (fitting.between > 1) {  // up to a whole scale, so that the one step down is even
        const k = fitting.between;
        if (!this.between || this.between.width !== WIDTH * k) {
          this.between = document.createElement('canvas');
          this.between.width = WIDTH * k;
          this.between.height = HEIGHT * k;
        }
        const b = this.between.getContext('2d');
        b.imageSmoothingEnabled = false;
        b.drawImage(this.source, 0, 0, WIDTH * k, HEIGHT * k);
        from = this.between;
      }
      ctx.imageSmoothingEnabled = fitting.mode === 'fill';
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(from, 0, 0, view.width, view.height);
    },
    text(i) {
      const ch = this.cells[i * 2];
      return ch === 0 ? ' ' : String.fromCodePoint(this.unicode ? this.unicode[ch] : ch);
    },
    rows() {
      const rows = [];
      for (let r = 0; r < ROWS; r++) {
        let s = '';
        for (let c = 0; c < COLS; c++) s += this.text(r * COLS + c);
        rows.push(s);
      }
      return rows;
    },
    attrs() {
      const out = [];
      for (let r = 0; r < ROWS; r++) out.push(Array.from({ length: COLS }, (_, c) => this.cells[(r * COLS + c) * 2 + 1]));
      return out;
    },
    selectedText() {
      const s = this.selection;
      if (!s) return '';
      const from = Math.min(s.from, s.to), to = Math.max(s.from, s.to), lines = [];
      for (let r = Math.floor(from / COLS); r <= Math.floor(to / COLS); r++) {
        let line = '';
        for (let i = Math.max(from, r * COLS); i <= Math.min(to, r * COLS + COLS - 1); i++) line += this.text(i);
        lines.push(line.replace(/\s+$/, ''));
      }
      return lines.join('\n');
    },
  };

  let drawRequested = false;
  function requestDraw() {
    if (drawRequested) return;
    drawRequested = true;
    const go = () => {
      drawRequested = false;
      screen.draw();
    };
    if (document.hidden) setTimeout(go, 0);
    else requestAnimationFrame(go);
  }

  // ---------------------------------------------------------------- the grid fits the window

  // The largest whole scale of the 640x400 picture that fits, in device pixels, with the
  // canvas's corner on a device pixel: every cell edge lands on one. A window smaller than
  // 640x400 CSS pixels (a phone) gets the largest size that fits, drawn from the next whole
  // scale up by one smoothed step, which keeps every stroke the same weight.
  const fitting = { mode: 'whole', scale: 1, between: 0, dpr: 1, left: 0, top: 0, width: WIDTH, height: HEIGHT };

  function reservedHeight() {
    let h = 0;
    for (const el of [keyBar, endedBar, turnHint]) if (!el.hidden) h += el.offsetHeight;
    return h;
  }

  function fit() {
    const dpr = window.devicePixelRatio || 1;
    turnHint.hidden = !(touchDevice && window.innerHeight > window.innerWidth);  // upright: fill the width
    const width = document.documentElement.clientWidth, height = window.innerHeight - reservedHeight();
    const f = Math.min(width * dpr / WIDTH, Math.max(height, 1) * dpr / HEIGHT);
    let devW, devH;
    if (Math.floor(f) >= dpr) {
      fitting.mode = 'whole';
      fitting.scale = Math.floor(f);
      fitting.between = 0;
      devW = WIDTH * fitting.scale;
      devH = HEIGHT * fitting.scale;
    } else {
      fitting.mode = 'fill';
      fitting.scale = f;
      fitting.between = Math.ceil(f);
      devW = Math.floor(WIDTH * f);
      devH = Math.floor(HEIGHT * f);
    }
    fitting.dpr = dpr;
    if (view.width !== devW || view.height !== devH) {
      view.width = devW;
      view.height = devH;
    }
    const step = devicePixelStep(dpr);
    const left = Math.max(0, Math.round((width * dpr - devW) / 2 / step) * step);
    const top = turnHint.hidden ? Math.max(0, Math.round((height * dpr - devH) / 2 / step) * step) : 0;
    Object.assign(fitting, { left, top, width: devW, height: devH });
    Object.assign(view.style, {
      width: devW / dpr + 'px', height: devH / dpr + 'px', left: left / dpr + 'px', top: top / dpr + 'px',
    });
    turnHint.style.top = (top + devH) / dpr + 'px';
    screen.dirty = true;
    screen.draw();
    watchResolution(dpr);
  }

  // The fewest device pixels that make a whole number of the 1/64 CSS pixels a page's layout is
  // measured in: a position that many device pixels apart is exactly where it is drawn.
  function devicePixelStep(dpr) {
    for (let n = 1; n <= 64; n++) if (Math.abs(n / dpr * 64 - Math.round(n / dpr * 64)) < 1e-9) return n;
    return 1;
  }

  // A change of zoom or of screen changes the device pixel ratio, not always the window's size.
  let resolutionQuery = null;
  function watchResolution(dpr) {
    if (resolutionQuery && resolutionQuery.dpr === dpr) return;
    if (resolutionQuery) resolutionQuery.list.removeEventListener('change', fit);
    const list = matchMedia(`(resolution: ${dpr}dppx)`);
    list.addEventListener('change', fit);
    resolutionQuery = { dpr, list };
  }

  // The grid as laid out, in CSS pixels of the window.
  function gridRect() {
    const d = fitting.dpr;
    return { left: fitting.left / d, top: fitting.top / d, width: fitting.width / d, height: fitting.height / d };
  }

  // The cell under a point (CSS pixels), as an index; -1 outside the grid. clamp: the nearest.
  function cellAt(x, y, clamp = false) {
    const r = gridRect();
    let col = Math.floor((x - r.left) / r.width * COLS), row = Math.floor((y - r.top) / r.height * ROWS);
    if (clamp) {
      col = Math.min(Math.max(col, 0), COLS - 1);
      row = Math.min(Math.max(row, 0), ROWS - 1);
    }
    return col < 0 || col >= COLS || row < 0 || row >= ROWS ? -1 : row * COLS + col;
  }

  function cellRect(row, col) {
    const r = gridRect(), w = r.width / COLS, h = r.height / ROWS;
    return { x: r.left + (col - 1) * w, y: r.top + (row - 1) * h, width: w, height: h };
  }

  // ---------------------------------------------------------------- the screen's text

  // Screen readers get the screen's rows as text, announced each time the reader waits on a new
  // Screen (a page, a menu, a help panel, the save dialog).
  let announced = '';
  function announce() {
    const lines = screen.rows().map((r) => r.replace(/\s+$/, '')).filter((r) => r.trim());
    const text = lines.join('\n');
    if (text === announced) return;
    announced = text;
    textLayer.replaceChildren(...lines.map((line) => {
      const p = document.createElement('p');
      p.textContent = line;
      return p;
    }));
  }

  // ---------------------------------------------------------------- input for the reader

  const input = {
    queue: [],      // {bytes, time}: keys and text as UTF-8, with their arrival time
    wake: null,     // ends the reader's wait
    encoder: new TextEncoder(),
    push(data) {
      if (state.ended || !data) return;
      const time = performance.now();
      for (let i = 0; i < data.length; i += INPUT_PIECE / 4)  // whole characters, a piece at most
        this.queue.push({ bytes: this.encoder.encode(data.slice(i, i + INPUT_PIECE / 4)), time });
      if (this.wake) this.wake();
    },
    take(cap) {
      const piece = this.queue[0];
      if (!piece) return null;
      if (piece.bytes.length <= cap) return this.queue.shift();
      let n = cap;
      while (n > 0 && (piece.bytes[n] & 0xc0) === 0x80) n--;  // not inside a character
      const head = { bytes: piece.bytes.subarray(0, n), time: piece.time };
      piece.bytes = piece.bytes.subarray(n);
      return head;
    },
    // Resolves when input is queued, or after timeoutMs (never when it is negative).
    wait(timeoutMs) {
      if (this.queue.length) return Promise.resolve();
      return new Promise((resolve) => {
        let timer = null;
        const forKey = timeoutMs < 0;
        if (forKey) {
          screen.draw();
          announce();
          state.waits++;
          state.waiting = true;
        }
        this.wake = () => {
          this.wake = null;
          if (timer !== null) clearTimeout(timer);
          if (forKey) state.waiting = false;
          resolve();
        };
        if (!forKey) timer = setTimeout(this.wake, timeoutMs);
      });
    },
    reset() {
      this.queue = [];
      this.wake = null;
      state.waiting = false;
    },
  };

  // Pasted or dropped text: its printable characters only, never a control byte.
  const printable = (text) => text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '');

  function onKeyDown(e) {
    if (e.isComposing || state.ended || e.target.closest('button')) return;  // Enter on a button is the button's
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'c' && screen.selection) return copyByKey();
    if (e.ctrlKey || e.metaKey || e.altKey) return;  // the browser's: reload, find, tabs, zoom, paste
    const bytes = KEY_BYTES[e.key];
    if (bytes === undefined) return;  // text comes as input; F3-F12 stay the browser's
    e.preventDefault();
    clearSelection();
    input.push(bytes);
  }

  // Typed text (a keyboard, a phone's keyboard, an input method) arrives in the key box.
  function onTyped(e) {
    if (e.isComposing) return;
    if (e.inputType === 'deleteContentBackward') input.push('\x7f');
    const text = keyBox.value;
    keyBox.value = '';
    if (text) {
      clearSelection();
      input.push(printable(text));
    }
  }

  function onPaste(e) {
    e.preventDefault();
    input.push(printable(e.clipboardData ? e.clipboardData.getData('text/plain') : ''));
  }

  // Ctrl+C with cells selected: the browser's own copy takes the text from the key box.
  function copyByKey() {
    keyBox.value = screen.selectedText();
    keyBox.select();
    setTimeout(() => { keyBox.value = ''; }, 0);
  }

  function onCopy(e) {
    if (!screen.selection) return;
    e.preventDefault();
    e.clipboardData.setData('text/plain', screen.selectedText());
  }

  function focusKeys() {
    if (state.ended) againButton.focus({ preventScroll: true });
    else if (document.activeElement !== keyBox) keyBox.focus({ preventScroll: true });
  }

  // ---------------------------------------------------------------- the mouse: select, and keep the keys

  const mouse = { selecting: false, start: -1 };

  function clearSelection() {
    if (!screen.selection) return;
    screen.selection = null;
    screen.changed();
  }

  function onPointerDown(e) {
    if (e.pointerType === 'touch') return;
    if (e.target.closest('button')) return;
    e.preventDefault();  // the focus stays with the keys
    focusKeys();
    if (e.button !== 0) return;  // a right click keeps the selection for its menu
    clearSelection();
    mouse.start = cellAt(e.clientX, e.clientY);
    mouse.selecting = mouse.start >= 0;
  }

  function onPointerMove(e) {
    if (!mouse.selecting || !(e.buttons & 1)) return;
    const i = cellAt(e.clientX, e.clientY, true);
    if (i === mouse.start && !screen.selection) return;
    screen.selection = { from: mouse.start, to: i };
    screen.changed();
  }

  function onPointerUp() {
    mouse.selecting = false;
  }

  // The wheel turns pages (of an article; elsewhere the keys do nothing).
  let wheelTravel = 0, wheelQuietUntil = 0;
  function onWheel(e) {
    e.preventDefault();
    if (e.timeStamp < wheelQuietUntil) return;
    const scale = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? HEIGHT : 1;
    wheelTravel += e.deltaY * scale;
    if (Math.abs(wheelTravel) < WHEEL_PAGE) return;
    const key = wheelTravel > 0 ? KEY_BYTES.PageDown : KEY_BYTES.PageUp;
    wheelTravel = 0;
    wheelQuietUntil = e.timeStamp + WHEEL_QUIET_MS;
    if (state.waiting) input.push(key);
  }

  // ---------------------------------------------------------------- touch

  // What a tap on each row reaches: a highlighted key of a menu (<A>nnouncements), of PageOne
  // or of the page prompt (<D>Pgdown, <ESC>Quit this article), a bracketed key ([Q] to QUIT),
  // or the save dialog's "ESC to abort". Each target spans the key and its label.
  const TARGETS = [
    /<(ESC|[A-Za-z0-9])>[^\s<│║┃]*(?: [^\s<│║┃]+)*/g,
    /\[([A-Za-z0-9])\](?: [^\s[│║┃]+)*/g,
    /\( ?(ESC) to abort ?\)/g,
  ];
  const SAVE_DIALOG = /Save this article as/;

  function targetsOf(row) {
    const out = [];
    for (const re of TARGETS) {
      for (const m of row.matchAll(re))
        out.push({ from: m.index, to: m.index + m[0].length - 1, key: m[1] === 'ESC' ? '\x1b' : m[1] });
    }
    return out;
  }

  // A tap on a target sends its key; in the save dialog any other tap opens the keyboard; on
  // anything else (the intro, a single screen, a help panel) a tap is a key press: a space,
  // which the menus and pages pass over.
  function tapAt(x, y) {
    const i = cellAt(x, y), rows = screen.rows();
    if (i >= 0) {
      const col = i % COLS;
      const hit = targetsOf(rows[Math.floor(i / COLS)]).find((t) => col >= t.from - 1 && col <= t.to + 1);
      if (hit) return input.push(hit.key);
    }
    if (rows.some((r) => SAVE_DIALOG.test(r))) return openKeyboard();
    input.push(' ');
  }

  const touch = { x: 0, y: 0, id: null };

  // The button right under a point: a phone may give a touch near a button to the button (its
  // target), where the finger is on the grid.
  const buttonAt = (x, y) => document.elementFromPoint(x, y)?.closest('button') || null;

  function onTouchStart(e) {
    const t = e.changedTouches[0];
    if (e.touches.length !== 1 || buttonAt(t.clientX, t.clientY)) return;
    e.preventDefault();
    Object.assign(touch, { x: t.clientX, y: t.clientY, id: t.identifier });
  }

  function onTouchEnd(e) {
    const t = [...e.changedTouches].find((c) => c.identifier === touch.id);
    if (!t) return;
    e.preventDefault();
    touch.id = null;
    if (state.ended) return;
    const dx = t.clientX - touch.x, dy = t.clientY - touch.y;
    if (Math.max(Math.abs(dx), Math.abs(dy)) < SWIPE_PX) return tapAt(touch.x, touch.y);
    // The page follows the finger: up or left turns to the next page.
    const forward = Math.abs(dy) >= Math.abs(dx) ? dy < 0 : dx < 0;
    input.push(forward ? KEY_BYTES.PageDown : KEY_BYTES.PageUp);
  }

  // The soft keyboard opens only when asked for: a tap elsewhere must not raise it.
  function openKeyboard() {
    keyBox.inputMode = 'text';
    keyBox.blur();
    keyBox.focus({ preventScroll: true });
  }

  // A key bar button acts on a click that began on it: a phone may hand a touch just beside the
  // bar (on the prompt's row) to the nearest button.
  function onButtonPress(button, act) {
    let pressed = false;
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();  // the focus stays
      pressed = buttonAt(e.clientX, e.clientY) === button;
    });
    button.addEventListener('click', (e) => {
      if (!pressed && e.detail !== 0) return;  // detail 0: a keyboard's or a screen reader's click
      pressed = false;
      act();
    });
  }

  function setUpKeyBar() {
    keyBar.hidden = !touchDevice;
    if (touchDevice) keyBox.inputMode = 'none';
    for (const b of keyBar.querySelectorAll('button[data-key]')) onButtonPress(b, () => input.push(KEY_BYTES[b.dataset.key]));
    onButtonPress($('type'), openKeyboard);
  }

  // ---------------------------------------------------------------- saving

  function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    state.downloads++;
  }

  // ---------------------------------------------------------------- start and end

  function nextFrame() {
    return new Promise((resolve) => {
      if (document.hidden) setTimeout(resolve, 0);  // catching up after time away
      else requestAnimationFrame(() => { screen.draw(); resolve(); });
    });
  }

  // The last screen stays; the bar below it offers a new start.
  function ended() {
    state.ended = true;
    state.waiting = false;
    endedBar.hidden = false;
    keyBar.hidden = true;
    announce();
    screen.changed();
    fit();
    againButton.focus();
  }

  let wasmModule = null;
  function compileWasm() {
    const url = 'quillrest-core.wasm';
    const streamed = window.quillrestWasm || WebAssembly.compileStreaming(fetch(url));
    return Promise.resolve(streamed).catch(() => null).then((m) => m ||
      fetch(url).then((r) => {
        if (!r.ok) throw new Error(`${url}: ${r.status} ${r.statusText}`);
        return r.arrayBuffer();
      }).then((b) => WebAssembly.compile(b)));
  }

  function startReader() {
    state.ended = false;
    endedBar.hidden = true;
    keyBar.hidden = !touchDevice;
    input.reset();
    screen.clear();
    fit();
    focusKeys();
    return createQuillrest({
      arguments: bare ? ['/0'] : [],
      instantiateWasm(imports, receive) {
        wasmModule.then((m) => WebAssembly.instantiate(m, imports).then((i) => receive(i, m)))
          .catch((e) => fail(`Quillrest Magazine could not start its reader (${e.message}). Reload the page to try again.`));
        return {};
      },
      onAbort: (what) => fail(`Quillrest Magazine stopped (${what}). Reload the page to start it again.`),
      quill: {
        show: (cells, row, col) => screen.show(cells, row, col),
        nextFrame,
        glyphTable: (table) => { screen.unicode = table; },
        takeInput: (cap) => input.take(cap),
        waitForInput: (ms) => input.wait(ms),
        download,
        ended,
      },
    });
  }

  function listen() {
    window.addEventListener('resize', fit);
    document.addEventListener('keydown', onKeyDown);
    keyBox.addEventListener('input', onTyped);
    keyBox.addEventListener('compositionend', onTyped);
    document.addEventListener('paste', onPaste);
    document.addEventListener('copy', onCopy);
    document.addEventListener('pointerdown', onPointerDown);
    document.addEventListener('pointermove', onPointerMove);
    document.addEventListener('pointerup', onPointerUp);
    window.addEventListener('wheel', onWheel, { passive: false });
    document.addEventListener('touchstart', onTouchStart, { passive: false });
    document.addEventListener('touchend', onTouchEnd, { passive: false });
    document.addEventListener('touchmove', (e) => { if (touch.id !== null) e.preventDefault(); }, { passive: false });
    // A canvas whose memory the browser took back is drawn again from the cells.
    view.addEventListener('contextrestored', () => screen.changed());
    againButton.addEventListener('click', startReader);
  }

  async function boot() {
    const problem = cannotRun();
    if (problem) return fail(problem);
    wasmModule = compileWasm();
    wasmModule.catch((e) => fail(`Quillrest Magazine could not load its reader (${e.message}). Reload the page to try again.`));
    screen.init();
    setUpKeyBar();
    listen();
    setInterval(() => screen.tick(), CURSOR_MS);
    await startReader();
  }

  window.quillrest = {
    state,
    bare,
    // The 25 rows as text, and where a cell is drawn (CSS pixels; row and column from 1).
    rows: () => screen.rows(),
    cell: (row, col) => cellRect(row, col),
    // For tests: the cells' attribute bytes and the cursor too; input arriving as one piece.
    screen: () => ({ rows: screen.rows(), attrs: screen.attrs(), cursor: [screen.cursor.row, screen.cursor.col] }),
    input: (text) => input.push(text),
    fitting: () => Object.assign({}, fitting),
    fitted: () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    // For tests: hold the blink in one half (true: blinking glyphs hidden) or let it run (null);
    // show or hide the cursor (null: it blinks).
    holdBlink: (off) => { screen.heldBlink = off; screen.blinkOff = off === null ? screen.blinkOff : off; screen.changed(); },
    holdCursor: (shown) => { screen.heldCursor = shown; screen.cursorOff = shown === null ? screen.cursorOff : !shown; screen.changed(); },
    ready: boot(),
  };
})();
