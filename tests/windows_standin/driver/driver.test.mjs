// The driver against a library of Node's own (fake_library.mjs), in Debian's chromium:
// what the backend asks of the web view happens in the page, and what the page does
// reaches the backend as the web view reports it.
//   node --test tests/windows_standin/driver/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { Driver } from './driver.mjs';
import { FakeLibrary, START_PAGE, uiFiles } from './fake_library.mjs';
import { FrameReader, encodeFrame } from './wire.mjs';
import { Filters, parseHeaderText, unixPathOf, wildcardMatches } from './resources.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const UI = uiFiles(path.join(here, '..', '..', '..', 'ui'));

async function until(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const made = [];
function tempFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-driver-test-'));
  made.push(folder);
  return folder;
}
after(() => { for (const folder of made) fs.rmSync(folder, { recursive: true, force: true }); });

// One driver and one fake app for a group of cases; `extra` changes the app.
async function startApp(extra = {}, driverOptions = {}) {
  const driver = new Driver({ log: () => {}, ...driverOptions });
  const port = await driver.listen();
  const session = driver.nextSession();
  const app = new FakeLibrary({ port, dataFolderUnix: extra.dataFolderUnix ?? tempFolder(), files: UI,
    commands: { get_version: 'unknown' }, ...extra });
  await app.start();
  const s = await session;
  await s.pageReady.promise;
  return { driver, app, session: s, page: () => s.page };
}

// The start page loaded, and its version call answered.
async function loaded(app, answered = true) {
  await until('the start page', () => app.page().url() === START_PAGE &&
    app.page().evaluate(() => document.readyState === 'complete').catch(() => false));
  if (answered) await until('the version call', () => app.session.posted.some((p) => p.delivered));
}

async function stopApp({ driver, app }) {
  await app.close().catch(() => {});
  await driver.close();
}

describe('wire frames', () => {
  test('frames split anywhere come out whole and in order', () => {
    const bytes = Buffer.concat([encodeFrame({ type: 'a', n: 1 }, Buffer.from([0, 1, 2])), encodeFrame({ type: 'b' })]);
    for (let cut = 0; cut <= bytes.length; cut++) {
      const reader = new FrameReader();
      const out = [];
      for (const part of [bytes.subarray(0, cut), bytes.subarray(cut)]) {
        reader.push(part);
        for (let f; (f = reader.next());) out.push(f);
      }
      assert.deepEqual(out.map((f) => [f.header.type, [...f.body]]), [['a', [0, 1, 2]], ['b', []]], `cut at ${cut}`);
    }
  });

  test('a frame that cannot be one is an error, not a guess', () => {
    const cases = [
      ['no header', Buffer.from([0, 0, 0, 0, 0, 0, 0, 0])],
      ['header not JSON', Buffer.concat([Buffer.from([3, 0, 0, 0, 0, 0, 0, 0]), Buffer.from('{x}')])],
      ['header without type', Buffer.concat([Buffer.from([2, 0, 0, 0, 0, 0, 0, 0]), Buffer.from('{}')])],
      ['header an array', Buffer.concat([Buffer.from([2, 0, 0, 0, 0, 0, 0, 0]), Buffer.from('[]')])],
      ['body too long', Buffer.from([2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff])],
    ];
    for (const [name, bytes] of cases) {
      const reader = new FrameReader();
      reader.push(bytes);
      assert.throws(() => reader.next(), Error, name);
    }
  });
});

describe('filters, headers and paths', () => {
  test('wildcards as the web view reads them', () => {
    const cases = [
      ['http://vellumet.localhost/*', 'http://vellumet.localhost/index.html', true],
      ['http://vellumet.localhost/*', 'http://vellumet.localhost/', true],
      ['http://vellumet.localhost/*', 'http://vellumet.localhost.example/', false],
      ['http://vellumet.localhost/*', 'http://vellumet.localhost', false],
      ['http://a/?.png', 'http://a/b.png', true],
      ['http://a/?.png', 'http://a/bc.png', false],
      ['*', 'anything at all', true],
      ['', '', true],
      ['*a*a*a*b', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', false],
    ];
    for (const [pattern, uri, want] of cases) assert.equal(wildcardMatches(pattern, uri), want, `${pattern} ~ ${uri}`);
    const filters = new Filters();
    filters.add('http://f/*', 3);
    assert.equal(filters.matches('http://f/x', 3), true);
    assert.equal(filters.matches('http://f/x', 1), false, 'an image filter does not take documents');
    filters.remove('http://f/*', 3);
    assert.equal(filters.matches('http://f/x', 3), false);
  });

  test('the backend\'s header text', () => {
    assert.deepEqual(parseHeaderText('Content-Type: text/html\r\nAccess-Control-Allow-Origin: http://vellumet.localhost\r\n' +
      'not a header\r\nX-A: 1\r\nx-a: 2\r\n'),
    { 'Content-Type': 'text/html', 'Access-Control-Allow-Origin': 'http://vellumet.localhost', 'X-A': '1, 2' });
    assert.deepEqual(parseHeaderText(''), {});
  });

  test('Windows paths to the prefix\'s Linux paths', () => {
    assert.equal(unixPathOf('C:\\users\\me\\AppData\\Local\\id', '/p'), '/p/drive_c/users/me/AppData/Local/id');
    assert.equal(unixPathOf('Z:\\tmp\\x', '/p'), '/tmp/x');
    assert.equal(unixPathOf('relative\\x', '/p'), null);
  });
});

describe('the page in the browser', () => {
  let app;
  before(async () => { app = await startApp({ unanswered: new Set(['/styles.css']) }); });
  after(() => stopApp(app));

  test('the page is served through the filter and calls the backend through the channel', async () => {
    await loaded(app);
    const served = app.app.events.filter((e) => e.type === 'webResourceRequested').map((e) => new URL(e.uri).pathname);
    assert.deepEqual([...new Set(served)].sort(), ['/i18n.js', '/index.html', '/main.js', '/styles.css']);
    const doc = app.app.events.find((e) => e.type === 'webResourceRequested' && e.uri === START_PAGE);
    assert.equal(doc.context, 1, 'the document comes with the document context');
    assert.equal(doc.method, 'GET');
    const call = app.app.messages.find((m) => m.text.includes('get_version'));
    assert.equal(call.isString, true);
    assert.equal(call.source, START_PAGE);
  });

  test('a request the backend leaves unanswered fails, and is reported', async () => {
    assert.deepEqual(app.session.unanswered, ['http://vellumet.localhost/styles.css']);
    const display = await app.page().evaluate(() => getComputedStyle(document.body).display);
    assert.equal(display, 'block', 'the style sheet (body: flex) did not load');
  });

  test('a message from a frame names that frame, and a non-string is not a string', async () => {
    const message = app.app.next('webMessageReceived', (m) => m.source !== START_PAGE);
    await app.page().evaluate(() => {
      const f = document.createElement('iframe');
      f.srcdoc = '<script>chrome.webview.postMessage({a: 1})</script>';
      document.body.appendChild(f);
    });
    const { header } = await message;
    assert.deepEqual([header.text, header.isString, header.source], ['{"a":1}', false, 'about:srcdoc']);
  });

  test('a message posted for an older document is dropped', async () => {
    const page = app.page();
    await page.evaluate(() => {
      window.got = [];
      chrome.webview.addEventListener('message', (e) => window.got.push(e.data));
    });
    app.app.peer.send({ type: 'postWebMessage', text: 'first' });
    app.app.peer.send({ type: 'postWebMessage', json: '{"b":[2]}' });
    await until('both messages', () => page.evaluate(() => window.got.length === 2));
    assert.deepEqual(await page.evaluate(() => window.got), ['first', { b: [2] }]);
    // Held between its arrival and its delivery, while the page moves on to a new document.
    let release;
    const ready = app.session.pageReady;
    app.session.pageReady = { promise: new Promise((r) => { release = r; }) };
    app.app.peer.send({ type: 'postWebMessage', text: 'late' });
    const count = app.session.posted.length;
    await until('the message to arrive', () => app.session.posted.length === count + 1);
    const late = app.session.posted[count];
    const before = app.session.generation;
    await page.reload();
    await until('the reloaded document', () => app.session.generation > before);
    await page.evaluate(() => {
      window.got = [];
      chrome.webview.addEventListener('message', (e) => window.got.push(e.data));
    });
    app.session.pageReady = ready;
    release();
    await until('the message to be handled', () => late.delivered !== undefined);
    assert.deepEqual(late, { text: 'late', delivered: false });
    assert.equal((await page.evaluate(() => window.got)).includes('late'), false);
    assert.equal(late.delivered, false);
  });
});

describe('navigation, windows and settings', () => {
  let app;
  before(async () => {
    app = await startApp({ cancel: (n) => !n.uri.startsWith('http://vellumet.localhost/') });
    await loaded(app);
  });
  after(() => stopApp(app));

  test('a navigation or frame the backend cancels does not happen', async () => {
    const page = app.page();
    const cancelled = app.app.next('navigationStarting');
    await page.evaluate(() => { location.href = 'https://example.invalid/'; });
    const { header } = await cancelled;
    assert.deepEqual([header.uri, header.isFrame], ['https://example.invalid/', false]);
    await until('the cancel', () => app.session.cancelled.length === 1);
    assert.equal(page.url(), START_PAGE);
    const frame = app.app.next('navigationStarting');
    await page.evaluate(() => {
      const f = document.createElement('iframe');
      f.src = 'https://frame.invalid/';
      document.body.appendChild(f);
    });
    assert.equal((await frame).header.isFrame, true);
    await until('the frame cancel', () => app.session.cancelled.length === 2);
  });

  test('window.open asks the backend and opens nothing when handled', async () => {
    const asked = app.app.next('newWindowRequested');
    const answer = await app.page().evaluate(() => window.open('other.html'));
    assert.equal(answer, null);
    assert.equal((await asked).header.uri, 'http://vellumet.localhost/other.html');
    assert.equal(app.session.context.pages().length, 1);
  });

  test('window.close asks the backend to close the window', async () => {
    const asked = app.app.next('windowCloseRequested');
    await app.page().evaluate(() => window.close());
    await asked;
  });

  test('with web messages off, new documents have no channel', async () => {
    app.app.peer.send({ type: 'settings', webMessageEnabled: false });
    await until('the setting', () => app.session.settings.webMessageEnabled === false);
    await until('the channel script to go', () => app.session.channel === null);
    await app.page().reload();
    assert.equal(await app.page().evaluate(() => typeof (window.chrome && window.chrome.webview)), 'undefined');
    assert.equal(await app.page().evaluate(() => typeof window.__VELLUMET__), 'undefined');
    app.app.peer.send({ type: 'settings', webMessageEnabled: true });
    await until('the channel script', () => app.session.channel);
    await app.page().reload();
    assert.equal(await app.page().evaluate(() => typeof window.__VELLUMET__.invoke), 'function',
      'the channel is back, before the start script');
  });

  test('screencast frames are the page in the window\'s size, and the DevTools endpoint shows the page', async () => {
    const { header, body } = await until('a frame', () => app.app.lastFrame);
    assert.deepEqual([header.format, header.width, header.height], ['png', 650, 500]);
    assert.equal(body.subarray(1, 4).toString(), 'PNG');
    const browser = await chromium.connectOverCDP(app.session.devtools);
    try {
      const urls = browser.contexts().flatMap((c) => c.pages()).map((p) => p.url());
      assert.ok(urls.includes(START_PAGE), urls.join(' '));
    } finally {
      await browser.close();
    }
  });
});

test('frames of a scaled window are in its device pixels, the page laid out in CSS pixels', async () => {
  const app = await startApp({ scale: 1.5 });
  try {
    await loaded(app);
    // The page drew at least once after loading; frames come only when it changes.
    const { header, body } = await until('a frame', () => app.app.lastFrame);
    assert.deepEqual([header.width, header.height], [975, 750]);
    assert.equal(body.readUInt32BE(16), 975, 'the picture is as wide as it says');
    assert.deepEqual(await app.page().evaluate(() => [innerWidth, innerHeight, devicePixelRatio]), [650, 500, 1.5]);
  } finally {
    await stopApp(app);
  }
});

describe('timing faults and failures', () => {
  test('script-completion-after-navigate: a backend that navigates at once has no start script in its page', async () => {
    for (const [waitForScript, want] of [[false, 'undefined'], [true, 'object']]) {
      const app = await startApp({ waitForScript }, { faults: ['script-completion-after-navigate'] });
      try {
        await loaded(app, false);
        assert.equal(await app.page().evaluate(() => typeof window.__VELLUMET__), want, `waitForScript ${waitForScript}`);
      } finally {
        await stopApp(app);
      }
    }
  });

  test('a renderer failure is reported, and the backend\'s reload shows the page again', async () => {
    for (const reloadOnRendererFailure of [false, true]) {
      const app = await startApp({ reloadOnRendererFailure });
      try {
        await loaded(app);
        const failed = app.app.next('processFailed');
        await app.session.failProcess('renderer');
        assert.equal((await failed).header.kind, 1);
        await until('a fresh page', () => app.session.page && !app.session.page.isClosed() && app.session.cdp);
        if (reloadOnRendererFailure) {
          await until('the page again', () => app.page().url() === START_PAGE);
        } else {
          await new Promise((r) => setTimeout(r, 500));
          assert.equal(app.page().url(), 'about:blank', 'without a reload the view stays blank');
        }
      } finally {
        await stopApp(app);
      }
    }
  });

  test('a browser failure is reported as such', async () => {
    const app = await startApp();
    try {
      const failed = app.app.next('processFailed');
      await app.session.failProcess('browser');
      assert.equal((await failed).header.kind, 0);
    } finally {
      await stopApp(app);
    }
  });

  test('refuse-resource fails the requests it names', async () => {
    const app = await startApp({}, { faults: ['refuse-resource=i18n'] });
    try {
      await loaded(app, false);
      assert.deepEqual(app.session.refused, ['http://vellumet.localhost/i18n.js']);
      assert.equal(app.app.events.some((e) => e.type === 'webResourceRequested' && e.uri.includes('i18n')), false);
    } finally {
      await stopApp(app);
    }
  });
});

test('local storage lives in the data folder and outlasts the app', async () => {
  const data = tempFolder();
  const first = await startApp({ dataFolderUnix: data });
  await first.page().evaluate(() => localStorage.setItem('kept', 'yes'));
  await stopApp(first);
  assert.ok(fs.existsSync(path.join(data, 'EBWebView')), 'the browser profile is in the data folder');
  const second = await startApp({ dataFolderUnix: data });
  try {
    await loaded(second);
    assert.equal(await second.page().evaluate(() => localStorage.getItem('kept')), 'yes');
  } finally {
    await stopApp(second);
  }
});
