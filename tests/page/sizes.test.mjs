// The six size previews as a person judges them: each size's own picture from
// the icon, drawn at exactly its size in CSS pixels (padding and border outside
// it) over a light checkerboard, and 16, 32 and 48 also enlarged four times,
// nearest-neighbour. Pixels are read back from screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage } from './harness.mjs';
import { makePng, makeIco, decodePng, ICON_SIZES } from './fixtures.mjs';
import { TRANSLATIONS } from './page_source.mjs';

// Local files under an http prefix, as on Windows: the page can read the icon's bytes.
const PREFIX = 'http://vellumet-file.localhost/';
let session;
before(async () => { session = await startSession({ localFilePrefix: PREFIX }); });
after(() => session?.close());

// Size n: the left quarter transparent, the rest a one-pixel checker of two
// colours of its own, so that any scaling, or another size's picture, shows.
const colours = (n) => [[n % 251, 40, 200 - n / 2, 255], [230, (3 * n) % 251, 30, 255]];
function sizePicture(n) {
  return makePng(n, n, (x, y) => (x < n / 4 ? [0, 0, 0, 0] : colours(n)[(x + y) % 2]));
}
const ICON = makeIco(ICON_SIZES.map((n) => [n, sizePicture(n)]));
const FILES = { 'C:/p/pic.png': sizePicture(64), 'C:/p/pic.ico': ICON };

async function convertedPage(ui) {
  await ui.selectFile('C:\\p\\pic.png');
  await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\p\\pic.ico' });
  await ui.page.waitForFunction(() => [...document.querySelectorAll('#iconPreviews img')].every((i) => i.complete && i.naturalWidth > 0));
}

test('each view is exactly its size in CSS pixels, its picture not shrunk by padding or border', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await convertedPage(ui);
    const views = await ui.page.$$eval('#iconPreviews img', (imgs) => imgs.map((img) => {
      const r = img.getBoundingClientRect();
      const s = getComputedStyle(img);
      const edges = ['paddingTop', 'paddingRight', 'paddingBottom', 'paddingLeft', 'borderTopWidth', 'borderRightWidth', 'borderBottomWidth', 'borderLeftWidth'];
      return {
        className: img.className,
        box: [r.width, r.height],
        content: [img.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight), img.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom)],
        natural: img.naturalWidth,
        edges: edges.map((e) => parseFloat(s[e])),
        rendering: s.imageRendering,
        label: img.closest('.icon-zoom-view')?.querySelector('.zoom-label')?.textContent ?? null,
      };
    }));
    const expected = [];
    for (const n of ICON_SIZES) {
      expected.push({ className: 'icon-true', box: [n, n], content: [n, n], natural: n, edges: Array(8).fill(0), rendering: 'pixelated', label: null });
      if (n <= 48) {
        expected.push({ className: 'icon-zoom', box: [4 * n, 4 * n], content: [4 * n, 4 * n], natural: n, edges: Array(8).fill(0),
          rendering: 'pixelated', label: TRANSLATIONS.en.enlarged });
      }
    }
    assert.deepEqual(views, expected);
  });
});

test('the screen shows each size\'s own pixels, one to one and four times enlarged, over a light checkerboard', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await convertedPage(ui);
    const boxes = await ui.page.$$eval('#iconPreviews img', (imgs) => imgs.map((img) => (
      { className: img.className, n: img.naturalWidth, side: img.getBoundingClientRect().width })));
    for (const box of boxes) {
      await ui.page.$$eval('#iconPreviews img', (imgs, i) => imgs[i].scrollIntoView({ block: 'center' }), boxes.indexOf(box));
      const r = await ui.page.$$eval('#iconPreviews img', (imgs, i) => {
        const b = imgs[i].getBoundingClientRect();
        return { x: b.left, y: b.top };
      }, boxes.indexOf(box));
      // A box centred in its card may start half-way into a pixel; the browser
      // draws it from the nearest one.
      const shot = decodePng(await ui.page.screenshot({ clip: { x: Math.round(r.x), y: Math.round(r.y), width: box.side, height: box.side } }));
      const scale = box.side / box.n;
      const where = `${box.className} ${box.n}`;
      const [a, b] = colours(box.n);
      const backdrop = new Set();
      let wrong = 0;
      for (let y = 0; y < box.side; y++) {
        for (let x = 0; x < box.side; x++) {
          const [sx, sy] = [Math.floor(x / scale), Math.floor(y / scale)];
          const seen = shot.pixel(x, y);
          if (sx < box.n / 4) {
            backdrop.add(seen.slice(0, 3).join(','));
          } else if (seen.slice(0, 3).join() !== [a, b][(sx + sy) % 2].slice(0, 3).join()) {
            wrong += 1;
          }
        }
      }
      assert.equal(wrong, 0, `${where}: pixels that are not the picture's`);
      // The transparent quarter shows the checkerboard: two light greys, no more.
      assert.equal(backdrop.size, 2, `${where}: ${[...backdrop]}`);
      for (const grey of backdrop) {
        const [r0, g0, b0] = grey.split(',').map(Number);
        assert.ok(Math.min(r0, g0, b0) >= 200, `${where}: the checkerboard is light (${grey})`);
      }
    }
  });
});

test('an icon the page cannot read leaves each view on the icon file itself', async () => {
  for (const [name, bytes] of [['not an icon', Buffer.from('not an icon')], ['no PNG entries', makeIco([])]]) {
    await withPage(session, { files: { 'C:/p/pic.png': sizePicture(64), 'C:/p/pic.ico': bytes } }, async (ui) => {
      await ui.selectFile('C:\\p\\pic.png');
      await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\p\\pic.ico' });
      const sources = await ui.page.$$eval('#iconPreviews img', (imgs) => [...new Set(imgs.map((i) => i.getAttribute('src')))]);
      assert.deepEqual(sources, [PREFIX + 'C:/p/pic.ico'], name);
    });
  }
});
