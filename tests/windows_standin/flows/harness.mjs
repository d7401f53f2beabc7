// The Windows app under wine over the stand-in runtime, for the flows: starts the driver
// and `wine build/windows/vellumet.exe`, and acts on the app's window as a person would
// (xdotool on the display, wine's own file dialogs).
//
// Needs: DISPLAY (a private Xvfb: run.sh starts the tests under tests/x11.py), WINEPREFIX
// with the stand-in registered (run.sh does that), build/windows/vellumet.exe.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Driver } from '../driver/driver.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..', '..');
// VELLUMET_STANDIN_APP runs another build of the app (an older one, to show a test fail).
export const APP = process.env.VELLUMET_STANDIN_APP || path.join(ROOT, 'build', 'windows', 'vellumet.exe');
export const START_PAGE = 'http://vellumet.localhost/index.html';
export const FILE_PREFIX = 'http://vellumet-file.localhost/';
export const ICON_SIZES = [256, 128, 64, 48, 32, 16];
// How long one step (a dialog to show, the page to load, the app to end) may take. Wine
// and a software-drawn browser on two busy cores are many times slower than idle; waiting
// longer costs only failing runs.
export const PATIENCE_MS = 90000;
export const SHOTS = process.env.VELLUMET_STANDIN_SHOTS || path.join(ROOT, 'build', 'windows', 'standin-shots');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, check, timeoutMs = PATIENCE_MS, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
    await sleep(stepMs);
  }
}

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { timeout: 30000 }).catch((e) => ({ stdout: e.stdout || '' }));
  return stdout.trim();
}

export async function x11Tool(...args) {
  const { stdout } = await run('/usr/bin/python3', [path.join(here, 'x11_tool.py'), ...args], { timeout: 60000 });
  return stdout.trim();
}

// A Linux path as wine's programs name it: the root is drive Z:.
export function windowsPath(unix) {
  return 'Z:' + path.resolve(unix).replaceAll('/', '\\');
}

// The page's address of a local file, as main.js builds it from the Windows path.
export function previewAddress(windowsFile) {
  const segments = windowsFile.replace(/\\/g, '/').split('/');
  return FILE_PREFIX + segments.map((s, i) => (i === 0 && /^[A-Za-z]:$/.test(s) ? s : encodeURIComponent(s))).join('/');
}

export function tempFolder(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vellumet-standin-${name}-`));
}

// The user's local application data folder in the prefix: the app's data folder is in it.
export function localAppData() {
  const user = os.userInfo().username;
  return path.join(process.env.WINEPREFIX, 'drive_c', 'users', user, 'AppData', 'Local');
}

// One start of the app. faults: the driver's and the library's timing faults.
export class WineApp {
  static async start({ faults = [], name = 'app', env = {} } = {}) {
    const app = new WineApp(name);
    await app.launch(faults, env);
    return app;
  }

  constructor(name) {
    this.name = name;
    this.output = '';
    this.shotCount = 0;
  }

  async launch(faults, env) {
    this.driver = new Driver({ faults, winePrefix: process.env.WINEPREFIX,
      log: (text) => { this.output += `[driver] ${text}\n`; } });
    const port = await this.driver.listen();
    const session = this.driver.nextSession(PATIENCE_MS);
    this.process = spawn('wine', [APP], {
      cwd: ROOT,
      env: { ...process.env, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', VELLUMET_STANDIN_PORT: String(port), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    for (const stream of [this.process.stdout, this.process.stderr]) stream.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
    // The session, unless the app ends before its library connects.
    this.session = await Promise.race([session, this.exited.then(() => null)]);
  }

  // The app's own output (standard output and error) with the driver's lines.
  appOutput() {
    return this.output.split('\n').filter((l) => l && !l.startsWith('[driver] ')).join('\n');
  }

  page() {
    return this.session.page;
  }

  // The start page shown and its page interface answering.
  async loaded() {
    await until('the start page', async () => this.page() && this.page().url() === START_PAGE &&
      await this.page().evaluate(() => document.readyState === 'complete'));
    await until('the version call answered', () => this.session.posted.some((p) => p.delivered));
  }

  async window() {
    return until('the Vellumet window', async () => (await xdotool('search', '--onlyvisible', '--name', '^Vellumet$'))
      .split('\n').filter(Boolean)[0]);
  }

  // A picture of the app's window (or of the whole screen), saved under SHOTS.
  async shot(step, { screen = false } = {}) {
    fs.mkdirSync(SHOTS, { recursive: true });
    const file = path.join(SHOTS, `${this.name}-${String(++this.shotCount).padStart(2, '0')}-${step}.png`);
    await x11Tool('shot', process.env.DISPLAY, screen ? 'root' : await this.window(), file);
    return file;
  }

  // Where the page's current picture (the driver's own screenshot) shows in the window's
  // picture, and how closely: the page painted into the wine window, not an empty area.
  async paintedPage(step) {
    const pagePng = path.join(SHOTS, `${this.name}-page-${step}.png`);
    fs.mkdirSync(SHOTS, { recursive: true });
    // Both pictures of the same settled page: nothing moves while they are taken.
    await this.page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await this.page().screenshot({ path: pagePng });
    const frames = this.session.frames || 0;
    await until('a frame painted after the page settled', async () => {
      await sleep(300);
      return (this.session.frames || 0) >= frames;
    });
    await sleep(500);
    const shot = await this.shot(step);
    return { ...JSON.parse(await x11Tool('find', pagePng, shot)), shot };
  }

  async click(selector) {
    await this.page().click(selector, { timeout: PATIENCE_MS });
  }

  async text(selector) {
    return this.page().locator(selector).textContent({ timeout: PATIENCE_MS });
  }

  // The status line as [text, class], or null while it is hidden.
  async status() {
    return this.page().evaluate(() => {
      const s = document.getElementById('status');
      return getComputedStyle(s).display === 'none' ? null : [s.textContent, s.className];
    });
  }

  async waitStatus(text, kind) {
    return until(`the status "${text}" (${kind})`, async () => {
      const s = await this.status();
      return s && s[0] === text && s[1] === `status ${kind}`;
    });
  }

  // ---- wine's file dialogs -----------------------------------------------------------------

  // The visible window whose title matches `title` (a regular expression, as xdotool takes it).
  async dialog(title) {
    return until(`the "${title}" dialog`, async () => (await xdotool('search', '--onlyvisible', '--name', title))
      .split('\n').filter(Boolean)[0]);
  }

  // Types a Windows path into the dialog's file-name box (it has the focus when the
  // dialog opens) and takes it with Return.
  async answerDialog(title, windowsFile) {
    const id = await this.dialog(title);
    await xdotool('windowactivate', '--sync', id).catch(() => {});
    await xdotool('windowfocus', '--sync', id);
    await sleep(300);
    await this.shot(`${title.replace(/[^A-Za-z]+/g, '').toLowerCase()}-dialog`, { screen: true });
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '20', windowsFile);
    await sleep(200);
    await xdotool('key', 'Return');
    await until(`the "${title}" dialog to close`, async () =>
      !(await xdotool('search', '--onlyvisible', '--name', title)).split('\n').includes(id));
  }

  // ---- the end -------------------------------------------------------------------------------

  async closeWindow() {
    await x11Tool('close', process.env.DISPLAY, await this.window());
  }

  // {code, signal, output} once the app has ended (bounded: null when it did not).
  async exit(timeoutMs = PATIENCE_MS) {
    const ended = await Promise.race([this.exited, sleep(timeoutMs).then(() => null)]);
    if (ended) await this.session?.ended.promise;
    return ended && { ...ended, output: this.appOutput() };
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
    await this.exited;
    await this.driver.close();
  }
}
