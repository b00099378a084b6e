// The page of ccdlink web: shows what the program tells every page over the browser's one
// event stream (events.js), and sends the controls back as small JSON requests. The program
// checks every value and says what is wrong in the page's words.
'use strict';

const $ = (id) => document.getElementById(id);
const page = {
  link: null, camera: null, acquisition: null, result: null, access: null, downloads: [],
  lastSeries: null,       // the last series kept as one file, with its formats
  history: [],            // [milliseconds, degrees C or null for a gap]
  errors: [],
  frame: null,            // {number, width, height, values: Int32Array}
  frameInfo: null,
  results: new Map(),     // number -> what the events told of that acquisition
  fetching: false,
  historyPlot: null,
  seq: null,              // the event number the state was given at; null until it is had
  waiting: [],            // events that came before the state
  stream: null,           // the stream's last status
  view: resultView.state,
};
window.ccdlinkPage = page;  // for scripts and tests that look at what is drawn

const kHistoryGap = 10 * 1000;  // readings further apart than this are not joined by a line

// ---- Events from ccdlink web ----

function applyState(s) {
  page.link = s.link; page.camera = s.camera; page.acquisition = s.acquisition;
  page.history = s.history; page.access = s.access; page.downloads = s.downloads || [];
  page.lastSeries = s.lastSeries || null;
  page.errors = s.errors.slice().reverse();
  page.seq = s.seq;
  setResult(s.result);
  renderAll();
}

function applyEvent(name, data) {
  const d = JSON.parse(data);
  if (name === 'state') return applyState(d);
  if (name === 'link') {
    page.link = d;
    if (d.point) addPoint(d.point);
    // Without the link nothing is known of the camera's present state.
    if (d.state !== 'connected') page.camera = null;
    renderLink(); renderCamera(); renderControls();
  } else if (name === 'camera') {
    page.camera = d;
    if (d.point) addPoint(d.point);
    renderCamera(); renderHistory();
  } else if (name === 'acquisition') {
    page.acquisition = d; renderAcquisition(); renderCamera(); renderControls();
  } else if (name === 'result') {
    setResult(d);
  } else if (name === 'series') {
    page.lastSeries = d; renderSeries();
  } else if (name === 'failure') {
    addError(d);
  }
}

function addPoint(p) {
  if (page.history.length && p[0] <= page.history[page.history.length - 1][0]) return;
  page.history.push(p);
  const oldest = p[0] - 30 * 60 * 1000;
  while (page.history.length && page.history[0][0] < oldest) page.history.shift();
}

function onStreamMessage(m) {
  if (m.type === 'status') {
    page.stream = m;
    renderPageLink();
    // Refused for want of a stream: the state is looked at each time it is tried again.
    if (m.state === 'refused' || m.state === 'open') loadState();
    return;
  }
  if (m.name === 'state') return applyEvent(m.name, m.data);
  if (page.seq === null) { page.waiting.push(m); return; }
  if (m.id !== null && m.id <= page.seq) return;  // already in the state this page was given
  applyEvent(m.name, m.data);
}

// The whole state, for a page that joins a stream other tabs already read.
async function loadState() {
  try {
    const res = await fetch('/api/state', { cache: 'no-store' });
    if (!res.ok) return;
    applyState(await res.json());
    const waiting = page.waiting.splice(0);
    for (const m of waiting) if (m.id === null || m.id > page.seq) applyEvent(m.name, m.data);
  } catch (err) { /* the stream's status tells */ }
}

function setResult(r) {
  page.result = r;
  // What is known of the recent acquisitions, for the one whose values come: in live mode a
  // newer one may be told before the values of an older one are in.
  if (r) {
    page.results.set(r.number, r);
    for (const n of page.results.keys()) if (n < r.number - 32) page.results.delete(n);
  }
  renderDownloads();
  if (r) fetchFrame();
}

// Fetches the newest values; a page that is slower than live mode skips frames, never queues
// them, and a tab out of sight fetches once it is looked at again.
async function fetchFrame() {
  if (page.fetching || !page.result || document.hidden || (page.frame && page.frame.number >= page.result.number)) return;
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
      page.frameInfo = page.results.get(page.frame.number) || null;
      renderResult();
    }
  } catch (err) {
    // The stream's status shows a lost page link; the next result fetches again.
  } finally {
    page.fetching = false;
  }
  if (page.result && page.frame && page.result.number > page.frame.number) fetchFrame();
}

// ---- Rendering ----

function renderAll() {
  renderLink(); renderCamera(); renderHistory(); renderAcquisition(); renderErrors(); renderControls(); renderDownloads();
  renderSeries();
}

function renderPageLink() {
  const m = page.stream; const pill = $('page-link');
  if (!m || m.state === 'open') { pill.hidden = true; return; }
  pill.hidden = false;
  pill.textContent = m.state === 'refused' ? m.text :
    m.state === 'token' ? m.text + '; trying again' : 'this page has lost ccdlink web; trying again every ' + (m.retry || 2) + ' s';
}

function renderLink() {
  const l = page.link; const pill = $('link'); const banner = $('banner');
  if (!l) return;
  $('server').textContent = l.server;
  // Said as long as the images shown may be the simulated camera's: until another camera is reached.
  $('simulated').hidden = !l.simulated;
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

// What the camera is doing, in words: an acquisition under way says which.
function activity() {
  const a = page.acquisition;
  if (!a || (a.phase === 'idle' && !a.live && !a.series)) return null;
  const what = a.live ? 'live' : a.series ? 'series ' + Math.min(a.series.done + 1, a.series.count) + ' of ' + a.series.count : 'acquiring';
  const phase = a.phase === 'idle' ? 'between acquisitions' : a.phase;
  return what + ': ' + phase;
}

function renderCamera() {
  const c = page.camera || {};
  $('temperature').textContent = c.temperature == null ? '–' : String(c.temperature);
  $('temperature-text').textContent = c.temperatureText || '–';
  $('status').textContent = activity() || c.statusText || '–';
  $('setpoint-shown').textContent = !page.camera ? '–' :
    c.setPoint == null ? 'not set from this page since the link was made' : c.setPoint + ' °C';
  $('cooler').textContent = c.cooler == null ? '–' : c.cooler ? 'on' : 'off';
}

function renderHistory() {
  const now = Date.now();
  if (page.historyDrawn && now - page.historyDrawn < 900 && page.historyPlot) return;
  page.historyDrawn = now;
  // A gap where the program had no reading, and where readings are far apart.
  const xs = []; const ys = [];
  for (const [t, c] of page.history) {
    if (xs.length && t / 1000 - xs[xs.length - 1] > kHistoryGap / 1000 && ys[ys.length - 1] !== null) {
      xs.push(xs[xs.length - 1] + 0.001); ys.push(null);
    }
    xs.push(t / 1000); ys.push(c);
  }
  const box = $('history');
  if (!page.historyPlot) {
    page.historyPlot = new uPlot({
      width: box.clientWidth || 600, height: 200,
      // At least the last minute, from the data themselves: uPlot widens a lone point to years.
      scales: { x: { time: true, range: (u) => {
        const d = u.data[0]; const last = d.length ? d[d.length - 1] : Date.now() / 1000;
        return d.length && last - d[0] >= 60 ? [d[0], last] : [last - 60, last];
      } } },
      series: [{}, { label: 'sensor', stroke: '#b42318', width: 2, spanGaps: false, value: (u, v) => v == null ? '–' : v + ' °C' }],
      axes: [{}, { label: '°C' }],
      legend: { show: true },
    }, [xs, ys], box);
  } else {
    page.historyPlot.setData([xs, ys]);
  }
}

function renderAcquisition() {
  const a = page.acquisition; const box = $('progress');
  if (!a || (a.phase === 'idle' && !a.live && !a.series)) { box.hidden = true; return; }
  box.hidden = false;
  let fraction = 0; let text = '';
  if (a.phase === 'exposing') {
    fraction = a.expected > 0 ? Math.min(1, a.elapsed / a.expected) : 0;
    const left = Math.max(0, a.expected - a.elapsed);
    text = a.expected > 0 ? 'exposing: ' + left.toFixed(1) + ' s left of ' + a.expected.toFixed(1) + ' s' : 'exposing';
  } else if (a.phase === 'downloading') {
    fraction = a.total > 0 ? a.done / a.total : 0;
    text = 'downloading: ' + Math.round(fraction * 100) + ' % of ' + a.total + ' values';
  } else {
    text = 'between acquisitions';
  }
  if (a.live) text = 'live · ' + text;
  if (a.series) text = 'series ' + Math.min(a.series.done + 1, a.series.count) + ' of ' + a.series.count + ' · ' + text;
  $('progress-bar').style.width = (fraction * 100).toFixed(1) + '%';
  $('progress-text').textContent = text;
}

// The page's words for what failed: the program's refusals already name their field.
const whatWords = {
  'set point': 'Set point', 'cooler on': 'Cooler on', 'cooler off': 'Cooler off', acquire: 'Acquire', live: 'Live',
  series: 'Series', stop: 'Stop', status: 'Reading the camera',
};

function addError(e) {
  // The same failure told twice (by the state and by its event) is shown once.
  if (page.errors.some((x) => x.time === e.time && x.text === e.text && x.what === e.what)) return;
  page.errors.unshift(e);
  renderErrors();
}

function renderErrors() {
  const list = $('errors');
  list.textContent = '';
  if (!page.errors.length) {
    const li = document.createElement('li'); li.className = 'none'; li.textContent = 'none'; list.appendChild(li);
    return;
  }
  for (const e of page.errors.slice(0, 50)) {
    const li = document.createElement('li');
    if (e.kind === 'link') li.className = 'link';
    const at = document.createElement('time');
    if (e.time) { const d = new Date(e.time); at.dateTime = d.toISOString(); at.textContent = d.toLocaleTimeString(); }
    li.appendChild(at);
    // A refused value is told in the words of its field already.
    const label = whatWords[e.what] || e.what;
    // An outage says in its text which link it was.
    const text = e.field || e.kind === 'link' || e.text.startsWith(label + ':') ? e.text : label + ': ' + e.text;
    li.appendChild(document.createTextNode(text));
    list.appendChild(li);
  }
}

function renderControls() {
  const up = page.link && page.link.state === 'connected';
  const may = !page.access || page.access.controlAllowed;
  $('access').hidden = may;
  const a = page.acquisition || {};
  const busy = (a.phase && a.phase !== 'idle') || a.live || a.series;
  for (const b of document.querySelectorAll('.control')) b.disabled = !up || !may;
  if (up && may) {
    $('acquire').disabled = busy;
    $('live').disabled = busy;
    $('series').disabled = busy;
    $('stop').disabled = !busy;
  }
}

const downloadNames = { fits: 'FITS', csv: 'CSV', png: 'PNG' };
function renderDownloads() {
  const box = $('downloads');
  if (box.dataset.formats !== page.downloads.join(',')) {
    box.dataset.formats = page.downloads.join(',');
    box.textContent = '';
    for (const f of page.downloads) {
      const a = document.createElement('a');
      a.id = 'dl-' + f; a.className = 'download'; a.href = '/api/download/' + f; a.textContent = downloadNames[f] || f;
      box.appendChild(a);
    }
  }
  for (const a of box.querySelectorAll('a')) a.classList.toggle('off', !page.result);
}

// The last series, once it has ended: a button for each file it is offered as (one made for
// all who ask), the others greyed with the reason, and what it holds.
function renderSeries() {
  const s = page.lastSeries; const box = $('series-box');
  if (!s) { box.hidden = true; return; }
  box.hidden = false;
  const links = $('series-downloads');
  const key = s.number + ':' + s.formats.join(',');
  if (links.dataset.key !== key) {
    links.dataset.key = key;
    links.textContent = '';
    for (const f of page.downloads) {
      const a = document.createElement('a');
      a.id = 'series-dl-' + f; a.textContent = downloadNames[f] || f;
      if (s.formats.includes(f)) {
        a.className = 'button'; a.href = '/api/download/series/' + f;
        a.title = 'the whole series as one ' + (downloadNames[f] || f) + ' file';
      } else {
        a.className = 'button off'; a.title = (s.refused && s.refused[f]) || 'not offered';
      }
      links.appendChild(a);
    }
  }
  const count = s.complete ? s.acquisitions + ' acquisition' + (s.acquisitions === 1 ? '' : 's')
    : 'stopped after ' + s.acquisitions + ' of ' + s.asked + ' acquisitions';
  const frames = s.frames !== s.acquisitions ? ' (' + s.frames + ' frames)' : '';
  const shape = s.width + (s.height > 1 ? ' × ' + s.height : '') + ' values';
  const when = s.dateObs ? ' · ' + s.dateObs.replace('T', ' ') + ' UTC' : '';
  $('series-info').textContent = '#' + s.number + ' · ' + count + frames + ' of ' + shape + ' each · ' +
    s.readMode + ', ' + Number(s.exposure.toPrecision(6)) + ' s × ' + s.accumulations + ' · ' + s.size + when;
}

function renderResult() {
  const f = page.frame; const info = page.frameInfo;
  if (!f) return;
  const when = info && info.dateObs ? info.dateObs.replace('T', ' ') : '';
  const series = info && info.series ? ' · series ' + info.series.index + ' of ' + info.series.count : '';
  $('result-caption').textContent = '#' + f.number + series + ' · ' +
    (info ? info.readMode + ', ' + Number(info.exposure.toPrecision(6)) + ' s × ' + info.accumulations : '') +
    ' · ' + f.width + (f.height > 1 ? ' × ' + f.height : '') + ' values' +
    (info && info.min != null ? ', ' + info.min + ' to ' + info.max : '') + (when ? ' · ' + when + ' UTC' : '');
  $('result-caption').dataset.number = f.number;
  resultView.show(f, info);
}

// ---- Controls ----

function showError(what, text, field) {
  addError({ what, text, field, time: Date.now(), kind: 'page' });
  if (field) {
    const input = document.querySelector('[name="' + CSS.escape(field === 'value' ? 'setpoint' : field) + '"]:not([disabled])');
    if (input) { input.classList.add('bad'); setTimeout(() => input.classList.remove('bad'), 6000); }
  }
}

async function send(path, body, what) {
  try {
    const res = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const reply = await res.json().catch(() => ({}));
    if (!res.ok) showError(what, reply.error || 'ccdlink web refused it (' + res.status + ')', reply.field);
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
    if (!el.name || el.name === 'series') continue;
    const set = el.closest('fieldset');
    if (set && set.dataset.mode !== mode) continue;
    if (el.value.trim() !== '') s[el.name] = el.value.trim();
  }
  return s;
}

function showModeFields() {
  const mode = $('acquire-form').elements['read-mode'].value;
  for (const set of document.querySelectorAll('fieldset[data-mode]')) {
    set.hidden = set.dataset.mode !== mode;
    for (const el of set.querySelectorAll('input')) el.disabled = set.hidden;
  }
}

const act = {
  acquire: () => send('/api/acquire', acquireSettings(), 'acquire'),
  live: () => send('/api/acquire', Object.assign(acquireSettings(), { live: true }), 'live'),
  series: () => send('/api/acquire', Object.assign(acquireSettings(), { series: $('series-count').value.trim() }), 'series'),
  stop: () => send('/api/stop', {}, 'stop'),
};

$('acquire-form').elements['read-mode'].addEventListener('change', showModeFields);
$('acquire-form').addEventListener('submit', (e) => { e.preventDefault(); act.acquire(); });
$('live').addEventListener('click', act.live);
$('series').addEventListener('click', act.series);
$('stop').addEventListener('click', act.stop);
$('cooling').addEventListener('submit', (e) => { e.preventDefault(); send('/api/setpoint', { value: $('setpoint').value }, 'set point'); });
$('cooler-on').addEventListener('click', () => send('/api/cooler', { on: true }, 'cooler on'));
$('cooler-off').addEventListener('click', () => send('/api/cooler', { on: false }, 'cooler off'));

// Keys, outside the fields where they are typed: acquire, live, stop, fit the image.
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.repeat) return;
  const t = e.target;
  const typing = t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
  if (typing) {
    if (e.key === 'Escape') t.blur();
    return;
  }
  const key = e.key.toLowerCase();
  const button = { a: 'acquire', l: 'live', s: 'stop', escape: 'stop' }[key];
  if (button) {
    e.preventDefault();
    if (!$(button).disabled) act[button]();
  } else if (key === 'f') {
    resultView.fit();
  }
});

window.addEventListener('resize', () => {
  if (page.historyPlot) page.historyPlot.setSize({ width: $('history').clientWidth, height: 200 });
});
document.addEventListener('visibilitychange', () => { if (!document.hidden) fetchFrame(); });
// Back from the browser's page cache: the worker forgot this tab when it went.
window.addEventListener('pageshow', (e) => { if (e.persisted) location.reload(); });

resultView.wire();
showModeFields();
renderControls();
page.streamKind = ccdlinkEvents(onStreamMessage);
loadState();
