// Scripts the driver puts into every document before the app's own start script: the
// web view's `window.chrome.webview` channel, and window.open / window.close routed to
// the app as the web view routes them.

export const BINDINGS = Object.freeze({
  post: '__standinPostMessage',
  newWindow: '__standinNewWindow',
  close: '__standinWindowClose',
});
export const DELIVER = '__standinDeliverMessage';

// window.open and window.close, in every document. The binding calls are asynchronous,
// so window.open answers null at once, as the web view does for a request the app
// handles without a new view.
export function windowScript() {
  return `(() => {
  const open = ${JSON.stringify(BINDINGS.newWindow)}, close = ${JSON.stringify(BINDINGS.close)};
  const call = (name, ...args) => { const f = window[name]; if (typeof f === 'function') f(...args); };
  const absolute = (url) => { try { return new URL(String(url), location.href).href; } catch (e) { return String(url); } };
  Object.defineProperty(window, 'open', { configurable: false, writable: false, value: function (url) {
    call(open, url === undefined || url === '' ? 'about:blank' : absolute(url));
    return null;
  } });
  if (window === window.top) {
    Object.defineProperty(window, 'close', { configurable: false, writable: false, value: function () { call(close); } });
  }
})();`;
}

// The message channel. Left out entirely when the app turns web messages off, as the
// web view leaves it out.
export function channelScript() {
  return `(() => {
  const post = ${JSON.stringify(BINDINGS.post)};
  const stringify = JSON.stringify, parse = JSON.parse;
  const target = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      // The web view posts the message as JSON: what JSON cannot carry is an error here.
      const text = stringify(message);
      if (text === undefined) throw new TypeError('postMessage: the message cannot be serialized');
      const f = window[post];
      if (typeof f === 'function') f(text, typeof message === 'string');
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  });
  const chrome = window.chrome && typeof window.chrome === 'object' ? window.chrome : {};
  Object.defineProperty(chrome, 'webview', { value: webview, configurable: false, writable: false, enumerable: true });
  if (window.chrome !== chrome) Object.defineProperty(window, 'chrome', { value: chrome, configurable: false, writable: false });
  if (window === window.top) {
    Object.defineProperty(window, ${JSON.stringify(DELIVER)}, { configurable: false, writable: false, enumerable: false,
      value: (data, isJson) => { target.dispatchEvent(new MessageEvent('message', { data: isJson ? parse(data) : data })); } });
  }
})();`;
}
