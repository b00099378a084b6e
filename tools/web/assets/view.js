// How the page shows an acquisition: spectra and tracks as line plots, with a kept reference
// drawn over them and a kept dark or background taken off; images with square pixels, zoom
// and pan, levels from a histogram, colour maps and a log scale, a crosshair with its value and
// a cross-section along its row or column.
'use strict';

const resultView = (() => {
  const $ = (id) => document.getElementById(id);
  const colours = ['#2459a8', '#b42318', '#1c7c54', '#9a6700', '#6b2fa8', '#0f7b8a', '#a8245e', '#555'];
  const v = {
    frame: null, info: null,
    // Spectra.
    spectrumPlot: null, plotKey: null, zoom: null, reference: null, dark: null,
    // Images.
    view: null,          // {scale, x, y}: screen = image * scale + (x, y), in canvas pixels
    crosshair: null,     // {col, row}: 0-based, row 0 the first row (drawn at the bottom)
    pointer: null,       // the last pointer position on the canvas, in canvas pixels
    levels: { mode: 'auto', low: 0, high: 1 },
    histogram: null,     // {min, max, counts}
    shown: null,         // the values drawn: the frame's, less the dark when subtracted
    offscreen: null, sectionPlot: null, sectionKey: null, imageDark: null,
  };

  // ---- Spectra ----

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

  const sameShape = (a, b) => a && b && a.width === b.width && a.height === b.height;

  function subtract(values, dark) {
    const out = new Float64Array(values.length);
    for (let i = 0; i < values.length; i++) out[i] = values[i] - dark.values[i];
    return out;
  }

  function drawSpectrum() {
    const f = v.frame; const info = v.info;
    const useDark = $('subtract-dark-spectrum').checked && sameShape(v.dark, f);
    const showRef = $('show-reference').checked && v.reference && v.reference.width === f.width;
    const values = useDark ? subtract(f.values, v.dark) : f.values;
    const xs = Float64Array.from({ length: f.width }, (_, i) => i + 1);
    const data = [xs];
    for (let r = 0; r < f.height; r++) data.push(values.subarray(r * f.width, (r + 1) * f.width));
    const labels = trackLabels(info, f.height);
    const series = [{ label: 'pixel' }].concat(labels.map((l, i) => ({ label: l, stroke: colours[i % colours.length], width: 1.5 })));
    if (showRef) {
      const ref = v.reference;
      const refValues = useDark && sameShape(v.dark, ref) ? subtract(ref.values, v.dark) : ref.values;
      for (let r = 0; r < ref.height; r++) {
        data.push(refValues.subarray(r * ref.width, (r + 1) * ref.width));
        series.push({ label: 'reference #' + ref.number + (ref.height > 1 ? ' ' + (r + 1) : ''), stroke: '#8a94a0', width: 1.2, dash: [6, 4] });
      }
    }
    let note = '';
    if ($('subtract-dark-spectrum').checked && !useDark) note = 'the dark (' + v.dark.width + ' × ' + v.dark.height + ') is of another shape: not subtracted';
    else if (useDark) note = 'dark #' + v.dark.number + ' subtracted';
    if ($('show-reference').checked && !showRef && v.reference) note += (note ? ' · ' : '') + 'the reference has another width: not shown';
    $('spectrum-note').textContent = note;
    const box = $('spectrum');
    box.hidden = false;
    // A new plot for other series (their number or names), the same one while they stay.
    const key = series.map((s) => s.label).join('|') + (useDark ? '|dark' : '');
    if (!v.spectrumPlot || v.plotKey !== key) {
      if (v.spectrumPlot) v.spectrumPlot.destroy();
      const keepZoom = v.zoom;
      v.plotKey = key;
      v.spectrumPlot = new uPlot({
        width: box.clientWidth || 800, height: 380,
        scales: { x: { time: false } },
        cursor: { drag: { x: true, y: false } },
        series,
        axes: [{ label: 'pixel' }, { label: useDark ? 'counts less dark' : 'counts', size: 70 }],
        hooks: {
          setSelect: [(u) => {
            if (u.select.width > 2) v.zoom = [u.posToVal(u.select.left, 'x'), u.posToVal(u.select.left + u.select.width, 'x')];
          }],
        },
      }, data, box);
      v.spectrumPlot.over.addEventListener('dblclick', () => { v.zoom = null; });
      if (keepZoom && v.frame.width === xs.length) v.spectrumPlot.setScale('x', { min: keepZoom[0], max: keepZoom[1] });
    } else {
      v.spectrumPlot.setData(data);
      // A zoom chosen by the viewer stays while live mode brings new spectra.
      if (v.zoom) v.spectrumPlot.setScale('x', { min: v.zoom[0], max: v.zoom[1] });
    }
  }

  function keep(kind) {
    const f = v.frame; if (!f) return;
    const copy = { number: f.number, width: f.width, height: f.height, values: Float64Array.from(f.values) };
    if (kind === 'reference') { v.reference = copy; $('show-reference').disabled = false; $('show-reference').checked = true; }
    if (kind === 'dark') { v.dark = copy; $('subtract-dark-spectrum').disabled = false; $('subtract-dark-spectrum').checked = true; }
    if (kind === 'image-dark') { v.imageDark = copy; $('subtract-dark-image').disabled = false; $('subtract-dark-image').checked = true; }
    redraw();
  }

  // ---- Images: colours ----

  // Colour maps as stops between 0 and 1, made into 256 entries.
  const stops = {
    grey: [[0, 0, 0], [255, 255, 255]],
    inferno: [[0, 0, 4], [40, 11, 84], [101, 21, 110], [159, 42, 99], [212, 72, 66], [245, 125, 21], [250, 193, 39], [252, 255, 164]],
    viridis: [[68, 1, 84], [70, 50, 127], [54, 92, 141], [39, 127, 142], [31, 161, 135], [74, 194, 109], [159, 218, 58], [253, 231, 37]],
    hot: [[0, 0, 0], [230, 0, 0], [255, 210, 0], [255, 255, 255]],
  };
  const tables = {};
  function table(name) {
    if (tables[name]) return tables[name];
    const s = stops[name] || stops.grey; const t = new Uint8Array(256 * 3);
    for (let i = 0; i < 256; i++) {
      const at = (i / 255) * (s.length - 1); const k = Math.min(s.length - 2, Math.floor(at)); const w = at - k;
      for (let c = 0; c < 3; c++) t[i * 3 + c] = Math.round(s[k][c] * (1 - w) + s[k + 1][c] * w);
    }
    return (tables[name] = t);
  }

  // Cuts at the chosen percentiles, from a sample of at most 200 000 values.
  function percentiles(values, low, high) {
    const step = Math.max(1, Math.floor(values.length / 200000));
    const sample = [];
    for (let i = 0; i < values.length; i += step) sample.push(values[i]);
    sample.sort((a, b) => a - b);
    const at = (p) => sample[Math.min(sample.length - 1, Math.max(0, Math.round((p / 100) * (sample.length - 1))))];
    return [at(low), at(high)];
  }

  function chooseLevels() {
    const mode = $('levels').value;
    if (mode !== 'manual') {
      const [p, q] = mode.split(',').map(Number);
      const [lo, hi] = percentiles(v.shown, p, q);
      v.levels = { mode: 'auto', low: lo, high: hi };
    }
    $('level-low').value = round(v.levels.low);
    $('level-high').value = round(v.levels.high);
  }
  const round = (x) => Number(Number(x).toPrecision(6));

  function setManual(low, high) {
    if (!(Number.isFinite(low) && Number.isFinite(high))) return;
    if (low > high) [low, high] = [high, low];
    $('levels').value = 'manual';
    v.levels = { mode: 'manual', low, high };
    renderImage();
  }

  // ---- Images: drawing ----

  function renderImage() {
    const f = v.frame; if (!f) return;
    const useDark = $('subtract-dark-image').checked && sameShape(v.imageDark, f);
    v.shown = useDark ? subtract(f.values, v.imageDark) : f.values;
    chooseLevels();
    const { low, high } = v.levels; const span = high > low ? high - low : 1;
    const log = $('log-scale').checked; const lut = table($('colour-map').value);
    if (!v.offscreen) v.offscreen = document.createElement('canvas');
    const off = v.offscreen;
    if (off.width !== f.width || off.height !== f.height) { off.width = f.width; off.height = f.height; }
    const ctx = off.getContext('2d');
    const img = ctx.createImageData(f.width, f.height);
    const px = img.data; const values = v.shown;
    const logNorm = Math.log1p(1000);
    // The first row is drawn at the bottom, as the PNG files have it.
    for (let y = 0; y < f.height; y++) {
      const row = f.height - 1 - y;
      for (let x = 0; x < f.width; x++) {
        let t = (values[row * f.width + x] - low) / span;
        t = t <= 0 ? 0 : t >= 1 ? 1 : t;
        if (log) t = Math.log1p(1000 * t) / logNorm;
        const c = Math.round(t * 255) * 3; const o = (y * f.width + x) * 4;
        px[o] = lut[c]; px[o + 1] = lut[c + 1]; px[o + 2] = lut[c + 2]; px[o + 3] = 255;
      }
    }
    ctx.putImageData(img, 0, 0);
    v.imageNote = useDark ? 'dark #' + v.imageDark.number + ' subtracted' :
      $('subtract-dark-image').checked ? 'the dark has another shape: not subtracted' : '';
    paint();
    drawHistogram();
    drawSection();
    readout();
  }

  // The canvas as big as its box allows, its height from the image's shape (up to 55 % of the
  // window, so that the histogram and the cross-section stay in sight), in device pixels; the
  // image drawn in it with square pixels.
  function sizeCanvas() {
    const c = $('image'); const f = v.frame;
    const width = c.parentElement.clientWidth || 800;
    const height = Math.max(120, Math.min(window.innerHeight * 0.55, width * f.height / f.width));
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(width * ratio); const h = Math.round(height * ratio);
    if (c.width !== w || c.height !== h) { c.width = w; c.height = h; c.style.height = height + 'px'; return true; }
    return false;
  }

  function fit() {
    const c = $('image'); const f = v.frame; if (!f) return;
    const scale = Math.min(c.width / f.width, c.height / f.height);
    v.view = { scale, x: (c.width - f.width * scale) / 2, y: (c.height - f.height * scale) / 2, fitted: true, shape: f.width + 'x' + f.height };
  }

  function paint() {
    const c = $('image'); const f = v.frame; if (!f || !v.offscreen) return;
    const resized = sizeCanvas();
    // A zoom stays while new images of the same shape come; another shape or size starts whole.
    if (!v.view || v.view.shape !== f.width + 'x' + f.height || (resized && v.view.fitted)) fit();
    const ctx = c.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#111'; ctx.fillRect(0, 0, c.width, c.height);
    ctx.imageSmoothingEnabled = false;
    const { scale, x, y } = v.view;
    ctx.setTransform(scale, 0, 0, scale, x, y);
    ctx.drawImage(v.offscreen, 0, 0);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    if (v.crosshair) {
      const cx = x + (v.crosshair.col + 0.5) * scale; const cy = y + (f.height - 1 - v.crosshair.row + 0.5) * scale;
      ctx.strokeStyle = '#00e5ff'; ctx.lineWidth = 1.5 * (window.devicePixelRatio || 1);
      ctx.beginPath();
      if ($('section').value === 'row') { ctx.moveTo(0, cy); ctx.lineTo(c.width, cy); } else { ctx.moveTo(cx, 0); ctx.lineTo(cx, c.height); }
      ctx.stroke();
      ctx.beginPath(); ctx.arc(cx, cy, 6 * (window.devicePixelRatio || 1), 0, 2 * Math.PI); ctx.stroke();
    }
  }

  // The pixel under a point of the canvas (CSS pixels from its corner), or null.
  function pixelAt(px, py) {
    const f = v.frame; const c = $('image'); if (!f || !v.view) return null;
    const ratio = c.width / c.clientWidth;
    const col = Math.floor((px * ratio - v.view.x) / v.view.scale);
    const fromTop = Math.floor((py * ratio - v.view.y) / v.view.scale);
    if (col < 0 || col >= f.width || fromTop < 0 || fromTop >= f.height) return null;
    return { col, row: f.height - 1 - fromTop };
  }

  function valueAt(p) { return v.shown[p.row * v.frame.width + p.col]; }

  function readout() {
    const f = v.frame; if (!f) return;
    const parts = [];
    const under = v.pointer && pixelAt(v.pointer.x, v.pointer.y);
    if (under) parts.push('x ' + (under.col + 1) + ', y ' + (under.row + 1) + ': ' + round(valueAt(under)) + ' counts');
    if (v.crosshair) parts.push('crosshair x ' + (v.crosshair.col + 1) + ', y ' + (v.crosshair.row + 1) + ': ' + round(valueAt(v.crosshair)));
    parts.push('levels ' + round(v.levels.low) + ' to ' + round(v.levels.high) + ($('log-scale').checked ? ', log' : ''));
    if (v.view) parts.push('zoom ' + round(v.view.scale / Math.min($('image').width / f.width, $('image').height / f.height)).toFixed(2) + '×');
    if (v.imageNote) parts.push(v.imageNote);
    $('readout').textContent = parts.join('   ·   ');
  }

  function zoomAt(px, py, factor) {
    const f = v.frame; const c = $('image'); if (!f || !v.view) return;
    const ratio = c.width / c.clientWidth; const sx = px * ratio; const sy = py * ratio;
    const least = Math.min(c.width / f.width, c.height / f.height) / 2; const most = 64 * (window.devicePixelRatio || 1);
    const scale = Math.min(most, Math.max(least, v.view.scale * factor));
    v.view = { ...v.view, scale, x: sx - (sx - v.view.x) * (scale / v.view.scale), y: sy - (sy - v.view.y) * (scale / v.view.scale), fitted: false };
    paint(); readout();
  }

  // ---- Images: histogram and levels ----

  function drawHistogram() {
    const c = $('histogram'); const values = v.shown; if (!values) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round((c.clientWidth || 400) * ratio); const height = Math.round(110 * ratio);
    if (c.width !== width || c.height !== height) { c.width = width; c.height = height; }
    // Bins over the range of the values and the levels, whichever is wider.
    let min = Infinity; let max = -Infinity;
    for (let i = 0; i < values.length; i++) { const x = values[i]; if (x < min) min = x; if (x > max) max = x; }
    min = Math.min(min, v.levels.low); max = Math.max(max, v.levels.high);
    if (!(max > min)) max = min + 1;
    const bins = 256; const counts = new Uint32Array(bins); const k = bins / (max - min);
    for (let i = 0; i < values.length; i++) counts[Math.min(bins - 1, Math.floor((values[i] - min) * k))]++;
    v.histogram = { min, max, counts };
    const ctx = c.getContext('2d');
    ctx.clearRect(0, 0, width, height);
    const top = Math.log1p(Math.max(...counts));
    const xOf = (value) => ((value - min) / (max - min)) * width;
    ctx.fillStyle = 'rgba(36, 89, 168, 0.10)';
    ctx.fillRect(xOf(v.levels.low), 0, xOf(v.levels.high) - xOf(v.levels.low), height);
    ctx.fillStyle = '#5b6b7c';
    const bw = width / bins;
    for (let b = 0; b < bins; b++) {
      if (!counts[b]) continue;
      const h = (Math.log1p(counts[b]) / top) * (height - 14 * ratio);
      ctx.fillRect(b * bw, height - h, Math.max(1, bw - 0.5), h);
    }
    ctx.strokeStyle = '#b42318'; ctx.lineWidth = 2 * ratio;
    for (const level of [v.levels.low, v.levels.high]) {
      ctx.beginPath(); ctx.moveTo(xOf(level), 0); ctx.lineTo(xOf(level), height); ctx.stroke();
    }
    ctx.fillStyle = '#616e7c'; ctx.font = (11 * ratio) + 'px system-ui, sans-serif';
    ctx.fillText(String(round(min)), 3 * ratio, 11 * ratio);
    const right = String(round(max)); ctx.fillText(right, width - ctx.measureText(right).width - 3 * ratio, 11 * ratio);
  }

  let dragging = null;  // 'low' | 'high' while a level is dragged
  function histogramValue(e) {
    const c = $('histogram'); const h = v.histogram; const r = c.getBoundingClientRect();
    return h.min + ((e.clientX - r.left) / r.width) * (h.max - h.min);
  }

  // ---- Images: cross-section ----

  function drawSection() {
    const f = v.frame; const box = $('cross-section'); if (!f) return;
    const along = $('section').value;
    const at = v.crosshair || { col: Math.floor(f.width / 2), row: Math.floor(f.height / 2) };
    let xs; let ys;
    if (along === 'row') {
      xs = Float64Array.from({ length: f.width }, (_, i) => i + 1);
      ys = Float64Array.from(v.shown.subarray(at.row * f.width, (at.row + 1) * f.width));
      $('section-title').textContent = 'Cross-section along row ' + (at.row + 1) + ' (x: column)';
    } else {
      xs = Float64Array.from({ length: f.height }, (_, i) => i + 1);
      ys = Float64Array.from({ length: f.height }, (_, r) => v.shown[r * f.width + at.col]);
      $('section-title').textContent = 'Cross-section along column ' + (at.col + 1) + ' (x: row)';
    }
    const key = along + xs.length;
    const width = box.clientWidth || 500;
    if (!v.sectionPlot || v.sectionKey !== key) {
      if (v.sectionPlot) v.sectionPlot.destroy();
      v.sectionKey = key;
      v.sectionPlot = new uPlot({
        width, height: 150, scales: { x: { time: false } }, legend: { show: false },
        series: [{ label: along === 'row' ? 'column' : 'row' }, { label: 'counts', stroke: '#2459a8', width: 1.2 }],
        axes: [{ label: along === 'row' ? 'column' : 'row' }, { size: 60 }],
      }, [xs, ys], box);
    } else {
      v.sectionPlot.setData([xs, ys]);
    }
    v.section = { along, index: along === 'row' ? at.row + 1 : at.col + 1, values: ys };
  }

  // ---- Showing ----

  function redraw() {
    const f = v.frame; if (!f) return;
    const spectral = v.info ? v.info.spectral : f.height <= 8;
    const drawSpectrumNow = spectral && f.height <= 8;
    $('spectrum').hidden = !drawSpectrumNow; $('spectrum-hint').hidden = !drawSpectrumNow; $('spectrum-tools').hidden = !drawSpectrumNow;
    $('image-box').hidden = drawSpectrumNow; $('image-tools').hidden = drawSpectrumNow;
    if (drawSpectrumNow) drawSpectrum(); else renderImage();
  }

  function show(frame, info) {
    v.frame = frame; v.info = info;
    if (v.crosshair && (v.crosshair.col >= frame.width || v.crosshair.row >= frame.height)) v.crosshair = null;
    redraw();
  }

  // ---- Wiring ----

  function wire() {
    $('keep-reference').addEventListener('click', () => keep('reference'));
    $('keep-dark-spectrum').addEventListener('click', () => keep('dark'));
    $('keep-dark-image').addEventListener('click', () => keep('image-dark'));
    for (const id of ['show-reference', 'subtract-dark-spectrum', 'subtract-dark-image', 'colour-map', 'log-scale', 'levels']) {
      $(id).addEventListener('change', redraw);
    }
    $('section').addEventListener('change', () => { paint(); drawSection(); });
    for (const id of ['level-low', 'level-high']) {
      $(id).addEventListener('change', () => setManual(Number($('level-low').value), Number($('level-high').value)));
    }
    $('fit').addEventListener('click', () => { fit(); paint(); readout(); });

    const c = $('image');
    let press = null;
    c.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = c.getBoundingClientRect();
      zoomAt(e.clientX - r.left, e.clientY - r.top, Math.exp(-e.deltaY * 0.0015));
    }, { passive: false });
    c.addEventListener('pointerdown', (e) => {
      press = { x: e.clientX, y: e.clientY, view: v.view, moved: false };
      c.setPointerCapture(e.pointerId);
    });
    c.addEventListener('pointermove', (e) => {
      const r = c.getBoundingClientRect();
      v.pointer = { x: e.clientX - r.left, y: e.clientY - r.top };
      if (press && press.view) {
        const dx = e.clientX - press.x; const dy = e.clientY - press.y;
        if (press.moved || Math.abs(dx) + Math.abs(dy) > 3) {
          press.moved = true; c.classList.add('panning');
          const ratio = c.width / c.clientWidth;
          v.view = { ...press.view, x: press.view.x + dx * ratio, y: press.view.y + dy * ratio, fitted: false };
          paint();
        }
      }
      readout();
    });
    c.addEventListener('pointerup', (e) => {
      c.classList.remove('panning');
      if (press && !press.moved) {
        const r = c.getBoundingClientRect();
        const p = pixelAt(e.clientX - r.left, e.clientY - r.top);
        if (p) { v.crosshair = p; paint(); drawSection(); readout(); }
      }
      press = null;
    });
    c.addEventListener('pointerleave', () => { v.pointer = null; readout(); });
    c.addEventListener('dblclick', () => { fit(); paint(); readout(); });

    const h = $('histogram');
    h.addEventListener('pointerdown', (e) => {
      if (!v.histogram) return;
      const value = histogramValue(e);
      dragging = Math.abs(value - v.levels.low) <= Math.abs(value - v.levels.high) ? 'low' : 'high';
      h.setPointerCapture(e.pointerId);
      const next = { ...v.levels, [dragging]: value };
      setManual(next.low, next.high);
    });
    h.addEventListener('pointermove', (e) => {
      if (!dragging) return;
      const next = { ...v.levels, [dragging]: histogramValue(e) };
      // A line dragged past the other takes its place.
      if (next.low > next.high) dragging = dragging === 'low' ? 'high' : 'low';
      setManual(next.low, next.high);
    });
    h.addEventListener('pointerup', () => { dragging = null; });
    window.addEventListener('resize', () => {
      if (v.spectrumPlot) v.spectrumPlot.setSize({ width: $('spectrum').clientWidth, height: 380 });
      if (v.sectionPlot) v.sectionPlot.setSize({ width: $('cross-section').clientWidth, height: 150 });
      if (v.frame && !$('image-box').hidden) { paint(); drawHistogram(); readout(); }
    });
  }

  return {
    state: v, show, wire, fit: () => { if (v.frame && !$('image-box').hidden) { fit(); paint(); readout(); } },
    zoomAt, setManual,
  };
})();
