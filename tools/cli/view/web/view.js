// The live view of one device. Everything arrives on one server-sent event
// feed: a "snapshot" first, then state, message, device, status, channels
// and problem events (see live_state.h in the tool's sources). Images are
// fetched one at a time, when the previous one has been drawn, so the
// browser sets the pace.
'use strict';

const RATE_WINDOW = 60;   // seconds of rates shown
const SAMPLE_WINDOW = 10; // seconds of pose and IMU samples shown, on the device's time
const LOG_LIMIT = 500;    // notifications kept on the page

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

// Frames/s and MB/s each in a plot of its own: with frames of one size the
// two curves have the same shape and one would hide the other.
function ratePlot(target, label, colour, least) {
  return new uPlot({
    width: plotWidth(target), height: 90,
    legend: { live: false },
    scales: { x: { time: true }, y: { range: (u, lo, hi) => [0, Math.max(least, hi * 1.15)] } },
    series: [{}, { label, stroke: colour, width: 1.5 }],
    axes: [{ space: 70 }, { size: 55 }],
  }, [[], []], target);
}

function showRates(channel) {
  const [time, fps, mbps] = channel.rateData;
  channel.rates.setData([time, fps]);
  channel.bytes.setData([time, mbps]);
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
  const frameRate = element('div', { class: 'rate' });
  const byteRate = element('div', { class: 'rate' });
  rates.append(frameRate, byteRate);
  channel.rates = ratePlot(frameRate, 'frames/s', '#2e6bd6', 1);
  channel.bytes = ratePlot(byteRate, 'MB/s', '#d6772e', 0.001);
  const kind = layout.kind;
  channel.kind = kind;
  if (kind === 'pose') {
    channel.above = element('canvas', { class: 'track', width: 260, height: 220, 'data-view': 'above' });
    channel.side = element('canvas', { class: 'track', width: 260, height: 220, 'data-view': 'side' });
    view.append(element('div', { class: 'tracks' }, figure('trajectory from above (x, y)', channel.above),
      figure('from the side (x, z)', channel.side)));
    channel.trackState = element('p', { class: 'track-state' });
    const position = element('div');
    view.append(channel.trackState, position);
    channel.track = emptyTrack();
    channel.poseData = [[], [], [], []];
    channel.position = axesPlot(position, 'position', ['x', 'y', 'z'], 'm');
  } else if (kind === 'imu') {
    const acc = element('div'); const gyr = element('div');
    view.append(acc, gyr);
    channel.imuData = [[], [], [], [], [], [], []];
    channel.acc = axesPlot(acc, 'acceleration', ['ax', 'ay', 'az'], 'm/s²');
    channel.gyr = axesPlot(gyr, 'angular rate', ['gx', 'gy', 'gz'], 'rad/s');
  } else if (kind === 'image') {
    makeImageView(channel, view);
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

function addImu(channel, samples, now) {
  const data = channel.imuData;
  for (const s of samples) for (let i = 0; i < 7; i++) data[i].push(s[i]);
  trimBefore(data, now / 1000 - SAMPLE_WINDOW);
  channel.acc.setData([data[0], data[1], data[2], data[3]]);
  channel.gyr.setData([data[0], data[4], data[5], data[6]]);
}

function updateChannel(info, now) {
  const channel = channels.get(info.channel) ?? makeChannel(info);
  updateFigures(channel, info);
  addRate(channel, now, info.fps, info.mbps);
  showRates(channel);
  if (channel.kind === 'pose' && info.poses) addPoses(channel, info.poses, now);
  if (channel.kind === 'imu' && info.imu) addImu(channel, info.imu, now);
  if (channel.canvas && info.image) wantImage(channel, info.image.number);
}

function loadChannel(info) {
  const channel = channels.get(info.channel) ?? makeChannel(info);
  updateFigures(channel, info);
  channel.rateData = [[], [], []];
  for (const [time, fps, mbps] of info.history ?? []) addRate(channel, time, fps, mbps);
  showRates(channel);
  if (channel.kind === 'pose') {
    channel.track = emptyTrack(); channel.poseData = [[], [], [], []];
    addPoses(channel, info.trajectory ?? [], Date.now());
  }
  if (channel.canvas && info.image) wantImage(channel, info.image.number);
}

// ---------------------------------------------------------------------------
// The feed

function showHeartbeat(millis) {
  $('heartbeat').textContent = millis ? clockText(millis) : 'none yet';
}

function showDevice(device) {
  showHardwareStatus(device.time, device.hardware_status);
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
  on('status', (event) => showHardwareStatus(event.time, event.hardware_status));
  on('channels', (event) => {
    showHeartbeat(event.last_heartbeat);
    for (const info of event.channels) updateChannel(info, event.time);
    drawStrip(event.time);
  });
}

wireCommands();
$('command-filter').addEventListener('change', applyFilter);
listen();
