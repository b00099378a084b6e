// The page of ccdlink web: shows what the program tells every page over one event stream, and
// sends the controls back as small JSON requests. The program checks every value.
'use strict';

const $ = (id) => document.getElementById(id);
const page = {
  link: null, camera: null, acquisition: null, result: null, access: null,
  history: [],            // [milliseconds, degrees C]
  errors: [],
  frame: null,            // {number, width, height, values: Int32Array}
  fetching: false,
  spectrumPlot: null, historyPlot: null, zoom: null,
};
window.ccdlinkPage = page;  // for scripts and tests that look at what is drawn

// ---- Events from ccdlink web ----

const events = new EventSource('/api/events');
events.addEventListener('open', () => { $('page-link').hidden = true; });
events.addEventListener('error', () => { $('page-link').hidden = false; });
events.addEventListener('state', (e) => {
  const s = JSON.parse(e.data);
  page.link = s.link; page.camera = s.camera; page.acquisition = s.acquisition;
  page.history = s.history; page.errors = s.errors.slice().reverse(); page.access = s.access;
  setResult(s.result);
  renderAll();
});
events.addEventListener('link', (e) => {
  page.link = JSON.parse(e.data);
  // Without the link nothing is known of the camera's present state.
  if (page.link.state !== 'connected') page.camera = null;
  renderLink(); renderCamera(); renderControls();
});
events.addEventListener('camera', (e) => {
  const c = JSON.parse(e.data);
  page.camera = c;
  if (c.point && (!page.history.length || c.point[0] > page.history[page.history.length - 1][0])) {
    page.history.push(c.point);
    const oldest = c.point[0] - 30 * 60 * 1000;
    while (page.history.length && page.history[0][0] < oldest) page.history.shift();
  }
  renderCamera();
  renderHistory();
});
events.addEventListener('acquisition', (e) => { page.acquisition = JSON.parse(e.data); renderAcquisition(); renderControls(); });
events.addEventListener('result', (e) => { setResult(JSON.parse(e.data)); });
events.addEventListener('failure', (e) => {
  page.errors.unshift(JSON.parse(e.data));
  renderErrors();
});

function setResult(r) {
  page.result = r;
  renderDownloads();
  if (r) fetchFrame();
}

// Fetches the newest values; a page that is slower than live mode skips frames, never queues them.
async function fetchFrame() {
  if (page.fetching || !page.result || (page.frame && page.frame.number >= page.result.number)) return;
  page.fetching = true;
  try {
    const res = await fetch('/api/frame', { cache: 'no-store' });
    if (res.ok) {
      const buffer = await res.arrayBuffer();
      page.frame = {
        number: Number(res.headers.get('X-Frame-Number')),
        width: Number(res.headers.get('X-Frame-Width')),
        height: Number(res.headers.get('X-Frame-Height')),
        values: new Int32Array(buffer),
      };
      page.frameInfo = page.result && page.result.number === page.frame.number ? page.result : page.frameInfo;
      renderResult();
    }
  } catch (err) {
    // The event stream shows a lost page link; the next result fetches again.
  } finally {
    page.fetching = false;
  }
  if (page.result && page.frame && page.result.number > page.frame.number) fetchFrame();
}

// ---- Rendering ----

function renderAll() {
  renderLink(); renderCamera(); renderHistory(); renderAcquisition(); renderErrors(); renderControls(); renderDownloads();
}

function renderLink() {
  const l = page.link; const pill = $('link'); const banner = $('banner');
  if (!l) return;
  $('server').textContent = l.server;
  if (l.state === 'connected') {
    pill.className = 'pill good'; pill.textContent = 'connected to ' + l.server;
    banner.hidden = true;
    $('detector').textContent = l.detector.width + ' × ' + l.detector.height + ' pixels';
    $('setpoint-range').textContent = '(' + l.temperatureRange.min + ' to ' + l.temperatureRange.max + ')';
  } else if (l.state === 'lost') {
    pill.className = 'pill bad'; pill.textContent = 'link lost';
    banner.hidden = false;
    banner.textContent = 'The link to the camera server ' + l.server + ' is lost: ' + l.text +
      '. Trying again every few seconds; this page recovers by itself.';
  } else {
    pill.className = 'pill wait'; pill.textContent = 'connecting to ' + l.server + '…';
  }
}

function renderCamera() {
  const c = page.camera || {};
  $('temperature').textContent = c.temperature == null ? '–' : String(c.temperature);
  $('temperature-text').textContent = c.temperatureText || '–';
  $('status').textContent = c.statusText || '–';
  $('setpoint-shown').textContent = c.setPoint == null ? 'not set from this page' : c.setPoint + ' °C';
  $('cooler').textContent = c.cooler == null ? '–' : c.cooler ? 'on' : 'off';
}

function renderHistory() {
  const now = Date.now();
  if (page.historyDrawn && now - page.historyDrawn < 900 && page.historyPlot) return;
  page.historyDrawn = now;
  const xs = page.history.map((p) => p[0] / 1000); const ys = page.history.map((p) => p[1]);
  const box = $('history');
  if (!page.historyPlot) {
    page.historyPlot = new uPlot({
      width: box.clientWidth || 600, height: 200,
      // At least the last minute, from the data themselves: uPlot widens a lone point to years.
      scales: { x: { time: true, range: (u) => {
        const xs = u.data[0]; const last = xs.length ? xs[xs.length - 1] : Date.now() / 1000;
        return xs.length && last - xs[0] >= 60 ? [xs[0], last] : [last - 60, last];
      } } },
      series: [{}, { label: 'sensor', stroke: '#b42318', width: 2, value: (u, v) => v == null ? '–' : v + ' °C' }],
      axes: [{}, { label: '°C' }],
      legend: { show: true },
    }, [xs, ys], box);
  } else {
    page.historyPlot.setData([xs, ys]);
  }
}

function renderAcquisition() {
  const a = page.acquisition; const box = $('progress');
  if (!a || a.phase === 'idle') { box.hidden = true; return; }
  box.hidden = false;
  let fraction = 0; let text = '';
  if (a.phase === 'exposing') {
    fraction = a.expected > 0 ? Math.min(1, a.elapsed / a.expected) : 0;
    const left = Math.max(0, a.expected - a.elapsed);
    text = a.expected > 0 ? 'exposing: ' + left.toFixed(1) + ' s left of ' + a.expected.toFixed(1) + ' s' : 'exposing';
  } else {
    fraction = a.total > 0 ? a.done / a.total : 0;
    text = 'downloading: ' + Math.round(fraction * 100) + ' % of ' + a.total + ' values';
  }
  if (a.live) text = 'live · ' + text;
  $('progress-bar').style.width = (fraction * 100).toFixed(1) + '%';
  $('progress-text').textContent = text;
}

function renderErrors() {
  const list = $('errors');
  list.textContent = '';
  if (!page.errors.length) {
    const li = document.createElement('li'); li.className = 'none'; li.textContent = 'none'; list.appendChild(li);
    return;
  }
  for (const e of page.errors.slice(0, 30)) {
    const li = document.createElement('li');
    const at = e.time ? new Date(e.time).toLocaleTimeString() + ' ' : '';
    li.textContent = at + e.what + ': ' + e.text;
    list.appendChild(li);
  }
}

function renderControls() {
  const up = page.link && page.link.state === 'connected';
  const may = !page.access || page.access.controlAllowed;
  $('access').hidden = may;
  const a = page.acquisition || {};
  const busy = a.phase && a.phase !== 'idle';
  for (const b of document.querySelectorAll('.control')) b.disabled = !up || !may;
  if (up && may) {
    $('acquire').disabled = busy || a.live;
    $('live').disabled = busy || a.live;
    $('stop').disabled = !busy && !a.live;
  }
}

function renderDownloads() {
  for (const id of ['dl-fits', 'dl-csv', 'dl-png']) $(id).classList.toggle('off', !page.result);
}

function trackLabels(info, rows) {
  if (!info) return Array.from({ length: rows }, (_, i) => 'row ' + (i + 1));
  if (info.readMode === 'fvb') return ['full vertical binning'];
  if (info.readMode === 'single-track') {
    const first = info.trackCenter - Math.floor(info.trackHeight / 2);
    return ['rows ' + first + '–' + (first + info.trackHeight - 1)];
  }
  if (info.readMode === 'random-track') return info.tracks.map((t) => 'rows ' + t[0] + '–' + t[1]);
  return Array.from({ length: rows }, (_, i) => 'track ' + (i + 1));
}

function renderResult() {
  const f = page.frame; const info = page.frameInfo;
  if (!f) return;
  const spectral = info ? info.spectral : f.height <= 8;
  const when = info && info.dateObs ? info.dateObs.replace('T', ' ') : '';
  $('result-caption').textContent = '#' + f.number + ' · ' + (info ? info.readMode + ', ' + Number(info.exposure.toPrecision(6)) + ' s × ' + info.accumulations : '') +
    ' · ' + f.width + (f.height > 1 ? ' × ' + f.height : '') + ' values' +
    (info && info.min != null ? ', ' + info.min + ' to ' + info.max : '') + (when ? ' · ' + when + ' UTC' : '');
  $('result-caption').dataset.number = f.number;
  const drawSpectrum = spectral && f.height <= 8;
  $('spectrum').hidden = !drawSpectrum; $('spectrum-hint').hidden = !drawSpectrum;
  $('image-box').hidden = drawSpectrum; $('stretch-box').hidden = drawSpectrum;
  if (drawSpectrum) drawPlot(f, info); else drawImage();
}

function drawPlot(f, info) {
  const xs = Float64Array.from({ length: f.width }, (_, i) => i + 1);
  const data = [xs];
  for (let r = 0; r < f.height; r++) data.push(f.values.subarray(r * f.width, (r + 1) * f.width));
  const labels = trackLabels(info, f.height);
  const colours = ['#2459a8', '#b42318', '#1c7c54', '#9a6700', '#6b2fa8', '#0f7b8a', '#a8245e', '#555'];
  const box = $('spectrum');
  box.hidden = false;
  // A new plot for other tracks (their number or rows), the same one while they stay.
  const key = labels.join('|');
  if (!page.spectrumPlot || page.plotKey !== key) {
    if (page.spectrumPlot) page.spectrumPlot.destroy();
    page.plotKey = key;
    page.zoom = null;
    page.spectrumPlot = new uPlot({
      width: box.clientWidth || 800, height: 380,
      scales: { x: { time: false } },
      cursor: { drag: { x: true, y: false } },
      series: [{ label: 'pixel' }].concat(labels.map((l, i) => ({ label: l, stroke: colours[i % colours.length], width: 1.5 }))),
      axes: [{ label: 'pixel' }, { label: 'counts', size: 70 }],
      hooks: {
        setSelect: [(u) => {
          if (u.select.width > 2) page.zoom = [u.posToVal(u.select.left, 'x'), u.posToVal(u.select.left + u.select.width, 'x')];
        }],
      },
    }, data, box);
    page.spectrumPlot.over.addEventListener('dblclick', () => { page.zoom = null; });
  } else {
    page.spectrumPlot.setData(data);
    // A zoom chosen by the viewer stays while live mode brings new spectra.
    if (page.zoom) page.spectrumPlot.setScale('x', { min: page.zoom[0], max: page.zoom[1] });
  }
}

// Cuts at the chosen percentiles, from a sample of at most 200 000 values.
function stretchLimits(values, low, high) {
  const step = Math.max(1, Math.floor(values.length / 200000));
  const sample = [];
  for (let i = 0; i < values.length; i += step) sample.push(values[i]);
  sample.sort((a, b) => a - b);
  const at = (p) => sample[Math.min(sample.length - 1, Math.max(0, Math.round((p / 100) * (sample.length - 1))))];
  return [at(low), at(high)];
}

function drawImage() {
  const f = page.frame; const canvas = $('image');
  if (!f) return;
  const [low, high] = $('stretch').value.split(',').map(Number);
  const [lo, hi] = stretchLimits(f.values, low, high);
  const span = hi > lo ? hi - lo : 1;
  canvas.width = f.width; canvas.height = f.height;
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(f.width, f.height);
  const px = img.data;
  // The first row is drawn at the bottom, as the PNG files have it.
  for (let y = 0; y < f.height; y++) {
    const row = f.height - 1 - y;
    for (let x = 0; x < f.width; x++) {
      const v = f.values[row * f.width + x];
      const g = Math.max(0, Math.min(255, Math.round(((v - lo) / span) * 255)));
      const o = (y * f.width + x) * 4;
      px[o] = px[o + 1] = px[o + 2] = g; px[o + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
  // Small images are shown enlarged by a whole factor, without smoothing.
  const scale = Math.max(1, Math.floor(Math.min(1024 / f.width, 640 / f.height)));
  canvas.style.width = f.width * scale + 'px';
  page.stretch = [lo, hi];
  $('readout').dataset.low = lo; $('readout').dataset.high = hi;
}

$('image').addEventListener('mousemove', (e) => {
  const f = page.frame; if (!f) return;
  const r = e.target.getBoundingClientRect();
  const x = Math.floor(((e.clientX - r.left) / r.width) * f.width);
  const yFromTop = Math.floor(((e.clientY - r.top) / r.height) * f.height);
  if (x < 0 || x >= f.width || yFromTop < 0 || yFromTop >= f.height) return;
  const row = f.height - 1 - yFromTop;
  $('readout').textContent = 'x ' + (x + 1) + ', y ' + (row + 1) + ': ' + f.values[row * f.width + x] + ' counts' +
    '   (stretch ' + page.stretch[0] + ' to ' + page.stretch[1] + ')';
});
$('stretch').addEventListener('change', drawImage);

// ---- Controls ----

function showError(what, text) {
  page.errors.unshift({ what, text, time: Date.now() });
  renderErrors();
}

async function send(path, body, what) {
  try {
    const res = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const reply = await res.json().catch(() => ({}));
    if (!res.ok) showError(what, reply.error || ('HTTP ' + res.status));
    return res.ok;
  } catch (err) {
    showError(what, 'ccdlink web does not answer');
    return false;
  }
}

function acquireSettings() {
  const form = $('acquire-form');
  const mode = form.elements['read-mode'].value;
  const s = {};
  for (const el of form.querySelectorAll('input, select')) {
    if (!el.name) continue;
    const set = el.closest('fieldset');
    if (set && set.dataset.mode !== mode) continue;
    if (el.value.trim() !== '') s[el.name] = el.value.trim();
  }
  return s;
}

function showModeFields() {
  const mode = $('acquire-form').elements['read-mode'].value;
  for (const set of document.querySelectorAll('fieldset[data-mode]')) set.hidden = set.dataset.mode !== mode;
}

$('acquire-form').elements['read-mode'].addEventListener('change', showModeFields);
$('acquire-form').addEventListener('submit', (e) => { e.preventDefault(); send('/api/acquire', acquireSettings(), 'acquire'); });
$('live').addEventListener('click', () => send('/api/acquire', Object.assign(acquireSettings(), { live: true }), 'live'));
$('stop').addEventListener('click', () => send('/api/stop', {}, 'stop'));
$('cooling').addEventListener('submit', (e) => { e.preventDefault(); send('/api/setpoint', { value: $('setpoint').value }, 'set point'); });
$('cooler-on').addEventListener('click', () => send('/api/cooler', { on: true }, 'cooler on'));
$('cooler-off').addEventListener('click', () => send('/api/cooler', { on: false }, 'cooler off'));
window.addEventListener('resize', () => {
  if (page.spectrumPlot) page.spectrumPlot.setSize({ width: $('spectrum').clientWidth, height: 380 });
  if (page.historyPlot) page.historyPlot.setSize({ width: $('history').clientWidth, height: 200 });
});
showModeFields();
renderControls();
