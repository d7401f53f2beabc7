// The three languages: the translation pass over every keyed element, the
// active button, the status composed anew on a switch, the stored choice, and
// the fallbacks of the four localization functions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, deferred } from './harness.mjs';
import { TRANSLATIONS, LANGUAGES, PAGE_KEYS } from './page_source.mjs';
import { makePng } from './fixtures.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const BUTTON_LABELS = ['EN', 'JP', 'KR'];

function snapshot(page) {
  return page.evaluate(() => ({
    keyed: [...document.querySelectorAll('[data-i18n]')].map((e) => [e.getAttribute('data-i18n'), e.textContent]),
    active: [...document.querySelectorAll('.lang-btn.active')].map((b) => b.getAttribute('data-lang')),
    buttons: [...document.querySelectorAll('.lang-btn')].map((b) => b.textContent),
    stored: localStorage.getItem('language'),
    rootLang: document.documentElement.lang,
    title: document.title,
    version: document.getElementById('version').textContent,
    footer: document.querySelector('footer').textContent.replace(/\s+/g, ' ').trim(),
  }));
}

function expectedKeyed(lang) {
  return PAGE_KEYS.map((key) => [key, TRANSLATIONS[lang][key]]);
}

test('each language button applies its language to every keyed element and only that', async () => {
  await withPage(session, { answers: { get_version: '1.4.2' } }, async (ui) => {
    const start = await snapshot(ui.page);
    assert.deepEqual(start.keyed, expectedKeyed('en'));
    assert.deepEqual(start.active, ['en']);
    assert.equal(start.stored, null, 'nothing is stored before a button is pressed');

    for (const lang of ['ja', 'ko', 'en']) {
      await ui.click(`.lang-btn[data-lang="${lang}"]`);
      const now = await snapshot(ui.page);
      assert.deepEqual(now.keyed, expectedKeyed(lang), lang);
      assert.deepEqual(now.active, [lang], lang);
      assert.equal(now.stored, lang);
      // Untouched by the pass.
      assert.deepEqual([now.buttons, now.rootLang, now.title, now.version, now.footer],
        [BUTTON_LABELS, 'en', 'Vellumet', 'v1.4.2', start.footer], lang);
    }
    const switches = (await ui.labels()).filter((l) => l[1] === '언어 변경:');
    assert.deepEqual(switches, [['log', '언어 변경:', 'ja'], ['log', '언어 변경:', 'ko'], ['log', '언어 변경:', 'en']]);
    assert.equal(ui.calls.length, 1, 'a switch calls no host operation');
  });
});

test('a switch says the current status again in the new language, an error staying an error with its detail', async () => {
  const files = { 'C:/photos/海.png': makePng(8, 8, () => [0, 90, 0, 255]) };
  await withPage(session, { files }, async (ui) => {
    // The open dialog's own failure is Korean in every language.
    ui.answer('plugin:dialog|open', () => { throw 'x'; });
    await ui.click('#selectBtn');
    await ui.click('.lang-btn[data-lang="ja"]');
    assert.deepEqual(await ui.status(), { text: '파일 선택 실패: x', className: 'status error', visible: true });

    await ui.selectFile('C:\\photos\\海.png');
    assert.deepEqual(await ui.status(), { text: '選択されたファイル: 海.png', className: 'status success', visible: true });
    await ui.convert({ success: false, message: '변환 실패: 이미지 로드 실패: Format error decoding Png: bad', output_path: null });
    assert.deepEqual(await ui.status(), {
      text: '変換に失敗しました: 画像を読み込めませんでした: Format error decoding Png: bad', className: 'status error', visible: true });
    await ui.click('.lang-btn[data-lang="ko"]');
    assert.deepEqual(await ui.status(), {
      text: '변환 실패: 이미지를 읽지 못했습니다: Format error decoding Png: bad', className: 'status error', visible: true });
    await ui.click('.lang-btn[data-lang="en"]');
    assert.deepEqual(await ui.status(), {
      text: 'Conversion failed: Could not read the picture: Format error decoding Png: bad', className: 'status error', visible: true });

    await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\photos\\海.ico' });
    await ui.click('.lang-btn[data-lang="ko"]');
    assert.deepEqual(await ui.statusWithTitle(), {
      text: '✅ 변환 완료!\n아이콘 파일: 海.ico\n폴더: C:\\photos', className: 'status success', title: 'C:\\photos\\海.ico' });
    ui.answer('plugin:dialog|save', 'D:\\x.ico');
    ui.answer('copy_file', { success: true, message: '파일이 저장되었습니다: D:\\x.ico', output_path: 'D:\\x.ico' });
    await ui.click('#downloadBtn');
    await ui.click('.lang-btn[data-lang="ja"]');
    assert.deepEqual(await ui.statusWithTitle(), {
      text: 'ファイルが正常に保存されました！\n保存先: D:\\x.ico', className: 'status success', title: 'D:\\x.ico' });
  });
});

test('the status texts of a conversion and a save follow the page language', async () => {
  const DEST = 'D:\\x.ico';
  for (const lang of LANGUAGES) {
    await withPage(session, { language: lang }, async (ui) => {
      const tr = TRANSLATIONS[lang];
      await ui.selectFile('C:\\a.png');
      const held = deferred();
      ui.answer('convert_image', () => held.promise);
      await ui.page.click('#convertBtn');
      await ui.waitForLog('변환 시작:');
      assert.equal((await ui.status()).text, tr.converting);
      held.resolve({ success: true, message: '변환 완료', output_path: 'C:\\a.ico' });
      await ui.idle();
      assert.equal((await ui.status()).text, `${tr.conversionComplete}\n${tr.iconFileLabel} a.ico\n${tr.folderLabel} C:\\`);
      ui.answer('plugin:dialog|save', DEST);
      ui.answer('copy_file', { success: true, message: '파일이 저장되었습니다: ' + DEST, output_path: DEST });
      await ui.click('#downloadBtn');
      assert.equal((await ui.status()).text, `${tr.successDownload}\n${tr.savedToLabel} ${DEST}`);
      ui.answer('copy_file', { success: false, message: '파일 복사 실패: denied (os error 5)', output_path: null });
      await ui.click('#downloadBtn');
      assert.equal((await ui.status()).text, `${tr.errorDownload} ${tr.stepCopy} denied (os error 5)`);
    }).catch((error) => { error.message = lang + ': ' + error.message; throw error; });
  }
});

test('the source preview logs its load failure in the language current when the file was chosen', async () => {
  await withPage(session, { language: 'ko' }, async (ui) => {
    // The stand-in local-file scheme serves nothing, so the preview fails;
    // switching first would not change the text already built into the handler.
    await ui.selectFile('C:\\missing.png');
    await ui.waitForLog(TRANSLATIONS.ko.errorFileLoad);
    await ui.click('.lang-btn[data-lang="ja"]');
    const errors = (await ui.labels()).filter((l) => l[0] === 'error');
    assert.deepEqual(errors, [['error', TRANSLATIONS.ko.errorFileLoad]]);
  });
});

test('the choice survives a reload, and a stored unknown code falls back to English with no active button', async () => {
  await withPage(session, {}, async (ui) => {
    await ui.click('.lang-btn[data-lang="ko"]');
    await ui.reload();
    let now = await snapshot(ui.page);
    assert.deepEqual([now.keyed, now.active, now.stored], [expectedKeyed('ko'), ['ko'], 'ko']);

    await ui.page.evaluate(() => localStorage.setItem('language', 'fr'));
    await ui.reload();
    now = await snapshot(ui.page);
    assert.deepEqual([now.keyed, now.active, now.stored], [expectedKeyed('en'), [], 'fr']);
  });
});

test('the localization functions: unknown codes refused, fallbacks key by key', async () => {
  await withPage(session, {}, async (ui) => {
    const result = await ui.page.evaluate(() => {
      const out = {};
      out.defaultLanguage = getCurrentLanguage();
      localStorage.setItem('language', '');
      out.emptyStored = getCurrentLanguage();
      out.refused = ['fr', 'EN', 'toString', '__proto__', '', null].map((code) => setCurrentLanguage(code));
      out.storedAfterRefusals = localStorage.getItem('language');
      out.accepted = setCurrentLanguage('ja');
      out.ja = [t('errorTitle'), t('previewTitle'), t('noSuchKey'), t('constructor')];
      // A language with an empty text falls back to English for that key only.
      translations.ja.errorTitle = '';
      out.emptyText = [t('errorTitle'), t('version')];
      localStorage.setItem('language', 'fr');
      out.unknownStored = [getCurrentLanguage(), t('version'), t('noSuchKey')];
      // The pass writes an input's value, and leaves an element whose key no language has.
      const input = document.createElement('input');
      input.setAttribute('data-i18n', 'fileSize');
      const odd = document.createElement('p');
      odd.setAttribute('data-i18n', 'noSuchKey');
      odd.textContent = 'kept';
      document.body.append(input, odd);
      localStorage.setItem('language', 'ko');
      updateUILanguage();
      out.pass = [input.value, odd.textContent];
      return out;
    });
    assert.deepEqual(result, {
      defaultLanguage: 'en',
      emptyStored: 'en',
      refused: [false, false, false, false, false, false],
      storedAfterRefusals: '',
      accepted: true,
      ja: ['エラー', 'プレビュー（生成されたアイコンサイズ）', 'noSuchKey', 'constructor'],
      emptyText: ['Error', 'バージョン'],
      unknownStored: ['fr', 'Version', 'noSuchKey'],
      pass: ['파일 크기:', 'kept'],
    });
  });
});

test('the open dialog names its first filter in the page language; the "Image" filter keeps its name', async () => {
  for (const lang of LANGUAGES) {
    await withPage(session, { language: lang }, async (ui) => {
      await ui.selectFile(null);
      const filters = ui.callsOf('plugin:dialog|open')[0].args.options.filters;
      assert.deepEqual(filters.map((f) => f.name), [TRANSLATIONS[lang].allImages, 'Image'], lang);
    });
  }
});
