// The whole user flow against the stand-in host: choosing, previewing,
// converting, the six size previews, saving, and choosing again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith, deferred, until, LOCAL_FILE_PREFIX } from './harness.mjs';
import { landscape, badgeIco, makePng, ICON_SIZES } from './fixtures.mjs';
import { TRANSLATIONS, ENGINE_EXTENSIONS } from './page_source.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const CAT = 'C:\\Users\\Mina\\Pictures\\cat.png';
const CAT_URL = LOCAL_FILE_PREFIX + 'C:/Users/Mina/Pictures/cat.png';
const CAT_ICO = 'C:\\Users\\Mina\\Pictures\\cat.ico';
const CAT_ICO_URL = LOCAL_FILE_PREFIX + 'C:/Users/Mina/Pictures/cat.ico';
const CONVERTED = { success: true, message: '변환 완료', output_path: CAT_ICO };
const FILES = {
  'C:/Users/Mina/Pictures/cat.png': landscape(300, 200), 'C:/Users/Mina/Pictures/cat.ico': badgeIco(),
  // Pictures that preview, so that the status names them in the success style.
  'C:/Users/Mina/Pictures/dog.jpg': landscape(200, 300), 'C:/p/dog.png': landscape(200, 300),
};

// Every format the engine reads first, then the images a web view can preview.
const OPEN_ARGS = { options: { multiple: false, filters: [
  { name: 'All supported images', extensions: ENGINE_EXTENSIONS },
  { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'bmp', 'gif'] },
] } };
const CONVERTED_STATUS = '✅ Conversion Complete!\nIcon file: cat.ico\nFolder: C:\\Users\\Mina\\Pictures';
const SAVE_ARGS = { options: { defaultPath: 'icon.ico', filters: [{ name: 'Icon', extensions: ['ico'] }] } };

function pageState(page) {
  return page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const img = document.querySelector('#preview img');
    return {
      fileInfo: shown('fileInfo'),
      fileName: document.getElementById('fileName').textContent,
      fileSize: document.getElementById('fileSize').textContent,
      preview: img && img.getAttribute('src'),
      convertEnabled: !document.getElementById('convertBtn').disabled,
      download: shown('downloadBtn') ? (document.getElementById('downloadBtn').disabled ? 'disabled' : 'enabled') : 'hidden',
      sizesBox: shown('previewContainer'),
      status: [document.getElementById('status').className, document.getElementById('status').textContent],
    };
  });
}

test('cancelling the open dialog changes nothing, before and after a choice', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    const initial = await pageState(ui.page);
    await ui.selectFile(null);
    assert.deepEqual(await pageState(ui.page), initial);
    assert.deepEqual(initial.status, ['status', '']);

    await ui.selectFile(CAT);
    const chosen = await pageState(ui.page);
    await ui.selectFile(null);
    assert.deepEqual(await pageState(ui.page), chosen);
    assert.deepEqual(ui.callsOf('plugin:dialog|open').map((c) => c.args), [OPEN_ARGS, OPEN_ARGS, OPEN_ARGS]);
    assert.equal(ui.callsOf('convert_image').length, 0);
  });
});

test('choosing a file shows its name, "-", a preview from the backslash path, and enables convert', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(CAT);
    assert.deepEqual(await pageState(ui.page), {
      fileInfo: true, fileName: 'cat.png', fileSize: '-', preview: CAT_URL, convertEnabled: true,
      download: 'hidden', sizesBox: false, status: ['status success', 'Selected File: cat.png'],
    });
    // The host's local-file scheme got the path with forward slashes, and the
    // 300x200 picture is scaled into the 150 px box.
    const img = ui.page.locator('#preview img');
    await until(() => img.evaluate((e) => e.complete && e.naturalWidth > 0), 'preview to load');
    assert.deepEqual(ui.fileRequests, ['C:/Users/Mina/Pictures/cat.png']);
    assert.equal(await img.getAttribute('alt'), 'Preview');
    const box = await img.boundingBox();
    assert.deepEqual([Math.round(box.width), Math.round(box.height)], [150, 100]);
    assert.deepEqual((await ui.labels()).slice(4), [
      ['log', '파일 선택 버튼 클릭됨'],
      ['log', 'plugin:dialog|open 호출 중...'],
      ['log', '선택된 파일:', CAT],
      ['log', '파일 처리 시작:', CAT],
      ['log', '미리보기 URL:', CAT_URL],
    ]);
  });
});

test('a small source image is not enlarged; one that cannot load hides itself, logs, and says so in the status', async () => {
  const files = { 'C:/p/small.png': makePng(40, 30, () => [200, 50, 50, 255]) };
  await withPage(session, { files }, async (ui) => {
    await ui.selectFile('C:\\p\\small.png');
    const img = ui.page.locator('#preview img');
    await until(() => img.evaluate((e) => e.complete && e.naturalWidth > 0), 'preview to load');
    const box = await img.boundingBox();
    assert.deepEqual([box.width, box.height], [40, 30]);

    // Not served (status 500): the inline handler logs the errorFileLoad text,
    // and the status line says so in the error style; converting stays possible.
    await ui.selectFile('C:\\p\\gone.png');
    await ui.waitForLog('Failed to load file. Please select an image file.');
    assert.equal(await ui.page.locator('#preview img').evaluate((e) => e.style.display), 'none');
    await until(async () => (await ui.status()).className === 'status error', 'the preview failure in the status');
    assert.deepEqual(await pageState(ui.page).then((s) => [s.fileName, s.convertEnabled, s.status]),
      ['gone.png', true, ['status error', 'Selected File: gone.png\n' + TRANSLATIONS.en.previewFailed]]);
    await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\p\\gone.ico' });
    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args), [{ inputPath: 'C:\\p\\gone.png', keepAspect: false }]);
    assert.equal((await ui.status()).className, 'status success');
  });
});

test('a successful conversion shows six previews 256..16, the download button, and keeps convert disabled', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(CAT);
    const held = deferred();
    ui.answer('convert_image', () => held.promise);
    await ui.page.click('#convertBtn');
    await ui.waitForLog('변환 시작:');
    // While it runs: the converting status in the success style, convert disabled.
    assert.deepEqual(await pageState(ui.page).then((s) => [s.status, s.convertEnabled]),
      [['status success', 'Converting…'], false]);
    held.resolve(CONVERTED);
    await ui.idle();

    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args), [{ inputPath: CAT, keepAspect: false }]);
    assert.deepEqual(await pageState(ui.page), {
      fileInfo: true, fileName: 'cat.png', fileSize: '-', preview: CAT_URL, convertEnabled: false,
      download: 'enabled', sizesBox: true, status: ['status success', CONVERTED_STATUS],
    });
    // This session's local files cannot be read by the page's scripts (see
    // sizes.test.mjs for those that can): every view shows the icon file itself.
    const previews = await ui.page.$$eval('#iconPreviews > *', (items) => items.map((item) => ({
      className: item.className,
      children: [...item.children].map((c) => c.className || c.localName),
      images: [...item.querySelectorAll('img')].map((img) => ({
        attributes: Object.fromEntries([...img.attributes].map((a) => [a.name, a.value])),
        rendering: getComputedStyle(img).imageRendering,
        box: img.getBoundingClientRect().width,
      })),
      caption: item.querySelector(':scope > p').textContent,
      zoomLabel: item.querySelector('.zoom-label')?.textContent ?? null,
    })));
    const image = (className, side, alt) => ({
      attributes: { class: className, width: String(side), height: String(side), alt, style: 'image-rendering: pixelated;', src: CAT_ICO_URL },
      rendering: 'pixelated',
      box: side,
    });
    assert.deepEqual(previews, ICON_SIZES.map((n) => ({
      className: 'icon-preview',
      children: ['icon-views', 'p'],
      images: [image('icon-true', n, `${n}x${n}`), ...(n <= 48 ? [image('icon-zoom', 4 * n, `${n}x${n} (Enlarged 4×)`)] : [])],
      caption: `${n}x${n}`,
      zoomLabel: n <= 48 ? 'Enlarged 4×' : null,
    })));
    await until(() => ui.page.$$eval('#iconPreviews img', (imgs) => imgs.every((i) => i.complete && i.naturalWidth > 0)),
      'icon previews to load');
    assert.deepEqual((await ui.labels()).filter((l) => /^변환/.test(l[1])), [
      ['log', '변환 시작:', CAT],
      ['log', '변환 결과:', '<object>'],
    ]);
    assert.deepEqual((await ui.logs()).find((e) => e.args[0] === '변환 결과:').args[1], CONVERTED);
  });
});

test('a failed conversion shows the page prefix and the whole answer or rejection text, and re-enables convert', async () => {
  const cases = [
    { answer: { success: false, message: '변환 실패: 이미지 로드 실패: No such file (os error 2)', output_path: null },
      status: 'Conversion failed: Could not read the picture: No such file (os error 2)', error: null },
    // A message in a form the page does not know is shown as it came.
    { answer: { success: false, message: '변환 실패: 이미지 열기 실패: No such file (os error 2)', output_path: null },
      status: 'Conversion failed: 이미지 열기 실패: No such file (os error 2)', error: null },
    { answer: rejectWith('invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath'),
      status: 'Conversion failed: invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath',
      error: ['error', '변환 에러:', 'invalid args `inputPath` for command `convert_image`: command convert_image missing required key inputPath'] },
  ];
  for (const c of cases) {
    await withPage(session, { files: FILES }, async (ui) => {
      await ui.selectFile(CAT);
      await ui.convert(c.answer);
      const state = await pageState(ui.page);
      assert.deepEqual([state.status, state.convertEnabled, state.download, state.sizesBox],
        [['status error', c.status], true, 'hidden', false]);
      const errors = (await ui.labels()).filter((l) => l[0] === 'error' && l[1] === '변환 에러:');
      assert.deepEqual(errors, c.error ? [c.error] : []);
    });
  }
});

test('saving: cancel shows nothing; success, failure answer and rejections show their status', async () => {
  const COPY_FAILURE = '파일 복사 실패: Access is denied. (os error 5)';
  const DEST = 'D:\\Icons\\cat copy.ico';
  const cases = [
    { name: 'cancel', save: null, copy: undefined, status: ['status success', CONVERTED_STATUS], copied: [] },
    { name: 'success', save: DEST, copy: { success: true, message: '파일이 저장되었습니다: ' + DEST, output_path: DEST },
      status: ['status success', 'File saved successfully!\nSaved to: ' + DEST], copied: [{ source: CAT_ICO, destination: DEST }] },
    { name: 'failure answer', save: DEST,
      copy: { success: false, message: COPY_FAILURE, output_path: null },
      status: ['status error', 'Download failed: Could not copy the file: Access is denied. (os error 5)'],
      copied: [{ source: CAT_ICO, destination: DEST }], logged: ['error', '복사 실패 메시지:', COPY_FAILURE] },
    { name: 'dialog rejected', save: rejectWith('dialog failed'), copy: undefined,
      status: ['status error', 'Download failed: dialog failed'], copied: [], error: 'dialog failed' },
    { name: 'copy rejected', save: DEST, copy: rejectWith('invalid args `destination` for command `copy_file`: bad'),
      status: ['status error', 'Download failed: invalid args `destination` for command `copy_file`: bad'],
      copied: [{ source: CAT_ICO, destination: DEST }], error: 'invalid args `destination` for command `copy_file`: bad' },
  ];
  for (const c of cases) {
    await withPage(session, { files: FILES }, async (ui) => {
      await ui.selectFile(CAT);
      await ui.convert(CONVERTED);
      ui.answer('plugin:dialog|save', c.save);
      if (c.copy !== undefined) ui.answer('copy_file', c.copy);
      await ui.click('#downloadBtn');

      assert.deepEqual(ui.callsOf('plugin:dialog|save').map((x) => x.args), [SAVE_ARGS], c.name);
      assert.deepEqual(ui.callsOf('copy_file').map((x) => x.args), c.copied, c.name);
      const state = await pageState(ui.page);
      assert.deepEqual(state.status, c.status, c.name);
      // Saving never changes a button.
      assert.deepEqual([state.download, state.convertEnabled, state.sizesBox], ['enabled', false, true], c.name);
      const labels = await ui.labels();
      if (typeof c.save === 'string' || c.save === null) {
        assert.ok(labels.some((l) => l[1] === '저장 경로:' && l[2] === c.save), c.name);
      }
      const errors = [...(c.error ? [['error', '저장 에러:', c.error]] : []), ...(c.logged ? [c.logged] : [])];
      assert.deepEqual(labels.filter((l) => l[0] === 'error'), errors, c.name);
    });
  }
});

test('the icon can be saved again, to another place', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(CAT);
    await ui.convert(CONVERTED);
    ui.answer('copy_file', (args) => ({ success: true, message: '파일이 저장되었습니다: ' + args.destination, output_path: args.destination }));
    for (const dest of ['D:\\a.ico', 'E:\\b.ico']) {
      ui.answer('plugin:dialog|save', dest);
      await ui.click('#downloadBtn');
    }
    assert.deepEqual(ui.callsOf('copy_file').map((x) => x.args.destination), ['D:\\a.ico', 'E:\\b.ico']);
  });
});

test('choosing again after a conversion hides the sizes, the download button and the icon', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(CAT);
    await ui.convert(CONVERTED);
    await ui.selectFile('C:\\Users\\Mina\\Pictures\\dog.jpg');
    assert.deepEqual(await pageState(ui.page), {
      fileInfo: true, fileName: 'dog.jpg', fileSize: '-', preview: LOCAL_FILE_PREFIX + 'C:/Users/Mina/Pictures/dog.jpg',
      convertEnabled: true, download: 'hidden', sizesBox: false, status: ['status success', 'Selected File: dog.jpg'],
    });
    assert.equal(await ui.page.locator('#iconPreviews .icon-preview').count(), 6, 'old previews stay, hidden');
    // A press by script as well: the button is disabled too, so nothing happens.
    await ui.page.evaluate(() => document.getElementById('downloadBtn').click());
    await ui.idle();
    assert.equal(ui.callsOf('plugin:dialog|save').length, 0);

    // The next conversion replaces the six previews with the new icon's.
    const dogIco = { success: true, message: '변환 완료', output_path: 'C:\\Users\\Mina\\Pictures\\dog.ico' };
    await ui.convert(dogIco);
    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args.inputPath), [CAT, 'C:\\Users\\Mina\\Pictures\\dog.jpg']);
    assert.deepEqual(await ui.page.$$eval('#iconPreviews img', (imgs) => [...new Set(imgs.map((i) => i.getAttribute('src')))]),
      [LOCAL_FILE_PREFIX + 'C:/Users/Mina/Pictures/dog.ico']);
    assert.equal(await ui.page.locator('#iconPreviews .icon-preview').count(), 6);
  });
});

test('a conversion answer that arrives after another file was chosen is dropped', async () => {
  for (const late of [CONVERTED, { success: false, message: '변환 실패: x', output_path: null }]) {
    await withPage(session, { files: FILES }, async (ui) => {
      await ui.selectFile(CAT);
      const held = deferred();
      ui.answer('convert_image', () => held.promise);
      await ui.page.click('#convertBtn');
      await until(() => ui.callsOf('convert_image').length === 1, 'the conversion call');
      ui.answer('plugin:dialog|open', 'C:\\p\\dog.png');
      await ui.page.click('#selectBtn');
      await ui.waitForLog('파일 처리 시작:');
      held.resolve(late);
      await ui.idle();
      const state = await pageState(ui.page);
      assert.deepEqual([state.fileName, state.convertEnabled, state.download, state.sizesBox, state.status],
        ['dog.png', true, 'hidden', false, ['status success', 'Selected File: dog.png']]);
      assert.equal(await ui.page.locator('#iconPreviews .icon-preview').count(), 0);
    });
  }
});

test('a failed open dialog call shows a Korean error status in every language', async () => {
  await withPage(session, { language: 'ja' }, async (ui) => {
    ui.answer('plugin:dialog|open', rejectWith('dialog unavailable'));
    await ui.click('#selectBtn');
    assert.deepEqual(await ui.status(), { text: '파일 선택 실패: dialog unavailable', className: 'status error', visible: true });
    assert.deepEqual((await ui.labels()).filter((l) => l[0] === 'error'), [['error', '파일 선택 에러:', 'dialog unavailable']]);
  });
});
