// kiv view in a real browser: Debian's chromium, headless, driven by
// puppeteer-core, against `kiv view` on kiv-sim. Checks what a user sees:
// the state, hardware status and calibration, notifications, every
// channel's rate, name and delivery delay, the grey image's pattern, the
// depth image in mm, a setting written from the page and read back with
// `kiv get`, a network address refused beside its field and a new one
// written after the page's dialog, a reboot seen as state 0 then 1, and no error in the browser's
// console. Leaves a screenshot for the README.
//
//   node view_browser_test.mjs --kiv PATH --sim PATH [--screenshot FILE] [--chromium PATH]
//
// The browser is the one given, $CHROMIUM, or chromium on PATH.
import { spawn, execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const WAIT = 15000;

function options() {
  const args = process.argv.slice(2);
  const out = {};
  for (let i = 0; i < args.length; i += 2) out[args[i].replace(/^--/, '')] = args[i + 1];
  if (!out.kiv || !out.sim) throw new Error('usage: --kiv PATH --sim PATH [--screenshot FILE] [--chromium PATH]');
  return out;
}

function findChromium(given) {
  const candidates = [given, process.env.CHROMIUM];
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) candidates.push(join(dir, name));
  for (const candidate of candidates) {
    if (!candidate) continue;
    try { accessSync(candidate, constants.X_OK); return candidate; } catch { /* next */ }
  }
  throw new Error('no chromium found (scripts/setup installs it; --chromium or $CHROMIUM names another)');
}

// Starts a program and resolves with it and its first line of output.
function start(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${program} printed nothing within 10 s`)), 10000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${program} exited with ${code} before its first line`)));
    lines.once('line', (line) => { clearTimeout(timer); child.removeAllListeners('exit'); resolve({ child, line }); });
  });
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', (code) => { clearTimeout(killer); resolve(code); });
    child.kill('SIGTERM');
  });
}

let checks = 0;
function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
  checks += 1;
  console.log(`ok - ${what}`);
}

async function run() {
  const opts = options();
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
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    });
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1000 });
    const errors = [];
    // The browser logs the refusals the test asks for (409, 422) as failed loads.
    const provoked = /status of (409|422)/;
    page.on('console', (message) => {
      if (message.type() === 'error' && !provoked.test(message.text())) errors.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
    page.on('requestfailed', (request) => {
      // Leaving the page cuts the event feed; nothing else may fail.
      if (!request.url().endsWith('/api/events')) errors.push(`request: ${request.url()} ${request.failure()?.errorText}`);
    });

    await page.goto(url);
    const text = (selector) => page.$eval(selector, (node) => node.textContent);
    const until = (fn, ...args) => page.waitForFunction(fn, { timeout: WAIT, polling: 100 }, ...args);

    await until(() => document.getElementById('state').dataset.state === '1');
    check(true, 'the page shows state 1');

    const info = kiv('info');
    await until(() => document.querySelector('#hardware-status td[data-key="versions.firmware"]'));
    check(await text('#hardware-status td[data-key="versions.firmware"]') === info.hardware_status.versions.firmware,
      'the hardware status shows the device\'s firmware version');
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
    await until(() => document.querySelector('canvas[data-image="depth"]')?.dataset.sequence);
    const depth = await page.$eval('.channel[data-name="depth"] figcaption', (caption) => caption.textContent);
    check(/ mm shown black to white$/.test(depth), `the depth image is drawn over its range in mm (${depth})`);

    const x = (info.osd.x + 37) % 600;
    await page.$eval('form[data-record="osd"] input[name="x"]', (input, value) => {
      input.value = String(value);
      input.dispatchEvent(new Event('input'));
    }, x);
    await page.click('form[data-record="osd"] button[type="submit"]');
    await until(() => document.querySelector('form[data-record="osd"] .result.done'));
    check(kiv('get', 'osd').osd.x === x, `osd x changed on the page to ${x} reads back with kiv get`);

    // A network record that would cut the device off is refused beside its
    // field; a new address is written once the dialog is accepted.
    const typeInto = (selector, value) => page.$eval(selector, (input, text) => {
      input.value = text;
      input.dispatchEvent(new Event('input'));
    }, value);
    const addressBefore = kiv('get', 'network').network.ipaddr;
    await typeInto('form[data-record="network"] input[name="ipaddr"]', 'abc');
    await page.click('form[data-record="network"] button[type="submit"]');
    await until(() => document.querySelector('form[data-record="network"] input[name="ipaddr"] + .field-problem'));
    const problem = await text('form[data-record="network"] .field-problem');
    check(problem.startsWith("ipaddr: 'abc' is not a dotted-quad"), `a refused address is named beside its field (${problem})`);
    check(kiv('get', 'network').network.ipaddr === addressBefore, 'the refused address did not reach the device');
    await typeInto('form[data-record="network"] input[name="ipaddr"]', '127.0.0.2');
    const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
      resolve(dialog.message());
      await dialog.accept();
    }));
    await page.click('form[data-record="network"] button[type="submit"]');
    const question = await asked;
    check(question.includes(`127.0.0.2:${port}`), `a new address is confirmed in a dialog saying where the device answers (${question})`);
    await until(() => document.querySelector('form[data-record="network"] .result.done'));
    check(!(await page.$('form[data-record="network"] .field-problem')), 'the field\'s message is gone once written');
    check(kiv('get', 'network').network.ipaddr === '127.0.0.2', 'the confirmed address reads back with kiv get');

    // Plots of a few seconds make a better picture.
    await until(() => document.querySelector('.channel').dataset.frames > 300);
    if (opts.screenshot) {
      await page.screenshot({ path: opts.screenshot, fullPage: true });
      console.log(`screenshot: ${opts.screenshot}`);
    }

    const states = () => page.$$eval('#timeline li', (items) => items.map((li) => li.dataset.state));
    const before = (await states()).length;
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
    check(await text('#state') === '1 (connected)', 'the header shows the state again as 1');

    check(errors.length === 0, `no error in the browser${errors.length ? ': ' + errors.join('; ') : ''}`);
    await browser.close();
    check(await stop(view.child) === 0, 'kiv view exits with status 0 on SIGTERM');
    console.log(`${checks} passed, 0 failed`);
  } finally {
    if (browser?.connected) await browser.close();
    if (view) await stop(view.child);
    if (sim) await stop(sim.child);
    rmSync(profile, { recursive: true, force: true });
  }
}

run().catch((error) => {
  console.error(error.stack ?? String(error));
  console.log(`${checks} passed, 1 failed`);
  process.exit(1);
});
