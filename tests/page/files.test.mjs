// The page files as stored: encoding, line ends, the shared local-file prefix,
// the attribute that keeps git from converting them, and the style sheet's rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, UI_DIR } from './harness.mjs';
import { STYLE_RULES } from './expected.mjs';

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

test('the style sheet holds exactly the designed rules, in order, with their values', () => {
  const css = fs.readFileSync(path.join(UI_DIR, 'styles.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector, body]) => [
    selector.trim().replace(/\s+/g, ' '),
    body.split(';').map((d) => d.trim().replace(/\s+/g, ' ').replace(/\s*:\s*/, ': ')).filter(Boolean).join('; '),
  ]);
  assert.equal(css.replace(/([^{}]+)\{([^{}]*)\}/g, '').trim(), '', 'text outside the rules');
  assert.deepEqual(rules, STYLE_RULES);
});
