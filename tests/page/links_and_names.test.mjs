// The footer links, the file-name and preview-address rules, and file names
// that try to smuggle markup or script into the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage, rejectWith, LOCAL_FILE_PREFIX } from './harness.mjs';
import { makePng, makeIco } from './fixtures.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

// The shell service's address pattern in force on the host.
const SHELL_PATTERN = /^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/;

test('each footer link asks the host to open its https address; the page never navigates', async () => {
  await withPage(session, {}, async (ui) => {
    const links = await ui.page.$$eval('a.external-link', (as) => as.map((a) => ({
      href: a.getAttribute('href'), url: a.getAttribute('data-url'), text: a.textContent })));
    assert.equal(links.length, 2);
    assert.equal(links[1].text, 'MIT License');
    for (const link of links) {
      assert.equal(link.href, '#');
      assert.match(link.url, /^https:\/\//);
      assert.match(link.url, SHELL_PATTERN);
    }
    ui.answer('plugin:shell|open', null);
    await ui.click('a.external-link >> nth=0');
    await ui.click('a.external-link >> nth=1');
    assert.deepEqual(ui.callsOf('plugin:shell|open').map((c) => c.args), links.map((l) => ({ path: l.url })));
    assert.equal(await ui.page.evaluate(() => location.href), ui.pageUrl);
    assert.deepEqual((await ui.labels()).filter((l) => l[0] === 'error'), []);
    assert.deepEqual(await ui.status(), { text: '', className: 'status', visible: false });
  });
});

test('a refused link is logged and leaves the page as it was', async () => {
  await withPage(session, {}, async (ui) => {
    const refusal = 'Scoped command argument at position 0 was found, but failed regex validation';
    ui.answer('plugin:shell|open', rejectWith(refusal));
    const before = await ui.page.content();
    await ui.click('a.external-link >> nth=1');
    assert.deepEqual((await ui.labels()).filter((l) => l[0] === 'error'), [['error', '링크 열기 실패:', refusal]]);
    assert.equal(await ui.page.content(), before);
    assert.equal(ui.page.url(), ui.pageUrl);
  });
});

test('file name: the part after the last backslash, then after the last forward slash; address: backslashes become slashes, each segment percent-encoded', async () => {
  const cases = [
    ['C:\\pics\\cat.png', 'cat.png', 'C:/pics/cat.png'],
    ['C:\\pics/sub\\deep/dog.JPG', 'dog.JPG', 'C:/pics/sub/deep/dog.JPG'],
    ['C:\\a/b/c.gif', 'c.gif', 'C:/a/b/c.gif'],
    ['\\\\server\\share\\icon source.bmp', 'icon source.bmp', '//server/share/icon%20source.bmp'],
    ['C:\\사진\\여름 #1.png', '여름 #1.png', 'C:/%EC%82%AC%EC%A7%84/%EC%97%AC%EB%A6%84%20%231.png'],
    ['D:\\odd%20name?.png', 'odd%20name?.png', 'D:/odd%2520name%3F.png'],
    ['/home/mina/a:b/c;d&e=f+g.png', 'c;d&e=f+g.png', '/home/mina/a%3Ab/c%3Bd%26e%3Df%2Bg.png'],
    ['C:x\\y.png', 'y.png', 'C%3Ax/y.png'],
    ['plain.png', 'plain.png', 'plain.png'],
  ];
  await withPage(session, {}, async (ui) => {
    for (const [filePath, name, rest] of cases) {
      await ui.selectFile(filePath);
      assert.equal(await ui.text('#fileName'), name, filePath);
      assert.equal(await ui.page.getAttribute('#preview img', 'src'), LOCAL_FILE_PREFIX + rest, filePath);
      // The first line: nothing is served, so a second one says the preview failed.
      assert.equal((await ui.status()).text.split('\n')[0], 'Selected File: ' + name, filePath);
    }
  });
});

test('a source path with a space and non-ASCII letters is previewed through the local-file scheme', async () => {
  const files = { 'C:/내 사진/고양이.png': makePng(20, 20, () => [0, 120, 0, 255]) };
  await withPage(session, { files }, async (ui) => {
    await ui.selectFile('C:\\내 사진\\고양이.png');
    await ui.page.waitForFunction(() => document.querySelector('#preview img').naturalWidth === 20);
    assert.deepEqual(ui.fileRequests, ['C:/내 사진/고양이.png']);
  });
});

test('names holding "#", "?", "%", blanks and non-ASCII letters preview their own file, source and all six sizes', async () => {
  // Each name beside a file that an address cut short or decoded twice would
  // name instead; every picture has a size of its own, so a wrong file shows.
  const cases = [
    ['C:\\p\\x#1.png', 'C:/p/x#1.png', 'C:/p/x'],
    ['C:\\p\\what?.png', 'C:/p/what?.png', 'C:/p/what'],
    ['C:\\p\\pic%41.png', 'C:/p/pic%41.png', 'C:/p/picA.png'],
    ['C:\\p\\100%.png', 'C:/p/100%.png', null],
    ['/home/mina/내 사진/#여름 %25.png', '/home/mina/내 사진/#여름 %25.png', '/home/mina/내 사진/#여름 %.png'],
  ];
  let side = 10;
  const files = {};
  const sizeOf = {};
  for (const [, served, decoy] of cases) {
    side += 3;
    files[served] = makePng(side, side, () => [0, 0, 200, 255]);
    sizeOf[served] = side;
    if (decoy) files[decoy] = makePng(7, 7, () => [200, 0, 0, 255]);
    files[served.replace(/\.png$/, '.ico')] = makeIco([[16, makePng(16, 16, () => [0, 200, 0, 255])]]);
  }
  await withPage(session, { files }, async (ui) => {
    for (const [filePath, served] of cases) {
      await ui.selectFile(filePath);
      await ui.page.waitForFunction(() => document.querySelector('#preview img').complete);
      assert.equal(await ui.page.$eval('#preview img', (img) => img.naturalWidth), sizeOf[served], filePath);
      assert.equal(ui.fileRequests.at(-1), served, filePath);

      const icon = filePath.replace(/\.png$/, '.ico');
      const before = ui.fileRequests.length;
      await ui.convert({ success: true, message: '변환 완료', output_path: icon });
      await ui.page.waitForFunction(() => [...document.querySelectorAll('#iconPreviews img')].every((i) => i.complete));
      // Six sizes, three of them enlarged as well.
      assert.deepEqual(await ui.page.$$eval('#iconPreviews img', (imgs) => imgs.map((i) => i.naturalWidth)),
        Array(9).fill(16), icon);
      assert.deepEqual([...new Set(ui.fileRequests.slice(before))], [served.replace(/\.png$/, '.ico')], icon);
    }
  });
});

test('file names holding quotes, handlers or markup stay text and run nothing', async () => {
  const hostile = [
    'C:\\pics\\a" onerror="window.__pwned=1".png',
    "C:\\pics\\b' onerror='window.__pwned=2'.png",
    'C:\\pics\\<img src=x onerror="window.__pwned=3">.png',
    'C:\\pics\\"><svg onload="window.__pwned=4">.png',
  ];
  await withPage(session, {}, async (ui) => {
    for (const filePath of hostile) {
      const name = filePath.slice('C:\\pics\\'.length);
      await ui.selectFile(filePath);
      // Nothing is served, so the preview's own error handler runs: any
      // handler smuggled in through the name would have run by now as well.
      await ui.page.waitForFunction(() => document.querySelector('#preview img').style.display === 'none');
      const preview = await ui.page.$eval('#preview', (p) => ({
        children: p.children.length,
        attributes: Object.fromEntries([...p.firstElementChild.attributes].map((a) => [a.name, a.value])),
        fileNameChildren: document.getElementById('fileName').children.length,
        statusChildren: document.getElementById('status').children.length,
      }));
      assert.deepEqual(preview, {
        children: 1,
        attributes: {
          onerror: 'console.error("Failed to load file. Please select an image file."); this.style.display=\'none\';',
          alt: 'Preview',
          src: LOCAL_FILE_PREFIX + 'C:/pics/' + encodeURIComponent(name),
          style: 'display: none;',
        },
        fileNameChildren: 0,
        statusChildren: 0,
      }, filePath);
      assert.equal(await ui.text('#fileName'), name);

      const icon = filePath.replace(/\.png$/, '.ico');
      await ui.convert({ success: true, message: '변환 완료', output_path: icon });
      const previews = await ui.page.$$eval('#iconPreviews img', (imgs) => imgs.map((img) => ({
        names: [...img.attributes].map((a) => a.name).sort(), src: img.getAttribute('src') })));
      assert.equal(previews.length, 9);
      for (const p of previews) {
        assert.deepEqual(p, { names: ['alt', 'class', 'height', 'src', 'style', 'width'],
          src: LOCAL_FILE_PREFIX + 'C:/pics/' + encodeURIComponent(icon.slice('C:\\pics\\'.length)) });
      }
      assert.equal(await ui.page.locator('#iconPreviews script, #iconPreviews svg, #preview svg, #status *, #fileName *').count(), 0);
    }
    assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
  });
});
