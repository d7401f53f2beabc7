// What the user sees in the short 650 x 500 window after each result: the page
// scrolls to it, and after a conversion the keyboard focus is on the download
// button. Every press here is made without the test's own scrolling (the
// browser driver would scroll a target into view before clicking it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith } from './harness.mjs';
import { landscape, badgeIco } from './fixtures.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const CAT = 'C:\\Users\\Mina\\Pictures\\cat.png';
const CAT_ICO = 'C:\\Users\\Mina\\Pictures\\cat.ico';
const FILES = { 'C:/Users/Mina/Pictures/cat.png': landscape(300, 200), 'C:/Users/Mina/Pictures/cat.ico': badgeIco() };
const CONVERTED = { success: true, message: '변환 완료', output_path: CAT_ICO };

// Presses a button the way a keyboard or a script would, with no scrolling.
async function press(ui, id) {
  await ui.page.evaluate((buttonId) => document.getElementById(buttonId).click(), id);
  await ui.idle();
}

function view(page) {
  return page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const whole = (r) => r.top >= 0 && r.bottom <= window.innerHeight;
    const largest = document.querySelector('#iconPreviews img');
    return {
      scrolled: window.scrollY > 0,
      statusInView: whole(box('status')),
      downloadInView: whole(box('downloadBtn')),
      largestPreviewInView: largest !== null && whole(largest.getBoundingClientRect()),
      focus: document.activeElement ? document.activeElement.id || document.activeElement.localName : null,
      status: document.getElementById('status').textContent,
    };
  });
}

// The source preview has no fixed size: until it has loaded, everything below it
// sits higher, so a busy machine could otherwise see the status in view before
// the press, or pushed out of view after it.
async function chooseAtTop(ui) {
  await ui.selectFile(CAT);
  await ui.page.waitForFunction(() => {
    const img = document.querySelector('#preview img');
    return img !== null && img.complete && img.naturalWidth > 0;
  });
  await ui.page.evaluate(() => window.scrollTo(0, 0));
}

test('a conversion brings the download button, the status and the largest preview into view, focus on download', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await chooseAtTop(ui);
    // Below the fold before: the test shows something only if the page moves.
    assert.deepEqual(await view(ui.page).then((v) => [v.scrolled, v.statusInView]), [false, false]);
    ui.answer('convert_image', CONVERTED);
    await press(ui, 'convertBtn');
    assert.deepEqual(await view(ui.page), {
      scrolled: true,
      statusInView: true,
      downloadInView: true,
      largestPreviewInView: true,
      focus: 'downloadBtn',
      status: '✅ Conversion Complete!\nIcon file: cat.ico\nFolder: C:\\Users\\Mina\\Pictures',
    });
    // The focus is real keyboard focus: Enter on it opens the save dialog.
    ui.answer('plugin:dialog|save', null);
    await ui.page.keyboard.press('Enter');
    await ui.idle();
    assert.equal(ui.callsOf('plugin:dialog|save').length, 1);
  });
});

test('after a failure or a save, the status is brought into view', async () => {
  const cases = [
    { name: 'conversion answered failure', answers: { convert_image: { success: false, message: '변환 실패: 이미지 로드 실패: bad', output_path: null } }, press: 'convertBtn',
      status: 'Conversion failed: Could not read the picture: bad' },
    { name: 'conversion call failed', answers: { convert_image: rejectWith('lost') }, press: 'convertBtn',
      status: 'Conversion failed: lost' },
    { name: 'copy answered success', converted: true, answers: { 'plugin:dialog|save': '/tmp/x.ico', copy_file: { success: true, message: '파일이 저장되었습니다: /tmp/x.ico', output_path: '/tmp/x.ico' } },
      press: 'downloadBtn', status: 'File saved successfully!\nSaved to: /tmp/x.ico' },
    { name: 'copy answered failure', converted: true, answers: { 'plugin:dialog|save': '/tmp/x.ico', copy_file: { success: false, message: '파일 복사 실패: full', output_path: null } },
      press: 'downloadBtn', status: 'Download failed: Could not copy the file: full' },
    { name: 'save dialog failed', converted: true, answers: { 'plugin:dialog|save': rejectWith('no dialog') },
      press: 'downloadBtn', status: 'Download failed: no dialog' },
    { name: 'open dialog failed', answers: { 'plugin:dialog|open': rejectWith('no dialog') }, press: 'selectBtn',
      status: '파일 선택 실패: no dialog' },
  ];
  for (const c of cases) {
    await withPage(session, { files: FILES }, async (ui) => {
      await chooseAtTop(ui);
      if (c.converted) {
        ui.answer('convert_image', CONVERTED);
        await press(ui, 'convertBtn');
        await ui.page.evaluate(() => window.scrollTo(0, 0));
      }
      assert.equal((await view(ui.page)).statusInView, false, c.name + ': out of view before');
      for (const [command, responder] of Object.entries(c.answers)) ui.answer(command, responder);
      await press(ui, c.press);
      const after = await view(ui.page);
      assert.deepEqual([after.status, after.statusInView], [c.status, true], c.name);
    });
  }
});

test('a folder that refuses the icon brings the status and the offer to save elsewhere into view, focus on the offer', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await chooseAtTop(ui);
    ui.answer('convert_image', { success: false, message: '변환 실패: 파일 생성 실패: Permission denied (os error 13)', output_path: null, cause: 'not_writable' });
    await press(ui, 'convertBtn');
    const after = await view(ui.page);
    const offer = await ui.page.evaluate(() => {
      const r = document.getElementById('saveElsewhereBtn').getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    });
    assert.deepEqual([after.statusInView, offer, after.focus], [true, true, 'saveElsewhereBtn']);
  });
});

test('a cancelled dialog moves nothing', async () => {
  await withPage(session, { files: FILES }, async (ui) => {
    await chooseAtTop(ui);
    ui.answer('convert_image', CONVERTED);
    await press(ui, 'convertBtn');
    await ui.page.evaluate(() => window.scrollTo(0, 0));
    ui.answer('plugin:dialog|save', null);
    await press(ui, 'downloadBtn');
    ui.answer('plugin:dialog|open', null);
    await press(ui, 'selectBtn');
    assert.equal(await ui.page.evaluate(() => window.scrollY), 0);
  });
});
