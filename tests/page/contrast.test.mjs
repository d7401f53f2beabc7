// Every visible text against what lies behind it, in each state of the flow,
// in the light and the dark scheme: at least 4.5:1, or 3:1 for large text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, withPage } from './harness.mjs';
import { landscape, badgeIco } from './fixtures.mjs';
import { textContrasts, STATES, stateFiles } from './contrast.mjs';

let session;
before(async () => { session = await startSession(); });
after(() => session?.close());

for (const colorScheme of ['light', 'dark']) {
  test(`every text is readable in the ${colorScheme} scheme, in every state`, async () => {
    for (const [state, reach] of Object.entries(STATES)) {
      await withPage(session, { colorScheme, files: stateFiles(landscape(300, 200), badgeIco()) }, async (ui) => {
        await reach(ui);
        // Hover and the scroll position do not count: the pointer rests off the card.
        await ui.page.mouse.move(0, 0);
        // The buttons fade between states: measure the colours they come to rest at.
        await ui.page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        const entries = await ui.page.evaluate(textContrasts);
        assert.ok(entries.length >= 10, `${state}: found the texts (${entries.length})`);
        const poor = entries.filter((e) => e.ratio < e.needed);
        assert.deepEqual(poor, [], `${colorScheme}, ${state}`);
      });
    }
  });
}

test('the dark scheme is dark: the card and the status follow it', async () => {
  const look = async (colorScheme) => {
    let seen;
    await withPage(session, { colorScheme, files: stateFiles(landscape(300, 200), badgeIco()) }, async (ui) => {
      await STATES.error(ui);
      seen = await ui.page.evaluate(() => ['.container', '#status', '.description'].map((s) => getComputedStyle(document.querySelector(s)).backgroundColor));
    });
    return seen;
  };
  const luminance = (rgb) => rgb.match(/\d+/g).slice(0, 3).reduce((sum, v) => sum + Number(v), 0) / 3;
  const [light, dark] = [await look('light'), await look('dark')];
  light.forEach((colour, i) => {
    assert.ok(luminance(colour) > 200, `light ${i}: ${colour}`);
    assert.ok(luminance(dark[i]) < 70, `dark ${i}: ${dark[i]}`);
  });
});
