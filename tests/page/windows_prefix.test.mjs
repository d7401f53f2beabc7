// The page as the Windows build stores it: local files under the WebView2
// backend's http prefix (ui/main.js names the WebKitGTK backend's custom
// scheme). Windows paths, as the open dialog and the converter answer them,
// preview through it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage } from './harness.mjs';
import { landscape, badgeIco, ICON_SIZES } from './fixtures.mjs';

// The prefix the Windows backend answers, as configured (ctest hands it over).
const WINDOWS_LOCAL_FILE_PREFIX = process.env.VELLUMET_HTTP_LOCAL_FILE_PREFIX;
assert.ok(WINDOWS_LOCAL_FILE_PREFIX, 'VELLUMET_HTTP_LOCAL_FILE_PREFIX is not set: run the page tests through ctest');

let session;
before(async () => { session = await startSession({ localFilePrefix: WINDOWS_LOCAL_FILE_PREFIX }); });
after(() => session?.close());

test('a Windows path previews under the http prefix, the source and the six sizes read from the icon', async () => {
  const files = { 'C:/Users/x/pic.png': landscape(300, 200), 'C:/Users/x/pic.ico': badgeIco() };
  await withPage(session, { files }, async (ui) => {
    await ui.selectFile('C:\\Users\\x\\pic.png');
    assert.equal(await ui.page.getAttribute('#preview img', 'src'), WINDOWS_LOCAL_FILE_PREFIX + 'C:/Users/x/pic.png');
    await ui.page.waitForFunction(() => document.querySelector('#preview img').complete);
    assert.equal(await ui.page.$eval('#preview img', (img) => img.naturalWidth), 300);

    await ui.convert({ success: true, message: '변환 완료', output_path: 'C:\\Users\\x\\pic.ico' });
    await ui.page.waitForFunction(() => [...document.querySelectorAll('#iconPreviews img')].every((i) => i.complete));
    // The icon file is read once, and each preview shows its own size's picture from it.
    const sizes = await ui.page.$$eval('#iconPreviews img.icon-true', (imgs) => imgs.map((i) => [i.src.slice(0, 5), i.naturalWidth]));
    assert.deepEqual(sizes, ICON_SIZES.map((n) => ['blob:', n]));
    assert.deepEqual(ui.fileRequests, ['C:/Users/x/pic.png', 'C:/Users/x/pic.ico']);
  });
});
