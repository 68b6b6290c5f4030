// The live view of one device. Everything arrives on one server-sent event
// feed: a "snapshot" first, then state, message, device, channels and
// problem events (see live_state.h in the tool's sources). Images are
// fetched one at a time, when the previous one has been drawn, so the
// browser sets the pace.
'use strict';

const RATE_WINDOW = 60;   // seconds of rates shown
const SAMPLE_WINDOW = 10; // seconds of pose and IMU samples shown, on the device's time
const LOG_LIMIT = 500;    // notifications kept on the page

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'text') node.textContent = value;
    // Through the style object: the page's policy refuses style attributes.
    else if (key === 'style') node.style.cssText = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function clockText(millis) {
  const d = new Date(millis);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}


function numberText(value) {
  if (value === null || value === undefined) return '–';
  if (typeof value !== 'number') return String(value);
  return Number.isInteger(value) ? String(value) : value.toPrecision(6).replace(/\.?0+$/, '');
}

// ---------------------------------------------------------------------------
// Connection state and its timeline

const connection = { started: Date.now(), states: [] };

// The tool names each state (kiv::state_name), so the page keeps no names of its own.
function showState(state, name) {
  $('state').textContent = `${state} (${name})`;
  $('state').dataset.state = String(state);
}

function addState(entry) {
  connection.states.push(entry);
  showState(entry.state, entry.name);
  $('timeline').prepend(element('li', { 'data-state': String(entry.state) },
    element('time', { text: clockText(entry.time) }), ` ${entry.state} (${entry.name})`));
  drawStrip(Date.now());
}

// The state over time since kiv view started, as coloured segments.
function drawStrip(now) {
  const strip = $('strip');
  strip.replaceChildren();
  const span = Math.max(1, now - connection.started);
  connection.states.forEach((entry, i) => {
    const end = i + 1 < connection.states.length ? connection.states[i + 1].time : now;
    const width = (100 * Math.max(0, end - Math.max(entry.time, connection.started))) / span;
    strip.append(element('span', { 'data-state': String(entry.state), style: `width:${width}%`,
      title: `${clockText(entry.time)} ${entry.name}` }));
  });
}

// ---------------------------------------------------------------------------
// Device: hardware status, settings, calibration

// Nested objects as dotted keys, arrays of numbers kept as one value.
function flatten(value, prefix = '', out = []) {
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    for (const [key, inner] of Object.entries(value)) flatten(inner, prefix ? `${prefix}.${key}` : key, out);
  } else {
    out.push([prefix, Array.isArray(value) ? JSON.stringify(value) : value]);
  }
  return out;
}

function pairsTable(table, value) {
  table.replaceChildren();
  if (value === null || value === undefined) {
    table.append(element('tr', {}, element('td', { text: 'not read' })));
    return;
  }
  if (typeof value !== 'object') {
    table.append(element('tr', {}, element('td', { text: String(value) })));
    return;
  }
  for (const [key, inner] of flatten(value))
    table.append(element('tr', {}, element('th', { text: key }), element('td', { 'data-key': key, text: numberText(inner) })));
}

function showCalibration(calibration) {
  const box = $('calibration');
  box.replaceChildren();
  const records = element('div', { class: 'records' });
  for (const [name, value] of Object.entries(calibration ?? {})) {
    const block = element('div', { 'data-record': name }, element('h3', { text: name }));
    // A transform is three rows of four numbers, [R|t].
    const rows = Array.isArray(value) ? value : value?.matrix;
    if (Array.isArray(rows)) {
      const table = element('table', { class: 'matrix' });
      for (const row of rows) table.append(element('tr', {}, ...row.map((v) => element('td', { text: numberText(v) }))));
      block.append(table);
    } else {
      const table = element('table', { class: 'pairs' });
      pairsTable(table, value);
      block.append(table);
    }
    records.append(block);
  }
  box.append(records);
}

// One form per settings record; a field the user has changed keeps its
// text when the device's values arrive again.
function showSettings(settings) {
  const box = $('settings');
  for (const [record, value] of Object.entries(settings ?? {})) {
    let form = box.querySelector(`form[data-record="${record}"]`);
    if (!form) {
      form = element('form', { class: 'record', 'data-record': record },
        element('h3', { text: record }), element('table', { class: 'pairs' }),
        element('button', { type: 'submit', text: `Write ${record}` }), ' ',
        element('span', { class: 'result' }));
      form.addEventListener('submit', (event) => { event.preventDefault(); writeSettings(form); });
      box.append(form);
    }
    const table = form.querySelector('table');
    if (!value) {
      table.replaceChildren(element('tr', { class: 'not-read' }, element('td', { text: 'not read' })));
      continue;
    }
    table.querySelector('tr.not-read')?.remove();
    for (const [field, current] of Object.entries(value)) {
      let input = form.querySelector(`input[name="${field}"]`);
      if (!input) {
        input = element('input', { name: field, autocomplete: 'off' });
        input.addEventListener('input', () => input.classList.toggle('changed', input.value !== input.dataset.device));
        table.append(element('tr', {}, element('th', {}, element('label', { text: field })), element('td', {}, input)));
      }
      input.dataset.device = String(current);
      if (!input.classList.contains('changed')) input.value = String(current);
    }
  }
}

async function post(path, body) {
  const reply = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}) });
  const answer = await reply.json().catch(() => ({ error: `status ${reply.status}` }));
  if (!reply.ok) throw new Error(answer.error ?? `status ${reply.status}`);
  return answer;
}

function showResult(node, text, failed) {
  node.textContent = text;
  node.classList.toggle('failed', failed);
  node.classList.toggle('done', !failed);
}

// Sends only the fields that were changed; the tool reads the record,
// changes them and writes it back, as `kiv set` does.
async function writeSettings(form) {
  const record = form.dataset.record;
  const result = form.querySelector('.result');
  const fields = {};
  for (const input of form.querySelectorAll('input.changed')) fields[input.name] = input.value;
  if (Object.keys(fields).length === 0) return showResult(result, 'nothing changed', false);
  try {
    const back = await post(`/api/settings/${record}`, fields);
    for (const input of form.querySelectorAll('input')) input.classList.remove('changed');
    showSettings({ [record]: back });
    showResult(result, `written, read back ${clockText(Date.now())}`, false);
  } catch (error) {
    showResult(result, error.message, true);
  }
}

async function sendCommand(name, body, label) {
  const result = $('command-result');
  try {
    await post(`/api/command/${name}`, body);
    showResult(result, `${label}: ok (${clockText(Date.now())})`, false);
  } catch (error) {
    showResult(result, `${label}: ${error.message}`, true);
  }
}

function wireCommands() {
  for (const button of document.querySelectorAll('button[data-command]'))
    button.addEventListener('click', () => sendCommand(button.dataset.command, {}, button.textContent));
  $('algorithm-send').addEventListener('click', () => {
    const id = Number($('algorithm-id').value);
    const action = $('algorithm-action').value;
    sendCommand('algorithm', { id, action }, `algorithm ${id} ${action}`);
  });
  $('reboot').addEventListener('click', () => { $('reboot-confirm').hidden = false; });
  $('reboot-no').addEventListener('click', () => { $('reboot-confirm').hidden = true; });
  $('reboot-yes').addEventListener('click', () => {
    $('reboot-confirm').hidden = true;
    sendCommand('reboot', {}, 'reboot');
  });
}

// ---------------------------------------------------------------------------
// Notifications

const log = { commands: new Set() };

function addMessage(entry) {
  const command = entry.command || '(none)';
  if (!log.commands.has(command)) {
    log.commands.add(command);
    $('command-filter').append(element('option', { value: command, text: command }));
  }
  const item = element('li', { 'data-command': command },
    element('time', { text: clockText(entry.time) }), element('span', { class: 'command', text: command }), entry.text);
  const filter = $('command-filter').value;
  item.hidden = filter !== '' && filter !== command;
  const list = $('log');
  list.prepend(item);
  while (list.childElementCount > LOG_LIMIT) list.lastElementChild.remove();
  $('log-count').textContent = `${list.childElementCount} shown, newest first`;
}

function applyFilter() {
  const filter = $('command-filter').value;
  for (const item of $('log').children) item.hidden = filter !== '' && filter !== item.dataset.command;
}

// ---------------------------------------------------------------------------
// Channels

const channels = new Map();

function plotWidth(node) { return Math.max(300, Math.min(640, (node.clientWidth || 440) - 10)); }

function ratePlot(target) {
  return new uPlot({
    width: plotWidth(target), height: 150,
    legend: { live: false },
    scales: { x: { time: true }, fps: { range: (u, lo, hi) => [0, Math.max(1, hi * 1.15)] },
              mb: { range: (u, lo, hi) => [0, Math.max(0.001, hi * 1.15)] } },
    series: [{}, { label: 'frames/s', scale: 'fps', stroke: '#2e6bd6', width: 1.5 },
             { label: 'MB/s', scale: 'mb', stroke: '#d6772e', width: 1.5 }],
    axes: [{ space: 70 }, { scale: 'fps', size: 50 }, { scale: 'mb', side: 1, size: 55, grid: { show: false } }],
  }, [[], [], []], target);
}

function axesPlot(target, title, labels, unit) {
  const colours = ['#d62e2e', '#2ea043', '#2e6bd6'];
  return new uPlot({
    title: `${title} (${unit})`, width: plotWidth(target), height: 150,
    legend: { live: false },
    scales: { x: { time: true } },
    series: [{}, ...labels.map((label, i) => ({ label, stroke: colours[i], width: 1 }))],
    axes: [{ space: 70 }, { size: 55 }],
  }, [[], [], [], []], target);
}

function figure(caption, node) {
  return element('figure', {}, node, element('figcaption', { text: caption }));
}

// What the layout says a channel carries: "image, mono16, mm", "pose", ...
function layoutText(layout) {
  const parts = [layout.kind];
  if (layout.kind === 'image') {
    parts.push(layout.pixel_format);
    if (layout.unit) parts.push(layout.unit);
    if (layout.size) parts.push(`${layout.size[0]} × ${layout.size[1]}`);
  }
  return parts.join(', ');
}

function makeChannel(info) {
  const layout = info.layout;
  const card = element('div', { class: 'channel', 'data-channel': String(info.channel), 'data-name': layout.name,
    'data-kind': layout.kind });
  const figures = element('div', { class: 'figures' });
  const fields = {};
  for (const [key, label] of [['frames', 'frames'], ['fps', 'frames/s'], ['mbps', 'MB/s'], ['gaps', 'gaps'],
    ['crc_failures', 'CRC failures'], ['undecodable', 'undecodable'], ['delay', 'delay p50 / max']]) {
    fields[key] = element('b', { class: key, text: '–' });
    figures.append(element('span', {}, `${label} `, fields[key]));
  }
  const header = element('table', { class: 'header' });
  const rates = element('div', { class: 'rates' });
  const view = element('div', { class: 'layout-view' });
  const preview = element('pre', { class: 'preview', hidden: '' });
  const note = element('p', { class: 'note', hidden: '' });
  card.append(element('h3', { text: `channel ${info.channel} · ${layout.name} (${layoutText(layout)})` }), figures,
    header, rates, view, note, preview);
  $('channel-list').append(card);

  const channel = { info, card, fields, header, preview, note, view, rateData: [[], [], []], drawn: 0,
    fetching: false, imageNumber: 0 };
  channel.rates = ratePlot(rates);
  const kind = layout.kind;
  channel.kind = kind;
  if (kind === 'pose') {
    channel.above = element('canvas', { class: 'track', width: 260, height: 220, 'data-view': 'above' });
    channel.side = element('canvas', { class: 'track', width: 260, height: 220, 'data-view': 'side' });
    view.append(element('div', { class: 'tracks' }, figure('trajectory from above (x, y)', channel.above),
      figure('from the side (x, z)', channel.side)));
    const position = element('div');
    view.append(position);
    channel.track = [];
    channel.poseData = [[], [], [], []];
    channel.position = axesPlot(position, 'position', ['x', 'y', 'z'], 'm');
  } else if (kind === 'imu') {
    const acc = element('div'); const gyr = element('div');
    view.append(acc, gyr);
    channel.imuData = [[], [], [], [], [], [], []];
    channel.acc = axesPlot(acc, 'acceleration', ['ax', 'ay', 'az'], 'm/s²');
    channel.gyr = axesPlot(gyr, 'angular rate', ['gx', 'gy', 'gz'], 'rad/s');
  } else if (kind === 'image') {
    channel.canvas = element('canvas', { class: 'picture', width: 1, height: 1, 'data-image': layout.name });
    channel.caption = element('figcaption', { text: 'no image yet' });
    view.append(element('figure', {}, channel.canvas, channel.caption));
  }
  channels.set(info.channel, channel);
  return channel;
}

function updateFigures(channel, info) {
  channel.fields.frames.textContent = String(info.frames);
  channel.fields.fps.textContent = info.fps.toFixed(1);
  channel.fields.mbps.textContent = info.mbps.toFixed(3);
  channel.fields.gaps.textContent = numberText(info.gaps);
  channel.fields.crc_failures.textContent = numberText(info.crc_failures);
  channel.fields.undecodable.textContent = numberText(info.undecodable);
  channel.fields.delay.textContent = info.delay ? `${info.delay.p50_ms.toFixed(2)} / ${info.delay.max_ms.toFixed(2)} ms`
    : '–';
  channel.card.dataset.undecodable = String(info.undecodable);
  channel.card.dataset.fps = String(info.fps);
  channel.card.dataset.frames = String(info.frames);
  headerTable(channel.header, info.header);
  // Without a picture the payload's first bytes show what arrived.
  const unfitting = !info.fits_layout && info.header;
  channel.preview.hidden = info.preview === null;
  if (info.preview !== null) channel.preview.textContent = `first bytes: ${info.preview}`;
  channel.note.hidden = !(unfitting && channel.kind !== 'raw');
  if (!channel.note.hidden)
    channel.note.textContent = `the payload does not fit the layout: ${info.misfit ?? layoutText(info.layout)}`;
}

// The last header's fields side by side: names above, values below.
function headerTable(table, header) {
  const names = ['value0', 'value1', 'value2', 'value3', 'value4', 'length'];
  if (table.childElementCount === 0)
    table.append(element('tr', {}, element('th', { text: 'last header' }), ...names.map((n) => element('th', { text: n }))),
      element('tr', {}, element('td'), ...names.map((n) => element('td', { 'data-key': n }))));
  for (const name of names)
    table.querySelector(`td[data-key="${name}"]`).textContent = header ? numberText(header[name]) : '–';
}

function trimBefore(columns, oldest) {
  let drop = 0;
  while (drop < columns[0].length && columns[0][drop] < oldest) drop++;
  if (drop > 0) for (const column of columns) column.splice(0, drop);
}

function addRate(channel, time, fps, mbps) {
  const data = channel.rateData;
  data[0].push(time / 1000); data[1].push(fps); data[2].push(mbps);
  trimBefore(data, time / 1000 - RATE_WINDOW);
}

// Both views keep one scale for their two axes, so the path is not distorted.
function drawTrack(canvas, points, a, b) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (points.length === 0) return;
  let minA = Infinity, maxA = -Infinity, minB = Infinity, maxB = -Infinity;
  for (const p of points) {
    minA = Math.min(minA, p[a]); maxA = Math.max(maxA, p[a]);
    minB = Math.min(minB, p[b]); maxB = Math.max(maxB, p[b]);
  }
  const margin = 14;
  const span = Math.max(maxA - minA, maxB - minB, 0.1);
  const scale = Math.min(canvas.width, canvas.height) - 2 * margin;
  const x = (v) => margin + ((v - minA) / span) * scale + (canvas.width - 2 * margin - ((maxA - minA) / span) * scale) / 2;
  const y = (v) => canvas.height - margin - ((v - minB) / span) * scale - (canvas.height - 2 * margin - ((maxB - minB) / span) * scale) / 2;
  g.strokeStyle = '#2e6bd6'; g.lineWidth = 1.5;
  g.beginPath();
  points.forEach((p, i) => (i ? g.lineTo(x(p[a]), y(p[b])) : g.moveTo(x(p[a]), y(p[b]))));
  g.stroke();
  const last = points[points.length - 1];
  g.fillStyle = '#d62e2e';
  g.beginPath(); g.arc(x(last[a]), y(last[b]), 4, 0, 2 * Math.PI); g.fill();
  g.fillStyle = '#667085'; g.font = '11px sans-serif';
  g.fillText(`${span.toFixed(2)} m across`, 4, 12);
}

// Rows start with the device's stamp on the host's clock (Unix seconds).
function addPoses(channel, poses, now) {
  const data = channel.poseData;
  for (const p of poses) {
    channel.track.push(p);
    for (let i = 0; i < 4; i++) data[i].push(p[i]);
  }
  trimBefore(data, now / 1000 - SAMPLE_WINDOW);
  channel.position.setData(data);
  if (channel.track.length > 6000) channel.track.splice(0, channel.track.length - 6000);
  drawTrack(channel.above, channel.track, 1, 2);
  drawTrack(channel.side, channel.track, 1, 3);
}

function addImu(channel, samples, now) {
  const data = channel.imuData;
  for (const s of samples) for (let i = 0; i < 7; i++) data[i].push(s[i]);
  trimBefore(data, now / 1000 - SAMPLE_WINDOW);
  channel.acc.setData([data[0], data[1], data[2], data[3]]);
  channel.gyr.setData([data[0], data[4], data[5], data[6]]);
}

// Mono8 bytes as they are; mono16 words (depth, amplitude) stretched over
// their frame's range, which goes into `range`.
function toPixels(bytes, width, height, bytesPerPixel, range = {}) {
  const image = new ImageData(width, height);
  const out = image.data;
  const count = width * height;
  if (bytesPerPixel === 1) {
    for (let i = 0; i < count; i++) {
      const v = bytes[i];
      out[4 * i] = v; out[4 * i + 1] = v; out[4 * i + 2] = v; out[4 * i + 3] = 255;
    }
  } else {
    const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < count; i++) { const w = words.getUint16(2 * i, true); lo = Math.min(lo, w); hi = Math.max(hi, w); }
    const span = Math.max(1, hi - lo);
    range.lo = lo; range.hi = hi;
    for (let i = 0; i < count; i++) {
      const v = Math.round((255 * (words.getUint16(2 * i, true) - lo)) / span);
      out[4 * i] = v; out[4 * i + 1] = v; out[4 * i + 2] = v; out[4 * i + 3] = 255;
    }
  }
  return image;
}

async function fetchImage(channel) {
  channel.fetching = true;
  try {
    const reply = await fetch(`/api/image/${channel.info.channel}`, { cache: 'no-store' });
    if (reply.status !== 200) return;
    const width = Number(reply.headers.get('X-Image-Width'));
    const height = Number(reply.headers.get('X-Image-Height'));
    const bytesPerPixel = Number(reply.headers.get('X-Image-Bytes-Per-Pixel'));
    const sequence = reply.headers.get('X-Image-Sequence');
    const bytes = new Uint8Array(await reply.arrayBuffer());
    if (bytes.length !== width * height * bytesPerPixel) return;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (channel.canvas.width !== width || channel.canvas.height !== height) {
      channel.canvas.width = width; channel.canvas.height = height;
    }
    const range = {};
    channel.canvas.getContext('2d').putImageData(toPixels(bytes, width, height, bytesPerPixel, range), 0, 0);
    channel.drawn = Number(reply.headers.get('X-Image-Number'));
    channel.canvas.dataset.sequence = sequence;
    const unit = channel.info.layout.unit ? ` ${channel.info.layout.unit}` : '';
    const shown = range.lo === undefined ? '' : `, ${range.lo} to ${range.hi}${unit} shown black to white`;
    channel.caption.textContent = `${width} × ${height}, frame ${sequence}${shown}`;
  } catch (error) {
    channel.caption.textContent = `image not fetched: ${error.message}`;
  } finally {
    channel.fetching = false;
  }
}

function updateChannel(info, now) {
  const channel = channels.get(info.channel) ?? makeChannel(info);
  updateFigures(channel, info);
  addRate(channel, now, info.fps, info.mbps);
  channel.rates.setData(channel.rateData);
  if (channel.kind === 'pose' && info.poses) addPoses(channel, info.poses, now);
  if (channel.kind === 'imu' && info.imu) addImu(channel, info.imu, now);
  if (channel.canvas && info.image && info.image.number !== channel.drawn && !channel.fetching) fetchImage(channel);
}

function loadChannel(info) {
  const channel = channels.get(info.channel) ?? makeChannel(info);
  updateFigures(channel, info);
  channel.rateData = [[], [], []];
  for (const [time, fps, mbps] of info.history ?? []) addRate(channel, time, fps, mbps);
  channel.rates.setData(channel.rateData);
  if (channel.kind === 'pose') {
    channel.track = []; channel.poseData = [[], [], [], []];
    addPoses(channel, info.trajectory ?? [], Date.now());
  }
  if (channel.canvas && info.image) fetchImage(channel);
}

// ---------------------------------------------------------------------------
// The feed

function showHeartbeat(millis) {
  $('heartbeat').textContent = millis ? clockText(millis) : 'none yet';
}

function showDevice(device) {
  $('device-read').textContent = device.time ? `read ${clockText(device.time)}` : '';
  pairsTable($('hardware-status'), device.hardware_status);
  showSettings(device.settings);
  showCalibration(device.calibration);
  $('device-problems').replaceChildren(...(device.problems ?? []).map((text) => element('li', { text })));
}

function addProblem(entry) {
  $('problems').append(element('li', { text: `${clockText(entry.time)} ${entry.text}` }));
}

function loadSnapshot(snapshot) {
  $('address').textContent = snapshot.address;
  document.title = `kiv view · ${snapshot.address}`;
  connection.started = snapshot.started;
  connection.states = [];
  $('timeline').replaceChildren();
  for (const entry of snapshot.states) addState(entry);
  showState(snapshot.state, snapshot.state_name);
  $('log').replaceChildren();
  for (const entry of snapshot.messages) addMessage(entry);
  $('problems').replaceChildren();
  for (const entry of snapshot.problems) addProblem(entry);
  showHeartbeat(snapshot.last_heartbeat);
  showDevice(snapshot.device);
  for (const info of snapshot.channels) loadChannel(info);
}

function listen() {
  const feed = new EventSource('/api/events');
  // The recording and playback panels listen to the same feed.
  document.dispatchEvent(new CustomEvent('kiv-feed', { detail: feed }));
  const on = (name, handler) => feed.addEventListener(name, (event) => handler(JSON.parse(event.data)));
  feed.onopen = () => { $('feed').textContent = 'live'; $('feed').dataset.live = '1'; };
  // EventSource reconnects by itself; the snapshot that follows brings the page up to date.
  feed.onerror = () => { $('feed').textContent = 'lost, reconnecting'; $('feed').dataset.live = '0'; };
  on('snapshot', loadSnapshot);
  on('state', addState);
  on('message', addMessage);
  on('device', showDevice);
  on('problem', addProblem);
  on('channels', (event) => {
    showHeartbeat(event.last_heartbeat);
    for (const info of event.channels) updateChannel(info, event.time);
    drawStrip(event.time);
  });
}

wireCommands();
$('command-filter').addEventListener('change', applyFilter);
listen();
