// Playback of a recording (`kiv view FILE`): the tool feeds the file's
// frames to the same channel panels a device would, and this timeline
// plays, pauses and seeks. A seek shows each channel's frame at that time;
// the last frame shown is named under the timeline. Panels that need a
// device (connection, settings, commands, notifications) are hidden.
// The state comes as "playback" events and from GET /api/playback; GET
// /api/mode tells a playback from a live view.
'use strict';

(() => {
  const panel = () => document.getElementById('playback');
  const parts = {};
  let dragging = false;

  const seconds = (ns) => (ns / 1e9).toFixed(3);

  function build() {
    parts.toggle = element('button', { type: 'button', id: 'playback-toggle', text: 'Play' });
    parts.timeline = element('input', { type: 'range', id: 'playback-timeline', min: '0', max: '0', step: '1', value: '0' });
    parts.position = element('span', { id: 'playback-position' });
    parts.frame = element('p', { id: 'playback-frame', class: 'result' });
    panel().append(element('h2', {}, 'Playback ', element('small', { id: 'playback-file' })),
      element('p', { class: 'timeline' }, parts.toggle, ' ', parts.timeline, ' ', parts.position), parts.frame);
    parts.toggle.addEventListener('click', () =>
      send(parts.toggle.dataset.playing === '1' ? '/api/playback/pause' : '/api/playback/play'));
    // The slider counts milliseconds from the first frame.
    parts.timeline.addEventListener('input', () => {
      dragging = true;
      parts.position.textContent = `${seconds(Number(parts.timeline.value) * 1e6)} s`;
    });
    parts.timeline.addEventListener('change', () => {
      dragging = false;
      send('/api/playback/seek', { time_ns: Number(parts.timeline.value) * 1e6 });
    });
  }

  let revision = -1;

  function show(status) {
    // A reply can arrive after an event that tells of a later state.
    if (status.revision < revision) return;
    revision = status.revision;
    document.getElementById('playback-file').textContent = `${status.file}, ${status.frames} frames`;
    parts.toggle.dataset.playing = status.playing ? '1' : '0';
    parts.toggle.textContent = status.playing ? 'Pause' : 'Play';
    panel().dataset.seeking = status.seeking ? '1' : '0';
    panel().dataset.position = String(status.position_ns);
    parts.timeline.max = String(Math.ceil(status.duration_ns / 1e6));
    if (!dragging) {
      parts.timeline.value = String(Math.floor(status.position_ns / 1e6));
      parts.position.textContent = `${seconds(status.position_ns)} s of ${seconds(status.duration_ns)} s`;
    }
    const frame = status.frame;
    for (const key of ['channel', 'sequence', 'time_ns']) parts.frame.dataset[key] = frame ? String(frame[key]) : '';
    parts.frame.textContent = frame
      ? `frame shown: channel ${frame.channel}, sequence ${frame.sequence}, at ${seconds(frame.time_ns)} s`
      : 'no frame shown';
  }

  async function send(path, body) {
    const reply = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}) });
    const answer = await reply.json().catch(() => ({ error: `status ${reply.status}` }));
    if (!reply.ok) parts.frame.textContent = answer.error ?? `status ${reply.status}`;
    else show(answer);
  }

  async function open() {
    const { mode } = await (await fetch('/api/mode', { cache: 'no-store' })).json();
    if (mode !== 'playback') return false;
    const reply = await fetch('/api/playback', { cache: 'no-store' });
    document.body.dataset.mode = 'playback';
    // The header's address is the file's name here.
    const label = document.getElementById('address').previousSibling;
    if (label?.nodeType === Node.TEXT_NODE) label.textContent = 'file ';
    panel().hidden = false;
    build();
    show(await reply.json());
    return true;
  }

  const opened = open();
  document.addEventListener('kiv-feed', (event) => {
    event.detail.addEventListener('playback', (message) => {
      opened.then((playing) => { if (playing) show(JSON.parse(message.data)); });
    });
  });
})();
