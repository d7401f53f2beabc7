// Native failures in the page language: the fixed Korean texts that name the
// command and the step become the page's own, the system's detail stays as it
// came, and a known cause adds a sentence of its own. The console keeps the
// native text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage } from './harness.mjs';
import { makePng } from './fixtures.mjs';
import { TRANSLATIONS, LANGUAGES } from './page_source.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

const PICTURE = 'C:\\pics\\logo.png';
const FILES = { 'C:/pics/logo.png': makePng(4, 4, () => [0, 0, 0, 255]) };
const failed = (message, extra = {}) => ({ success: false, message, output_path: null, ...extra });
const fill = (text, values) => text.replace(/\{(\w+)\}/g, (_, name) => values[name]);

// answer -> the status after the page's prefix, from the language's table.
const CONVERSIONS = [
  ['이미지 로드 실패', failed('변환 실패: 이미지 로드 실패: Format error decoding Png: invalid signature'),
    (tr) => `${tr.stepLoad} Format error decoding Png: invalid signature`],
  ['파일 생성 실패', failed('변환 실패: 파일 생성 실패: No space left on device (os error 28)'),
    (tr) => `${tr.stepCreate} No space left on device (os error 28)`],
  ['헤더 쓰기 실패', failed('변환 실패: 헤더 쓰기 실패: Input/output error (os error 5)'),
    (tr) => `${tr.stepHeader} Input/output error (os error 5)`],
  ['PNG 인코딩 실패', failed('변환 실패: PNG 인코딩 실패: zlib error'), (tr) => `${tr.stepEncode} zlib error`],
  ['디렉토리 엔트리 쓰기 실패', failed('변환 실패: 디렉토리 엔트리 쓰기 실패: Disk quota exceeded (os error 122)'),
    (tr) => `${tr.stepEntry} Disk quota exceeded (os error 122)`],
  ['이미지 데이터 쓰기 실패', failed('변환 실패: 이미지 데이터 쓰기 실패: Broken pipe (os error 32)'),
    (tr) => `${tr.stepData} Broken pipe (os error 32)`],
  // The memory limit says the picture is too large, with its size when the answer has it.
  ['memory limit, size known', failed('변환 실패: 이미지 로드 실패: Memory limit exceeded', { cause: 'too_large', width: 40000, height: 30000 }),
    (tr) => `${tr.stepLoad} ${tr.memoryLimit}\n${fill(tr.causeTooLargeSize, { width: 40000, height: 30000 })}`],
  ['memory limit, size unknown', failed('변환 실패: 이미지 로드 실패: Memory limit exceeded', { cause: 'too_large' }),
    (tr) => `${tr.stepLoad} ${tr.memoryLimit}\n${tr.causeTooLarge}`],
  ['memory limit, no cause, outside a step', failed('변환 실패: Memory limit exceeded'),
    (tr) => `${tr.memoryLimit}\n${tr.causeTooLarge}`],
  ['memory limit, sizes of the wrong type', failed('변환 실패: 이미지 로드 실패: Memory limit exceeded', { cause: 'too_large', width: '9', height: -1 }),
    (tr) => `${tr.stepLoad} ${tr.memoryLimit}\n${tr.causeTooLarge}`],
  ['not writable', failed('변환 실패: 파일 생성 실패: Operation not permitted (os error 1)', { cause: 'not_writable' }),
    (tr) => `${tr.stepCreate} Operation not permitted (os error 1)\n${tr.causeNotWritable}`],
  ['folder missing', failed('변환 실패: 파일 생성 실패: No such file or directory (os error 2)', { cause: 'folder_missing' }),
    (tr) => `${tr.stepCreate} No such file or directory (os error 2)\n${tr.causeFolderMissing}`],
  ['name vs content', failed('변환 실패: 이미지 로드 실패: Format error decoding Png: invalid signature',
    { cause: 'format_mismatch', content_format: 'Jpeg', extension_format: 'Png' }),
    (tr) => `${tr.stepLoad} Format error decoding Png: invalid signature\n${fill(tr.causeFormatMismatch, { format: 'JPEG', extension: '.png' })}`],
  ['name vs content, a format the page has no name for', failed('변환 실패: 이미지 로드 실패: x',
    { cause: 'format_mismatch', content_format: 'Jxl', extension_format: 'Png' }),
    (tr) => `${tr.stepLoad} x\n${fill(tr.causeFormatMismatch, { format: 'Jxl', extension: '.png' })}`],
  ['an unknown cause adds nothing', failed('변환 실패: 이미지 로드 실패: x', { cause: 'cosmic_rays' }), (tr) => `${tr.stepLoad} x`],
  ['an unknown step keeps its text', failed('변환 실패: 색상 변환 실패: x'), () => '색상 변환 실패: x'],
  ['a message of another form is shown whole', failed('panic: x'), () => 'panic: x'],
];

test('a failed conversion is said in the page language, with the system detail and the cause', async () => {
  for (const lang of LANGUAGES) {
    const tr = TRANSLATIONS[lang];
    await withPage(session, { language: lang, files: FILES }, async (ui) => {
      await ui.selectFile(PICTURE);
      for (const [name, answer, expected] of CONVERSIONS) {
        await ui.convert(answer);
        assert.deepEqual(await ui.status(), { text: `${tr.errorConversion} ${expected(tr)}`, className: 'status error', visible: true },
          `${lang}: ${name}`);
      }
      // The console has each native text as it came.
      const logged = (await ui.labels()).filter((l) => l[1] === '변환 실패 메시지:').map((l) => l[2]);
      assert.deepEqual(logged, CONVERSIONS.map(([, answer]) => answer.message), lang);
    });
  }
});

test('a failed copy is said in the page language; a missing destination folder says so', async () => {
  const cases = [
    [failed('파일 복사 실패: No such file or directory (os error 2)', { cause: 'folder_missing' }),
      (tr) => `${tr.stepCopy} No such file or directory (os error 2)\n${tr.causeFolderMissing}`],
    [failed('파일 복사 실패: Permission denied (os error 13)', { cause: 'not_writable' }),
      (tr) => `${tr.stepCopy} Permission denied (os error 13)\n${tr.causeNotWritable}`],
    // A copy that ran out of memory is no picture too large.
    [failed('파일 복사 실패: Memory limit exceeded'), (tr) => `${tr.stepCopy} ${tr.memoryLimit}`],
  ];
  for (const lang of LANGUAGES) {
    const tr = TRANSLATIONS[lang];
    await withPage(session, { language: lang, files: FILES }, async (ui) => {
      await ui.selectFile(PICTURE);
      await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\pics\\logo.ico' });
      ui.answer('plugin:dialog|save', 'E:\\gone\\logo.ico');
      for (const [answer, expected] of cases) {
        ui.answer('copy_file', answer);
        await ui.click('#downloadBtn');
        assert.deepEqual(await ui.status(), { text: `${tr.errorDownload} ${expected(tr)}`, className: 'status error', visible: true },
          `${lang}: ${answer.message}`);
      }
      const logged = (await ui.labels()).filter((l) => l[1] === '복사 실패 메시지:').map((l) => l[2]);
      assert.deepEqual(logged, cases.map(([answer]) => answer.message), lang);
    });
  }
});

test('the extension in a mismatch is the one the file name has', async () => {
  await withPage(session, { files: { 'C:/pics/Photo.JPEG': makePng(4, 4, () => [0, 0, 0, 255]) } }, async (ui) => {
    await ui.selectFile('C:\\pics\\Photo.JPEG');
    await ui.convert(failed('변환 실패: 이미지 로드 실패: Format error decoding Jpeg: no SOI', { cause: 'format_mismatch', content_format: 'Png', extension_format: 'Jpeg' }));
    assert.equal((await ui.status()).text.split('\n')[1], 'This file is in PNG format, though its name ends in .JPEG.');
  });
});
