// Recording from kiv view's page and playing a recording back in it, in
// Debian's chromium against kiv-sim: channels chosen by checkbox, the
// recording's figures while it runs, its download read whole by the
// project's reader (`kiv export`) with the chosen channels' frames only;
// then `kiv view FILE` on that download: no device panels, and a seek on
// the timeline shows the file's frame at that time, in the status line and
// in the image.
//
//   node view_recording_browser_test.mjs --kiv PATH --sim PATH [--chromium PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT, check, findChromium, launch, main, options, start, stop, waiter, watchErrors } from './harness.mjs';

const CHOSEN = [0, 2]; // pose and grey: a plot and an image

// The frames of a recording as the project's reader gives them: per
// channel, its CSV rows (receive time since the epoch, value0, sequence).
function readRecording(kiv, file, folder) {
  execFileSync(kiv, ['export', file, '--csv', folder], { encoding: 'utf8' });
  const frames = [];
  const files = readdirSync(folder).filter((name) => /^channel_\d+\.csv$/.test(name)).sort();
  for (const name of files) {
    const channel = Number(name.match(/\d+/)[0]);
    const [heading, ...rows] = readFileSync(join(folder, name), 'utf8').trim().split('\n');
    const columns = heading.split(',');
    const at = (row, column) => row.split(',')[columns.indexOf(column)];
    for (const row of rows)
      frames.push({ channel, epoch: BigInt(at(row, 'receive_time_ns')), value0: Number(at(row, 'value0')),
        sequence: Number(at(row, 'sequence')) });
  // (The epoch needs a BigInt: ns since 1970 are past a double's integers.)
  }
  // Times as the playback counts them: from the first frame.
  const first = frames.reduce((min, f) => (f.epoch < min ? f.epoch : min), frames[0].epoch);
  for (const frame of frames) frame.time = Number(frame.epoch - first);
  frames.sort((a, b) => a.time - b.time);
  return { files, frames };
}

// The last frame at or before `time` (of `channel`, when given).
function frameAt(frames, time, channel) {
  let found = null;
  for (const frame of frames) if (frame.time <= time && (channel === undefined || frame.channel === channel)) found = frame;
  return found;
}

async function record(opts, browser, work) {
  const sim = await start(opts.sim, ['--quiet']);
  let view;
  try {
    const port = JSON.parse(sim.line).devices[0].command_port;
    const folder = join(work, 'recordings');
    execFileSync('mkdir', [folder]);
    view = await start(opts.kiv, ['--port', String(port), 'view', '--listen', '127.0.0.1:0', '--record-dir', folder]);
    const url = view.line.match(/http:\/\/\S+\//)?.[0];
    check(url, `kiv view printed its address: ${view.line}`);

    const page = await browser.newPage();
    const errors = watchErrors(page);
    const downloads = join(work, 'downloads');
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
    await page.goto(url);
    const until = waiter(page, errors);

    await until(() => document.querySelectorAll('#recorder input[type="checkbox"]').length === 5);
    check(true, 'the recording panel offers every viewed channel');
    await page.$$eval('#recorder input[type="checkbox"]', (boxes, chosen) => {
      for (const box of boxes) box.checked = chosen.includes(Number(box.value));
    }, CHOSEN);
    await page.click('#record-start');
    await until(() => document.getElementById('record-status').dataset.active === '1');
    await until(() => Number(document.getElementById('record-status').dataset.frames) > 60 &&
      Number(document.getElementById('record-status').dataset.bytes) > 0);
    // Another page opened meanwhile shows the running recording's channels, fixed.
    const other = await browser.newPage();
    await other.goto(url);
    await other.waitForFunction(() => {
      const boxes = [...document.querySelectorAll('#recorder input[type="checkbox"]')];
      return boxes.length === 5 && boxes.every((box) => box.disabled);
    }, { timeout: WAIT, polling: 100 });
    const ticked = await other.$$eval('#recorder input:checked', (boxes) => boxes.map((box) => Number(box.value)));
    check(ticked.join() === CHOSEN.join(), `a second page shows the recording's channels (${ticked}) and locks them`);
    await other.close();
    const running = await page.$eval('#record-status', (node) => ({ ...node.dataset, text: node.textContent }));
    check(/ MB, \d+ dropped$/.test(running.text), `the page shows the file's size and drops while recording (${running.text})`);
    await page.click('#record-stop');
    await until(() => document.querySelector('#record-finished li a'));
    const finished = await page.$eval('#record-finished li', (item) => ({ name: item.dataset.name, text: item.textContent }));
    check(/^kiv-view-\d{8}-\d{6}(-\d+)?\.mcap$/.test(finished.name),
      `the finished recording is listed under the server's name (${finished.text})`);

    const downloaded = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the download did not finish within 15 s')), WAIT);
      cdp.on('Browser.downloadProgress', (event) => {
        if (event.state === 'completed') { clearTimeout(timer); resolve(event); }
        if (event.state === 'canceled') { clearTimeout(timer); reject(new Error('the download was cancelled')); }
      });
    });
    await page.click('#record-finished li a');
    await downloaded;
    const file = join(downloads, finished.name);
    const bytes = readFileSync(file);
    check(bytes.equals(readFileSync(join(folder, finished.name))),
      `the download is the server's file, byte for byte (${bytes.length} bytes)`);

    const { files, frames } = readRecording(opts.kiv, file, join(work, 'csv'));
    check(files.join(' ') === 'channel_0.csv channel_2.csv', `the file holds the chosen channels only (${files})`);
    const listed = Number(finished.text.match(/ (\d+) frames/)[1]);
    check(frames.length === listed, `the reader reads every frame the page counted (${frames.length})`);
    check(errors.length === 0, `no error in the browser${errors.length ? ': ' + errors.join('; ') : ''}`);
    await page.close();
    return { file, frames };
  } finally {
    if (view) await stop(view.child);
    await stop(sim.child);
  }
}

async function play(opts, browser, recording) {
  const view = await start(opts.kiv, ['view', '--listen', '127.0.0.1:0', recording.file]);
  try {
    const url = view.line.match(/http:\/\/\S+\//)?.[0];
    check(url, `kiv view FILE printed its address: ${view.line}`);
    const page = await browser.newPage();
    const errors = watchErrors(page);
    await page.goto(url);
    const until = waiter(page, errors);

    await until(() => document.body.dataset.mode === 'playback' && document.getElementById('playback-frame')?.dataset.time_ns);
    const hidden = await page.$$eval('#control, #connection, #notifications, #recorder',
      (nodes) => nodes.map((node) => node.offsetParent === null));
    check(hidden.every(Boolean), 'settings, commands, connection, notifications and recording are not shown');
    const header = await page.$eval('#address', (node) => `${node.previousSibling.textContent}${node.textContent}`);
    check(header === `file ${recording.file}`, `the header names the file (${header})`);
    await until(() => document.querySelectorAll('.channel').length === 2);
    const names = await page.$$eval('.channel', (cards) => cards.map((card) => card.dataset.name).join(' '));
    check(names === 'pose grey', `the file's channels are shown (${names})`);

    // A grey frame in the middle, sought a little past its time.
    const greys = recording.frames.filter((f) => f.channel === 2);
    const target = greys[Math.floor(greys.length / 2)];
    const ms = Math.floor(target.time / 1e6) + 1;
    const expected = frameAt(recording.frames, ms * 1e6);
    const image = frameAt(recording.frames, ms * 1e6, 2);
    await page.$eval('#playback-timeline', (slider, value) => {
      slider.value = String(value);
      slider.dispatchEvent(new Event('input'));
      slider.dispatchEvent(new Event('change'));
    }, ms);
    await until((want) => {
      const shown = document.getElementById('playback-frame').dataset;
      return shown.time_ns === String(want) && document.getElementById('playback').dataset.seeking === '0';
    }, expected.time);
    const shown = await page.$eval('#playback-frame', (node) => ({ ...node.dataset }));
    check(Number(shown.channel) === expected.channel && Number(shown.sequence) === expected.value0,
      `a seek to ${ms} ms shows the file's frame there: channel ${expected.channel}, value0 ${expected.value0}`);
    await until((want) => document.querySelector('canvas[data-image="grey"]')?.dataset.sequence === String(want),
      image.sequence);
    check(true, `the grey image is the file's frame at that time (sequence ${image.sequence})`);

    await page.click('#playback-toggle');
    await until((from) => Number(document.getElementById('playback-frame').dataset.time_ns) > from, expected.time);
    check(true, 'play moves on from the frame sought');
    check(errors.length === 0, `no error in the browser${errors.length ? ': ' + errors.join('; ') : ''}`);
    await page.close();
  } finally {
    check(await stop(view.child) === 0, 'kiv view FILE exits with status 0 on SIGTERM');
  }
}

main(async () => {
  const opts = options(['kiv', 'sim'], '--kiv PATH --sim PATH [--chromium PATH]');
  const work = mkdtempSync(join(tmpdir(), 'kiv-view-recording-'));
  let browser;
  try {
    browser = await launch(findChromium(opts.chromium), join(work, 'profile'));
    const recording = await record(opts, browser, work);
    await play(opts, browser, recording);
  } finally {
    if (browser?.connected) await browser.close();
    rmSync(work, { recursive: true, force: true });
  }
});
