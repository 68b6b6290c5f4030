// kiv view in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against `kiv view` on kiv-sim. Checks what a user sees:
// the state, hardware status (refreshed while open) and calibration,
// notifications, every channel's rate, name and delivery delay, the
// pixel value under the pointer against the simulator's patterns, the
// colour map's range, the pose in 3D following the device, the trajectory
// breaking where tracking stops and at a reboot, typed settings (a refused
// value is named and nothing written; a setting written from the page reads
// back with `kiv get`; a network address the tool refuses named beside its
// field, a new one written after the page's dialog), a reboot seen as state
// 0 then 1, a layout without overflow at 1,280 px, and no error in the
// browser's console. Leaves screenshots for docs/view.md.
//
//   node view_browser_test.mjs --kiv PATH --sim PATH [--screenshot FILE] [--screenshot-3d FILE] [--chromium PATH]
//
// The browser is the one given, $CHROMIUM, or chromium on PATH.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { check, findChromium, main, options, start, stop, waiter } from './harness.mjs';

async function run() {
  const opts = options(['kiv', 'sim'], 'view_browser_test.mjs --kiv PATH --sim PATH [--screenshot FILE] [--screenshot-3d FILE] [--chromium PATH]');
  const chromium = findChromium(opts.chromium);
  const profile = mkdtempSync(join(tmpdir(), 'kiv-view-chromium-'));
  let sim, view, browser;
  try {
    sim = await start(opts.sim, ['--quiet', '--reboot-ms', '1000']);
    const port = JSON.parse(sim.line).devices[0].command_port;
    const kiv = (...args) => JSON.parse(execFileSync(opts.kiv, ['--port', String(port), '--json', ...args], { encoding: 'utf8' }));

    view = await start(opts.kiv, ['--port', String(port), 'view', '--listen', '127.0.0.1:0']);
    const url = view.line.match(/http:\/\/\S+\//)?.[0];
    check(url, `kiv view printed its address: ${view.line}`);

    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: profile,
      // Chromium refuses to start as root without --no-sandbox; users are not root.
      // WebGL for the 3D view from the software renderer, without a GPU.
      args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    });
    const page = await browser.newPage();
    // The narrowest screen the page is laid out for.
    await page.setViewport({ width: 1280, height: 1000 });
    const errors = [];
    // The browser logs the refusals of network records the test asks for as
    // failed loads: 400 for a value too long for its field, 422 for a record
    // that would cut the device off, 409 asking to confirm a move.
    const provoked = /status of (400|409|422)/;
    page.on('console', (message) => {
      if (message.type() !== 'error') return;
      if (message.location()?.url?.endsWith('/api/settings/network') && provoked.test(message.text())) return;
      errors.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
    page.on('requestfailed', (request) => {
      // Leaving the page cuts the event feed; nothing else may fail.
      if (!request.url().endsWith('/api/events')) errors.push(`request: ${request.url()} ${request.failure()?.errorText}`);
    });

    await page.goto(url);
    const text = (selector) => page.$eval(selector, (node) => node.textContent);
    const until = waiter(page, errors);

    await until(() => document.getElementById('state').dataset.state === '1');
    check(true, 'the page shows state 1');

    const info = kiv('info');
    await until(() => document.querySelector('#hardware-status td[data-key="versions.firmware"]'));
    check(await text('#hardware-status td[data-key="versions.firmware"]') === info.hardware_status.versions.firmware,
      'the hardware status shows the device\'s firmware version');
    const firstRead = await page.$eval('#device-read', (node) => node.dataset.time);
    await until((time) => document.getElementById('device-read').dataset.time !== time, firstRead);
    check(true, 'the hardware status is read again while the page is open');
    const temperature = await text('#hardware-status td[data-key="temperatures.cpu"]');
    check(Number(temperature) > 0, `the hardware status shows the temperatures (cpu ${temperature})`);
    const algorithms = await page.$$eval('#hardware-status td[data-key^="activity.algorithms."]', (cells) => cells.length);
    check(algorithms > 0, 'the algorithms\' activity shows field by field, not as one line of JSON');
    const focal = Number(await text('#calibration [data-record="lens0"] td[data-key="focal_length_x"]'));
    check(Math.abs(focal - info.lens0.focal_length_x) < 1e-3, `the calibration shows lens0 focal_length_x ${focal}`);
    const matrixCells = await page.$$eval('#calibration [data-record="cam2imu"] table.matrix td', (cells) => cells.length);
    check(matrixCells === 12, 'the cam2imu transform shows as three rows of four');

    await until(() => document.querySelector('#log li[data-command="Status"]'));
    check(true, 'a Status notification appears in the log');
    await page.click('button[data-command="save-key-frame"]');
    await until(() => document.querySelector('#log li[data-command="KeyFrameSaved"]'));
    check((await text('#log li')).includes('KeyFrameSaved'), 'saving key frames from the page brings KeyFrameSaved, newest first');
    await page.select('#command-filter', 'KeyFrameSaved');
    const shown = await page.$$eval('#log li', (items) => items.filter((li) => !li.hidden).map((li) => li.dataset.command));
    check(shown.length > 0 && shown.every((c) => c === 'KeyFrameSaved'), 'the log filters by Command');
    await page.select('#command-filter', '');

    await until(() => {
      const cards = [...document.querySelectorAll('.channel')];
      return cards.length === 5 && cards.every((card) => Number(card.dataset.fps) > 0);
    });
    check(true, 'every channel (0 to 4) shows a rate above zero');
    const names = await page.$$eval('.channel', (cards) => cards.map((card) => card.dataset.name).join(' '));
    check(names === 'pose imu grey depth amplitude', `the channels carry the layout's names (${names})`);
    await until(() => [...document.querySelectorAll('.channel b.delay')].every((b) => / ms$/.test(b.textContent)));
    const undecodable = await page.$$eval('.channel', (cards) => cards.map((card) => card.dataset.undecodable));
    check(undecodable.every((n) => n === '0'), `no frame of the simulator is undecodable (${undecodable})`);

    // The simulated grey image is (x + y + sequence) mod 256.
    await until(() => document.querySelector('canvas[data-image="grey"]')?.dataset.sequence);
    const grey = await page.$eval('canvas[data-image="grey"]', (canvas) => {
      const { width, height } = canvas;
      const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
      const at = (x, y) => pixels[4 * (y * width + x)];
      const sequence = Number(canvas.dataset.sequence);
      let nonZero = 0, wrong = 0;
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
          if (at(x, y) !== 0) nonZero++;
          if (at(x, y) !== (x + y + sequence) % 256) wrong++;
        }
      return { width, height, nonZero, wrong };
    });
    check(grey.width === 640 && grey.height === 400, 'the grey image is drawn at 640 x 400');
    check(grey.nonZero > grey.width * grey.height * 0.9 && grey.wrong === 0,
      `the grey canvas holds the simulator's pattern (${grey.nonZero} non-zero pixels, ${grey.wrong} wrong)`);
    // The value under the pointer is the simulator's, with the layout's unit.
    const patterns = [
      { name: 'grey', unit: '', at: [17, 230], value: (x, y, s) => (x + y + s) % 256 },
      { name: 'depth', unit: ' mm', at: [101, 37], value: (x, y, s) => 500 + ((7 * x + 3 * y + s) % 4000) },
      { name: 'amplitude', unit: '', at: [150, 99], value: (x, y, s) => (x ^ y ^ s) % 4096 },
    ];
    for (const pattern of patterns) {
      const canvas = `canvas[data-image="${pattern.name}"]`;
      await until((selector) => document.querySelector(selector)?.dataset.sequence, canvas);
      const title = await text(`.channel[data-name="${pattern.name}"] .image-title`);
      check(title === pattern.name, `the image is titled from the layout (${title})`);
      const box = await page.$eval(canvas, (node) => {
        node.scrollIntoView({ block: 'center' });
        const r = node.getBoundingClientRect();
        return { left: r.left, top: r.top, scaleX: r.width / node.width, scaleY: r.height / node.height };
      });
      const [x, y] = pattern.at;
      await page.mouse.move(box.left + (x + 0.5) * box.scaleX, box.top + (y + 0.5) * box.scaleY);
      const readout = `.channel[data-name="${pattern.name}"] .readout`;
      await until((selector) => document.querySelector(selector).dataset.value !== undefined, readout);
      const shown = await page.$eval(readout, (node) => ({ ...node.dataset, text: node.textContent }));
      const expected = pattern.value(x, y, Number(shown.sequence));
      check(Number(shown.x) === x && Number(shown.y) === y && Number(shown.value) === expected &&
        shown.text.includes(`${expected}${pattern.unit} `),
      `${pattern.name} at (${x}, ${y}) reads ${shown.text}, the simulator's ${expected}`);
    }

    // A depth range set by hand: every value above it takes the colour at
    // the legend's right end, every value below it the left end's.
    const colours = async (lo, hi) => {
      await page.$eval('.channel[data-name="depth"]', (card, lo, hi) => {
        const auto = card.querySelector('.range-auto');
        if (auto.checked) { auto.checked = false; auto.dispatchEvent(new Event('change')); }
        card.querySelector('.range-lo').value = String(lo);
        card.querySelector('.range-hi').value = String(hi);
        card.querySelector('.range-hi').dispatchEvent(new Event('change'));
      }, lo, hi);
      await until((range) => document.querySelector('.channel[data-name="depth"] figcaption').textContent
        .includes(range), `${lo} to ${hi} mm in colour`);
      return page.$eval('.channel[data-name="depth"]', (card) => {
        const legend = card.querySelector('canvas.legend');
        const ends = legend.getContext('2d').getImageData(0, 0, legend.width, 1).data;
        const left = [...ends.slice(0, 3)].join(), right = [...ends.slice(ends.length - 4, ends.length - 1)].join();
        const picture = card.querySelector('canvas.picture');
        const pixels = picture.getContext('2d').getImageData(0, 0, picture.width, picture.height).data;
        const seen = new Set();
        for (let i = 0; i < pixels.length; i += 4) seen.add(`${pixels[i]},${pixels[i + 1]},${pixels[i + 2]}`);
        return { left, right, seen: [...seen] };
      });
    };
    let range = await colours(0, 1);
    check(range.seen.length === 1 && range.seen[0] === range.right && range.left !== range.right,
      `depth over a range of 0 to 1 mm is all the legend's top colour (${range.seen.slice(0, 3)})`);
    range = await colours(65534, 65535);
    check(range.seen.length === 1 && range.seen[0] === range.left,
      `depth under a range of 65534 to 65535 mm is all the legend's bottom colour (${range.seen.slice(0, 3)})`);
    await page.$eval('.channel[data-name="depth"] .range-auto', (auto) => { auto.click(); });
    await until(() => !/65534 to/.test(document.querySelector('.channel[data-name="depth"] figcaption').textContent));
    const auto = await page.$eval('.channel[data-name="depth"]', (card) =>
      ({ lo: Number(card.querySelector('.range-lo').value), hi: Number(card.querySelector('.range-hi').value) }));
    check(auto.lo >= 500 && auto.hi <= 4499 && auto.hi > auto.lo,
      `on auto, the depth range is the frame's own (${auto.lo} to ${auto.hi} mm)`);

    // Typed settings: switches are toggles, numbers are checked as typed and
    // a value refused is named beside its field, with nothing written.
    const switches = await page.$$eval('form[data-record="smart"] input.switch', (inputs) => inputs.length);
    check(switches === 5, 'the five smart switches are toggles');
    for (const [typed, why] of [['abc', /a whole number from 0 to 2147483647/], ['-5', /out of range/],
      ['12.5', /a whole number/]]) {
      const input = 'form[data-record="osd"] input[name="x"]';
      await page.click(input, { clickCount: 3 });
      await page.keyboard.press('Backspace');
      await page.keyboard.type(typed);
      const note = await page.$eval(input, (node) => node.closest('tr').querySelector('.field-error').textContent);
      check(why.test(note), `"${typed}" typed into osd x is refused as typed: ${note}`);
      await page.click('form[data-record="osd"] button[type="submit"]');
      await until(() => document.querySelector('form[data-record="osd"] .result.failed'));
      check(kiv('get', 'osd').osd.x === info.osd.x, `"${typed}" is not written: osd x reads back ${info.osd.x}`);
    }
    // A value only the tool can refuse: its message goes beside the field.
    const long = 'a'.repeat(40);
    await page.$eval('form[data-record="network"] input[name="ipaddr"]', (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('input'));
    }, long);
    await page.click('form[data-record="network"] button[type="submit"]');
    await until(() => document.querySelector('form[data-record="network"] input[name="ipaddr"]')
      .closest('tr').querySelector('.field-error').textContent !== '');
    const refused = await page.$eval('form[data-record="network"] input[name="ipaddr"]',
      (input) => input.closest('tr').querySelector('.field-error').textContent);
    check(/ipaddr/.test(refused), `the tool's refusal shows beside ipaddr: ${refused}`);
    check(kiv('get', 'network').network.ipaddr === info.network.ipaddr, 'the refused ipaddr is not written');
    await page.$eval('form[data-record="network"] input[name="ipaddr"]', (input) => {
      input.value = input.dataset.device;
      input.dispatchEvent(new Event('input'));
    });

    const x = (info.osd.x + 37) % 600;
    await page.$eval('form[data-record="osd"] input[name="x"]', (input, value) => {
      input.value = String(value);
      input.dispatchEvent(new Event('input'));
    }, x);
    await page.click('form[data-record="osd"] button[type="submit"]');
    await until(() => document.querySelector('form[data-record="osd"] .result.done'));
    check(kiv('get', 'osd').osd.x === x, `osd x changed on the page to ${x} reads back with kiv get`);
    const display = info.osd.display ? 0 : 1;
    await page.click('form[data-record="osd"] input[name="display"]');
    await page.click('form[data-record="osd"] button[type="submit"]');
    await until(() => !document.querySelector('form[data-record="osd"] input.changed') &&
      document.querySelector('form[data-record="osd"] .result.done'));
    check(kiv('get', 'osd').osd.display === display, `the osd display toggle writes ${display}`);

    // Where the path breaks, by the page's own rule: a new run, a pose
    // not tracked, the device's time going back or skipping ahead.
    const pieces = await page.evaluate(() => {
      const row = (time, state = 2, run = 0) => [0, time, 0, 0, 1, 0, 0, 0, time, state, run];
      const cases = {
        'steady': [row(1), row(1.01), row(1.02)],
        'new run': [row(1), row(1.01), row(0.5, 2, 1)],
        'lost': [row(1), row(1.01, 3), row(1.02)],
        'initializing': [row(1), row(1.01, 1), row(1.02)],
        'time back': [row(1), row(0.99)],
        'time jump': [row(1), row(3)],
        'time and position only': [[1, 0, 0, 0], [1.01, 0, 0, 0], [1.02, 0, 0, 0]],
      };
      const out = {};
      for (const [name, rows] of Object.entries(cases)) {
        const track = emptyTrack();
        for (const r of rows) addPoseRow(track, r);
        out[name] = track.pieces.map((piece) => piece.length).join('+');
      }
      return out;
    });
    check(JSON.stringify(pieces) === JSON.stringify({ 'steady': '3', 'new run': '2+1', 'lost': '1+1',
      'initializing': '1+1', 'time back': '1+1', 'time jump': '1+1', 'time and position only': '3' }), `the path breaks where it must: ${JSON.stringify(pieces)}`);

    // The 3D view draws, and in follow mode looks at the latest pose.
    await page.$eval('#scene', (node) => node.scrollIntoView());
    await until(() => window.kivPose3d && window.kivPose3d.probe().pieces > 0);
    const drawn = await page.$eval('#scene-canvas', (canvas) => {
      const copy = document.createElement('canvas');
      copy.width = canvas.width; copy.height = canvas.height;
      const g = copy.getContext('2d');
      g.drawImage(canvas, 0, 0);
      const pixels = g.getImageData(0, 0, copy.width, copy.height).data;
      let marked = 0, path = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        const [r, gr, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
        if (Math.abs(r - 0xfb) + Math.abs(gr - 0xfc) + Math.abs(b - 0xfe) > 30) marked++;
        if (b > 150 && r < 110 && gr < 160) path++;
      }
      return { marked, path, size: copy.width * copy.height };
    });
    check(drawn.marked > 1000 && drawn.path > 50,
      `the 3D canvas draws (${drawn.marked} of ${drawn.size} pixels not background, ${drawn.path} of the path's blue)`);
    await page.click('input[name="scene-mode"][value="follow"]');
    const latest = () => page.evaluate(() => {
      const { target, mode } = window.kivPose3d.probe();
      const last = channels.get(0).track.last;
      return { target, mode, pose: [last[1], last[2], last[3]] };
    });
    await until(() => window.kivPose3d.probe().mode === 'follow');
    const first = await latest();
    await until((start) => {
      const t = window.kivPose3d.probe().target;
      return Math.hypot(t[0] - start[0], t[1] - start[1], t[2] - start[2]) > 0.1;
    }, first.target);
    await until(() => {
      const t = window.kivPose3d.probe().target;
      const last = channels.get(0).track.last;
      return Math.hypot(t[0] - last[1], t[1] - last[2], t[2] - last[3]) < 1e-6;
    });
    const followed = await latest();
    check(true, `in follow mode the view's target moves with the pose (${first.target.map((v) => v.toFixed(2))} to ` +
      `${followed.target.map((v) => v.toFixed(2))}) and sits on it`);

    // Tracking stopped and started again breaks the path into a new piece.
    const piecesBefore = Number(await page.$eval('.channel[data-channel="0"]', (card) => card.dataset.pieces));
    await page.select('#algorithm-id', '0');
    await page.select('#algorithm-action', 'disable');
    await page.click('#algorithm-send');
    await until(() => /^algorithm 0 disable: /.test(document.getElementById('command-result').textContent));
    check(/: ok/.test(await text('#command-result')), `the page disables algorithm 0: ${await text('#command-result')}`);
    await until(() => /stopped/.test(document.querySelector('.channel[data-channel="0"] .track-state').textContent));
    await page.select('#algorithm-action', 'enable');
    await page.click('#algorithm-send');
    await until((count) => Number(document.querySelector('.channel[data-channel="0"]').dataset.pieces) > count &&
      window.kivPose3d.probe().pieces > count, piecesBefore);
    check(true, 'the trajectory, above, from the side and in 3D, breaks where tracking stopped');
    check(await page.evaluate(() => channels.get(0).poseData[1].includes(null)),
      'x, y, z over time leave a gap where tracking stopped');

    // Nothing wider than its place, the header in sight when scrolled.
    const overflow = await page.evaluate(() => {
      const wide = [];
      if (document.documentElement.scrollWidth > window.innerWidth) wide.push(`page ${document.documentElement.scrollWidth}`);
      for (const section of document.querySelectorAll('main section')) {
        const edge = section.getBoundingClientRect().right;
        for (const node of section.querySelectorAll('*')) {
          const box = node.getBoundingClientRect();
          if (box.width > 0 && box.right > edge + 0.5) wide.push(`${node.tagName}.${node.className} in #${section.id}`);
        }
      }
      return wide;
    });
    check(overflow.length === 0, `nothing overflows at 1280 px${overflow.length ? ': ' + overflow.slice(0, 5).join(', ') : ''}`);
    const figures = await page.$$eval('.channel', (cards) => cards.every((card) => {
      const boxes = [...card.querySelectorAll('.figures > span')].map((span) => span.getBoundingClientRect());
      return boxes.every((a, i) => boxes.every((b, j) => i === j || a.right <= b.left + 0.5 || b.right <= a.left + 0.5 ||
        a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5));
    }));
    check(figures, 'no channel\'s figures overlap one another');
    const rates = await page.$$eval('.channel', (cards) => cards.every((card) => {
      const plots = [...card.querySelectorAll('.rates .rate')].map((plot) => plot.getBoundingClientRect());
      return plots.length === 2 && plots[0].bottom <= plots[1].top + 0.5 && plots.every((box) => box.height > 50);
    }));
    check(rates, 'frames/s and MB/s each have a plot of their own, one above the other');
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const header = await page.$eval('header', (node) => node.getBoundingClientRect().top);
    check(header === 0 && await text('#state') === '1 (connected)', 'scrolled to the end, the header still shows the state');
    await page.evaluate(() => window.scrollTo(0, 0));

    // A new address is written once the page's dialog is accepted.
    const rowError = () => page.$eval('form[data-record="network"] input[name="ipaddr"]',
      (input) => input.closest('tr').querySelector('.field-error').textContent);
    await page.$eval('form[data-record="network"] input[name="ipaddr"]', (input) => {
      input.value = '127.0.0.2';
      input.dispatchEvent(new Event('input'));
    });
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
      resolve(dialog.message());
      await dialog.accept();
    }));
    await page.click('form[data-record="network"] button[type="submit"]');
    const question = await asked;
    check(question.includes(`127.0.0.2:${port}`), `a new address is confirmed in a dialog saying where the device answers (${question})`);
    await until(() => document.querySelector('form[data-record="network"] .result.done'));
    check(await rowError() === '', 'the field\'s message is gone once written');
    check(kiv('get', 'network').network.ipaddr === '127.0.0.2', 'the confirmed address reads back with kiv get');

    // Plots of a few seconds make a better picture.
    await until(() => document.querySelector('.channel').dataset.frames > 300);
    if (opts.screenshot) {
      await page.screenshot({ path: opts.screenshot, fullPage: true });
      console.log(`screenshot: ${opts.screenshot}`);
    }
    if (opts['screenshot-3d']) {
      await page.click('input[name="scene-mode"][value="orbit"]');
      await until(() => window.kivPose3d.probe().mode === 'orbit');
      await (await page.$('#scene')).screenshot({ path: opts['screenshot-3d'] });
      console.log(`screenshot: ${opts['screenshot-3d']}`);
    }

    const states = () => page.$$eval('#timeline li', (items) => items.map((li) => li.dataset.state));
    const before = (await states()).length;
    const piecesAtReboot = Number(await page.$eval('.channel[data-channel="0"]', (card) => card.dataset.pieces));
    const framesBefore = Number(await page.$eval('.channel[data-channel="0"]', (card) => card.dataset.frames));
    await page.click('#reboot');
    await page.click('#reboot-yes');
    await until((count) => {
      const items = [...document.querySelectorAll('#timeline li')].map((li) => li.dataset.state);
      return items.length >= count + 2 && items[0] === '1' && items.slice(0, items.length - count).includes('0');
    }, before);
    check(true, 'a reboot from the page shows state 0, then 1');
    await until((frames) => Number(document.querySelector('.channel[data-channel="0"]').dataset.frames) > frames + 50,
      framesBefore);
    check(true, 'the pose stream comes back after the reboot');
    await until((count) => Number(document.querySelector('.channel[data-channel="0"]').dataset.pieces) > count,
      piecesAtReboot);
    check(true, 'the trajectory breaks at the reboot');
    check(await text('#state') === '1 (connected)', 'the header shows the state again as 1');

    check(errors.length === 0, `no error in the browser${errors.length ? ': ' + errors.join('; ') : ''}`);
    await browser.close();
    check(await stop(view.child) === 0, 'kiv view exits with status 0 on SIGTERM');
  } finally {
    if (browser?.connected) await browser.close();
    if (view) await stop(view.child);
    if (sim) await stop(sim.child);
    rmSync(profile, { recursive: true, force: true });
  }
}

main(run);
