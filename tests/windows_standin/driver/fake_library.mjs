// The library's side of the wire, in Node, with a backend of its own: serves fixed files,
// answers page calls, and does what a test tells it. Tests the driver without wine.
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { Peer } from './wire.mjs';

export const APP_FILTER = 'http://vellumet.localhost/*';
export const START_PAGE = 'http://vellumet.localhost/index.html';

// A page interface of the same shape as the app's: invoke() posts {id, name, args} and
// settles on the {id, ok, value|error} answer.
export const START_SCRIPT = `(() => {
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  let next = 1; const pending = {};
  window.chrome.webview.addEventListener('message', (e) => {
    const a = JSON.parse(e.data); const p = pending[a.id]; if (!p) return; delete pending[a.id];
    a.ok ? p.resolve(a.value) : p.reject(String(a.error));
  });
  Object.defineProperty(window, '__VELLUMET__', { value: Object.freeze({ invoke(name, args) {
    const id = next++;
    return new Promise((resolve, reject) => { pending[id] = { resolve, reject };
      window.chrome.webview.postMessage(JSON.stringify({ id, name, args: args || {} })); });
  } }) });
})();`;

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

export class FakeLibrary extends EventEmitter {
  // options: port, dataFolderUnix, files (address path -> Buffer|string), unanswered (set of paths),
  // commands (name -> value), waitForScript (navigate only after the script's completion),
  // settings (overrides), scale (the window's DPI / 96)
  constructor(options) {
    super();
    this.options = options;
    this.events = [];
    this.messages = [];
    this.cancel = options.cancel || (() => false);
    this.handleNewWindow = options.handleNewWindow ?? true;
  }

  connect() {
    return new Promise((resolve, reject) => {
      const socket = net.connect(this.options.port, '127.0.0.1', () => resolve());
      socket.once('error', reject);
      this.peer = new Peer(socket, (frame) => this.onEvent(frame), (e) => this.emit('error', e));
      socket.on('close', () => this.emit('closed'));
    });
  }

  // What the backend does from the environment's creation to its first navigation.
  async start() {
    await this.connect();
    const hello = await this.peer.request({ type: 'hello', dataFolder: 'C:\\users\\test\\AppData\\Local\\x',
      dataFolderUnix: this.options.dataFolderUnix, runtimeKind: 0, pid: process.pid });
    this.faults = hello.header.faults;
    const scale = this.options.scale ?? 1;
    const created = await this.peer.request({ type: 'createController', parentHwnd: 1,
      bounds: { x: 0, y: 0, width: Math.round(650 * scale), height: Math.round(500 * scale) }, scale });
    if (!created.header.ok) throw new Error(created.header.error);
    this.peer.send({ type: 'settings', webMessageEnabled: true, devToolsEnabled: false, ...this.options.settings });
    this.peer.send({ type: 'addRequestFilter', uri: APP_FILTER, context: 0 });
    const added = this.peer.request({ type: 'addScript', script: this.options.script ?? START_SCRIPT });
    if (this.options.waitForScript) await added;
    this.peer.send({ type: 'navigate', uri: START_PAGE });
    this.scriptId = (await added).header.scriptId;
  }

  onEvent({ header, body }) {
    this.events.push(header);
    if (header.type === 'frame') this.lastFrame = { header, body };
    this.emit(header.type, header, body);
    if (header.type === 'webResourceRequested') {
      const pathname = new URL(header.uri).pathname;
      const file = this.options.files[pathname];
      if (file === undefined || this.options.unanswered?.has(pathname)) {
        this.peer.send({ type: 'resourceResponse', requestId: header.requestId, answered: false });
        return;
      }
      const type = TYPES[path.extname(pathname)] || 'application/octet-stream';
      this.peer.send({ type: 'resourceResponse', requestId: header.requestId, answered: true, status: 200,
        reason: 'OK', headers: `Content-Type: ${type}\r\nX-Served-By: fake` }, Buffer.from(file));
    } else if (header.type === 'navigationStarting') {
      this.peer.send({ type: 'navigationDecision', navigationId: header.navigationId, cancel: this.cancel(header) });
    } else if (header.type === 'newWindowRequested') {
      this.peer.send({ type: 'newWindowDecision', requestId: header.requestId, handled: this.handleNewWindow });
    } else if (header.type === 'webMessageReceived') {
      this.messages.push(header);
      let call = null;
      try { call = JSON.parse(JSON.parse(header.text)); } catch {}
      if (!call || typeof call.id !== 'number') return;
      const commands = this.options.commands || {};
      const answer = call.name in commands ? { id: call.id, ok: true, value: commands[call.name] }
        : { id: call.id, ok: false, error: `unknown command ${call.name}` };
      this.peer.send({ type: 'postWebMessage', text: JSON.stringify(answer) });
    } else if (header.type === 'processFailed' && header.kind === 1 && this.options.reloadOnRendererFailure) {
      this.peer.send({ type: 'reload' });
    }
  }

  // The next event of this type (bounded).
  next(type, which = () => true, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const take = (header, body) => {
        if (!which(header)) return;
        clearTimeout(timer);
        this.off(type, take);
        resolve({ header, body });
      };
      const timer = setTimeout(() => { this.off(type, take); reject(new Error(`no ${type} event`)); }, timeoutMs);
      this.on(type, take);
    });
  }

  close() {
    this.peer.send({ type: 'close' });
    return new Promise((resolve) => this.once('closed', resolve));
  }
}

export function uiFiles(root) {
  const files = {};
  for (const name of fs.readdirSync(root)) files['/' + name] = fs.readFileSync(path.join(root, name));
  return files;
}
