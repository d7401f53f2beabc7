// The page as a person sees it at the window's 650 x 500: screenshots per
// language and scheme and of the states that matter (looked at by a person,
// not compared pixel by pixel), and checks that nothing overflows or overlaps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, withPage, ROOT, VIEWPORT } from './harness.mjs';
import { landscape, badgeIco, proportionalIco } from './fixtures.mjs';
import { LANGUAGES, TRANSLATIONS } from './page_source.mjs';

const SHOTS = path.resolve(ROOT, process.env.VELLUMET_SCREENSHOT_DIR || 'build/screenshots/page');

let session;
before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  session = await startSession();
});
after(() => session?.close());

const FILES = { 'C:/Users/Mina/Pictures/sunset.png': landscape(300, 200), 'C:/Users/Mina/Pictures/sunset.ico': badgeIco() };

// Boxes that sit side by side must not overlap, nothing may stick out of the
// card, the page must not scroll sideways, and no element may cut its text.
function layoutProblems(pairs) {
  const problems = [];
  const box = (sel) => document.querySelector(sel).getBoundingClientRect();
  const overlap = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  for (const [a, b] of pairs) if (overlap(box(a), box(b))) problems.push(`${a} overlaps ${b}`);
  const items = [...document.querySelectorAll('.icon-preview')].filter((e) => e.offsetParent);
  items.forEach((a, i) => items.slice(i + 1).forEach((b) => {
    if (overlap(a.getBoundingClientRect(), b.getBoundingClientRect())) problems.push('icon previews overlap');
  }));
  if (document.documentElement.scrollWidth > window.innerWidth) problems.push('page scrolls sideways');
  const card = box('.container');
  for (const el of document.querySelectorAll('.container *')) {
    if (!el.offsetParent && getComputedStyle(el).position !== 'fixed') continue; // not rendered
    const r = el.getBoundingClientRect();
    if (r.left < card.left - 0.5 || r.right > card.right + 0.5) problems.push(`${el.outerHTML.slice(0, 60)} leaves the card`);
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== 'visible') problems.push(`${el.outerHTML.slice(0, 60)} cuts its text`);
  }
  if (document.querySelector('.version').getClientRects().length !== 1) problems.push('version badge wraps');
  return problems;
}

const SIDE_BY_SIDE = [
  ['h1', '.version'],
  ['.header-left', '.language-selector'],
  ['#selectBtn', '.file-hint'],
  ['#convertBtn', '#downloadBtn'],
];

async function imagesLoaded(page) {
  await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0));
  await page.evaluate(() => document.fonts.ready);
}

for (const [lang, colorScheme] of [...LANGUAGES.map((l) => [l, 'light']), ['en', 'dark'], ['ja', 'dark']]) {
  const suffix = colorScheme === 'dark' ? '-dark' : '';
  test(`screenshot at 650 x 500 in ${lang}, ${colorScheme}`, async () => {
    await withPage(session, { language: lang, colorScheme, files: FILES, answers: { get_version: '1.0.0' } }, async (ui) => {
      await imagesLoaded(ui.page);
      const gradient = await ui.page.evaluate(() => getComputedStyle(document.body).backgroundImage);
      if (colorScheme === 'light') {
        assert.match(gradient, /^linear-gradient\(135deg, rgb\(102, 126, 234\) 0%, rgb\(118, 75, 162\) 100%\)$/);
      } else {
        assert.match(gradient, /^linear-gradient\(135deg, rgb\(\d+, \d+, \d+\) 0%, rgb\(\d+, \d+, \d+\) 100%\)$/);
      }
      assert.deepEqual(await ui.page.evaluate(layoutProblems, SIDE_BY_SIDE), []);
      // At start the whole card fits the window.
      const card = await ui.page.locator('.container').boundingBox();
      assert.ok(card.y >= 0 && card.y + card.height <= VIEWPORT.height, JSON.stringify(card));
      await ui.page.screenshot({ path: path.join(SHOTS, `page-${lang}${suffix}.png`) });

      // Converted: the page scrolls, but nothing is cut off or overlapping.
      await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
      await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\Users\\Mina\\Pictures\\sunset.ico' });
      await imagesLoaded(ui.page);
      assert.deepEqual(await ui.page.evaluate(layoutProblems, SIDE_BY_SIDE), []);
      await ui.page.screenshot({ path: path.join(SHOTS, `page-${lang}${suffix}-converted-full.png`), fullPage: true });
    });
  });
}

// The states worth a look, each with stand-in answers.
const LONG_NAME = 'Urlaubsfotos_Sommer_2026_am_Meer_mit_der_ganzen_Familie_und_dem_Hund_bearbeitet_final.png';
const LONG_FOLDER = 'C:\\Users\\Mina\\Pictures\\Reisen\\2026\\Sommer_an_der_Nordsee_mit_Freunden\\Auswahl';
const STATES = [
  { name: 'failure-format-mismatch', language: 'en', reach: async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
    await ui.convert({ success: false, message: '변환 실패: 이미지 로드 실패: Format error decoding Png: invalid signature', output_path: null,
      cause: 'format_mismatch', content_format: 'Jpeg', extension_format: 'Png' });
  } },
  { name: 'failure-too-large-ko', language: 'ko', reach: async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
    await ui.convert({ success: false, message: '변환 실패: 이미지 로드 실패: Memory limit exceeded', output_path: null, cause: 'too_large', width: 60000, height: 40000 });
  } },
  { name: 'read-only-folder', language: 'en', reach: async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
    await ui.convert({ success: false, message: '변환 실패: 파일 생성 실패: Read-only file system (os error 30)', output_path: null, cause: 'not_writable' });
  } },
  { name: 'read-only-folder-ja-dark', language: 'ja', colorScheme: 'dark', reach: async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
    await ui.convert({ success: false, message: '변환 실패: 파일 생성 실패: Access is denied. (os error 5)', output_path: null, cause: 'not_writable' });
  } },
  { name: 'long-name', language: 'en', reach: async (ui) => {
    await ui.selectFile(LONG_FOLDER + '\\' + LONG_NAME);
    await ui.convert({ success: true, message: '변환 완료', output_path: LONG_FOLDER + '\\' + LONG_NAME.replace(/png$/, 'ico') });
  } },
  { name: 'keep-proportions', language: 'en', storage: { keepProportions: 'true' }, reach: async (ui) => {
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\wide.png');
    await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\Users\\Mina\\Pictures\\wide.ico' });
    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args.keepAspect), [true]);
  } },
];

const STATE_FILES = {
  ...FILES,
  'C:/Users/Mina/Pictures/wide.png': landscape(300, 150),
  'C:/Users/Mina/Pictures/wide.ico': proportionalIco(300, 150, (u, v) => (v < 0.6 ? [135, 190, 235, 255] : [60 + Math.floor(u * 40), 150, 70, 255])),
  [(LONG_FOLDER + '/' + LONG_NAME).replace(/\\/g, '/')]: landscape(300, 200),
  [(LONG_FOLDER + '/' + LONG_NAME.replace(/png$/, 'ico')).replace(/\\/g, '/')]: badgeIco(),
};

for (const state of STATES) {
  test(`screenshot of ${state.name}`, async () => {
    const options = { language: state.language, colorScheme: state.colorScheme, storage: state.storage, files: STATE_FILES, answers: { get_version: '1.0.0' } };
    await withPage(session, options, async (ui) => {
      await state.reach(ui);
      await imagesLoaded(ui.page);
      assert.deepEqual(await ui.page.evaluate(layoutProblems, SIDE_BY_SIDE), []);
      const status = await ui.status();
      assert.ok(status.visible && status.text.startsWith(TRANSLATIONS[state.language].errorConversion)
        || status.text.startsWith(TRANSLATIONS[state.language].conversionComplete), status.text);
      await ui.page.evaluate(() => window.scrollTo(0, 0));
      await ui.page.screenshot({ path: path.join(SHOTS, `state-${state.name}.png`), fullPage: true });
    });
  });
}
