// Recording from the page: which channels, start and stop, the file's size
// and the frames dropped while it runs, and a download link for each
// finished recording. The tool writes the file (the same recorder as
// `kiv record`) into a folder of its own and names it; the page only picks
// channels and options. The status comes as "recording" events on the
// page's feed, and from GET /api/recording when the page opens; a
// playback (GET /api/mode) has no recording panel.
'use strict';

(() => {
  const panel = () => document.getElementById('recorder');

  function megabytes(bytes) { return (bytes / 1e6).toFixed(bytes < 1e7 ? 3 : 1); }

  const parts = {};
  let current = null; // the last status

  function build() {
    const box = panel();
    parts.channels = element('span', { class: 'record-channels' });
    parts.messages = element('select', { id: 'record-messages' },
      element('option', { value: 'both', text: 'raw frames and typed topics' }),
      element('option', { value: 'raw', text: 'raw frames only' }),
      element('option', { value: 'typed', text: 'typed topics only' }));
    parts.compression = element('select', { id: 'record-compression' },
      element('option', { value: 'zstd', text: 'zstd' }), element('option', { value: 'lz4', text: 'lz4' }),
      element('option', { value: 'none', text: 'none' }));
    parts.start = element('button', { type: 'button', id: 'record-start', text: 'Start recording' });
    parts.stop = element('button', { type: 'button', id: 'record-stop', text: 'Stop', disabled: '' });
    parts.status = element('p', { id: 'record-status', class: 'result', 'data-active': '0' });
    parts.finished = element('ul', { id: 'record-finished' });
    box.append(element('h2', { text: 'Recording' }),
      element('p', {}, 'channels ', parts.channels),
      element('p', {}, 'messages ', parts.messages, ' compression ', parts.compression, ' ', parts.start, ' ', parts.stop),
      parts.status, parts.finished);
    parts.start.addEventListener('click', start);
    parts.stop.addEventListener('click', stop);
  }

  // One checkbox per viewed channel, all ticked at first.
  function showChannels(channels) {
    for (const info of channels) {
      if (parts.channels.querySelector(`input[value="${info.channel}"]`)) continue;
      const box = element('input', { type: 'checkbox', value: String(info.channel), checked: '' });
      parts.channels.append(element('label', { 'data-channel': String(info.channel) }, box,
        ` ${info.channel} ${info.layout?.name ?? ''}`), ' ');
    }
    syncBoxes();
  }

  // While a recording runs its channels are fixed; one started elsewhere
  // (another page, a script) shows its own.
  function syncBoxes() {
    const active = Boolean(current?.active);
    for (const box of parts.channels.querySelectorAll('input')) {
      box.disabled = active;
      if (active) box.checked = current.channels.includes(Number(box.value));
    }
  }

  function showStatus(status) {
    const active = Boolean(status.active);
    parts.status.dataset.active = active ? '1' : '0';
    parts.start.disabled = active;
    parts.stop.disabled = !active;
    current = status;
    syncBoxes();
    if (active) {
      const dropped = Object.values(status.dropped ?? {}).reduce((sum, n) => sum + n, 0);
      parts.status.dataset.frames = String(status.frames);
      parts.status.dataset.dropped = String(dropped);
      parts.status.dataset.bytes = String(status.bytes);
      parts.status.textContent = `recording ${status.name}: ${status.frames} frames, ${megabytes(status.bytes)} MB, ` +
        `${dropped} dropped`;
      parts.status.classList.remove('failed');
    } else if (status.error) {
      parts.status.textContent = status.error;
      parts.status.classList.add('failed');
    } else if (!parts.status.classList.contains('failed')) {
      // A refused request keeps its reason shown until the next click.
      parts.status.textContent = status.finished?.length ? 'stopped' : 'not recording';
    }
    parts.finished.replaceChildren(...(status.finished ?? []).map((file) => element('li', { 'data-name': file.name },
      element('a', { href: file.download, download: file.name, text: file.name }),
      ` ${file.frames} frames, ${megabytes(file.bytes)} MB`)));
  }

  async function send(path, body) {
    const reply = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body ?? {}) });
    const answer = await reply.json().catch(() => ({ error: `status ${reply.status}` }));
    if (!reply.ok) throw new Error(answer.error ?? `status ${reply.status}`);
    return answer;
  }

  function failed(error) {
    parts.status.textContent = error.message;
    parts.status.classList.add('failed');
  }

  async function start() {
    const channels = [...parts.channels.querySelectorAll('input:checked')].map((box) => Number(box.value));
    try {
      parts.status.classList.remove('failed');
      showStatus(await send('/api/recording/start',
        { channels, messages: parts.messages.value, compression: parts.compression.value }));
    } catch (error) { failed(error); }
  }

  async function stop() {
    try { showStatus(await send('/api/recording/stop')); } catch (error) { failed(error); }
  }

  async function open() {
    const { mode } = await (await fetch('/api/mode', { cache: 'no-store' })).json();
    // A playback records nothing.
    if (mode !== 'live') return;
    const reply = await fetch('/api/recording', { cache: 'no-store' });
    panel().hidden = false;
    build();
    showStatus(await reply.json());
  }

  const opened = open();
  // view.js hands over its feed as it opens it.
  document.addEventListener('kiv-feed', (event) => {
    const feed = event.detail;
    const on = (name, handler) => feed.addEventListener(name, (message) => {
      opened.then(() => { if (!panel().hidden) handler(JSON.parse(message.data)); });
    });
    on('snapshot', (snapshot) => showChannels(snapshot.channels));
    on('channels', (update) => showChannels(update.channels));
    on('recording', showStatus);
  });
})();
