// The page of ccdlink web in a real browser: headless Chromium, against the web program and a
// server of the simulated camera, all on loopback addresses.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(join(process.env.CCDLINK_NODE_MODULES, 'x.js'));
const puppeteer = require('puppeteer-core');

const WIDTH = 256;
const HEIGHT = 64;
const TOKEN = 'abc123abc123abc123';
const shots = process.env.CCDLINK_SCREENSHOT_DIR;  // set to keep screenshots of the page
// Waits look every 50 ms: a tab behind another gets no animation frames to look on.
const POLL = { polling: 50 };

// A program whose output is read line by line until a line matches.
function start(exe, args) {
  const proc = spawn(exe, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const waiters = [];
  const feed = (chunk) => {
    out += chunk;
    for (const w of waiters.slice()) {
      const m = out.match(w.re);
      if (m) { waiters.splice(waiters.indexOf(w), 1); w.resolve(m); }
    }
  };
  proc.stdout.on('data', feed);
  proc.stderr.on('data', feed);
  proc.waitFor = (re) => new Promise((resolve, reject) => {
    const m = out.match(re);
    if (m) return resolve(m);
    const w = { re, resolve };
    waiters.push(w);
    proc.once('exit', (code) => reject(new Error(exe + ' exited (' + code + ') before printing ' + re + ':\n' + out)));
  });
  proc.output = () => out;
  return proc;
}

// Ends a program as Ctrl-C would; resolves with its exit status.
function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve(proc.exitCode);
  return new Promise((resolve) => {
    const kill = setTimeout(() => proc.kill('SIGKILL'), 5000);
    proc.once('exit', (code) => { clearTimeout(kill); resolve(code); });
    proc.kill('SIGTERM');
  });
}

async function startServer(port = 0, detector = WIDTH + 'x' + HEIGHT) {
  const server = start(process.env.CCDLINK_SERVER_EXE,
    ['--driver', 'sim', '--port', String(port), '--bind', '127.0.0.1', '--detector', detector, '--fast-cooling', '--no-warmup', '--quiet']);
  const m = await server.waitFor(/listening on \S*:(\d+)/);
  server.port = Number(m[1]);
  return server;
}

async function startWeb(serverPort, extra = []) {
  const web = start(process.env.CCDLINK_CLIENT_EXE, ['--port', String(serverPort), 'web', '--listen', '127.0.0.1:0', ...extra]);
  const m = await web.waitFor(/the page at (http:\/\/\S+\/)/);
  web.url = m[1];
  return web;
}

let browser;
let profile;
before(async () => {
  profile = mkdtempSync(join(tmpdir(), 'ccdlink-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--window-size=1400,1000',
    // Pages in tabs behind others go on at full speed: several pages are watched at once.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.CCDLINK_CHROMIUM, headless: true, userDataDir: profile, args,
    defaultViewport: { width: 1400, height: 1000 },
  });
});
after(async () => {
  if (browser) await browser.close();
  rmSync(profile, { recursive: true, force: true });
});

// Every page opened by a test is closed after it, passed or failed.
const pages = [];
afterEach(async () => {
  for (const p of pages.splice(0)) await p.close().catch(() => {});
});

async function open(url) {
  const page = await browser.newPage();
  pages.push(page);
  page.on('pageerror', (e) => { page.scriptError = e; });
  // The page's own policy forbids nothing it does: a refusal would show here.
  page.on('console', (m) => { if (/Content Security Policy/.test(m.text())) page.scriptError = new Error(m.text()); });
  await page.goto(url);
  return page;
}

// A real click, on the page brought to the front: a tab behind another draws no frames, and a
// click waits for the element to be drawn.
async function press(page, sel) {
  await page.bringToFront();
  await page.click(sel);
}
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const connected = (page) => page.waitForFunction(() => document.getElementById('link').textContent.startsWith('connected'), POLL);
const frameNumber = (page) => page.evaluate(() => (window.ccdlinkPage.frame ? window.ccdlinkPage.frame.number : 0));
const resultNumber = (page) => page.evaluate(() => (window.ccdlinkPage.result ? window.ccdlinkPage.result.number : 0));
const waitFrame = (page, n) => page.waitForFunction((n) => window.ccdlinkPage.frame && window.ccdlinkPage.frame.number >= n, POLL, n);
const idle = (page) => page.waitForFunction(() => {
  const a = window.ccdlinkPage.acquisition;
  return a && !a.live && !a.series && a.phase === 'idle';
}, POLL);
async function chooseMode(page, mode, exposure) {
  await page.select('select[name="read-mode"]', mode);
  await page.$eval('input[name="exposure"]', (e, v) => { e.value = v; }, String(exposure));
}
// One acquisition from the page, drawn.
async function acquire(page, mode, exposure = 0.02) {
  await chooseMode(page, mode, exposure);
  const before = await frameNumber(page);
  await press(page, '#acquire');
  await waitFrame(page, before + 1);
  await idle(page);
  return frameNumber(page);
}
const shoot = async (page, name, fullPage = false) => {
  if (!shots) return;
  await page.bringToFront();
  await page.screenshot({ path: join(shots, name), fullPage });
};

// The image as drawn on the page's canvas: where it lies (the pixels that are not the
// background around it) in canvas pixels.
const drawnExtent = (page) => page.evaluate(() => {
  const c = document.getElementById('image');
  const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let x0 = c.width; let x1 = -1; let y0 = c.height; let y1 = -1;
  for (let y = 0; y < c.height; y++) {
    for (let x = 0; x < c.width; x++) {
      const o = (y * c.width + x) * 4;
      if (px[o] === 17 && px[o + 1] === 17 && px[o + 2] === 17) continue;
      if (Math.abs(px[o + 2] - px[o]) > 60) continue;  // the crosshair, not the grey image
      if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y;
    }
  }
  return { width: x1 - x0 + 1, height: y1 - y0 + 1, left: x0, top: y0, canvas: [c.width, c.height] };
});

describe('one camera, shared by the pages', () => {
  let server;
  let web;
  before(async () => {
    server = await startServer();
    web = await startWeb(server.port);
  });
  after(async () => {
    // The web program stops cleanly, with pages open and a camera served.
    assert.equal(await stop(web), 0, web.output());
    await stop(server);
  });

  test('the page shows the temperature of the simulated camera as it cools', async () => {
    const page = await open(web.url);
    await connected(page);
    await page.waitForFunction(() => /^-?\d+$/.test(document.getElementById('temperature').textContent), POLL);
    assert.equal(await text(page, '#cooler'), 'on');
    assert.equal(await text(page, '#detector'), WIDTH + ' × ' + HEIGHT + ' pixels');
    // The images are the simulated camera's: the page says so in its header.
    assert.equal(await page.$eval('#simulated', (e) => !e.hidden && e.offsetParent !== null), true);
    assert.equal(await text(page, '#simulated'), 'simulated camera: its images are made up');
    // The server cools to -40 at start; the simulated sensor gets there within seconds.
    await page.waitForFunction(() => document.getElementById('temperature').textContent === '-40', { ...POLL, timeout: 30000 });
    await page.waitForFunction(() => window.ccdlinkPage.historyPlot && window.ccdlinkPage.historyPlot.data[0].length >= 2, POLL);
    assert.equal(page.scriptError, undefined);
  });

  test('Acquire draws a spectrum of the detector width, and the downloads give that acquisition', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'fvb', 0.05);
    const drawn = await page.evaluate(() => {
      const p = window.ccdlinkPage.view.spectrumPlot;
      return { points: p.data[0].length, series: p.data.length - 1, first: p.data[0][0], visible: !document.getElementById('spectrum').hidden,
        axes: p.axes.map((a) => a.label), legend: p.series[1].label };
    });
    assert.deepEqual(drawn, { points: WIDTH, series: 1, first: 1, visible: true, axes: ['pixel', 'counts'], legend: 'full vertical binning' });
    assert.match(await text(page, '#result-caption'), new RegExp('fvb, 0.05 s × 1 · ' + WIDTH + ' values'));
    await shoot(page, 'web-spectrum.png');
    const links = await page.$$eval('#downloads a', (as) => as.map((a) => a.textContent));
    assert.deepEqual(links, ['FITS', 'CSV', 'PNG']);
    const files = await page.evaluate(async () => {
      const csv = await (await fetch('/api/download/csv')).text();
      const png = new Uint8Array(await (await fetch('/api/download/png')).arrayBuffer());
      const fits = new TextDecoder().decode((await (await fetch('/api/download/fits')).arrayBuffer()).slice(0, 80));
      return { csvLines: csv.trim().split('\n').length, csvHead: csv.split('\n')[0], png: Array.from(png.slice(1, 4)), fits };
    });
    assert.deepEqual({ ...files, fits: files.fits.slice(0, 30) },
      { csvLines: WIDTH + 1, csvHead: 'pixel,value', png: [0x50, 0x4e, 0x47], fits: 'SIMPLE  =                    T' });
  });

  test('Live brings new spectra until Stop, and two tabs see the same acquisitions', async () => {
    const one = await open(web.url);
    const two = await open(web.url);
    await connected(one);
    await connected(two);
    await chooseMode(one, 'single-track', 0.02);
    const first = await frameNumber(one);
    await press(one, '#live');
    await waitFrame(one, first + 4);
    // Busy between the acquisitions too, and said so.
    assert.match(await text(one, '#status'), /^live: /);
    await shoot(one, 'web-live.png');
    await press(one, '#stop');
    await idle(one);
    // Both tabs end on the same last acquisition, value for value; the one behind fetches it
    // once it is looked at.
    const last = await one.evaluate(async () => (await (await fetch('/api/state')).json()).result.number);
    await waitFrame(one, last);
    await two.waitForFunction((n) => window.ccdlinkPage.result && window.ccdlinkPage.result.number >= n, POLL, last);
    await two.bringToFront();
    await waitFrame(two, last);
    const digest = (p) => p.evaluate(() => {
      const f = window.ccdlinkPage.frame;
      let sum = 0;
      for (const v of f.values) sum = (sum * 31 + v) % 1000000007;
      return { number: f.number, width: f.width, sum };
    });
    const a = await digest(one);
    assert.deepEqual(await digest(two), a);
    assert.equal(a.width, WIDTH);
    assert.equal(await one.$eval('#live', (b) => b.disabled), false);

    // An image taken from the second tab is drawn in greyscale on the first.
    await chooseMode(two, 'image', 0.02);
    await press(two, '#acquire');
    await one.bringToFront();
    await waitFrame(one, last + 1);
    await one.waitForFunction(() => !document.getElementById('image-box').hidden, POLL);
    const image = await one.evaluate(() => {
      const c = window.ccdlinkPage.view.offscreen;
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let grey = true; let lo = 255; let hi = 0;
      for (let i = 0; i < px.length; i += 4) {
        grey = grey && px[i] === px[i + 1] && px[i] === px[i + 2];
        lo = Math.min(lo, px[i]); hi = Math.max(hi, px[i]);
      }
      return { width: c.width, height: c.height, grey, lo, hi };
    });
    assert.deepEqual(image, { width: WIDTH, height: HEIGHT, grey: true, lo: 0, hi: 255 });
    // The value under the pointer is read out, the first row at the bottom.
    const box = await one.$eval('#image', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top }; });
    await one.mouse.move(box.x + 1, box.y + 1);
    const top = await one.evaluate((w, h) => window.ccdlinkPage.frame.values[(h - 1) * w], WIDTH, HEIGHT);
    assert.match(await text(one, '#readout'), new RegExp('^x 1, y ' + HEIGHT + ': ' + top + ' counts'));
    // In live mode the value under the pointer follows the new images.
    await chooseMode(one, 'image', 0.02);
    await press(one, '#live');
    await one.mouse.move(box.x + 1, box.y + 1);
    const seen = new Set();
    for (let i = 0; i < 200 && seen.size < 3; i++) {
      const r = await one.evaluate(() => {
        const f = window.ccdlinkPage.frame;
        return { n: f.number, shown: document.getElementById('readout').textContent, value: f.values[(f.height - 1) * f.width] };
      });
      if (r.shown.startsWith('x 1, y ' + HEIGHT + ': ' + r.value + ' counts')) seen.add(r.n);
      await new Promise((res) => setTimeout(res, 25));
    }
    await press(one, '#stop');
    await idle(one);
    assert.ok(seen.size >= 3, 'the readout followed ' + seen.size + ' images');
    await shoot(one, 'web-image.png');
    assert.equal(one.scriptError, undefined);
  });

  test('ten tabs of one browser are all live on the one stream the browser holds', async () => {
    // Eight streams per address are all that is given without the token: ten tabs with a
    // stream each could not all be served.
    const tabs = [];
    for (let i = 0; i < 10; i++) tabs.push(await open(web.url));
    for (const t of tabs) await connected(t);
    assert.deepEqual(await Promise.all(tabs.map((t) => t.evaluate(() => window.ccdlinkPage.streamKind))), Array(10).fill('shared'));
    await chooseMode(tabs[0], 'fvb', 0.02);
    const first = await resultNumber(tabs[0]);
    await press(tabs[0], '#live');
    for (const t of tabs) await t.waitForFunction((n) => window.ccdlinkPage.result && window.ccdlinkPage.result.number >= n, POLL, first + 3);
    // Every tab is told live mode is on; each draws the newest once it is looked at.
    for (const t of tabs) {
      assert.equal(await t.evaluate(() => window.ccdlinkPage.acquisition.live), true);
      assert.equal(await t.evaluate(() => document.getElementById('page-link').hidden), true);
    }
    await tabs[9].bringToFront();
    await waitFrame(tabs[9], first + 3);
    // ... drawn as what it is: the spectrum of the acquisition it belongs to.
    await tabs[9].waitForFunction(() => !document.getElementById('spectrum').hidden, POLL);
    // The caption and the frame drawn, read together: live mode goes on meanwhile.
    const [caption, drawn] = await tabs[9].evaluate(() => [
      document.getElementById('result-caption').textContent,
      window.ccdlinkPage.frame ? window.ccdlinkPage.frame.number : 0,
    ]);
    assert.match(caption, new RegExp('^#' + drawn + ' · fvb, '));
    await shoot(tabs[9], 'web-ten-tabs.png');
    await press(tabs[9], '#stop');
    await idle(tabs[0]);
    for (const t of tabs) assert.equal(t.scriptError, undefined);
  });

  test('a viewer refused for want of streams is told so and gets one when one is free', async () => {
    // Another program on this computer takes all the streams one address is given.
    const held = [];
    const streamUrl = web.url + 'api/events';
    for (let tries = 0; held.length < 8 && tries < 200; tries++) {
      const controller = new AbortController();
      const res = await fetch(streamUrl, { signal: controller.signal });
      if (res.ok) held.push(controller);
      else { await res.body.cancel(); await new Promise((r) => setTimeout(r, 50)); }  // a closed tab's stream going
    }
    assert.equal(held.length, 8);
    const page = await open(web.url);
    await page.waitForFunction(() => !document.getElementById('page-link').hidden, POLL);
    assert.equal(await text(page, '#page-link'), 'too many pages are open from this computer at once; this page tries again every 5 s');
    await connected(page);  // the state is still shown, looked at each time
    await shoot(page, 'web-refused.png');
    for (const c of held) c.abort();
    await page.waitForFunction(() => document.getElementById('page-link').hidden, { ...POLL, timeout: 20000 });
    assert.equal(await page.evaluate(() => window.ccdlinkPage.stream.state), 'open');
  });

  test('a bad value is refused in the page\'s words, with its field marked', async () => {
    const page = await open(web.url);
    await connected(page);
    await page.$eval('#setpoint', (e) => { e.value = '-150'; });
    await press(page, '#cooling button');
    await page.waitForFunction(() => document.getElementById('errors').textContent.includes('outside'), POLL);
    const first = await page.$eval('#errors li', (li) => li.lastChild.textContent);
    assert.equal(first, 'Set point: -150 °C is outside the camera\'s range, -100 to 20 °C');
    assert.equal(await page.$eval('#setpoint', (e) => e.classList.contains('bad')), true);
    await page.$eval('#setpoint', (e) => { e.value = '0x10'; });
    await press(page, '#cooling button');
    await page.waitForFunction(() => document.getElementById('errors').textContent.includes('0x10'), POLL);
    assert.equal(await page.$eval('#errors li', (li) => li.lastChild.textContent),
      'Set point: \'0x10\' is not a whole number of degrees C, e.g. -60');
    await page.$eval('input[name="bin"]', (e) => { e.value = 'abc'; });
    await chooseMode(page, 'image', 0.01);
    await press(page, '#acquire');
    await page.waitForFunction(() => document.getElementById('errors').textContent.includes('Binning'), POLL);
    assert.equal(await page.$eval('#errors li', (li) => li.lastChild.textContent), 'Binning: \'abc\' is not of the form HxV, e.g. 2x2');
    assert.equal(await page.$eval('input[name="bin"]', (e) => e.classList.contains('bad')), true);
    await page.$eval('input[name="bin"]', (e) => { e.value = '1x1'; });
  });

  test('keys start and stop acquisitions outside the fields, and a series takes its number', async () => {
    const page = await open(web.url);
    await connected(page);
    await chooseMode(page, 'fvb', 0.02);
    await page.bringToFront();
    // A key typed in a field is only typed.
    await page.click('input[name="exposure"]');
    await page.keyboard.press('End');
    await page.keyboard.type('a');
    assert.equal(await page.$eval('input[name="exposure"]', (e) => e.value), '0.02a');
    await page.$eval('input[name="exposure"]', (e) => { e.value = '0.02'; e.blur(); });
    const first = await resultNumber(page);
    await page.keyboard.press('a');
    await page.waitForFunction((n) => window.ccdlinkPage.result && window.ccdlinkPage.result.number === n + 1, POLL, first);
    await idle(page);
    await page.keyboard.press('l');
    await page.waitForFunction(() => window.ccdlinkPage.acquisition && window.ccdlinkPage.acquisition.live, POLL);
    await page.keyboard.press('Escape');
    await idle(page);

    const before = await resultNumber(page);
    await page.$eval('#series-count', (e) => { e.value = '3'; });
    await press(page, '#series');
    await page.waitForFunction(() => /^series \d of 3: /.test(document.getElementById('status').textContent), POLL);
    await idle(page);
    assert.equal(await resultNumber(page), before + 3);
    await waitFrame(page, before + 3);
    assert.match(await text(page, '#result-caption'), / · series 3 of 3 · /);
  });

  test('a series once it has ended is offered as one file, with its count and size', async () => {
    const page = await open(web.url);
    await connected(page);
    const lastNumber = () => page.evaluate(() => (window.ccdlinkPage.lastSeries ? window.ccdlinkPage.lastSeries.number : 0));
    const before = await lastNumber();
    await chooseMode(page, 'image', 0.02);
    await page.$eval('input[name="bin"]', (e) => { e.value = '2x2'; });
    await page.$eval('#series-count', (e) => { e.value = '4'; });
    await press(page, '#series');
    await page.waitForFunction((n) => window.ccdlinkPage.lastSeries && window.ccdlinkPage.lastSeries.number === n + 1, POLL, before);
    await idle(page);
    await page.$eval('input[name="bin"]', (e) => { e.value = '1x1'; });
    assert.equal(await page.$eval('#series-box', (e) => e.hidden), false);
    const links = await page.$$eval('#series-downloads a', (as) => as.map((a) => ({ name: a.textContent, href: a.getAttribute('href'), off: a.classList.contains('off') })));
    assert.deepEqual(links, [
      { name: 'FITS', href: '/api/download/series/fits', off: false },
      { name: 'CSV', href: '/api/download/series/csv', off: false },
      // A series of images has no one picture: greyed, the reason on it.
      { name: 'PNG', href: null, off: true },
    ]);
    assert.match(await page.$eval('#series-dl-png', (a) => a.title), /^a PNG file holds one picture/);
    assert.match(await text(page, '#series-info'),
      new RegExp('^#' + (before + 1) + ' · 4 acquisitions of ' + WIDTH / 2 + ' × ' + HEIGHT / 2 +
        ' values each · image, 0.02 s × 1 · 64 KiB · \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d'));
    // The button's file: a cube of the four, with the table of their times.
    const file = await page.evaluate(async () => {
      const res = await fetch(document.getElementById('series-dl-fits').href);
      const bytes = new Uint8Array(await res.arrayBuffer());
      const text = Array.from(bytes.subarray(0, 2880 * 2), (b) => String.fromCharCode(b)).join('');
      const cards = {};
      for (let i = 0; i + 80 <= text.length; i += 80) {
        const card = text.slice(i, i + 80); const key = card.slice(0, 8).trim();
        if (key === 'END') break;
        if (card.slice(8, 10) === '= ') cards[key] = card.slice(10, 30).trim();
      }
      const all = Array.from(bytes, (b) => String.fromCharCode(b)).join('');
      return { status: res.status, type: res.headers.get('Content-Type'), cards, table: /EXTNAME = 'FRAMES/.test(all),
        name: res.headers.get('Content-Disposition') };
    });
    assert.deepEqual({ status: file.status, type: file.type, table: file.table, name: file.name },
      { status: 200, type: 'application/fits', table: true, name: 'attachment; filename="ccdlink-series-' + (before + 1) + '.fits"' });
    assert.deepEqual([file.cards.NAXIS, file.cards.NAXIS1, file.cards.NAXIS2, file.cards.NAXIS3, file.cards.NFRAMES],
      ['3', String(WIDTH / 2), String(HEIGHT / 2), '4', '4']);
    await shoot(page, 'web-series.png');
    assert.equal(page.scriptError, undefined);
  });

  // Last in this block: it turns the cooler off.
  test('with the cooler off the page shows the temperature and its state, and the history goes on', async () => {
    const page = await open(web.url);
    await connected(page);
    await page.waitForFunction(() => /^-?\d+$/.test(document.getElementById('temperature').textContent), POLL);
    await press(page, '#cooler-off');
    await page.waitForFunction(() => document.getElementById('cooler').textContent === 'off', POLL);
    const off = await page.evaluate(() => window.ccdlinkPage.camera.time);
    assert.match(await text(page, '#temperature'), /^-?\d+$/);
    assert.equal(await text(page, '#temperature-text'), 'The cooler is turned off.');
    // The readings go on, each with its temperature, and the line is drawn on without a gap.
    await page.waitForFunction((t) => window.ccdlinkPage.history.filter((p) => p[0] >= t).length >= 4, POLL, off);
    await page.waitForFunction((t) => {
      const d = window.ccdlinkPage.historyPlot.data;
      const since = d[0].map((x, i) => [x, d[1][i]]).filter(([x]) => x * 1000 >= t);
      return since.length >= 4 && since.every(([, y]) => typeof y === 'number');
    }, POLL, off);
    await shoot(page, 'web-cooler-off.png');
    await press(page, '#cooler-on');
    await page.waitForFunction(() => document.getElementById('cooler').textContent === 'on', POLL);
  });
});

describe('an image on the page', () => {
  let server;
  let web;
  before(async () => {
    server = await startServer(0, '192x192');
    web = await startWeb(server.port);
  });
  after(async () => {
    await stop(web);
    await stop(server);
  });

  test('a square image is drawn square, whole, and zooms about the pointer and pans', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'image');
    const extent = await drawnExtent(page);
    assert.ok(Math.abs(extent.width - extent.height) <= 1, JSON.stringify(extent));
    assert.ok(extent.height >= extent.canvas[1] - 1, 'the whole height is used: ' + JSON.stringify(extent));
    await shoot(page, 'web-square.png');

    // The wheel zooms about the pixel under the pointer: it stays under it.
    const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; });
    const at = { x: r.x + r.w / 2 + 40, y: r.y + r.h / 2 - 30 };
    await page.mouse.move(at.x, at.y);
    const under = await text(page, '#readout');
    const scale = await page.evaluate(() => window.ccdlinkPage.view.view.scale);
    await page.mouse.wheel({ deltaY: -600 });
    await page.waitForFunction((s) => window.ccdlinkPage.view.view.scale > s * 2, POLL, scale);
    assert.equal((await text(page, '#readout')).split('   ·   ')[0], under.split('   ·   ')[0]);
    assert.match(await text(page, '#readout'), /zoom [2-9]\.\d\d×/);
    const zoomed = await drawnExtent(page);
    assert.equal(zoomed.width, extent.canvas[0]);  // the image now fills the canvas
    await shoot(page, 'web-zoom.png');
    // A drag pans by as much as the pointer moves.
    const x0 = await page.evaluate(() => window.ccdlinkPage.view.view.x);
    await page.mouse.down();
    await page.mouse.move(at.x - 100, at.y, { steps: 5 });
    await page.mouse.up();
    const x1 = await page.evaluate(() => window.ccdlinkPage.view.view.x);
    const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
    assert.ok(Math.abs(x0 - x1 - 100 * ratio) < 2, x0 + ' to ' + x1);
    // A new image of the same shape keeps the zoom; a double-click shows it whole again.
    const zoom = await page.evaluate(() => window.ccdlinkPage.view.view.scale);
    await acquire(page, 'image');
    assert.equal(await page.evaluate(() => window.ccdlinkPage.view.view.scale), zoom);
    await page.mouse.click(at.x, at.y, { clickCount: 2 });
    await page.waitForFunction((s) => window.ccdlinkPage.view.view.scale < s, POLL, zoom);
    assert.deepEqual(await drawnExtent(page), extent);
  });

  test('the histogram sets the levels, kept for the next images, with colour maps and a log scale', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'image');
    const auto = await page.evaluate(() => window.ccdlinkPage.view.levels);
    assert.equal(auto.mode, 'auto');
    assert.equal(Number(await page.$eval('#level-high', (e) => e.value)), Number(auto.high.toPrecision(6)));
    const grey = () => page.evaluate(() => {
      const c = window.ccdlinkPage.view.offscreen;
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let white = 0; let coloured = 0;
      for (let i = 0; i < px.length; i += 4) {
        if (px[i] === 255 && px[i + 1] === 255 && px[i + 2] === 255) white++;
        if (px[i] !== px[i + 1] || px[i] !== px[i + 2]) coloured++;
      }
      return { white, coloured };
    });
    const before = await grey();
    // Drag the high level down to the middle of the histogram: more pixels at the top colour.
    const h = await page.$eval('#histogram', (c) => { const b = c.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; });
    const hist = await page.evaluate(() => window.ccdlinkPage.view.histogram);
    const xOf = (value) => h.x + ((value - hist.min) / (hist.max - hist.min)) * h.w;
    await page.mouse.move(xOf(auto.high), h.y + h.h / 2);
    await page.mouse.down();
    const target = (auto.low + auto.high) / 2;
    await page.mouse.move(xOf(target), h.y + h.h / 2, { steps: 4 });
    await page.mouse.up();
    const manual = await page.evaluate(() => window.ccdlinkPage.view.levels);
    assert.equal(manual.mode, 'manual');
    assert.equal(await page.$eval('#levels', (e) => e.value), 'manual');
    assert.ok(Math.abs(manual.high - target) < (hist.max - hist.min) / 50, manual.high + ' for ' + target);
    const after = await grey();
    assert.ok(after.white > before.white * 2, before.white + ' then ' + after.white);
    // Typed levels are taken as they are, and kept while new images come.
    await page.$eval('#level-low', (e) => { e.value = '300'; e.dispatchEvent(new Event('change')); });
    await acquire(page, 'image');
    const kept = await page.evaluate(() => window.ccdlinkPage.view.levels);
    // (the high one as its field shows it)
    assert.deepEqual({ mode: kept.mode, low: kept.low, high: kept.high }, { mode: 'manual', low: 300, high: Number(manual.high.toPrecision(6)) });
    // A colour map, and a log scale that lifts the faint values (between the lowest and the
    // highest, most of an image is faint).
    await page.select('#levels', '0,100');
    await page.select('#colour-map', 'inferno');
    assert.ok((await grey()).coloured > 0);
    const mean = () => page.evaluate(() => {
      const c = window.ccdlinkPage.view.offscreen;
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = 0; for (let i = 0; i < px.length; i += 4) s += px[i] + px[i + 1] + px[i + 2];
      return s / (px.length / 4);
    });
    const linear = await mean();
    await page.click('#log-scale');
    assert.ok(await mean() > linear * 1.2);
    await shoot(page, 'web-histogram.png', true);
  });

  test('a click sets a crosshair whose row or column is drawn as a cross-section', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'image');
    const r = await page.$eval('#image', (c) => { const b = c.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; });
    const view = await page.evaluate(() => ({ ...window.ccdlinkPage.view.view, ratio: window.devicePixelRatio || 1 }));
    // The pixel at column 50, row 150 (counted from the bottom, 1-based), clicked in its middle.
    const col = 49; const row = 149;
    const px = r.x + (view.x + (col + 0.5) * view.scale) / view.ratio;
    const py = r.y + (view.y + (192 - 1 - row + 0.5) * view.scale) / view.ratio;
    await page.mouse.click(px, py);
    const cross = await page.evaluate(() => window.ccdlinkPage.view.crosshair);
    assert.deepEqual(cross, { col, row });
    const rowValues = await page.evaluate(() => {
      const f = window.ccdlinkPage.frame; const s = window.ccdlinkPage.view.section;
      return { section: Array.from(s.values), frame: Array.from(f.values.subarray(149 * f.width, 150 * f.width)), along: s.along, index: s.index,
        plotted: window.ccdlinkPage.view.sectionPlot.data[1].length };
    });
    assert.deepEqual({ along: rowValues.along, index: rowValues.index, plotted: rowValues.plotted }, { along: 'row', index: 150, plotted: 192 });
    assert.deepEqual(rowValues.section, rowValues.frame);
    assert.equal(await text(page, '#section-title'), 'Cross-section along row 150 (x: column)');
    assert.match(await text(page, '#readout'), /crosshair x 50, y 150: -?\d+/);
    await page.select('#section', 'column');
    const colValues = await page.evaluate(() => {
      const f = window.ccdlinkPage.frame; const s = window.ccdlinkPage.view.section;
      return { section: Array.from(s.values), frame: Array.from({ length: f.height }, (_, r) => f.values[r * f.width + 49]) };
    });
    assert.deepEqual(colValues.section, colValues.frame);
    await page.select('#section', 'row');
    await shoot(page, 'web-cross-section.png', true);
  });
});

describe('spectra with a reference and a dark', () => {
  let server;
  let web;
  before(async () => {
    server = await startServer();
    web = await startWeb(server.port);
  });
  after(async () => {
    await stop(web);
    await stop(server);
  });

  test('a kept reference is drawn over the next spectra', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'fvb');
    const kept = await page.evaluate(() => Array.from(window.ccdlinkPage.frame.values));
    await page.click('#keep-reference');
    await acquire(page, 'fvb');
    const plot = await page.evaluate(() => {
      const p = window.ccdlinkPage.view.spectrumPlot;
      return { series: p.series.map((s) => s.label), reference: Array.from(p.data[2]), now: Array.from(p.data[1]), frame: Array.from(window.ccdlinkPage.frame.values) };
    });
    assert.deepEqual(plot.series.slice(1), ['full vertical binning', 'reference #' + (await frameNumber(page) - 1)]);
    assert.deepEqual(plot.reference, kept);
    assert.deepEqual(plot.now, plot.frame);
    assert.notDeepEqual(plot.now, kept);
    await shoot(page, 'web-reference.png');
    await page.click('#show-reference');
    assert.equal(await page.evaluate(() => window.ccdlinkPage.view.spectrumPlot.series.length), 2);
  });

  test('a kept dark is taken off the next spectra, and one of another shape is not', async () => {
    const page = await open(web.url);
    await connected(page);
    await acquire(page, 'fvb');
    const dark = await page.evaluate(() => Array.from(window.ccdlinkPage.frame.values));
    await page.click('#keep-dark-spectrum');
    await acquire(page, 'fvb');
    const plot = await page.evaluate(() => ({
      shown: Array.from(window.ccdlinkPage.view.spectrumPlot.data[1]), frame: Array.from(window.ccdlinkPage.frame.values),
      axis: window.ccdlinkPage.view.spectrumPlot.axes[1].label, note: document.getElementById('spectrum-note').textContent,
    }));
    assert.deepEqual(plot.shown, plot.frame.map((v, i) => v - dark[i]));
    assert.equal(plot.axis, 'counts less dark');
    assert.match(plot.note, /^dark #\d+ subtracted$/);
    await shoot(page, 'web-dark.png');
    // Two tracks are not of the dark's shape: shown as they are, and said so.
    await page.select('select[name="read-mode"]', 'multi-track');
    await acquire(page, 'multi-track');
    const tracks = await page.evaluate(() => ({
      shown: Array.from(window.ccdlinkPage.view.spectrumPlot.data[1]), frame: Array.from(window.ccdlinkPage.frame.values.subarray(0, 256)),
      note: document.getElementById('spectrum-note').textContent,
    }));
    assert.deepEqual(tracks.shown, tracks.frame);
    assert.match(tracks.note, /another shape: not subtracted/);
  });
});

test('under --require-token, a page without the token is refused, with it controls work', async () => {
  const server = await startServer();
  const web = await startWeb(server.port, ['--require-token', '--token', TOKEN]);
  try {
    const page = await browser.newPage();
    pages.push(page);
    const refused = await page.goto(web.url);
    assert.equal(refused.status(), 401);
    assert.match(await page.content(), /needs its token/);
    // The page that asks for the token may not fetch anything; a script elsewhere is refused.
    const r = await fetch(web.url + 'api/acquire', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    assert.deepEqual({ status: r.status, error: (await r.json()).error }, { status: 401, error: 'controls need the token that ccdlink web printed' });
    const wrong = await page.goto(web.url + '?token=abc123abc123abc124');
    assert.equal(wrong.status(), 401);
    assert.match(await page.content(), /not the token/);

    // The printed address carries the token; the page keeps it and drops it from the address.
    await page.goto(web.url + '?token=' + TOKEN);
    assert.equal(page.url(), web.url);
    await connected(page);
    assert.equal(await page.$eval('#access', (e) => e.hidden), true);
    await acquire(page, 'fvb', 0.01);
  } finally {
    await stop(web);
    await stop(server);
  }
});

test('the page says when the camera link is lost, keeps the outage, and recovers when the server is back', async () => {
  let server = await startServer();
  const port = server.port;
  const web = await startWeb(port);
  try {
    const page = await open(web.url);
    await connected(page);
    await page.$eval('#setpoint', (e) => { e.value = '-55'; });
    await press(page, '#cooling button');
    await page.waitForFunction(() => document.getElementById('setpoint-shown').textContent === '-55 °C', POLL);
    await stop(server);
    await page.waitForFunction(() => !document.getElementById('banner').hidden &&
      document.getElementById('link').textContent === 'link lost', POLL);
    assert.match(await text(page, '#banner'), new RegExp('The link to the camera server 127.0.0.1:' + port + ' is lost: '));
    assert.equal(await page.$eval('#acquire', (b) => b.disabled), true);
    assert.equal(await text(page, '#temperature'), '–');  // nothing stale is shown as present
    await page.waitForFunction(() => document.querySelector('#errors li.link'), POLL);
    assert.match(await page.$eval('#errors li.link', (li) => li.textContent),
      new RegExp('^\\d{1,2}:\\d\\d:\\d\\d.*the link to the camera server 127.0.0.1:' + port + ' is lost'));
    await shoot(page, 'web-lost.png');
    server = await startServer(port);
    await connected(page);
    assert.equal(await page.$eval('#banner', (e) => e.hidden), true);
    // The camera does not tell its set point, and the server set its own when it started again.
    assert.equal(await text(page, '#setpoint-shown'), 'not set from this page since the link was made');
    await page.waitForFunction(() => document.querySelectorAll('#errors li.link').length === 2, POLL);
    assert.match(await page.$eval('#errors li.link', (li) => li.textContent),
      /is back after \d+ s; the set point is not known until it is set again/);
    // The temperatures of the outage are a gap, not a line.
    await page.waitForFunction(() => /^-?\d+$/.test(document.getElementById('temperature').textContent), POLL);
    assert.ok(await page.evaluate(() => window.ccdlinkPage.history.some((p) => p[1] === null)));
    await acquire(page, 'fvb', 0.01);
  } finally {
    await stop(web);
    await stop(server);
  }
});
