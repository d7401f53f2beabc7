// Drives the real page files of ui/ in Debian's chromium through playwright-core.
//
// The page is served under stand-in http origins (a browser under test cannot
// load the app's own vellumet:// page scheme), the local-file scheme
// vellumet-file:// is answered from an in-memory table, and a stand-in for the
// host's page interface, window.__VELLUMET__, is installed before the page's
// scripts run. The stand-in records every call and answers from a per-test
// table of responders that run here in node.
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, '..', '..');
// VELLUMET_UI_DIR points the tests at another copy of the page (to try a change).
export const UI_DIR = process.env.VELLUMET_UI_DIR ? path.resolve(process.env.VELLUMET_UI_DIR) : path.join(ROOT, 'ui');
// Each test gets an origin of its own under this domain, so local storage
// starts empty; a host name that starts "nohost-" gets no page interface.
const STAND_IN_DOMAIN = 'app.vellumet.test';
export const LOCAL_FILE_PREFIX = 'vellumet-file://localhost/';
export const VIEWPORT = { width: 650, height: 500 };

// The content types the host's page scheme gives; no charset, as in the app.
const PAGE_CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Playwright starts chromium with a fresh temporary --user-data-dir of its own
// for every launch (one launch per test file) and removes it on close.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.VELLUMET_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A responder that makes the call's promise reject with this plain text,
// the way the host rejects.
export function rejectWith(text) {
  return () => {
    throw new HostRejection(text);
  };
}

class HostRejection {
  constructor(text) {
    this.text = text;
  }
}

// A promise the test settles by hand, to hold an answer back.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export async function until(check, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 15));
  }
}

function localFileType(name, bytes) {
  if (bytes.subarray(0, 4).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47]))) return 'image/png';
  if (name.toLowerCase().endsWith('.ico')) return 'image/vnd.microsoft.icon';
  return 'application/octet-stream';
}

// main.js with its one LOCAL_FILE_PREFIX line naming `prefix`, as a build whose
// web view reaches local files under another prefix stores it.
export function withLocalFilePrefix(script, prefix) {
  const line = /^const LOCAL_FILE_PREFIX = '[^']*';/gm;
  assert.equal(script.match(line)?.length, 1, 'main.js must state LOCAL_FILE_PREFIX on exactly one line');
  return script.replace(line, `const LOCAL_FILE_PREFIX = '${prefix}';`);
}

// One browser, context and tab per test file; each test loads the page anew
// under a fresh origin. A new context per test would cost a renderer start
// each time, several times the cost of a navigation.
// options.localFilePrefix: serve main.js with this prefix (see withLocalFilePrefix)
//   and answer local files under it instead of LOCAL_FILE_PREFIX.
export async function startSession(options = {}) {
  const localFilePrefix = options.localFilePrefix || LOCAL_FILE_PREFIX;
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
  context.setDefaultTimeout(5000);
  // What the current test sees; withPage replaces it.
  const state = { origin: '', calls: [], responders: new Map(), files: new Map(), fileRequests: [], logs: [], pageErrors: [] };

  await context.route('**/*', async (route) => {
    const url = route.request().url();
    const parsed = url.startsWith('http:') ? new URL(url) : null;
    if (parsed && parsed.hostname.endsWith('.' + STAND_IN_DOMAIN)) {
      const name = parsed.pathname === '/' ? 'index.html' : parsed.pathname.slice(1);
      if (name === 'blank') return route.fulfill({ status: 200, contentType: 'text/html', body: '' });
      const type = PAGE_CONTENT_TYPES[path.extname(name)];
      const file = path.join(UI_DIR, name);
      if (!type || name.includes('/') || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
      let body = fs.readFileSync(file);
      if (name === 'main.js' && localFilePrefix !== LOCAL_FILE_PREFIX) {
        body = Buffer.from(withLocalFilePrefix(body.toString('utf8'), localFilePrefix), 'utf8');
      }
      return route.fulfill({ status: 200, contentType: type, body });
    }
    if (url.startsWith(localFilePrefix)) {
      const name = decodeURIComponent(url.slice(localFilePrefix.length).split(/[?#]/)[0]);
      state.fileRequests.push(name);
      const bytes = state.files.get(name);
      // As the host answers: readable by the page's own origin, which reads an
      // icon's bytes to show each of its sizes.
      const headers = { 'Access-Control-Allow-Origin': state.origin };
      if (!bytes) return route.fulfill({ status: 500, headers, body: '' });
      return route.fulfill({ status: 200, headers, contentType: localFileType(name, bytes), body: bytes });
    }
    return route.abort(); // nothing leaves this machine
  });

  await context.exposeBinding('__vellumetStandIn', async (_source, command, args) => {
    const callIndex = state.calls.filter((c) => c.command === command).length;
    state.calls.push({ command, args });
    let responder = state.responders.get(command);
    if (responder === undefined) responder = rejectWith('stand-in host has no answer for ' + command);
    try {
      const value = typeof responder === 'function' ? await responder(args, callIndex) : responder;
      return { rejected: false, value };
    } catch (error) {
      return { rejected: true, error: error instanceof HostRejection ? error.text : String(error) };
    }
  });
  await context.addInitScript(() => {
    if (location.hostname.startsWith('nohost-')) return;
    // Calls still waiting for an answer, or whose answer the page's handlers
    // have not finished with yet (see ui.idle); animation frames the page waits
    // for count the same way, since it waits for a paint before a conversion.
    window.__vellumetPending = 0;
    const done = () => setTimeout(() => { window.__vellumetPending -= 1; }, 0);
    // When each call was made and each frame ran, on the page's clock.
    window.__vellumetCallTimes = [];
    window.__vellumetFrameTimes = [];
    const requestFrame = window.requestAnimationFrame.bind(window);
    window.__vellumetRequestFrame = requestFrame;
    window.requestAnimationFrame = (callback) => {
      window.__vellumetPending += 1;
      return requestFrame((time) => {
        window.__vellumetFrameTimes.push(performance.now());
        try {
          callback(time);
        } finally {
          done();
        }
      });
    };
    window.__VELLUMET__ = {
      invoke(command, args) {
        window.__vellumetPending += 1;
        window.__vellumetCallTimes.push({ command, at: performance.now() });
        return window.__vellumetStandIn(command, args).then((answer) => {
          done();
          return answer.rejected ? Promise.reject(answer.error) : answer.value;
        });
      },
    };
  });

  const page = await context.newPage();
  page.on('pageerror', (error) => state.pageErrors.push(error));
  page.on('console', (message) => {
    // Only lines written by the current test's page.
    if (!message.location().url.startsWith(state.origin + '/')) return;
    const args = message.args();
    state.logs.push(Promise.all(args.map((handle) => handle.jsonValue().catch(() => undefined)))
      .then((values) => ({ type: message.type(), text: message.text(), args: values })));
  });

  let serial = 0;
  return {
    browser,
    context,
    page,
    state,
    nextOrigin(withHost) {
      serial += 1;
      return `http://${withHost ? '' : 'nohost-'}t${serial}.${STAND_IN_DOMAIN}`;
    },
    close: () => browser.close(),
  };
}

// Loads the page for one test and runs body with a handle on it; fails the
// test on any uncaught script error or unhandled rejection in the page.
// options.host: false leaves window.__VELLUMET__ out.
// options.answers: command name -> responder (a value, or a function of
//   (args, callIndex) returning a value or a promise; rejectWith(text) rejects).
// options.files: local path as the page's address names it ("C:/pics/a.png") -> bytes.
// options.language: a value put under "language" in local storage before the page loads.
// options.storage: more local-storage entries (key -> value) put there likewise.
// options.colorScheme: 'light' (the default) or 'dark', as the system's theme.
export async function withPage(session, options, body) {
  const withHost = options.host !== false;
  const { page, state } = session;
  const origin = session.nextOrigin(withHost);
  Object.assign(state, {
    origin,
    calls: [],
    responders: new Map([['get_version', 'unknown'], ...Object.entries(options.answers || {})]),
    files: new Map(Object.entries(options.files || {})),
    fileRequests: [],
    logs: [],
    pageErrors: [],
  });

  const ui = {
    page,
    pageUrl: origin + '/index.html',
    get calls() { return state.calls; },
    get fileRequests() { return state.fileRequests; },
    answer(command, responder) {
      state.responders.set(command, responder);
    },
    callsOf(command) {
      return state.calls.filter((c) => c.command === command);
    },
    // Console lines written by the page's scripts (the browser's own network
    // messages carry no arguments and are left out).
    async logs() {
      return (await Promise.all(state.logs)).filter((entry) => entry.args.length > 0);
    },
    async labels() {
      return (await ui.logs()).map((entry) =>
        [entry.type, ...entry.args.map((a) => (a !== null && typeof a === 'object' ? '<object>' : a))]);
    },
    async waitForLog(label, count = 1) {
      await until(async () => (await ui.logs()).filter((e) => e.args[0] === label).length >= count,
        'console message ' + JSON.stringify(label));
    },
    // Every host call made so far is answered and the page's handlers have
    // run to their end: an answer's continuation runs in microtasks, before
    // the stand-in's zero-delay timer counts the call as done.
    // The size previews say aria-busy while they read the icon.
    async idle() {
      if (!withHost) return;
      await until(() => page.evaluate(() => window.__vellumetPending === 0 && !document.querySelector('[aria-busy="true"]')),
        'the page to finish its host calls');
    },
    async reload() {
      await page.reload();
      await ui.idle();
    },
    text(selector) {
      return page.locator(selector).textContent();
    },
    status() {
      return page.evaluate(() => {
        const s = document.getElementById('status');
        return { text: s.textContent, className: s.className, visible: getComputedStyle(s).display !== 'none' };
      });
    },
    // The status with its tooltip (null when it has none).
    statusWithTitle() {
      return page.evaluate(() => {
        const s = document.getElementById('status');
        return { text: s.textContent, className: s.className, title: s.getAttribute('title') };
      });
    },
    async click(selector) {
      await page.click(selector);
      await ui.idle();
    },
    async selectFile(filePath) {
      ui.answer('plugin:dialog|open', filePath);
      await ui.click('#selectBtn');
    },
    async convert(answer) {
      ui.answer('convert_image', answer);
      await ui.click('#convertBtn');
    },
  };

  const stored = { ...options.storage };
  if (options.language !== undefined) stored.language = options.language;
  if (Object.keys(stored).length > 0) {
    await page.goto(origin + '/blank');
    await page.evaluate((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, stored);
  }
  await page.emulateMedia({ colorScheme: options.colorScheme || 'light' });
  await page.goto(ui.pageUrl);
  await ui.idle();
  await body(ui);
  assert.deepEqual(state.pageErrors.map(String), [], 'uncaught errors in the page');
}
