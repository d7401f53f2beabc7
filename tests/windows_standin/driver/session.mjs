// One app process's web view, hosted in a real browser: what the library forwards from
// the backend is done to the page, and what the page does is told to the library.
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { BINDINGS, DELIVER, channelScript, windowScript } from './page_scripts.mjs';
import { CONTEXT, Filters, parseHeaderText, pngSize, resourceContext, unixPathOf } from './resources.mjs';
import { Peer } from './wire.mjs';

export const CHROMIUM = process.env.VELLUMET_STANDIN_CHROMIUM || '/usr/bin/chromium';

// COREWEBVIEW2_PROCESS_FAILED_KIND
export const PROCESS_FAILED = Object.freeze({ browser: 0, renderer: 1, unresponsive: 2 });
// COREWEBVIEW2_WEB_ERROR_STATUS values the driver can tell apart.
const WEB_ERROR = Object.freeze({ unknown: 0, connectionAborted: 9, cannotConnect: 12, hostNameNotResolved: 13,
  operationCanceled: 14 });

// How long a backend that waits for the start script before navigating waits under
// `script-completion-after-navigate`, before the driver gives the script to it anyway.
const SCRIPT_HOLD_MS = 2000;
// How long one screenshot of a scaled window may take before it is asked for again.
const CAPTURE_PATIENCE_MS = 1000;

export function parseFaults(list) {
  const faults = [];
  for (const item of (Array.isArray(list) ? list : String(list ?? '').split(','))) {
    const text = String(item).trim();
    if (text) faults.push(text);
  }
  return faults;
}

function faultValue(faults, name) {
  const hit = faults.find((f) => f === name || f.startsWith(name + '='));
  if (!hit) return null;
  return hit === name ? '' : hit.slice(name.length + 1);
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

export class Session extends EventEmitter {
  // options: faults (array), devtoolsPort (number, 0 = any), winePrefix, log (function)
  constructor(socket, options = {}) {
    super();
    this.options = options;
    this.faults = parseFaults(options.faults);
    this.say = options.log || ((text) => process.stderr.write(`standin-driver: ${text}\n`));
    this.filters = new Filters();
    this.settings = { webMessageEnabled: true, scriptEnabled: true, devToolsEnabled: true };
    this.scripts = [];  // {id, source, disposable}: the app's, in the order added
    this.shims = [];    // the driver's own scripts, always first
    this.nextScriptId = 1;
    this.nextRequestId = 1;
    this.nextNavigationId = 1;
    this.pendingResources = new Map();
    this.pendingNavigations = new Map();
    this.pendingNewWindows = new Map();
    this.navigationIds = new WeakMap();
    this.generation = 0;      // counts the top documents: a message for an older one is dropped
    this.logs = [];           // the library's `log` lines, each {at, text}
    this.systemCalls = [];    // {function, ..., duringEvent} as the library reports them
    this.nestedDispatches = [];
    this.unanswered = [];     // addresses the backend's filter took but did not answer
    this.refused = [];        // addresses refused by the `refuse-resource` fault
    this.cancelled = [];      // navigations the backend cancelled {uri, isFrame}
    this.newWindows = [];     // new-window requests {uri, handled}
    this.posted = [];         // every postWebMessage, {text|json, delivered}
    this.closing = false;
    this.context = null;
    this.page = null;
    this.cdp = null;
    this.source = '';
    this.scale = 1;
    this.bounds = null;
    this.visible = true;
    this.firstNavigate = deferred();
    this.firstLoad = deferred();
    this.browserReady = null;
    this.pageReady = deferred();
    this.ended = deferred();
    this.peer = new Peer(socket, (frame) => this.onFrame(frame), (error) => this.say(`bad frame: ${error.message}`));
    socket.on('close', () => this.onDisconnect());
    this.armFaults();
  }

  // ---- the library's frames ----------------------------------------------------------

  onFrame({ header, body }) {
    const handler = this['on_' + header.type];
    if (typeof handler !== 'function') {
      this.say(`unknown frame type ${JSON.stringify(header.type)}`);
      if (header.id !== undefined) this.peer.reply(header.id, { ok: false, error: `unknown type ${header.type}` });
      return;
    }
    Promise.resolve()
      .then(() => handler.call(this, header, body))
      .catch((error) => {
        this.say(`${header.type}: ${error && error.message ? error.message : error}`);
        if (header.id !== undefined) this.peer.reply(header.id, { ok: false, error: String(error && error.message || error) });
      });
  }

  on_hello(header) {
    this.hello = header;
    this.say(`app process ${header.pid}: data folder ${header.dataFolder}`);
    this.peer.reply(header.id, { faults: this.faults });
    this.browserReady = this.launch();
    this.browserReady.catch(() => {});
    this.emit('hello', header);
  }

  async on_createController(header) {
    try {
      await this.browserReady;
      this.scale = header.scale || 1;
      this.bounds = header.bounds || null;
      await this.adoptPage(this.context.pages()[0] || await this.context.newPage());
      this.peer.reply(header.id, { ok: true });
      this.pageReady.resolve();
      this.emit('page', this.page);
    } catch (error) {
      const text = String(error && error.message || error);
      this.say(`the web view could not be made: ${text}`);
      this.peer.reply(header.id, { ok: false, error: text });
    }
  }

  async on_settings(header) {
    const before = this.settings.webMessageEnabled;
    for (const [key, value] of Object.entries(header)) if (key !== 'type') this.settings[key] = value;
    if (!this.context) await this.browserReady;
    if (before !== this.settings.webMessageEnabled) await this.reinstallScripts();
    if (this.cdp) await this.cdp.send('Emulation.setScriptExecutionDisabled', { value: !this.settings.scriptEnabled });
  }

  on_addRequestFilter(header) { this.filters.add(header.uri, header.context); }
  on_removeRequestFilter(header) { this.filters.remove(header.uri, header.context); }

  async on_addScript(header) {
    await this.browserReady;
    if (faultValue(this.faults, 'script-completion-after-navigate') !== null) {
      // The start script takes effect only after the first document was made: what a
      // backend that navigates before the script's completion risks on a busy machine.
      const navigated = await Promise.race([
        this.firstNavigate.promise.then(() => true),
        new Promise((r) => setTimeout(() => r(false), SCRIPT_HOLD_MS)),
      ]);
      if (navigated) await this.firstCommit;
    }
    const script = { id: String(this.nextScriptId++), source: String(header.script ?? '') };
    script.disposable = await this.context.addInitScript({ content: script.source });
    this.scripts.push(script);
    this.peer.reply(header.id, { scriptId: script.id });
  }

  async on_removeScript(header) {
    const at = this.scripts.findIndex((s) => s.id === String(header.scriptId));
    if (at < 0) return;
    const [script] = this.scripts.splice(at, 1);
    await script.disposable.dispose();
  }

  async on_navigate(header) {
    await this.pageReady.promise;
    const page = this.page;
    const committed = page.goto(String(header.uri), { waitUntil: 'commit' }).catch((e) => this.say(`navigate: ${e.message}`));
    if (!this.firstCommit) {
      this.firstCommit = committed;
      this.firstNavigate.resolve();
    }
  }

  async on_navigateToString(header) {
    await this.pageReady.promise;
    await this.page.setContent(String(header.html ?? ''), { waitUntil: 'commit' });
  }

  async on_reload() {
    await this.pageReady.promise;
    // A page made after a renderer failure is blank: reloading it shows the last document.
    if (this.page.url() === 'about:blank' && this.source) {
      await this.page.goto(this.source, { waitUntil: 'commit' }).catch((e) => this.say(`reload: ${e.message}`));
    } else {
      await this.page.reload({ waitUntil: 'commit' }).catch((e) => this.say(`reload: ${e.message}`));
    }
  }

  async on_postWebMessage(header) {
    const generation = this.generation;
    const record = { ...('json' in header ? { json: header.json } : { text: header.text }), delivered: undefined };
    this.posted.push(record);
    await this.pageReady.promise;
    if (generation !== this.generation || !this.page || this.page.isClosed()) {
      record.delivered = false;
      this.emit('posted', record);
      return;
    }
    const isJson = 'json' in header;
    const data = String(isJson ? header.json : header.text ?? '');
    // Dropped unless the document it was posted to is still the one shown (and has the channel).
    record.delivered = await this.page.mainFrame().evaluate(([name, d, j]) => {
      if (typeof window[name] !== 'function') return false;
      window[name](d, j);
      return true;
    }, [DELIVER, data, isJson]).catch(() => false);
    this.emit('posted', record);
  }

  async on_executeScript(header) {
    await this.pageReady.promise;
    const result = await this.cdp.send('Runtime.evaluate', {
      expression: String(header.script ?? ''), returnByValue: true, awaitPromise: false,
    }).catch((e) => ({ exceptionDetails: { text: e.message } }));
    if (result.exceptionDetails) {
      const text = result.exceptionDetails.exception?.description || result.exceptionDetails.text || 'script failed';
      this.peer.reply(header.id, { resultJson: 'null', error: text });
      return;
    }
    const value = result.result?.value;
    this.peer.reply(header.id, { resultJson: value === undefined ? 'null' : JSON.stringify(value) });
  }

  on_resourceResponse(header, body) {
    const pending = this.pendingResources.get(header.requestId);
    if (!pending) return;
    this.pendingResources.delete(header.requestId);
    pending({ ...header, body });
  }

  on_navigationDecision(header) {
    const pending = this.pendingNavigations.get(header.navigationId);
    if (!pending) return;
    this.pendingNavigations.delete(header.navigationId);
    pending(header);
  }

  on_newWindowDecision(header) {
    const pending = this.pendingNewWindows.get(header.requestId);
    if (!pending) return;
    this.pendingNewWindows.delete(header.requestId);
    pending(header);
  }

  async on_controller(header) {
    if (header.scale) this.scale = header.scale;
    if (header.bounds) this.bounds = header.bounds;
    if (typeof header.visible === 'boolean') this.visible = header.visible;
    if (!this.cdp) return;
    if (header.bounds || header.scale) await this.applyMetrics();
    if (typeof header.visible === 'boolean') await this.screencast(this.visible);
  }

  async on_input(header) {
    if (!this.cdp) return;
    if (header.kind === 'mouse') {
      await this.cdp.send('Input.dispatchMouseEvent', {
        type: header.event, x: header.x, y: header.y, button: header.button || 'none',
        clickCount: header.clickCount || 0, deltaX: header.deltaX || 0, deltaY: header.deltaY || 0,
        modifiers: header.modifiers || 0,
      });
    } else if (header.kind === 'key') {
      const type = header.event === 'keyDown' ? (header.text ? 'keyDown' : 'rawKeyDown') : header.event;
      await this.cdp.send('Input.dispatchKeyEvent', {
        type, key: header.key, code: header.code, text: header.text, unmodifiedText: header.text,
        windowsVirtualKeyCode: header.windowsVirtualKeyCode, nativeVirtualKeyCode: header.windowsVirtualKeyCode,
        modifiers: header.modifiers || 0,
      });
    }
  }

  async on_close() {
    this.closing = true;
    await this.shutdown();
    this.peer.socket.end();
  }

  // What the library saw the backend do besides the web view's interfaces: calls of the
  // system it watches, message loops run inside an event handler.
  on_systemCall(header) {
    const { type, ...call } = header;
    this.systemCalls.push(call);
    this.emit('systemCall', call);
  }

  on_nestedDispatch(header) {
    const { type, ...info } = header;
    this.nestedDispatches.push(info);
    this.emit('nestedDispatch', info);
  }

  on_log(header) {
    const entry = { at: Date.now(), text: String(header.text ?? '') };
    this.logs.push(entry);
    this.emit('log', entry);
  }

  // ---- the browser ---------------------------------------------------------------------

  profileFolder() {
    const unix = this.hello.dataFolderUnix || unixPathOf(this.hello.dataFolder, this.options.winePrefix);
    // The web view keeps its browser profile in a folder of its own inside the data folder.
    if (unix) return path.join(unix, 'EBWebView');
    return fs.mkdtempSync(path.join(os.tmpdir(), 'standin-profile-'));
  }

  async launch() {
    this.profile = this.profileFolder();
    fs.mkdirSync(this.profile, { recursive: true });
    const port = this.options.devtoolsPort ?? 0;
    fs.rmSync(path.join(this.profile, 'DevToolsActivePort'), { force: true });
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: null,
      args: [`--remote-debugging-port=${port}`, '--remote-debugging-address=127.0.0.1', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--window-size=1280,1024'],
    });
    try {
      await this.prepare();
    } catch (error) {
      // A browser that cannot serve the view must not outlive it, holding the profile.
      this.closing = true;
      await this.context.close().catch(() => {});
      throw error;
    }
  }

  async prepare() {
    this.context.on('close', () => this.onBrowserGone());
    this.context.on('page', (page) => { if (this.page && page !== this.page && !this.replacing) this.onPopup(page); });
    this.shims.push(await this.context.addInitScript({ content: windowScript() }));
    await this.reinstallScripts();
    await this.context.exposeBinding(BINDINGS.post, (source, text, isString) => this.onPagePost(source, text, isString));
    await this.context.exposeBinding(BINDINGS.newWindow, (source, uri) => this.askNewWindow(String(uri), true));
    await this.context.exposeBinding(BINDINGS.close, (source) => {
      if (source.page === this.page && source.frame === this.page.mainFrame()) this.peer.send({ type: 'windowCloseRequested' });
    });
    await this.context.route('**/*', (route, request) => this.onRoute(route, request));
    this.devtools = await this.devtoolsEndpoint();
    this.say(`DevTools endpoint ${this.devtools}`);
    this.emit('browser', this.devtools);
  }

  async devtoolsEndpoint() {
    if (this.options.devtoolsPort) return `http://127.0.0.1:${this.options.devtoolsPort}`;
    const file = path.join(this.profile, 'DevToolsActivePort');
    for (let i = 0; i < 400; i++) {
      try {
        const port = Number(fs.readFileSync(file, 'utf8').split('\n')[0]);
        if (port > 0) return `http://127.0.0.1:${port}`;
      } catch {}
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`the browser did not name its DevTools port in ${file}`);
  }

  // The channel script goes first and the app's scripts follow in their order, whenever
  // the channel's setting changes: the start script finds the channel in place.
  async reinstallScripts() {
    for (const script of [this.channel, ...this.scripts]) if (script?.disposable) await script.disposable.dispose();
    this.channel = this.settings.webMessageEnabled
      ? { disposable: await this.context.addInitScript({ content: channelScript() }) } : null;
    for (const script of this.scripts) script.disposable = await this.context.addInitScript({ content: script.source });
  }

  async adoptPage(page) {
    this.page = page;
    this.cdp = await this.context.newCDPSession(page);
    page.on('framenavigated', (frame) => {
      if (page !== this.page || frame !== page.mainFrame()) return;
      this.generation++;
      this.source = frame.url();
      const id = this.navigationIds.get(frame) ?? 0;
      this.peer.send({ type: 'sourceChanged', source: this.source });
      this.peer.send({ type: 'contentLoading', navigationId: id, isSuccess: true, webErrorStatus: 0 });
    });
    page.on('load', () => {
      if (page !== this.page) return;
      this.peer.send({ type: 'navigationCompleted', navigationId: this.navigationIds.get(page.mainFrame()) ?? 0,
        isSuccess: true, webErrorStatus: 0 });
      // The screencast may have shown the page only before it finished drawing.
      if (this.scale !== 1) this.requestCapture();
      if (page.url().startsWith('http')) {
        this.firstLoad.resolve();
        page.title().then((title) => this.peer.send({ type: 'documentTitleChanged', title }), () => {});
      }
    });
    page.on('requestfailed', (request) => {
      if (page !== this.page || !request.isNavigationRequest() || request.frame() !== page.mainFrame()) return;
      const text = request.failure()?.errorText || '';
      const status = /ABORTED/.test(text) ? WEB_ERROR.operationCanceled
        : /NAME_NOT_RESOLVED/.test(text) ? WEB_ERROR.hostNameNotResolved
          : /CONNECTION_REFUSED/.test(text) ? WEB_ERROR.cannotConnect : WEB_ERROR.unknown;
      this.peer.send({ type: 'navigationCompleted', navigationId: this.navigationIds.get(request) ?? 0,
        isSuccess: false, webErrorStatus: status });
    });
    page.on('crash', () => this.onRendererGone(page));
    page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
    this.cdp.on('Page.screencastFrame', (frame) => this.onScreencastFrame(frame));
    await this.applyMetrics();
    if (!this.settings.scriptEnabled) await this.cdp.send('Emulation.setScriptExecutionDisabled', { value: true });
    await this.screencast(this.visible);
  }

  async applyMetrics() {
    const b = this.bounds || { width: 650, height: 500 };
    const width = Math.max(1, Math.round(b.width / this.scale));
    const height = Math.max(1, Math.round(b.height / this.scale));
    await this.cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: this.scale, mobile: false });
  }

  async screencast(on) {
    if (on === this.casting) return;
    this.casting = on;
    if (on) await this.cdp.send('Page.startScreencast', { format: 'png', everyNthFrame: 1 });
    else await this.cdp.send('Page.stopScreencast');
  }

  onScreencastFrame({ data, sessionId }) {
    this.cdp.send('Page.screencastFrameAck', { sessionId }).catch(() => {});
    if (this.scale === 1) this.sendFrame(Buffer.from(data, 'base64'));
    else this.requestCapture();
  }

  // The screencast draws in CSS pixels; a scaled window gets the page in its device
  // pixels, as the web view draws it: a screenshot at the device's scale, one at a time,
  // and one more when the page changed meanwhile or the shot failed (mid-navigation).
  async requestCapture() {
    this.recapture = true;
    if (this.capturing) return;
    this.capturing = true;
    const cdp = this.cdp;
    try {
      while (this.recapture && cdp === this.cdp && !this.closing) {
        this.recapture = false;
        try {
          // A shot asked for while the page is not drawing may never be answered: ask again.
          const shot = await Promise.race([cdp.send('Page.captureScreenshot', { format: 'png' }),
            new Promise((r) => setTimeout(r, CAPTURE_PATIENCE_MS))]);
          if (!shot) throw new Error('no screenshot');
          this.sendFrame(Buffer.from(shot.data, 'base64'));
        } catch {
          this.recapture = true;
          await new Promise((r) => setTimeout(r, 100));
        }
      }
    } finally {
      this.capturing = false;
    }
  }

  sendFrame(png) {
    const size = pngSize(png);
    if (!size) return;
    this.frames = (this.frames || 0) + 1;
    this.peer.send({ type: 'frame', width: size.width, height: size.height, format: 'png' }, png);
  }

  // ---- what the page does ------------------------------------------------------------------

  onPagePost(source, text, isString) {
    if (source.page !== this.page) return;
    this.peer.send({ type: 'webMessageReceived', text: String(text), isString: Boolean(isString), source: source.frame.url() });
  }

  askNavigation(request, isFrame) {
    const redirected = request.redirectedFrom();
    const id = (redirected && this.navigationIds.get(redirected)) || this.nextNavigationId++;
    this.navigationIds.set(request, id);
    this.navigationIds.set(request.frame(), id);
    return new Promise((resolve) => {
      this.pendingNavigations.set(id, resolve);
      const sent = this.peer.send({ type: 'navigationStarting', navigationId: id, uri: request.url(), isFrame,
        isUserInitiated: false, isRedirect: Boolean(redirected) });
      if (!sent) { this.pendingNavigations.delete(id); resolve(null); }
    });
  }

  askNewWindow(uri, isUserInitiated) {
    const id = this.nextRequestId++;
    return new Promise((resolve) => {
      this.pendingNewWindows.set(id, resolve);
      if (!this.peer.send({ type: 'newWindowRequested', requestId: id, uri, isUserInitiated })) {
        this.pendingNewWindows.delete(id);
        resolve(null);
      }
    }).then((decision) => {
      const handled = Boolean(decision && decision.handled);
      this.newWindows.push({ uri, handled });
      this.emit('newWindow', { uri, handled });
      return handled;
    });
  }

  async askResource(request, context) {
    const id = this.nextRequestId++;
    const headers = await request.allHeaders().catch(() => request.headers());
    const body = request.postDataBuffer() || undefined;
    return new Promise((resolve) => {
      this.pendingResources.set(id, resolve);
      const sent = this.peer.send({ type: 'webResourceRequested', requestId: id, uri: request.url(),
        method: request.method(), headers, context }, body);
      if (!sent) { this.pendingResources.delete(id); resolve(null); }
    });
  }

  async onRoute(route, request) {
    const uri = request.url();
    try {
      const refused = faultValue(this.faults, 'refuse-resource');
      if (refused && uri.includes(refused)) {
        this.refused.push(uri);
        return await route.abort('failed');
      }
      let frame = null;
      try { frame = request.frame(); } catch {}
      const page = frame ? frame.page() : null;
      if (request.isNavigationRequest() && page && page !== this.page) {
        // A page of its own: a new window the page opened (a link to a new target).
        return await route.abort('aborted');
      }
      if (request.isNavigationRequest() && page === this.page) {
        const isFrame = frame !== page.mainFrame();
        const decision = await this.askNavigation(request, isFrame);
        if (!decision || decision.cancel) {
          this.cancelled.push({ uri, isFrame });
          this.emit('cancelled', { uri, isFrame });
          return await route.abort('aborted');
        }
      }
      const context = resourceContext(request.resourceType());
      if (!this.filters.matches(uri, context)) return await route.continue();
      const answer = await this.askResource(request, context);
      if (!answer || !answer.answered) {
        this.unanswered.push(uri);
        this.emit('unanswered', uri);
        return await route.abort('failed');
      }
      await route.fulfill({ status: answer.status, headers: parseHeaderText(answer.headers), body: answer.body });
    } catch (error) {
      if (!this.closing) this.say(`request ${uri}: ${error.message}`);
    }
  }

  async onPopup(page) {
    // Opened by the browser itself (a link with a target): the app decides, as for
    // window.open; nothing else opens a window in this stand-in.
    const opener = await page.opener().catch(() => null);
    if (opener !== this.page) return;
    let uri = page.url();
    if (uri === 'about:blank') {
      await page.waitForEvent('request', { timeout: 2000 }).then((r) => { uri = r.url(); }, () => {});
    }
    await this.askNewWindow(uri, true);
    await page.close().catch(() => {});
  }

  // ---- failures and the end ------------------------------------------------------------

  // Ends a process of the browser for real, as the fault or a test asks.
  async failProcess(kind) {
    if (kind === 'renderer') {
      await this.cdp.send('Page.crash').catch(() => {});
    } else if (kind === 'browser') {
      await this.context.close().catch(() => {});
    } else {
      throw new Error(`no process kind ${kind}`);
    }
  }

  async onRendererGone(page) {
    if (page !== this.page || this.closing) return;
    this.say('the page\'s renderer process ended');
    // What the app asks from now on waits for the new page.
    const ready = deferred();
    this.pageReady = ready;
    this.peer.send({ type: 'processFailed', kind: PROCESS_FAILED.renderer });
    // The view stays, blank, in a new renderer: the app's reload shows the page again.
    this.replacing = true;
    const fresh = await this.context.newPage().finally(() => { this.replacing = false; });
    this.casting = undefined;
    await this.adoptPage(fresh);
    ready.resolve();
    page.close().catch(() => {});
    this.emit('page', fresh);
  }

  onBrowserGone() {
    if (this.closing) return;
    this.say('the browser process ended');
    this.page = null;
    this.cdp = null;
    this.peer.send({ type: 'processFailed', kind: PROCESS_FAILED.browser });
    this.emit('browserGone');
  }

  armFaults() {
    const failure = faultValue(this.faults, 'process-failed');
    if (!failure) return;
    const [kind, delay] = failure.split('@');
    this.firstLoad.promise.then(() => setTimeout(() => {
      this.failProcess(kind).catch((e) => this.say(`process-failed: ${e.message}`));
    }, Number(delay) || 0));
  }

  async shutdown() {
    this.closing = true;
    for (const resolve of [...this.pendingResources.values(), ...this.pendingNavigations.values(),
      ...this.pendingNewWindows.values()]) resolve(null);
    if (this.context) await this.context.close().catch(() => {});
  }

  async onDisconnect() {
    const expected = this.closing;
    await this.shutdown();
    this.emit('closed', { expected });
    this.ended.resolve({ expected });
  }
}

export { CONTEXT };
