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

async function startServer(port = 0) {
  const server = start(process.env.CCDLINK_SERVER_EXE,
    ['--driver', 'sim', '--port', String(port), '--bind', '127.0.0.1', '--detector', WIDTH + 'x' + HEIGHT, '--fast-cooling', '--no-warmup', '--quiet']);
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
    // Pages in tabs behind others go on at full speed: two pages are watched at once.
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
const waitFrame = (page, n) => page.waitForFunction((n) => window.ccdlinkPage.frame && window.ccdlinkPage.frame.number >= n, POLL, n);
async function chooseMode(page, mode, exposure) {
  await page.select('select[name="read-mode"]', mode);
  await page.$eval('input[name="exposure"]', (e, v) => { e.value = v; }, String(exposure));
}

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
    // The server cools to -40 at start; the simulated sensor gets there within seconds.
    await page.waitForFunction(() => document.getElementById('temperature').textContent === '-40', { ...POLL, timeout: 30000 });
    await page.waitForFunction(() => window.ccdlinkPage.historyPlot && window.ccdlinkPage.historyPlot.data[0].length >= 2, POLL);
    assert.equal(page.scriptError, undefined);
    await page.close();
  });

  test('Acquire draws a spectrum of the detector width, and the downloads give that acquisition', async () => {
    const page = await open(web.url);
    await connected(page);
    const before = await frameNumber(page);
    await chooseMode(page, 'fvb', 0.05);
    await press(page, '#acquire');
    await waitFrame(page, before + 1);
    const drawn = await page.evaluate(() => {
      const p = window.ccdlinkPage.spectrumPlot;
      return { points: p.data[0].length, series: p.data.length - 1, first: p.data[0][0], visible: !document.getElementById('spectrum').hidden,
        axes: p.axes.map((a) => a.label), legend: p.series[1].label };
    });
    assert.deepEqual(drawn, { points: WIDTH, series: 1, first: 1, visible: true, axes: ['pixel', 'counts'], legend: 'full vertical binning' });
    assert.match(await text(page, '#result-caption'), new RegExp('fvb, 0.05 s × 1 · ' + WIDTH + ' values'));
    if (shots) await page.screenshot({ path: join(shots, 'web-spectrum.png') });
    const files = await page.evaluate(async () => {
      const csv = await (await fetch('/api/download/csv')).text();
      const png = new Uint8Array(await (await fetch('/api/download/png')).arrayBuffer());
      const fits = new TextDecoder().decode((await (await fetch('/api/download/fits')).arrayBuffer()).slice(0, 80));
      return { csvLines: csv.trim().split('\n').length, csvHead: csv.split('\n')[0], png: Array.from(png.slice(1, 4)), fits };
    });
    assert.deepEqual({ ...files, fits: files.fits.slice(0, 30) },
      { csvLines: WIDTH + 1, csvHead: 'pixel,value', png: [0x50, 0x4e, 0x47], fits: 'SIMPLE  =                    T' });
    await page.close();
  });

  test('Live brings new spectra until Stop, and two pages see the same acquisitions', async () => {
    const one = await open(web.url);
    const two = await open(web.url);
    await connected(one);
    await connected(two);
    await chooseMode(one, 'single-track', 0.02);
    const start = await frameNumber(one);
    await press(one, '#live');
    await waitFrame(one, start + 4);
    await waitFrame(two, start + 4);
    if (shots) { await one.bringToFront(); await one.screenshot({ path: join(shots, 'web-live.png') }); }
    await press(one, '#stop');
    await one.waitForFunction(() => window.ccdlinkPage.acquisition && !window.ccdlinkPage.acquisition.live &&
      window.ccdlinkPage.acquisition.phase === 'idle', POLL);
    // Both pages end on the same last acquisition, value for value.
    const last = await one.evaluate(async () => (await (await fetch('/api/state')).json()).result.number);
    await waitFrame(one, last);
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

    // An image taken from the second page is drawn in greyscale on the first.
    await chooseMode(two, 'image', 0.02);
    await press(two, '#acquire');
    await waitFrame(one, last + 1);
    await one.waitForFunction(() => !document.getElementById('image-box').hidden, POLL);
    const image = await one.evaluate(() => {
      const c = document.getElementById('image');
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let grey = true; let lo = 255; let hi = 0;
      for (let i = 0; i < px.length; i += 4) {
        grey = grey && px[i] === px[i + 1] && px[i] === px[i + 2];
        lo = Math.min(lo, px[i]); hi = Math.max(hi, px[i]);
      }
      return { width: c.width, height: c.height, grey, lo, hi };
    });
    assert.deepEqual(image, { width: WIDTH, height: HEIGHT, grey: true, lo: 0, hi: 255 });
    // The value under the pointer is read out.
    const box = await one.$eval('#image', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top }; });
    await one.bringToFront();
    await one.mouse.move(box.x + 1, box.y + 1);
    const readout = await text(one, '#readout');
    const top = await one.evaluate((w, h) => window.ccdlinkPage.frame.values[(h - 1) * w], WIDTH, HEIGHT);
    assert.match(readout, new RegExp('^x 1, y ' + HEIGHT + ': ' + top + ' counts'));
    if (shots) { await one.bringToFront(); await one.screenshot({ path: join(shots, 'web-image.png') }); }
    assert.equal(one.scriptError, undefined);
    await one.close();
    await two.close();
  });

  test('a bad value is refused with the command line words, shown on the page', async () => {
    const page = await open(web.url);
    await connected(page);
    await page.$eval('#setpoint', (e) => { e.value = '-150'; });
    await press(page, '#cooling button');
    await page.waitForFunction(() => document.getElementById('errors').textContent.includes('out of range'), POLL);
    assert.match(await text(page, '#errors'), /set point: set point: -150 is out of range -100\.\.20/);
    await page.close();
  });
});

test('under --require-token, a page without the token is refused, with it controls work', async () => {
  const server = await startServer();
  const web = await startWeb(server.port, ['--require-token', '--token', 'abc123']);
  try {
    const page = await browser.newPage();
    pages.push(page);
    const refused = await page.goto(web.url);
    assert.equal(refused.status(), 401);
    assert.match(await page.content(), /needs its token/);
    const control = await page.evaluate(async () => {
      const r = await fetch('/api/acquire', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      return { status: r.status, error: (await r.json()).error };
    });
    assert.deepEqual(control, { status: 401, error: 'controls need the token that ccdlink web printed' });
    const wrong = await page.goto(web.url + '?token=abc124');
    assert.equal(wrong.status(), 401);

    // The printed address carries the token; the page keeps it and drops it from the address.
    await page.goto(web.url + '?token=abc123');
    assert.equal(page.url(), web.url);
    await connected(page);
    assert.equal(await page.$eval('#access', (e) => e.hidden), true);
    await chooseMode(page, 'fvb', 0.01);
    await press(page, '#acquire');
    await waitFrame(page, 1);
    await page.close();
  } finally {
    await stop(web);
    await stop(server);
  }
});

test('the page says when the camera link is lost and recovers when the server is back', async () => {
  let server = await startServer();
  const port = server.port;
  const web = await startWeb(port);
  try {
    const page = await open(web.url);
    await connected(page);
    await stop(server);
    await page.waitForFunction(() => !document.getElementById('banner').hidden &&
      document.getElementById('link').textContent === 'link lost', POLL);
    assert.match(await text(page, '#banner'), new RegExp('The link to the camera server 127.0.0.1:' + port + ' is lost: '));
    assert.equal(await page.$eval('#acquire', (b) => b.disabled), true);
    assert.equal(await text(page, '#temperature'), '–');  // nothing stale is shown as present
    if (shots) await page.screenshot({ path: join(shots, 'web-lost.png') });
    server = await startServer(port);
    await connected(page);
    assert.equal(await page.$eval('#banner', (e) => e.hidden), true);
    await page.waitForFunction(() => /^-?\d+$/.test(document.getElementById('temperature').textContent), POLL);
    await chooseMode(page, 'fvb', 0.01);
    const before = await frameNumber(page);
    await press(page, '#acquire');
    await waitFrame(page, before + 1);
    await page.close();
  } finally {
    await stop(web);
    await stop(server);
  }
});
