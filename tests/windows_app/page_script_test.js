// Runs the Windows backend's page script against a stand-in of the web view's message
// channel: calls and answers matched by id, in any order, with exact rejection texts.
//   node page_script_test.js <print_page_script program>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const test = require('node:test');
const vm = require('node:vm');

const ORIGIN = 'http://vellumet.localhost';
const script = execFileSync(process.argv[2]).toString();

function page(origin = ORIGIN, { topFrame = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = {
    location: { origin },
    chrome: {
      webview: {
        postMessage: (text) => posted.push(text),
        addEventListener: (type, f) => { if (type === 'message') listeners.push(f); },
      },
    },
  };
  window.top = topFrame ? window : {};
  const context = vm.createContext({ window });
  vm.runInContext(script, context);
  const answer = (reply) => listeners.forEach((f) => f({ data: typeof reply === 'string' ? reply : JSON.stringify(reply) }));
  return { window, context, posted, answer };
}

// Values made inside the page's realm, copied into this one to be compared.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const settle = (promise) => promise.then((value) => ({ value: plain(value) }), (error) => ({ error }));

test('the interface is frozen and cannot be replaced', () => {
  const { window } = page();
  const api = window.__VELLUMET__;
  assert.equal(typeof api.invoke, 'function');
  assert.ok(Object.isFrozen(api));
  assert.throws(() => { window.__VELLUMET__ = null; }, TypeError);
  assert.equal(window.__VELLUMET__, api);
  assert.throws(() => Object.defineProperty(window, '__VELLUMET__', { value: 1 }));
});

test('a call posts one text with its id, name and arguments', () => {
  const { window, posted } = page();
  window.__VELLUMET__.invoke('convert_image', { inputPath: 'C:\\a b\\한글.png' });
  window.__VELLUMET__.invoke('get_version');
  assert.deepEqual(posted.map((t) => JSON.parse(t)), [
    { id: 1, name: 'convert_image', args: { inputPath: 'C:\\a b\\한글.png' } },
    { id: 2, name: 'get_version', args: {} },
  ]);
});

test('answers settle their own calls, in whatever order they come', async () => {
  const { window, answer } = page();
  const first = settle(window.__VELLUMET__.invoke('convert_image', { inputPath: 'x.png' }));
  const second = settle(window.__VELLUMET__.invoke('plugin:dialog|message', {}));
  const third = settle(window.__VELLUMET__.invoke('get_version'));
  answer({ id: 3, ok: true, value: 'unknown' });
  answer({ id: 2, ok: false, error: 'Command plugin:dialog|message not allowed by ACL' });
  answer({ id: 1, ok: true, value: { success: true, message: '변환 완료', output_path: 'x.ico' } });
  assert.deepEqual(await third, { value: 'unknown' });
  assert.deepEqual(await second, { error: 'Command plugin:dialog|message not allowed by ACL' });
  assert.deepEqual(await first, { value: { success: true, message: '변환 완료', output_path: 'x.ico' } });
});

test('stray, repeated and malformed answers change nothing', async () => {
  const { window, answer } = page();
  const call = settle(window.__VELLUMET__.invoke('get_version'));
  answer('not json');
  answer({ ok: true, value: 'no id' });
  answer({ id: 99, ok: true, value: 'unknown call' });
  answer({ id: 1, ok: true, value: 'unknown' });
  answer({ id: 1, ok: false, error: 'too late' });
  assert.deepEqual(await call, { value: 'unknown' });
});

test('arguments that cannot be sent reject at once, as text', async () => {
  const { window, posted } = page();
  const cyclic = {};
  cyclic.self = cyclic;
  const result = await settle(window.__VELLUMET__.invoke('copy_file', cyclic));
  assert.equal(typeof result.error, 'string');
  assert.equal(posted.length, 0);
});

test('a page that replaces JSON afterwards does not change the calls', () => {
  const { window, context, posted } = page();
  vm.runInContext('JSON.stringify = function () { return "forged"; };', context);
  window.__VELLUMET__.invoke('get_version');
  assert.deepEqual(JSON.parse(posted[0]), { id: 1, name: 'get_version', args: {} });
});

test('no interface for another origin or inside a frame', () => {
  assert.equal(page('http://example.com').window.__VELLUMET__, undefined);
  assert.equal(page('http://vellumet-file.localhost').window.__VELLUMET__, undefined);
  assert.equal(page(ORIGIN, { topFrame: false }).window.__VELLUMET__, undefined);
});
