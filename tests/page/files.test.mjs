// The page files as stored: encoding, line ends, the shared local-file prefix,
// the attribute that keeps git from converting them, and a style sheet that styles
// only what the page and its scripts use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, UI_DIR } from './harness.mjs';
import { PAGE_CLASSES, PAGE_IDS, SCRIPT_CLASSES } from './page_source.mjs';

const PAGE_FILES = ['index.html', 'styles.css', 'i18n.js', 'main.js'];

test('page files are UTF-8 without a byte-order mark, every line ended by CR LF', () => {
  for (const name of PAGE_FILES) {
    const bytes = fs.readFileSync(path.join(UI_DIR, name));
    assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(bytes), name);
    assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], name + ' starts with a BOM');
    const text = bytes.toString('latin1');
    assert.match(text, /\r\n$/, name + ' must end with CR LF');
    assert.equal(text.replace(/\r\n/g, '').search(/[\r\n]/), -1, name + ' has a bare CR or LF');
  }
});

test('git keeps the page files byte for byte', () => {
  for (const name of PAGE_FILES) {
    const out = execFileSync('git', ['check-attr', 'text', 'eol', '--', 'ui/' + name], { cwd: ROOT, encoding: 'utf8' });
    assert.match(out, /: text: unset$/m, name);
    assert.match(out, /: eol: unspecified$/m, name);
  }
});

test('main.js states the local-file prefix on one line, as the host reads it', () => {
  const source = fs.readFileSync(path.join(UI_DIR, 'main.js'), 'utf8');
  const lines = source.match(/^const LOCAL_FILE_PREFIX = .*$/gm);
  assert.deepEqual(lines, ["const LOCAL_FILE_PREFIX = 'vellumet-file://localhost/';"]);
});

test('the style sheet: well-formed rules, each selector once, naming only classes the page or its scripts use', () => {
  const sheet = fs.readFileSync(path.join(UI_DIR, 'styles.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  // Media blocks hold plain rules; a selector is stated once in each block and
  // once outside them.
  const blocks = [{ condition: '', css: sheet.replace(/@media([^{]+)\{((?:[^{}]*\{[^{}]*\})*\s*)\}/g, '') }];
  for (const [, condition, css] of sheet.matchAll(/@media([^{]+)\{((?:[^{}]*\{[^{}]*\})*\s*)\}/g)) {
    assert.match(condition.trim(), /^\(prefers-color-scheme: dark\)$/, 'the only media block is the dark scheme');
    blocks.push({ condition: condition.trim(), css });
  }
  const rules = [];
  for (const block of blocks) {
    assert.equal(block.css.replace(/([^{}]+)\{([^{}]*)\}/g, '').trim(), '', `text outside the rules ${block.condition}`);
    const inBlock = [...block.css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector, body]) => ({
      selector: selector.trim().replace(/\s+/g, ' '),
      declarations: body.split(';').map((d) => d.trim()).filter(Boolean),
    }));
    const selectors = inBlock.map((r) => r.selector);
    assert.deepEqual(selectors.filter((sel, i) => selectors.indexOf(sel) !== i), [], `selectors stated twice ${block.condition}`);
    rules.push(...inBlock);
  }
  assert.ok(rules.length > 0);
  // Every colour variable the dark scheme sets is one the light scheme has.
  const variables = (css) => [...css.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]);
  const light = new Set(variables(blocks[0].css));
  for (const block of blocks.slice(1)) {
    for (const name of variables(block.css)) assert.ok(light.has(name), `${name} is set only for ${block.condition}`);
  }
  for (const [, name] of sheet.matchAll(/var\((--[\w-]+)\)/g)) assert.ok(light.has(name), `${name} is used but never set`);
  const used = new Set([...PAGE_CLASSES, ...SCRIPT_CLASSES]);
  for (const { selector, declarations } of rules) {
    assert.ok(declarations.length > 0, selector + ' is empty');
    for (const d of declarations) assert.match(d, /^[a-z-]+\s*:\s*\S/, `${selector}: "${d}"`);
    for (const [, name] of selector.matchAll(/\.([\w-]+)/g)) assert.ok(used.has(name), `${selector}: .${name} is used nowhere`);
    for (const [, id] of selector.matchAll(/#([\w-]+)/g)) assert.ok(PAGE_IDS.includes(id), `${selector}: #${id} is not in the page`);
  }
});
