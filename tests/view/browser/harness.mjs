// What the browser tests of kiv view share: their command line, the
// browser, programs started and stopped, and the checks they print.
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

export const WAIT = 15000;

// --name value pairs; `required` must be among them.
export function options(required, usage) {
  const args = process.argv.slice(2);
  const out = {};
  for (let i = 0; i < args.length; i += 2) out[args[i].replace(/^--/, '')] = args[i + 1];
  for (const name of required) if (!out[name]) throw new Error(`usage: ${usage}`);
  return out;
}

// The browser given, $CHROMIUM, or chromium on PATH.
export function findChromium(given) {
  const candidates = [given, process.env.CHROMIUM];
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser']) candidates.push(join(dir, name));
  for (const candidate of candidates) {
    if (!candidate) continue;
    try { accessSync(candidate, constants.X_OK); return candidate; } catch { /* next */ }
  }
  throw new Error('no chromium found (scripts/setup installs it; --chromium or $CHROMIUM names another)');
}

export function launch(chromium, profile) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    // Chromium refuses to start as root without --no-sandbox; users are not root.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
}

// Starts a program and resolves with it and its first line of output.
export function start(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${program} printed nothing within 10 s`)), 10000);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${program} exited with ${code} before its first line`)));
    lines.once('line', (line) => { clearTimeout(timer); child.removeAllListeners('exit'); resolve({ child, line }); });
  });
}

export function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', (code) => { clearTimeout(killer); resolve(code); });
    child.kill('SIGTERM');
  });
}

let checks = 0;
export function check(condition, what) {
  if (!condition) throw new Error(`failed: ${what}`);
  checks += 1;
  console.log(`ok - ${what}`);
}

// Runs the test, prints the tally and sets the exit status.
export function main(test) {
  test().then(() => console.log(`${checks} passed, 0 failed`), (error) => {
    console.error(error.stack ?? String(error));
    console.log(`${checks} passed, 1 failed`);
    process.exit(1);
  });
}

// A wait for fn(...args) to hold in the page; when it times out, the error
// names what was awaited and what the page showed then (the feed, the last
// command's result, the tracking lines) and the page's errors so far.
export function waiter(page, errors) {
  return async (fn, ...args) => {
    try {
      return await page.waitForFunction(fn, { timeout: WAIT, polling: 100 }, ...args);
    } catch (error) {
      const shown = await page.evaluate(() => [...document.querySelectorAll('#feed, #command-result, .track-state')]
        .map((node) => `${node.id || node.className}: ${node.textContent}`).join(' | ')).catch(() => 'unreadable');
      throw new Error(`${error.message} waiting for ${fn}\n  the page showed: ${shown}\n  ` +
        `its errors: ${errors.join('; ') || 'none'}`);
    }
  };
}

// Collects what goes wrong in the page: console errors, uncaught errors and
// failed requests (but the event feed, which leaving the page cuts).
export function watchErrors(page) {
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(`console: ${message.text()}`); });
  page.on('pageerror', (error) => errors.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => {
    if (!request.url().endsWith('/api/events')) errors.push(`request: ${request.url()} ${request.failure()?.errorText}`);
  });
  return errors;
}
