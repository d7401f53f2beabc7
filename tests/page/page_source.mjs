// The page's own files read as data, so that tests check them against each other
// instead of against copies: the translation table of i18n.js, the ids, keys and
// classes of index.html, and what main.js looks up.
//   node tests/page/page_source.mjs   prints the translation table as JSON (for the e2e flows)
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
// VELLUMET_UI_DIR points the tests at another copy of the page (to try a change).
const UI_DIR = process.env.VELLUMET_UI_DIR ? path.resolve(process.env.VELLUMET_UI_DIR) : path.join(HERE, '..', '..', 'ui');

export function pageFile(name) {
  return fs.readFileSync(path.join(UI_DIR, name), 'utf8');
}

// i18n.js run as the page runs it, without a document: the table is all it defines
// at load; its functions touch the page only when called.
function readTranslations() {
  const context = vm.createContext({});
  vm.runInContext(pageFile('i18n.js') + '\n;globalThis.__table = translations;', context);
  return JSON.parse(JSON.stringify(context.__table));
}

export const TRANSLATIONS = readTranslations();
// The languages the page offers, one button each.
export const LANGUAGES = ['en', 'ja', 'ko'];

const html = pageFile('index.html');
const attributeValues = (name) => [...html.matchAll(new RegExp(`\\s${name}="([^"]*)"`, 'g'))].map((m) => m[1]);

export const PAGE_IDS = attributeValues('id');
export const PAGE_KEYS = attributeValues('data-i18n');
export const PAGE_CLASSES = new Set(attributeValues('class').flatMap((c) => c.split(/\s+/)).filter(Boolean));

const script = pageFile('main.js');
export const SCRIPT_IDS = [...new Set([...script.matchAll(/getElementById\('([^']+)'\)/g)].map((m) => m[1]))];
export const SCRIPT_KEYS = [...new Set([...script.matchAll(/\bt\('([^']+)'\)/g)].map((m) => m[1]))];
// Classes the scripts put on elements they make or change (className, classList, and
// the kind a status is shown with).
export const SCRIPT_CLASSES = new Set([
  ...[...(script + pageFile('i18n.js')).matchAll(/(?:className\s*=\s*|classList\.\w+\()'([^']+)'/g)],
  ...script.matchAll(/\b(?:showStatus|setStatus)\(.*, '([\w-]+)'\);/g),
].flatMap((m) => m[1].split(/\s+/)));

// The extensions the engine reads, in the order of its table: those of
// native/src/icon_converter/decode/decode.cc whose format has a decoder.
function readEngineExtensions() {
  const source = fs.readFileSync(path.join(HERE, '..', '..', 'native', 'src', 'icon_converter', 'decode', 'decode.cc'), 'utf8');
  const table = source.match(/EXTENSIONS\[\] = \{([\s\S]*?)\};/)[1];
  const decoded = new Set([...source.matchAll(/case Format::(\w+): return decode::/g)].map((m) => m[1]));
  return [...table.matchAll(/\{"(\w+)", Format::(\w+)\}/g)].filter((m) => decoded.has(m[2])).map((m) => m[1]);
}

export const ENGINE_EXTENSIONS = readEngineExtensions();

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  process.stdout.write(JSON.stringify(TRANSLATIONS));
}
