// The page as a person sees it at the window's 650 x 500: one screenshot per
// language (looked at by a person, not compared pixel by pixel), plus a full
// page of the converted state, and checks that nothing overflows or overlaps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, withPage, ROOT, VIEWPORT } from './harness.mjs';
import { landscape, badgeIco } from './fixtures.mjs';
import { LANGUAGES } from './page_source.mjs';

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

for (const lang of LANGUAGES) {
  test(`screenshot at 650 x 500 in ${lang}`, async () => {
    await withPage(session, { language: lang, files: FILES, answers: { get_version: '1.0.0' } }, async (ui) => {
      await imagesLoaded(ui.page);
      const gradient = await ui.page.evaluate(() => getComputedStyle(document.body).backgroundImage);
      assert.match(gradient, /^linear-gradient\(135deg, rgb\(102, 126, 234\) 0%, rgb\(118, 75, 162\) 100%\)$/);
      assert.deepEqual(await ui.page.evaluate(layoutProblems, SIDE_BY_SIDE), []);
      // At start the whole card fits the window.
      const card = await ui.page.locator('.container').boundingBox();
      assert.ok(card.y >= 0 && card.y + card.height <= VIEWPORT.height, JSON.stringify(card));
      await ui.page.screenshot({ path: path.join(SHOTS, `page-${lang}.png`) });

      // Converted: the page scrolls, but nothing is cut off or overlapping.
      await ui.selectFile('C:\\Users\\Mina\\Pictures\\sunset.png');
      await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\Users\\Mina\\Pictures\\sunset.ico' });
      await imagesLoaded(ui.page);
      assert.deepEqual(await ui.page.evaluate(layoutProblems, SIDE_BY_SIDE), []);
      await ui.page.screenshot({ path: path.join(SHOTS, `page-${lang}-converted-full.png`), fullPage: true });
    });
  });
}
