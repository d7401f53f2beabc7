// Controls that mean what they show: the download button only with an icon of
// the current choice, long names that neither spill nor widen the window, the
// conversion's status painted before the native call, the keep-proportions
// switch, and a page that keeps the web view's menu and reload keys away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith, deferred, until, VIEWPORT } from './harness.mjs';
import { landscape, badgeIco } from './fixtures.mjs';
import { TRANSLATIONS } from './page_source.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const CAT = 'C:\\p\\cat.png';
const FILES = { 'C:/p/cat.png': landscape(300, 200), 'C:/p/dog.png': landscape(200, 300), 'C:/p/cat.ico': badgeIco() };
const CONVERTED = { success: true, message: '변환 완료', output_path: 'C:\\p\\cat.ico' };
const FAILED = { success: false, message: '변환 실패: 이미지 로드 실패: bad', output_path: null };

function download(page) {
  return page.evaluate(() => {
    const b = document.getElementById('downloadBtn');
    return getComputedStyle(b).display === 'none' ? 'hidden' : b.disabled ? 'disabled' : 'enabled';
  });
}

test('the download button is there only while an icon of the current choice exists', async () => {
  const cases = [
    ['at start', async () => {}, 'hidden'],
    ['a file chosen', async (ui) => ui.selectFile(CAT), 'hidden'],
    ['converted', async (ui) => { await ui.selectFile(CAT); await ui.convert(CONVERTED); }, 'enabled'],
    ['converted, then another choice', async (ui) => {
      await ui.selectFile(CAT); await ui.convert(CONVERTED); await ui.selectFile('C:\\p\\dog.png');
    }, 'hidden'],
    ['the conversion failed', async (ui) => { await ui.selectFile(CAT); await ui.convert(FAILED); }, 'hidden'],
    ['the conversion call failed', async (ui) => { await ui.selectFile(CAT); await ui.convert(rejectWith('lost')); }, 'hidden'],
    ['converted, the switch turned, the new conversion failed', async (ui) => {
      await ui.selectFile(CAT); await ui.convert(CONVERTED); await ui.click('#keepAspect'); await ui.convert(FAILED);
    }, 'hidden'],
  ];
  for (const [name, reach, expected] of cases) {
    await withPage(session, { files: FILES }, async (ui) => {
      await reach(ui);
      assert.equal(await download(ui.page), expected, name);
    });
  }
});

test('long names and paths are shortened in the middle, whole in the tooltip, and never widen the window', async () => {
  const longName = 'holiday_' + 'x'.repeat(90) + '_final_v2.png';
  const folder = 'C:\\Users\\Mina\\' + 'Pictures_from_the_long_summer_holiday_by_the_sea\\'.repeat(3) + 'exports';
  const picture = folder + '\\' + longName;
  const icon = picture.replace(/\.png$/, '.ico');
  const files = { [picture.replace(/\\/g, '/')]: landscape(300, 200), [icon.replace(/\\/g, '/')]: badgeIco() };
  const noSideScroll = (page) => page.evaluate(() => {
    const s = document.scrollingElement;
    return s.scrollWidth <= s.clientWidth;
  });
  await withPage(session, { files }, async (ui) => {
    assert.deepEqual(await ui.page.viewportSize(), VIEWPORT);
    await ui.selectFile(picture);
    const shown = await ui.page.evaluate(() => {
      const e = document.getElementById('fileName');
      return { text: e.textContent, title: e.title };
    });
    assert.equal(shown.title, longName);
    assert.match(shown.text, /^holiday_x+…x+_final_v2\.png$/);
    assert.ok(shown.text.length < longName.length);
    const chosen = await ui.statusWithTitle();
    assert.deepEqual([chosen.text, chosen.title], ['Selected File: ' + shown.text, longName]);
    assert.ok(await noSideScroll(ui.page), 'no sideways scrolling with the name');

    await ui.convert({ success: true, message: '변환 완료', output_path: icon });
    const converted = await ui.statusWithTitle();
    assert.equal(converted.title, icon);
    const [, nameLine, folderLine] = converted.text.split('\n');
    assert.match(nameLine, /^Icon file: holiday_x+…x+_final_v2\.ico$/);
    assert.match(folderLine, /^Folder: C:\\Users\\Mina\\Pict.*….*\\exports$/);
    assert.ok(await noSideScroll(ui.page), 'no sideways scrolling with the folder');

    ui.answer('plugin:dialog|save', icon);
    ui.answer('copy_file', { success: true, message: '파일이 저장되었습니다: ' + icon, output_path: icon });
    await ui.click('#downloadBtn');
    const saved = await ui.statusWithTitle();
    assert.equal(saved.title, icon);
    assert.match(saved.text, /^File saved successfully!\nSaved to: C:\\Users.*….*_final_v2\.ico$/);
    assert.ok(await noSideScroll(ui.page), 'no sideways scrolling with the copy\'s path');
  });
});

test('a name a little too long for one line wraps inside the card instead of being cut', async () => {
  // Wide letters: within the length shown whole, but wider than the line.
  const name = 'W'.repeat(50) + '.png';
  await withPage(session, { files: { ['C:/p/' + name]: landscape(300, 200) } }, async (ui) => {
    await ui.selectFile('C:\\p\\' + name);
    const box = await ui.page.evaluate(() => {
      const e = document.getElementById('fileName');
      const card = document.querySelector('.file-info').getBoundingClientRect();
      const lines = e.getClientRects();
      return { text: e.textContent, lines: lines.length, inside: [...lines].every((r) => r.right <= card.right) };
    });
    assert.deepEqual(box, { text: name, lines: 2, inside: true });
  });
});

test('"Converting…" is in the page and painted before the native call starts', async () => {
  for (const lang of ['en', 'ja']) {
    await withPage(session, { files: FILES, language: lang }, async (ui) => {
      await ui.selectFile(CAT);
      await ui.page.evaluate(() => {
        const status = document.getElementById('status');
        new MutationObserver(() => {
          if (window.__convertingShownAt === undefined && status.textContent !== status.dataset.before) {
            window.__convertingShownAt = performance.now();
          }
        }).observe(status, { childList: true, characterData: true, subtree: true });
        status.dataset.before = status.textContent;
      });
      const held = deferred();
      let seenAtCall = null;
      ui.answer('convert_image', async () => {
        seenAtCall = await ui.page.evaluate(() => document.getElementById('status').textContent);
        return held.promise;
      });
      await ui.page.click('#convertBtn');
      await until(() => seenAtCall !== null, 'the conversion call');
      assert.equal(seenAtCall, TRANSLATIONS[lang].converting, lang);
      const times = await ui.page.evaluate(() => ({
        shown: window.__convertingShownAt,
        call: window.__vellumetCallTimes.find((c) => c.command === 'convert_image').at,
        frames: window.__vellumetFrameTimes,
      }));
      assert.ok(times.frames.some((f) => f > times.shown && f < times.call),
        `${lang}: a frame between the status (${times.shown}) and the call (${times.call}): ${times.frames}`);
      held.resolve(CONVERTED);
      await ui.idle();
    });
  }
});

test('keep proportions: off unless stored, stored on each change, sent with every conversion', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    const box = () => ui.page.evaluate(() => ({ checked: document.getElementById('keepAspect').checked, stored: localStorage.getItem('keepProportions') }));
    assert.deepEqual(await box(), { checked: false, stored: null });
    assert.equal(await ui.text('label.keep-aspect'), ' Keep proportions');
    await ui.selectFile(CAT);
    await ui.convert(FAILED);
    await ui.click('label.keep-aspect');
    assert.deepEqual(await box(), { checked: true, stored: 'true' });
    await ui.convert(CONVERTED);
    // Turning the switch after a conversion allows converting again with it.
    assert.equal(await ui.page.isEnabled('#convertBtn'), false);
    await ui.page.keyboard.press('Shift+Tab');
    await ui.page.focus('#keepAspect');
    await ui.page.keyboard.press('Space');
    await ui.idle();
    assert.deepEqual(await box(), { checked: false, stored: 'false' });
    assert.equal(await ui.page.isEnabled('#convertBtn'), true);
    await ui.convert(CONVERTED);
    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args.keepAspect), [false, true, false]);
    await ui.click('.lang-btn[data-lang="ja"]');
    assert.equal(await ui.text('label.keep-aspect'), ' ' + TRANSLATIONS.ja.keepAspect);
  });
  for (const [stored, checked] of [['true', true], ['false', false], ['yes', false]]) {
    await withPage(session, { files: FILES, storage: { keepProportions: stored } }, async (ui) => {
      assert.equal(await ui.page.isChecked('#keepAspect'), checked, stored);
      await ui.selectFile(CAT);
      await ui.convert(CONVERTED);
      assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args), [{ inputPath: CAT, keepAspect: checked }], stored);
    });
  }
});

test('no context menu, no reload or history keys; other keys, typing and Tab among them, work', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    const { page } = ui;
    // Listeners of the test's own, after the page's: did the page refuse the default?
    await page.evaluate(() => {
      window.__refused = [];
      for (const type of ['keydown', 'contextmenu', 'mouseup']) {
        window.addEventListener(type, (e) => window.__refused.push([type, e.key || e.button, e.defaultPrevented]));
      }
    });
    const refused = () => page.evaluate(() => window.__refused.splice(0));

    await page.click('h1', { button: 'right' });
    await page.click('#iconPreviews, #selectBtn', { button: 'right' });
    assert.deepEqual((await refused()).filter((r) => r[0] === 'contextmenu'), [['contextmenu', 2, true], ['contextmenu', 2, true]]);

    const keys = [
      ['F5', true], ['Control+r', true], ['Control+Shift+R', true], ['Control+F5', true], ['Shift+F5', true],
      ['Alt+ArrowLeft', true], ['Alt+ArrowRight', true],
      ['a', false], ['r', false], ['Shift+R', false], ['ArrowLeft', false], ['Control+c', false], ['Enter', false], ['Escape', false],
    ];
    // Keys of multimedia keyboards, which the driver cannot press, come as the web view delivers them.
    const mediaKeys = ['BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserHome'];
    for (const [press, expected] of [...keys, ...mediaKeys.map((k) => [k, true])]) {
      if (mediaKeys.includes(press)) {
        await page.evaluate((key) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })), press);
      } else {
        await page.keyboard.press(press);
      }
      const seen = (await refused()).filter((r) => r[0] === 'keydown');
      assert.equal(seen.at(-1)[2], expected, press);
    }
    // Tab still moves the focus from control to control.
    await page.focus('#selectBtn');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'keepAspect');
    assert.equal((await refused()).at(-1)[2], false);
    // The mouse's back and forward buttons do nothing either.
    await page.mouse.move(100, 100);
    for (const button of [3, 4]) {
      await page.evaluate((b) => document.body.dispatchEvent(new MouseEvent('mouseup', { button: b, bubbles: true, cancelable: true })), button);
    }
    assert.deepEqual((await refused()).filter((r) => r[0] === 'mouseup'), [['mouseup', 3, true], ['mouseup', 4, true]]);
    assert.equal(page.url(), ui.pageUrl);
  });
});
