// A folder that refuses the icon: the status says so and offers to save it
// elsewhere, through the save dialog and a conversion written at exactly the
// chosen path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith } from './harness.mjs';
import { landscape, badgeIco } from './fixtures.mjs';
import { TRANSLATIONS } from './page_source.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const PICTURE = '/media/cdrom/photos/summer.beach.png';
const CHOSEN = '/home/mina/Icons/summer.beach.ico';
const FILES = { '/media/cdrom/photos/summer.beach.png': landscape(300, 200), '/home/mina/Icons/summer.beach.ico': badgeIco() };
const REFUSED = { success: false, message: '변환 실패: 파일 생성 실패: Read-only file system (os error 30)', output_path: null, cause: 'not_writable' };
const SAVE_ARGS = { options: { defaultPath: 'summer.beach.ico', filters: [{ name: 'Icon', extensions: ['ico'] }] } };

function offer(page) {
  return page.evaluate(() => {
    const b = document.getElementById('saveElsewhereBtn');
    return { shown: getComputedStyle(b).display !== 'none', enabled: !b.disabled, text: b.textContent };
  });
}

test('only a refused folder offers to save elsewhere, in the page language', async () => {
  const cases = [
    ['not_writable', REFUSED, true],
    ['folder_missing', { ...REFUSED, cause: 'folder_missing' }, false],
    ['no cause', { ...REFUSED, cause: undefined }, false],
    ['rejected', rejectWith('lost'), false],
  ];
  for (const [name, answer, offered] of cases) {
    await withPage(session, { files: FILES }, async (ui) => {
      assert.equal((await offer(ui.page)).shown, false, 'not at start');
      await ui.selectFile(PICTURE);
      await ui.convert(answer);
      assert.deepEqual(await offer(ui.page), offered
        ? { shown: true, enabled: true, text: 'Save the icon elsewhere…' }
        : { shown: false, enabled: false, text: 'Save the icon elsewhere…' }, name);
      assert.equal((await ui.status()).className, 'status error', name);
      if (offered) {
        await ui.click('.lang-btn[data-lang="ko"]');
        assert.equal((await offer(ui.page)).text, TRANSLATIONS.ko.saveElsewhere);
        assert.equal((await ui.status()).text,
          `${TRANSLATIONS.ko.errorConversion} ${TRANSLATIONS.ko.stepCreate} Read-only file system (os error 30)\n${TRANSLATIONS.ko.causeNotWritable}`);
      }
    });
  }
});

test('saving elsewhere: the save dialog with the picture\'s name, then the icon written at the chosen path', async () => {
  await withPage(session, { files: FILES, storage: { keepProportions: 'true' } }, async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert(REFUSED);
    ui.answer('plugin:dialog|save', CHOSEN);
    ui.answer('convert_image', { success: true, message: '변환 완료', output_path: CHOSEN });
    await ui.click('#saveElsewhereBtn');

    assert.deepEqual(ui.callsOf('plugin:dialog|save').map((c) => c.args), [SAVE_ARGS]);
    assert.deepEqual(ui.callsOf('convert_image').map((c) => c.args), [
      { inputPath: PICTURE, keepAspect: true },
      { inputPath: PICTURE, outputPath: CHOSEN, keepAspect: true },
    ]);
    // The same success state as a conversion beside the picture.
    const state = await ui.page.evaluate(() => ({
      download: !document.getElementById('downloadBtn').disabled && getComputedStyle(document.getElementById('downloadBtn')).display !== 'none',
      sizes: document.querySelectorAll('#iconPreviews .icon-preview').length,
      sizesShown: getComputedStyle(document.getElementById('previewContainer')).display !== 'none',
      convertEnabled: !document.getElementById('convertBtn').disabled,
    }));
    assert.deepEqual(state, { download: true, sizes: 6, sizesShown: true, convertEnabled: false });
    assert.deepEqual(await ui.statusWithTitle(), {
      text: '✅ Conversion Complete!\nIcon file: summer.beach.ico\nFolder: /home/mina/Icons', className: 'status success', title: CHOSEN });
    assert.equal((await offer(ui.page)).shown, false);

    // The download button copies the icon written there.
    ui.answer('plugin:dialog|save', '/tmp/copy.ico');
    ui.answer('copy_file', { success: true, message: '파일이 저장되었습니다: /tmp/copy.ico', output_path: '/tmp/copy.ico' });
    await ui.click('#downloadBtn');
    assert.deepEqual(ui.callsOf('copy_file').map((c) => c.args), [{ source: CHOSEN, destination: '/tmp/copy.ico' }]);
  });
});

test('saving elsewhere: a cancel keeps the offer, a second refusal offers again, a failed dialog is said', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert(REFUSED);
    const refusedStatus = await ui.status();

    ui.answer('plugin:dialog|save', null);
    await ui.click('#saveElsewhereBtn');
    assert.deepEqual([await ui.status(), (await offer(ui.page)).shown, ui.callsOf('convert_image').length], [refusedStatus, true, 1]);

    ui.answer('plugin:dialog|save', '/media/cdrom/other.ico');
    ui.answer('convert_image', { ...REFUSED, message: '변환 실패: 파일 생성 실패: Permission denied (os error 13)' });
    await ui.click('#saveElsewhereBtn');
    assert.deepEqual(ui.callsOf('convert_image').at(-1).args, { inputPath: PICTURE, outputPath: '/media/cdrom/other.ico', keepAspect: false });
    assert.deepEqual(await offer(ui.page), { shown: true, enabled: true, text: 'Save the icon elsewhere…' });
    assert.equal((await ui.status()).text,
      'Conversion failed: Could not create the icon file: Permission denied (os error 13)\nThis folder does not allow writing (no permission, or read-only).');

    ui.answer('plugin:dialog|save', rejectWith('no dialog'));
    await ui.click('#saveElsewhereBtn');
    assert.deepEqual(await ui.status(), { text: 'Conversion failed: no dialog', className: 'status error', visible: true });
    assert.equal((await offer(ui.page)).shown, true);
  });
});

test('choosing another picture withdraws the offer', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await ui.selectFile(PICTURE);
    await ui.convert(REFUSED);
    await ui.selectFile('/home/mina/Icons/summer.beach.ico');
    assert.equal((await offer(ui.page)).shown, false);
  });
});
