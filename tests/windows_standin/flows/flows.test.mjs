// The Windows app's flows under wine over the stand-in runtime, as a person uses the app:
// the page painted into the wine window, wine's own open and save dialogs answered with
// typed Windows paths, the icon compared with the Linux converter's, refusals, the
// language kept across a restart, a renderer failure, and closing the window.
// Two starts of the app: every step of one start builds on the one before.
//   bash tests/windows_standin/flows/run.sh
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

import { TRANSLATIONS as TEXTS } from '../../page/page_source.mjs';
import { ICON_SIZES, ROOT, START_PAGE, WineApp, localAppData, previewAddress, tempFolder, until, windowsPath, xdotool } from './harness.mjs';

const run = promisify(execFile);
const LINUX_CONVERTER = path.join(ROOT, 'build', 'release', 'vellumet-convert');
const APP_ID = 'com.vellumet.icons.converter';
// Set by run.sh: the file wine's browser stand-in appends each address it is given to.
const SHELL_RECORD = process.env.VELLUMET_STANDIN_SHELL_RECORD;

// A small RGBA picture with enough colours to show in every size: a gradient with a bar.
function writePng(file, width = 48, height = 36) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 4);
    for (let x = 0; x < width; x++) {
      const bar = Math.abs(x - y) < 4;
      row.set(bar ? [250, 150, 30, 255] : [40 + x * 4, 90 + y * 3, 200, 255], 1 + x * 4);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]));
  return file;
}

function checkIcon(file) {
  const data = fs.readFileSync(file);
  assert.deepEqual([...data.subarray(0, 6)], [0, 0, 1, 0, 6, 0], `${file} is an icon of six images`);
  assert.deepEqual([0, 1, 2, 3, 4, 5].map((i) => data[6 + 16 * i] || 256), ICON_SIZES);
  return data;
}

async function pageTexts(app, lang) {
  const seen = await app.page().evaluate(() => Object.fromEntries(['title', 'selectFile', 'description1', 'convertBtn']
    .map((k) => [k, document.querySelector(`[data-i18n='${k}']`).textContent])));
  const want = Object.fromEntries(Object.keys(seen).map((k) => [k, TEXTS[lang][k]]));
  assert.deepEqual(seen, want, `the page reads in ${lang}`);
  const active = await app.page().evaluate(() => [...document.querySelectorAll('.lang-btn.active')].map((b) => b.dataset.lang));
  assert.deepEqual(active, [lang], `${lang} is the active language`);
}

async function choose(app, file) {
  const selections = await app.page().evaluate(() => selectionCount);
  await app.click('#selectBtn');
  await app.answerDialog('^Open$', windowsPath(file));
  await until('the choice', async () => (await app.page().evaluate(() => selectionCount)) > selections);
  await app.waitStatus(`${TEXTS.en.selectedFile} ${path.basename(file)}`, 'success');
}

async function invoke(app, name, args) {
  return app.page().evaluate(([n, a]) => window.__VELLUMET__.invoke(n, a).then((value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) })), [name, args]);
}

describe('the app under wine over the stand-in runtime', () => {
  let app;
  let files;
  let painted;  // where the page shows in the window
  before(async () => {
    // Each run starts as a first start: no stored language, no profile.
    fs.rmSync(path.join(localAppData(), APP_ID), { recursive: true, force: true });
    files = tempFolder('files');
    // VELLUMET_STANDIN_FLOW_FAULTS replaces the faults (to see one fault's test alone).
    const faults = process.env.VELLUMET_STANDIN_FLOW_FAULTS ?? 'script-completion-after-navigate';
    app = await WineApp.start({ name: 'flows', faults: faults.split(',').filter(Boolean) });
    assert.ok(app.session, `the app's library connected (app said: ${app.appOutput()})`);
  });
  after(async () => {
    if (app) await app.stop();
    fs.rmSync(files, { recursive: true, force: true });
  });

  test('start (script-completion-after-navigate): the page works, is painted in the window, in the stored language', async () => {
    await app.loaded();
    assert.equal(await app.page().evaluate(() => typeof window.__VELLUMET__), 'object',
      'the page interface is in place in the first document');
    assert.deepEqual(await invoke(app, 'get_version', {}), { ok: true, value: 'unknown' });
    assert.equal(await app.text('#version'), 'v1.0.0', 'an unknown version shows as the page\'s fallback');
    await pageTexts(app, 'en');
    painted = await app.paintedPage('start');
    assert.ok(painted.found && painted.meanDifference < 6 && painted.pageColours > 20,
      `the page's pixels are in the window: ${JSON.stringify(painted)}`);
  });

  test('choose, convert and save through wine\'s dialogs: the icon and its copy are the Linux converter\'s', async () => {
    const source = writePng(path.join(files, 'photo.png'));
    await choose(app, source);
    const preview = await until('the preview', () => app.page().evaluate(() => {
      const i = document.querySelector('#preview img');
      return i && i.complete ? { src: i.getAttribute('src'), width: i.naturalWidth } : null;
    }));
    assert.deepEqual(preview, { src: previewAddress(windowsPath(source)), width: 48 });

    await app.click('#convertBtn');
    await app.waitStatus(TEXTS.en.conversionComplete, 'success');
    const icon = path.join(files, 'photo.ico');
    const data = checkIcon(icon);
    const previews = await until('the six previews', () => app.page().evaluate(() => {
      const imgs = [...document.querySelectorAll('#iconPreviews img')];
      return imgs.length === 6 && imgs.every((i) => i.complete && i.naturalWidth > 0) &&
        imgs.map((i) => [i.getAttribute('src'), i.naturalWidth]);
    }));
    assert.deepEqual(previews, ICON_SIZES.map(() => [previewAddress(windowsPath(icon)), 256]));

    const linux = path.join(files, 'linux');
    fs.mkdirSync(linux);
    fs.copyFileSync(source, path.join(linux, 'photo.png'));
    await run(LINUX_CONVERTER, [path.join(linux, 'photo.png')], { cwd: linux });
    assert.ok(fs.readFileSync(path.join(linux, 'photo.ico')).equals(data), 'the icon is the Linux converter\'s, byte for byte');

    const copy = path.join(files, 'copy.ico');
    await app.click('#downloadBtn');
    await app.answerDialog('^Save', windowsPath(copy));
    await app.waitStatus(TEXTS.en.successDownload, 'success');
    assert.ok(fs.readFileSync(copy).equals(data), 'the copy is the icon, byte for byte');
    await app.shot('saved');
  });

  test('a file that fails to convert shows its error in the status line', async () => {
    const damaged = path.join(files, 'damaged.png');
    fs.writeFileSync(damaged, Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.from('\0\0\0\x0dIHDX', 'latin1'),
      Buffer.from([...Array(64).keys()])]));
    await choose(app, damaged);
    await app.click('#convertBtn');
    await app.waitStatus(`${TEXTS.en.errorConversion} 변환 실패: 이미지 로드 실패: Format error decoding Png: missing IHDR chunk`,
      'error');
    assert.equal(fs.existsSync(path.join(files, 'damaged.ico')), false, 'no icon is left behind');
    await app.shot('failed');
  });

  test('refusals: outside navigation, window.open, a call from another document, an unknown command', async () => {
    const page = app.page();
    await page.evaluate(() => { location.href = 'https://example.com/'; });
    await until('the navigation refused', () => app.session.cancelled.some((c) => c.uri === 'https://example.com/'));
    assert.equal(page.url(), START_PAGE);

    assert.equal(await page.evaluate(() => window.open('https://example.com/popup')), null);
    await until('the new window refused', () => app.session.newWindows.some((w) => w.uri === 'https://example.com/popup'));
    assert.deepEqual(app.session.newWindows.find((w) => w.uri === 'https://example.com/popup').handled, true);
    assert.equal(app.session.context.pages().length, 1, 'no window opened');

    const answer = await page.evaluate(() => new Promise((resolve) => {
      const id = 424242;
      chrome.webview.addEventListener('message', (e) => {
        const a = JSON.parse(e.data);
        if (a.id === id) resolve(a);
      });
      const frame = document.createElement('iframe');
      frame.srcdoc = `<script>chrome.webview.postMessage(JSON.stringify({id: ${id}, name: 'get_version', args: {}}))</script>`;
      document.body.appendChild(frame);
    }));
    assert.deepEqual(answer, { id: 424242, ok: false, error: 'calls are answered only for the application\'s page' });

    assert.deepEqual(await invoke(app, 'no_such_command', {}), { ok: false, error: 'Command no_such_command not found' });
  });

  test('shell open: an allowed address reaches the system\'s handler outside the event handler, another is refused', async () => {
    const before = SHELL_RECORD && fs.existsSync(SHELL_RECORD) ? fs.readFileSync(SHELL_RECORD, 'utf8') : '';
    assert.deepEqual(await invoke(app, 'plugin:shell|open', { path: 'https://github.com/' }), { ok: true, value: null });
    await until('the system\'s handler to get the address', () => SHELL_RECORD && fs.existsSync(SHELL_RECORD) &&
      fs.readFileSync(SHELL_RECORD, 'utf8').slice(before.length).includes('https://github.com/'));
    const call = await until('the shell call reported', () => app.session.systemCalls.find((c) => /github/.test(c.file)));
    assert.equal(call.duringEvent, null, 'the shell ran outside the web view\'s event handler (no nested message loop)');

    const refused = await invoke(app, 'plugin:shell|open', { path: 'file:///C:/windows/notepad.exe' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^Scoped shell IO error/);
    assert.equal(app.session.systemCalls.some((c) => /notepad/.test(c.file)), false, 'the shell was never asked');
  });

  test('language switch, clicked in the wine window: the click reaches the page', async () => {
    // Pressed where the button shows in the window, as a person presses it: the library
    // relays the window's mouse to the browser.
    const box = await app.page().locator(".lang-btn[data-lang='ko']").boundingBox();
    const window = await app.window();
    const x = Math.round(painted.x + box.x + box.width / 2);
    const y = Math.round(painted.y + box.y + box.height / 2);
    await xdotool('mousemove', '--window', window, String(x), String(y));
    await xdotool('click', '1');
    await until('the Korean page', () => app.page().evaluate(() =>
      document.querySelector(".lang-btn[data-lang='ko']").classList.contains('active')));
    await pageTexts(app, 'ko');
    await app.shot('korean');
  });

  test('keys pressed in the wine window: the browser\'s reload and history keys never reach the view, the rest do', async () => {
    await app.page().evaluate(() => {
      window.__kept = 'here';
      window.__keys = [];
      addEventListener('keydown', (e) => window.__keys.push(e.key), true);
    });
    const window = await app.window();
    await xdotool('windowfocus', '--sync', window);
    // The app's handler is asked first about each of them, as the runtime asks it; the
    // last key shows that everything before it has been passed on or kept back.
    for (const key of ['F5', 'ctrl+r', 'shift+F5', 'alt+Left', 'alt+Right', 'Tab', 'Escape', 'F12', 'x']) {
      await xdotool('key', key);
    }
    // Without the app's handler the browser reloads on F5 and Ctrl+R: the page that
    // listened is gone then, and that is said at once.
    const keys = await until('the last key in the page, or a new page', async () => {
      const seen = await app.page().evaluate(() => (window.__kept === 'here' ? window.__keys : 'another page'));
      return (seen === 'another page' || seen.includes('x')) && seen;
    });
    assert.notEqual(keys, 'another page', 'the page was reloaded');
    for (const kept of ['F5', 'r', 'R', 'ArrowLeft', 'ArrowRight']) {
      assert.equal(keys.includes(kept), false, `${kept} was kept from the view: ${JSON.stringify(keys)}`);
    }
    for (const passed of ['Tab', 'Escape', 'F12']) {
      assert.ok(keys.includes(passed), `${passed} reached the page: ${JSON.stringify(keys)}`);
    }
  });

  test('process-failed=renderer: a renderer failure reloads the page, which works again', async () => {
    const failed = app.session.posted.length;
    await app.session.failProcess('renderer');
    await until('the page again', async () => app.page() && app.page().url() === START_PAGE &&
      await app.page().evaluate(() => document.readyState === 'complete'));
    await until('the version call answered again', () => app.session.posted.slice(failed).some((p) => p.delivered));
    await pageTexts(app, 'ko');
    assert.equal(app.process.exitCode, null, 'the app is still running');
  });

  test('closing the window ends the process with status 0 and no message', async () => {
    await app.closeWindow();
    const ended = await app.exit();
    assert.ok(ended, 'the app ended');
    assert.deepEqual([ended.code, ended.output], [0, '']);
  });

  test('restart: the language choice is kept in the data folder', async () => {
    await app.stop();
    const folder = path.join(localAppData(), APP_ID);
    assert.ok(fs.existsSync(path.join(folder, 'EBWebView')), `the web view's data is in ${folder}`);
    app = await WineApp.start({ name: 'restart' });
    await app.loaded();
    await pageTexts(app, 'ko');
    await app.shot('korean-after-restart');
    await app.closeWindow();
    const ended = await app.exit();
    assert.deepEqual(ended && [ended.code, ended.output], [0, '']);
  });
});
