// The document as stored, the translation table the page carries, and what the
// controller does when it loads, with and without the host's page interface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith } from './harness.mjs';
import { TRANSLATIONS, TRANSLATION_KEYS, KEYED_ELEMENTS, LANGUAGES } from './expected.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const EXPECTED_HEAD = `head
  meta[charset=UTF-8]
  meta[content=width=device-width, initial-scale=1.0][name=viewport]
  title "Vellumet"
  link[href=styles.css][rel=stylesheet]`;

const EXPECTED_BODY = `body
  div.container
    header
      div.header-left
        h1[data-i18n=title] "🎨 Vellumet"
        span.version
          span[data-i18n=version] "Version"
          span#version "v1.0.0"
      div.language-selector
        button.lang-btn.active[data-lang=en] "EN"
        button.lang-btn[data-lang=ja] "JP"
        button.lang-btn[data-lang=ko] "KR"
    div.description
      p[data-i18n=description1] "Convert image files to Windows icon files (.ico)."
      p[data-i18n=description2] "Includes 256x256, 128x128, 64x64, 48x48, 32x32, 16x16 sizes."
    div.select-file-area
      button#selectBtn.btn.btn-select[data-i18n=selectFile] "📁 Select Image File"
      span.file-hint[data-i18n=selectHint] "PNG, JPG, JPEG, BMP, GIF"
    div#fileInfo.file-info[style=display: none;]
      p
        strong[data-i18n=selectedFile] "Selected File:"
        span#fileName
      p
        strong[data-i18n=fileSize] "File Size:"
        span#fileSize
      div#preview.preview
    div.actions
      button#convertBtn.btn.btn-convert[data-i18n=convertBtn][disabled] "🔄 Convert to ICO"
      button#downloadBtn.btn.btn-download[data-i18n=downloadBtn][disabled][style=display: none;] "💾 Download ICO File"
    div#status.status
    div#previewContainer.preview-container[style=display: none;]
      h3[data-i18n=conversionComplete] "✅ Conversion Complete!"
      p[data-i18n=generatedSizes] "Generated sizes:"
      div#iconPreviews.icon-previews
    footer.footer
      p
        "Made by"
        a.external-link[data-url=https://github.com/][href=#] "The Vellumet developers"
        span.separator "•"
        span.license "Free to use"
        span.separator "•"
        a.external-link[data-url=https://opensource.org/license/mit][href=#] "MIT License"
  script[src=i18n.js]
  script[src=main.js]`;

// One line per element: tag, id, classes, other attributes sorted, and the text
// of a leaf; text between child elements gets a line of its own.
function outlineInPage(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const out = [];
  const walk = (el, depth) => {
    const pad = '  '.repeat(depth);
    const attrs = [...el.attributes].filter((a) => a.name !== 'id' && a.name !== 'class')
      .map((a) => (a.value === '' ? `[${a.name}]` : `[${a.name}=${a.value}]`)).sort();
    let line = pad + el.localName + (el.id ? '#' + el.id : '') + [...el.classList].map((c) => '.' + c).join('') + attrs.join('');
    if (el.children.length === 0) {
      if (el.textContent !== '') line += ' ' + JSON.stringify(el.textContent);
      out.push(line);
      return;
    }
    out.push(line);
    for (const node of el.childNodes) {
      if (node.nodeType === Node.ELEMENT_NODE) walk(node, depth + 1);
      else if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '') {
        out.push(pad + '  ' + JSON.stringify(node.textContent.replace(/\s+/g, ' ').trim()));
      }
    }
  };
  walk(doc.head, 0);
  const head = out.splice(0).join('\n');
  walk(doc.body, 0);
  return {
    doctype: doc.doctype && doc.doctype.name,
    rootLang: doc.documentElement.getAttribute('lang'),
    head,
    body: out.join('\n'),
    badge: doc.querySelector('.version').textContent,
    fileLabels: [...doc.querySelectorAll('#fileInfo p')].map((p) => p.textContent),
    ids: [...doc.querySelectorAll('[id]')].map((e) => e.id),
    keyed: [...doc.querySelectorAll('[data-i18n]')].map((e) => e.getAttribute('data-i18n')),
  };
}

test('the document holds every designed element, in order, with its static text', async () => {
  await withPage(session, {}, async ({ page, pageUrl }) => {
    const html = await page.evaluate((url) => fetch(url).then((r) => r.text()), pageUrl);
    const doc = await page.evaluate(outlineInPage, html);
    assert.equal(doc.doctype, 'html');
    assert.equal(doc.rootLang, 'en');
    assert.equal(doc.head, EXPECTED_HEAD);
    assert.equal(doc.body, EXPECTED_BODY);
    assert.equal(doc.badge, 'Version v1.0.0');
    assert.deepEqual(doc.fileLabels, ['Selected File: ', 'File Size: ']);
    assert.deepEqual(doc.ids, ['version', 'selectBtn', 'fileInfo', 'fileName', 'fileSize', 'preview', 'convertBtn',
      'downloadBtn', 'status', 'previewContainer', 'iconPreviews']);
    assert.deepEqual(doc.keyed, KEYED_ELEMENTS);
  });
});

test('the page carries the whole translation table, character for character', async () => {
  await withPage(session, {}, async ({ page }) => {
    const table = await page.evaluate(() => translations);
    assert.deepEqual(Object.keys(table), LANGUAGES);
    for (const lang of LANGUAGES) {
      assert.deepEqual(Object.keys(table[lang]), TRANSLATION_KEYS, lang + ' keys in order');
      assert.deepEqual(table[lang], TRANSLATIONS[lang], lang + ' texts');
    }
  });
});

test('start-up with the interface: messages in order, translation pass, version shown or fallen back', async () => {
  const cases = [
    { answer: 'unknown', shown: 'v1.0.0', log: ['log', '버전 로드 성공:', 'unknown'] },
    { answer: '', shown: 'v1.0.0', log: ['log', '버전 로드 성공:', ''] },
    { answer: '2.3.4', shown: 'v2.3.4', log: ['log', '버전 로드 성공:', '2.3.4'] },
    { answer: rejectWith('Command get_version not found'), shown: 'v1.0.0',
      log: ['error', '버전 로드 실패:', 'Command get_version not found'] },
  ];
  for (const c of cases) {
    await withPage(session, { answers: { get_version: c.answer } }, async (ui) => {
      assert.equal(await ui.text('#version'), c.shown, JSON.stringify(c.log));
      assert.deepEqual(await ui.labels(), [
        ['log', '스크립트 로드됨'],
        ['log', 'window.__VELLUMET__:', '<object>'],
        ['log', 'Vellumet API 준비 완료'],
        c.log,
      ]);
      assert.deepEqual(ui.calls, [{ command: 'get_version', args: {} }]);
      // The translation pass ran: the heading loses the static emoji.
      assert.equal(await ui.text('h1'), 'Vellumet');
      assert.equal(await ui.text('.version'), 'Version ' + c.shown);
      assert.deepEqual(await ui.status(), { text: '', className: 'status', visible: false });
    });
  }
});

test('start-up without the interface: static English, error status, handlers still attached', async () => {
  await withPage(session, { host: false, language: 'ja' }, async (ui) => {
    const { page } = ui;
    assert.equal(await ui.text('h1'), '🎨 Vellumet');
    assert.equal(await ui.text('#selectBtn'), '📁 Select Image File');
    assert.equal(await ui.text('.version'), 'Version v1.0.0');
    assert.equal(await page.getAttribute('.lang-btn.active', 'data-lang'), 'en');
    assert.deepEqual(await ui.status(),
      { text: 'Vellumet API를 초기화할 수 없습니다', className: 'status error', visible: true });
    assert.deepEqual(await ui.labels(), [
      ['log', '스크립트 로드됨'],
      ['log', 'window.__VELLUMET__:', undefined],
      ['error', 'Vellumet API를 사용할 수 없습니다'],
    ]);

    // The select button ends in its failure path.
    await page.click('#selectBtn');
    await ui.waitForLog('파일 선택 에러:');
    assert.deepEqual(await ui.status(), {
      text: '파일 선택 실패: Vellumet API를 사용할 수 없습니다', className: 'status error', visible: true });
    assert.deepEqual((await ui.labels()).slice(3), [
      ['log', '파일 선택 버튼 클릭됨'],
      ['log', 'plugin:dialog|open 호출 중...'],
      ['error', '파일 선택 에러:', 'Vellumet API를 사용할 수 없습니다'],
    ]);

    // The language buttons and the footer links are live too.
    await page.click('.lang-btn[data-lang="ko"]');
    await ui.waitForLog('언어 변경:');
    assert.equal(await ui.text('#selectBtn'), TRANSLATIONS.ko.selectFile);
    await page.click('a.external-link >> nth=1');
    await ui.waitForLog('링크 열기 실패:');
    assert.equal(page.url(), ui.pageUrl);
  });
});
