// The Windows app under wine over the stand-in runtime, with the runtime's timing and
// failures forced: the start script finishing after a navigation was started, the
// window closed before the environment exists, a crashed renderer and a lost browser,
// and a shell call from a page message. Each case is one the real runtime can produce
// and the app must survive as its users would expect.
//
// Run by run.sh beside it (a private display, the runtime registered in WINEPREFIX); two
// wine starts of the app in all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { PATIENCE_MS, START_PAGE, WineApp, until } from './harness.mjs';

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

async function stillRunning(app) {
  return (await app.exit(0)) === null;
}

describe('faults of a running runtime', () => {
  let app;
  before(async () => {
    app = await WineApp.start({ faults: ['script-completion-after-navigate'], name: 'faults' });
    assert.ok(app.session, `the app ended before its runtime connected:\n${app.output}`);
  });
  after(async () => { if (app) await app.stop(); });

  test('script-completion-after-navigate: the first page has the start script', async () => {
    const state = await until('the start page loaded', async () => {
      const s = await pageState(app.session);
      return s && s.ready && s.href === START_PAGE ? s : undefined;
    });
    assert.ok(state.host, `the page at ${state.href} has no window.__VELLUMET__: the start script missed it`);
    const version = await app.page().evaluate(() => window.__VELLUMET__.invoke('get_version', {}));
    assert.equal(typeof version, 'string');
  });

  test('shell open from a page call: made after WebMessageReceived returned, not inside it', async () => {
    const address = 'https://opensource.org/license/mit';
    const called = app.session.systemCalls.length;
    const answer = await app.page().evaluate((a) => window.__VELLUMET__.invoke('plugin:shell|open', { path: a })
      .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })), address);
    assert.deepEqual(answer, { ok: true, v: null });
    const seen = await until('the shell call', () => app.session.systemCalls.slice(called).find((c) => c.file === address));
    assert.equal(seen.function, 'ShellExecuteExW');
    // Inside a web-view event handler the shell may run a message loop: the runtime forbids it.
    assert.equal(seen.duringEvent, null, `the shell was called inside ${seen.duringEvent}`);
    const record = process.env.VELLUMET_STANDIN_SHELL_RECORD;
    if (record) {
      await until('the system handler got the address', () =>
        fs.existsSync(record) && fs.readFileSync(record, 'utf8').split('\n').includes(address));
    }
  });

  test('process-failed=renderer: the page is loaded again in a new renderer', async () => {
    const crashed = app.page();
    await app.session.failProcess('renderer');
    const state = await until('the page replaced and loaded again', async () => {
      if (app.page() === crashed) return undefined;
      const s = await pageState(app.session);
      return s && s.ready && s.href === START_PAGE && s.host ? s : undefined;
    });
    assert.ok(state.host);
    assert.ok(await stillRunning(app), 'the app ended after a renderer failure');
  });

  test('process-failed=browser: the app ends with its reason and a failure status', async () => {
    await app.session.failProcess('browser');
    const ended = await app.exit(PATIENCE_MS);
    assert.ok(ended, 'the app is still running, with a blank window, after its browser process ended');
    assert.notEqual(ended.code, 0);
    assert.match(ended.output, /vellumet: .*the web view's browser process ended/);
  });
});

describe('closing the window during start-up', () => {
  test('environment-completion-after-close: the app ends normally and says nothing', async () => {
    const app = await WineApp.start({ faults: ['environment-completion-after-close'], name: 'close-at-start' });
    try {
      assert.ok(app.session, `the app ended before its runtime connected:\n${app.output}`);
      await until('the hello', () => app.session.hello);
      await app.closeWindow();
      const ended = await app.exit(PATIENCE_MS);
      assert.ok(ended, 'the app did not end when its window was closed');
      assert.equal(ended.output, '');
      assert.equal(ended.code, 0);
    } finally {
      await app.stop();
    }
  });
});
