// How the web view's request filters, resource contexts and header texts map onto what
// the browser reports for a request.

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT of the 1.0.622.22 header.
export const CONTEXT = Object.freeze({
  all: 0, document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8,
  texttrack: 9, eventsource: 10, websocket: 11, manifest: 12, signedexchange: 13, ping: 14,
  cspreport: 15, other: 16,
});

// The browser's resource type (as Playwright names it) -> the web view's context number.
export function resourceContext(resourceType) {
  return CONTEXT[resourceType] ?? CONTEXT.other;
}

// A filter's wildcard: '*' zero or more characters, '?' exactly one; the whole address
// must match, compared as written (the web view does not fold case either).
export function wildcardMatches(pattern, uri) {
  // Iterative match with one backtrack point per '*': linear enough for addresses, and
  // no regular expression is built from the pattern's text.
  let p = 0;
  let u = 0;
  let star = -1;
  let resume = 0;
  while (u < uri.length) {
    if (p < pattern.length && (pattern[p] === '?' || pattern[p] === uri[u])) {
      p++;
      u++;
    } else if (p < pattern.length && pattern[p] === '*') {
      star = p++;
      resume = u;
    } else if (star >= 0) {
      p = star + 1;
      u = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.length && pattern[p] === '*') p++;
  return p === pattern.length;
}

export class Filters {
  constructor() {
    this.list = [];
  }

  add(uri, context) {
    this.list.push({ uri: uri ?? '', context: context ?? CONTEXT.all });
  }

  remove(uri, context) {
    const at = this.list.findIndex((f) => f.uri === (uri ?? '') && f.context === (context ?? CONTEXT.all));
    if (at >= 0) this.list.splice(at, 1);
  }

  matches(uri, context) {
    return this.list.some((f) => (f.context === CONTEXT.all || f.context === context) && wildcardMatches(f.uri, uri));
  }
}

// The backend's header text ("Name: value" lines joined by CRLF) as the browser's
// response headers. A line without a colon is not a header and is left out, as the web
// view leaves it out; repeated names are joined as HTTP joins them.
export function parseHeaderText(text) {
  const headers = {};
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (!name) continue;
    const key = name.toLowerCase();
    const existing = Object.keys(headers).find((k) => k.toLowerCase() === key);
    if (existing) headers[existing] += (key === 'set-cookie' ? '\n' : ', ') + value;
    else headers[name] = value;
  }
  return headers;
}

// A Windows path as the app passed it -> the Linux path wine maps it to, for prefixes
// where the library could not ask wine: C: is the prefix's drive_c, Z: the root.
export function unixPathOf(windowsPath, winePrefix) {
  const m = /^([A-Za-z]):[\\/]?(.*)$/.exec(String(windowsPath ?? ''));
  if (!m) return null;
  const rest = m[2].split(/[\\/]+/).filter(Boolean).join('/');
  const drive = m[1].toLowerCase();
  if (drive === 'z') return '/' + rest;
  if (!winePrefix) return null;
  return `${winePrefix}/drive_${drive}${rest ? '/' + rest : ''}`;
}

// Width and height of a PNG, from its header.
export function pngSize(data) {
  if (data.length < 24 || data.readUInt32BE(12) !== 0x49484452) return null;
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}
