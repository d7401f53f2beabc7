// The Windows app under wine over the stand-in runtime, with the runtime's timing and
// failures forced: the start script finishing after a navigation was started, the
// window closed before the environment exists, a crashed renderer and a lost browser,
// and a shell call from a page message. Each case is one the real runtime can produce
// and the app must survive as its users would expect.
//
// Needs a display (tests/x11.py run), the Windows build (build/windows/vellumet.exe and
// the stand-in library) and WINEPREFIX set; two wine starts of the app in all.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Driver } from '../driver/driver.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const APP = path.join(ROOT, 'build/windows/vellumet.exe');
const APP_PAGE = 'http://vellumet.localhost/';
// Bounds on waiting for what must happen; under load a wine start takes tens of seconds.
const START_MS = 120000;
const SETTLE_MS = 45000;

function registerRuntime() {
  const r = spawnSync('bash', [path.join(ROOT, 'tests/windows_standin/register.sh')], { encoding: 'utf8' });
  assert.equal(r.status, 0, `register.sh failed: ${r.stderr}`);
}

// Polls `probe` (async, returns a value or undefined) until it gives something.
async function until(what, probe, timeoutMs = SETTLE_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== undefined && last !== false) return last;
    } catch (e) {
      last = e;  // the page is being replaced: ask again
    }
    if (Date.now() > end) throw new Error(`${what}: still not so after ${timeoutMs} ms (last: ${last})`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The app under wine, its driver session, and what it wrote and how it ended.
async function startApp(faults) {
  const driver = new Driver({ faults, winePrefix: process.env.WINEPREFIX, log: () => {} });
  const port = await driver.listen();
  const sessionReady = driver.nextSession(START_MS);
  sessionReady.catch(() => {});
  const child = spawn('wine', [APP], {
    env: { ...process.env, VELLUMET_STANDIN_PORT: String(port), WINEDEBUG: '-all' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const app = {
    driver, child, exited,
    get output() { return output; },
    session: await sessionReady,
    // The exit status, or null when the app is still running after `timeoutMs`.
    async exitWithin(timeoutMs) {
      const timer = new Promise((r) => setTimeout(() => r(null), timeoutMs));
      const ended = await Promise.race([exited, timer]);
      return ended ? ended.code : null;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
      await driver.close();
    },
  };
  return app;
}

// The app's page as the browser shows it now: its address, and whether the host
// interface the start script defines is in it.
async function pageState(session) {
  const page = session.page;
  if (!page) return undefined;
  return page.evaluate(() => ({
    href: location.href,
    ready: document.readyState === 'complete',
    host: typeof window.__VELLUMET__ === 'object' && typeof window.__VELLUMET__.invoke === 'function',
  }));
}

async function loadedAppPage(session) {
  return until('the app page is loaded', async () => {
    const state = await pageState(session);
    return state && state.ready && state.href.startsWith(APP_PAGE) ? state : undefined;
  });
}

before(() => registerRuntime());

describe('start-up and failures of the runtime', () => {
  let app;
  before(async () => { app = await startApp(['script-completion-after-navigate']); });
  after(async () => { if (app) await app.stop(); });

  test('the start script is in the first document although its completion came after a navigation', async () => {
    await app.session.firstLoad.promise;
    const state = await loadedAppPage(app.session);
    assert.ok(state.host, `the page at ${state.href} has no window.__VELLUMET__: the start script missed it`);
    const version = await app.session.page.evaluate(() => window.__VELLUMET__.invoke('get_version', {}));
    assert.equal(typeof version, 'string');
  });

  test('an address opened from a page call reaches the shell after the message handler returned', async () => {
    const address = 'https://opensource.org/license/mit';
    const call = new Promise((resolve) => app.session.once('systemCall', resolve));
    const answer = await app.session.page.evaluate(
      (a) => window.__VELLUMET__.invoke('plugin:shell|open', { path: a }).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
      address);
    const seen = await Promise.race([call, new Promise((r) => setTimeout(() => r(null), SETTLE_MS))]);
    assert.ok(seen, 'the app never called the shell');
    assert.equal(seen.function, 'ShellExecuteExW');
    assert.equal(seen.file, address);
    // Inside WebMessageReceived a shell call may run a message loop: the runtime forbids it.
    assert.equal(seen.duringEvent, null, `the shell was called inside ${seen.duringEvent}`);
    assert.deepEqual(answer, { ok: true, v: null });
  });

  test('a crashed renderer is replaced and the app page shown again', async () => {
    const before = app.session.page;
    await app.session.failProcess('renderer');
    const state = await until('the page is replaced and reloaded', async () => {
      if (app.session.page === before) return undefined;
      const s = await pageState(app.session);
      return s && s.ready && s.href.startsWith(APP_PAGE) && s.host ? s : undefined;
    });
    assert.ok(state.host);
    assert.equal(await app.exitWithin(0), null, 'the app ended after a renderer failure');
  });

  test('a lost browser process ends the app with a message and a failure status', async () => {
    await app.session.failProcess('browser');
    const code = await app.exitWithin(SETTLE_MS);
    assert.notEqual(code, null, 'the app is still running, with a blank window, after its browser process ended');
    assert.notEqual(code, 0);
    assert.match(app.output, /vellumet: .*browser process/);
  });
});

describe('closing the window during start-up', () => {
  test('before the environment exists, the app ends normally and says nothing', async () => {
    const app = await startApp(['environment-completion-after-close']);
    try {
      await new Promise((resolve) => (app.session.hello ? resolve() : app.session.once('hello', resolve)));
      app.session.peer.send({ type: 'closeWindow' });
      const code = await app.exitWithin(SETTLE_MS);
      assert.notEqual(code, null, 'the app did not end when its window was closed');
      assert.equal(app.output, '');
      assert.equal(code, 0);
    } finally {
      await app.stop();
    }
  });
});
