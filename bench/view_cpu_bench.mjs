// What `kiv view` costs the host while one page watches all five channels
// of kiv-sim at its default rates (pose 100, IMU 200, grey, depth and
// amplitude 30 frames/s): the viewer's CPU time over a window, from
// /proc/PID/stat, as a share of one core, beside the goal and beside the
// same viewer with no page open (its streams closed).
//
//   node bench/view_cpu_bench.mjs --kiv PATH --sim PATH [--seconds N] [--chromium PATH]
//
// The page is opened in Debian's headless chromium with the browser test's
// driver (tests/view/browser: scripts/setup-npm installs it).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { findChromium, start, stop } from '../tests/view/browser/harness.mjs';

const require = createRequire(new URL('../tests/view/browser/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');

const GOAL = 0.3;  // cores
const WAIT = 20000;

function options() {
  const args = process.argv.slice(2);
  const out = { seconds: '10' };
  for (let i = 0; i < args.length; i += 2) out[args[i].replace(/^--/, '')] = args[i + 1];
  if (!out.kiv || !out.sim) throw new Error('usage: --kiv PATH --sim PATH [--seconds N] [--chromium PATH]');
  return out;
}

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// User and system time of the process so far, in seconds. The command
// name in field 2 may hold spaces, so fields count from its closing ")".
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;  // utime, stime (fields 14, 15)
}

async function coresOver(pid, seconds) {
  const cpu = cpuSeconds(pid);
  const wall = process.hrtime.bigint();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const elapsed = Number(process.hrtime.bigint() - wall) / 1e9;
  return (cpuSeconds(pid) - cpu) / elapsed;
}

async function run() {
  const opts = options();
  const seconds = Number(opts.seconds);
  const profile = mkdtempSync(join(tmpdir(), 'kiv-view-bench-'));
  let sim, view, browser;
  try {
    sim = await start(opts.sim, ['--quiet']);
    const port = JSON.parse(sim.line).devices[0].command_port;
    view = await start(opts.kiv, ['--port', String(port), 'view', '--listen', '127.0.0.1:0']);
    const url = view.line.match(/http:\/\/\S+\//)[0];

    const idle = await coresOver(view.child.pid, Math.min(seconds, 5));

    browser = await puppeteer.launch({
      executablePath: findChromium(opts.chromium), headless: true, userDataDir: profile,
      args: ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    });
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1000 });
    await page.goto(url);
    await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll('.channel')];
      return cards.length === 5 && cards.every((card) => Number(card.dataset.fps) > 0);
    }, { timeout: WAIT, polling: 200 });
    // Every image channel drawn at least once: the page is fetching images.
    await page.waitForFunction(() => [...document.querySelectorAll('canvas.picture')].every((c) => c.dataset.sequence),
      { timeout: WAIT, polling: 200 });
    const frames = () => page.$$eval('.channel', (cards) => cards.map((card) => Number(card.dataset.frames)));
    let images = 0;
    page.on('response', (response) => { if (response.url().includes('/api/image/') && response.status() === 200) images++; });
    const before = await frames();
    const watched = await coresOver(view.child.pid, seconds);
    const after = await frames();
    const imagesPerSecond = images / seconds;
    const rates = after.map((n, i) => ((n - before[i]) / seconds).toFixed(0)).join(' / ');

    console.log(`kiv view, one page, channels 0-4 at kiv-sim's default rates (${rates} frames/s), ${seconds} s:`);
    console.log(`  kiv view with the page open   ${watched.toFixed(3)} core   goal <= ${GOAL} core ` +
      `${watched <= GOAL ? '(met)' : '(NOT met)'}`);
    console.log(`  images served to the page     ${imagesPerSecond.toFixed(1)} /s over the three cameras`);
    console.log(`  kiv view with no page open    ${idle.toFixed(3)} core   (baseline: streams closed)`);
    process.exitCode = watched <= GOAL ? 0 : 1;
  } finally {
    if (browser?.connected) await browser.close();
    if (view) await stop(view.child);
    if (sim) await stop(sim.child);
    rmSync(profile, { recursive: true, force: true });
  }
}

run().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exit(2);
});
