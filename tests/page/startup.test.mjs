// The document and the translation table as the page uses them, and what the
// controller does when it loads, with and without the host's page interface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith } from './harness.mjs';
import { TRANSLATIONS, LANGUAGES, PAGE_IDS, PAGE_KEYS, SCRIPT_IDS, SCRIPT_KEYS } from './page_source.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

// What the document holds, as the page's scripts and the host rely on it.
function documentInPage(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const attr = (selector, name) => [...doc.querySelectorAll(selector)].map((e) => e.getAttribute(name));
  return {
    doctype: doc.doctype && doc.doctype.name,
    rootLang: doc.documentElement.getAttribute('lang'),
    charset: attr('meta[charset]', 'charset'),
    title: doc.title,
    styleSheets: attr('link[rel=stylesheet]', 'href'),
    scripts: attr('script', 'src'),
    ids: attr('[id]', 'id'),
    keyed: attr('[data-i18n]', 'data-i18n'),
    languageButtons: attr('.lang-btn', 'data-lang'),
    activeButtons: attr('.lang-btn.active', 'data-lang'),
    links: attr('a.external-link', 'data-url'),
  };
}

test('the document: its head, unique ids, one button per language, and the scripts after the table', async () => {
  await withPage(session, {}, async ({ page, pageUrl }) => {
    const html = await page.evaluate((url) => fetch(url).then((r) => r.text()), pageUrl);
    const doc = await page.evaluate(documentInPage, html);
    assert.equal(doc.doctype, 'html');
    assert.equal(doc.rootLang, 'en');
    assert.deepEqual(doc.charset, ['UTF-8']);
    assert.equal(doc.title, 'Vellumet');
    assert.deepEqual(doc.styleSheets, ['styles.css']);
    // main.js calls the functions of i18n.js as it loads.
    assert.deepEqual(doc.scripts, ['i18n.js', 'main.js']);
    assert.equal(new Set(doc.ids).size, doc.ids.length, 'ids are unique: ' + doc.ids);
    assert.deepEqual(doc.languageButtons, LANGUAGES);
    assert.deepEqual(doc.activeButtons, ['en'], 'English is marked before any script runs');
    assert.deepEqual(doc.keyed, PAGE_KEYS);
    assert.ok(doc.links.length > 0 && doc.links.every((url) => url.startsWith('https://')), doc.links.join(' '));
  });
});

test('every id and text key the scripts look up exists in the page or the table', () => {
  for (const id of SCRIPT_IDS) assert.ok(PAGE_IDS.includes(id), `main.js looks up #${id}, which the page lacks`);
  for (const key of [...SCRIPT_KEYS, ...PAGE_KEYS]) {
    assert.ok(Object.hasOwn(TRANSLATIONS.en, key), `"${key}" is used but not translated`);
  }
  assert.ok(SCRIPT_IDS.length > 0 && SCRIPT_KEYS.length > 0 && PAGE_KEYS.length > 0, 'the lookups were found');
});

test('the translation table: the three languages, each with every key and a text for it', async () => {
  assert.deepEqual(Object.keys(TRANSLATIONS), LANGUAGES);
  const keys = Object.keys(TRANSLATIONS.en);
  for (const lang of LANGUAGES) {
    assert.deepEqual(Object.keys(TRANSLATIONS[lang]), keys, lang + ' keys, in the order of en');
    for (const key of keys) {
      const text = TRANSLATIONS[lang][key];
      assert.ok(typeof text === 'string' && text.trim() !== '', `${lang}.${key} is empty`);
    }
  }
  // A text that names values inside it ("{width}") names the same ones in every
  // language, and the texts the page composes from pieces name none.
  const named = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const key of keys) {
    for (const lang of LANGUAGES) {
      assert.deepEqual(named(TRANSLATIONS[lang][key]), named(TRANSLATIONS.en[key]), `${lang}.${key} names other values`);
    }
  }
  assert.deepEqual(keys.filter((key) => named(TRANSLATIONS.en[key]).length > 0), ['causeTooLargeSize', 'causeFormatMismatch']);
  // The page runs with that very table.
  await withPage(session, {}, async ({ page }) => {
    assert.deepEqual(await page.evaluate(() => translations), TRANSLATIONS);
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
