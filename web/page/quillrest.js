// The page around the reader: an xterm.js terminal of 80x25 cells in the PC's colours, the
// reader's WebAssembly build (quillrest-core.js) fed with its keys, blinking cells, the grid
// scaled to the window, saves as downloads, and the notice when the reader ends.
// window.quillrest.terminal is the xterm.js Terminal, for pages that embed the magazine.
(function () {
  'use strict';

  const COLS = 80, ROWS = 25;
  // The VGA text-mode colours in ANSI order (index 3 is the PC's brown).
  const VGA = {
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const ANSI_ORDER = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
    'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta',
    'brightCyan', 'brightWhite'];
  const BLINK_MS = 229;              // the VGA's attribute blink: 16 frames on, 16 off at 70 Hz
  const INTRO_BYTES_PER_MS = 11.52;  // the intro's pace: a 115,200 bps line, 10 bits a byte
  const INPUT_PIECE = 1024;          // the most the reader takes from the input queue at once
  // The VGA font, its missing pictographs from DejaVu Sans Mono.
  const FONT = '"Quillrest VGA", "Quillrest Mono", monospace';

  const bare = new URLSearchParams(location.search).has('bare');
  const screenBox = document.getElementById('screen');
  const endedBar = document.getElementById('ended');
  const againButton = document.getElementById('again');

  // The reader's code, compiled while the scripts load (index.html starts it; a page that
  // embeds these scripts without it compiles here).
  const wasmModule = Promise.resolve(window.quillrestWasm).then((m) => m || compileWasm());

  const state = {
    waits: 0,          // key waits begun (the reader blocked with nothing to decode)
    waiting: false,    // the reader is waiting for a key and its output is on the screen
    ended: false,      // the reader has ended (Q or I)
    firstGlyphMs: -1,  // performance.now() when the first glyph was drawn
    downloads: 0,      // saves handed to the browser
  };

  let term = null;

  function compileWasm() {
    const url = 'quillrest-core.wasm';
    return WebAssembly.compileStreaming(fetch(url)).catch(
      () => fetch(url).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
  }

  // ---------------------------------------------------------------- the terminal

  function createTerminal() {
    const t = new Terminal({
      cols: COLS,
      rows: ROWS,
      scrollback: 0,
      allowProposedApi: true,          // decorations draw the blink
      customGlyphs: true,              // box and block characters drawn joined, cell to cell
      drawBoldTextInBrightColors: false,
      minimumContrastRatio: 1,
      fontFamily: FONT,
      fontSize: 16,
      lineHeight: 1,
      letterSpacing: 0,
      cursorStyle: 'underline',
      cursorBlink: true,
      theme: Object.assign({ foreground: VGA.white, background: VGA.black, cursor: VGA.white,
        cursorAccent: VGA.black }, VGA),
    });
    t.open(screenBox);
    try {  // box and block lines are joined only by the WebGL renderer's own glyphs
      const webgl = new WebglAddon.WebglAddon();
      webgl.onContextLoss(() => webgl.dispose());
      t.loadAddon(webgl);
    } catch (e) {
      console.warn('Quillrest: WebGL is not available; drawing with the font', e);
    }
    t.attachCustomKeyEventHandler((e) => {
      if (e.type === 'keydown' && browserOwned(e)) e.preventDefault();
      return true;
    });
    t.onData((data) => input.push(data));
    t.onRender(() => {
      if (state.firstGlyphMs < 0 && anyGlyph(t)) state.firstGlyphMs = performance.now();
    });
    return t;
  }

  // Keys the magazine uses, or that a PC program owns, whose browser action must not happen:
  // F1 (help), F3 (find), F5 (reload), F6, F7, F10, the page keys, Backspace, Tab, Escape.
  function browserOwned(e) {
    if (/^F([1-9]|10)$/.test(e.key)) return true;
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    return ['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
      'Backspace', 'Tab', 'Escape', 'Enter'].includes(e.key);
  }

  function anyGlyph(t) {
    const buf = t.buffer.active;
    for (let y = 0; y < ROWS; y++) {
      const line = buf.getLine(buf.viewportY + y);
      if (line && line.translateToString(true).trim() !== '') return true;
    }
    return false;
  }

  // ---------------------------------------------------------------- keys for the reader

  const input = {
    queue: [],      // {bytes, time}: what xterm.js gave, as UTF-8, with its arrival time
    wake: null,     // ends the reader's wait
    encoder: new TextEncoder(),
    push(data) {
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

  // ---------------------------------------------------------------- output

  function writeNow(bytes) {
    return new Promise((resolve) => term.write(bytes, resolve));
  }

  function nextFrame() {
    return new Promise((resolve) => {
      if (document.hidden) setTimeout(resolve, 0);  // catching up after time away
      else requestAnimationFrame(() => resolve());
    });
  }

  // The bytes due by the time elapsed, frame by frame: the intro draws as a fast line would
  // bring it, and a hidden page does not hold it back.
  async function writePaced(bytes) {
    const start = performance.now();
    let done = 0;
    while (done < bytes.length) {
      const due = Math.floor((performance.now() - start + 16) * INTRO_BYTES_PER_MS);
      const end = Math.min(bytes.length, Math.max(done + 1, due));
      await writeNow(bytes.subarray(done, end));
      done = end;
      if (done < bytes.length) await nextFrame();
    }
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

  // ---------------------------------------------------------------- blink

  // xterm.js keeps the blink attribute but draws blinking cells steadily: in the off half of
  // each period, a decoration paints their glyphs in their background colour.
  const blink = {
    off: false,
    held: false,
    decorations: [],
    timer: null,
    start() {
      this.timer = setInterval(() => this.toggle(), BLINK_MS);
      term.onWriteParsed(() => { if (this.off) this.hide(); });
    },
    toggle() {
      if (!this.held) this.show(!this.off);
    },
    show(off) {
      this.off = off;
      if (off) this.hide();
      else this.clear();
    },
    hold(off) {
      this.held = off !== null;
      if (this.held) this.show(off);
    },
    clear() {
      for (const d of this.decorations) d.dispose();
      this.decorations = [];
    },
    // One decoration for each run of blinking cells on a row that share a background.
    hide() {
      this.clear();
      const buf = term.buffer.active;
      const cell = buf.getNullCell();
      for (let y = 0; y < ROWS; y++) {
        const line = buf.getLine(buf.viewportY + y);
        if (!line) continue;
        let runStart = -1, runBg = '';
        for (let x = 0; x <= COLS; x++) {
          const bg = x < COLS && line.getCell(x, cell) && cell.isBlink() ? background(cell) : '';
          if (bg !== runBg) {
            if (runBg) this.cover(y, runStart, x - runStart, runBg);
            runStart = x;
            runBg = bg;
          }
        }
      }
    },
    cover(y, x, width, colour) {
      const buf = term.buffer.active;
      const marker = term.registerMarker(buf.viewportY + y - (buf.baseY + buf.cursorY));
      if (!marker) return;
      const d = term.registerDecoration({ marker, x, width, foregroundColor: colour, layer: 'top' });
      if (d) this.decorations.push(d);
      else marker.dispose();
    },
    reset() {
      this.clear();
      this.off = false;
    },
  };

  function background(cell) {
    if (cell.isBgRGB()) return '#' + cell.getBgColor().toString(16).padStart(6, '0');
    if (cell.isBgPalette()) return VGA[ANSI_ORDER[cell.getBgColor()]] || VGA.black;
    return VGA.black;
  }

  // ---------------------------------------------------------------- the grid fills the window

  // The largest whole font size at which the grid fits the window. Cell sizes round to device
  // pixels, so each size is tried and measured once drawn; a size that overflowed is not tried again.
  let fitting = null, fitAgain = false;
  function fit() {
    fitAgain = true;
    if (!fitting) fitting = fitLoop().finally(() => { fitting = null; });
    return fitting;
  }

  async function fitLoop() {
    const screen = term.element && term.element.querySelector('.xterm-screen');
    if (!screen) return;
    while (fitAgain) {
      fitAgain = false;
      let tooBig = Infinity;
      for (let i = 0; i < 8 && !fitAgain; i++) {
        await drawn();
        const reserve = endedBar.hidden ? 0 : endedBar.offsetHeight;
        const width = window.innerWidth, height = window.innerHeight - reserve;
        const w = screen.offsetWidth, h = screen.offsetHeight, size = term.options.fontSize;
        if (!w || !h) return;
        if (w > width || h > height) tooBig = Math.min(tooBig, size);
        const next = Math.max(6, Math.min(tooBig - 1, Math.floor(size * Math.min(width / w, height / h))));
        if (next === size) break;
        term.options.fontSize = next;
      }
    }
  }

  function drawn() {
    return new Promise((resolve) => {
      requestAnimationFrame(() => resolve());
      setTimeout(resolve, 100);  // a hidden page draws no frames
    });
  }

  // ---------------------------------------------------------------- start and end

  function ended() {
    state.ended = true;
    state.waiting = false;
    endedBar.hidden = false;
    againButton.focus();
    fit();
  }

  function startReader() {
    state.ended = false;
    endedBar.hidden = true;
    input.reset();
    blink.reset();
    term.reset();
    fit();
    term.focus();
    return createQuillrest({
      arguments: bare ? ['/0'] : [],
      instantiateWasm(imports, receive) {
        wasmModule.then((m) => WebAssembly.instantiate(m, imports).then((i) => receive(i, m)));
        return {};
      },
      quill: {
        takeInput: (cap) => input.take(cap),
        waitForInput: (ms) => input.wait(ms),
        write: (bytes, paced) => (paced ? writePaced(bytes) : writeNow(bytes)),
        download,
        ended,
      },
    });
  }

  async function boot() {
    try {
      await Promise.all([document.fonts.load('16px "Quillrest VGA"'), document.fonts.load('16px "Quillrest Mono"')]);
    } catch (e) { /* the fallback fonts draw it */ }
    term = createTerminal();
    window.quillrest.terminal = term;
    blink.start();
    window.addEventListener('resize', fit);
    screenBox.addEventListener('mousedown', () => setTimeout(() => term.focus(), 0));
    againButton.addEventListener('click', startReader);
    await startReader();
  }

  window.quillrest = {
    terminal: null,
    state,
    bare,
    fitted: () => fitting || Promise.resolve(),  // resolves once the grid fits the window
    // For tests: stop the blink in one half (true: glyphs hidden), or let it run again (null).
    holdBlink: (off) => blink.hold(off),
    ready: boot(),
  };
})();
