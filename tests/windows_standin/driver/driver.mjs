#!/usr/bin/env node
// The stand-in web-view runtime's driver: listens for the library that the app loads as
// its web-view runtime and hosts the app's page in Debian's chromium.
//
//   node driver.mjs [--port N] [--faults F,...] [--run PROGRAM ARG...]
//
// The port (default: VELLUMET_STANDIN_PORT, else any free one) is printed as
// `VELLUMET_STANDIN_PORT=<port>`; faults default to VELLUMET_STANDIN_FAULTS; the browser's
// DevTools endpoint (port VELLUMET_STANDIN_DEVTOOLS_PORT, else any) is printed as
// `DevTools endpoint http://127.0.0.1:<port>` once the app has started it. With --run the
// driver starts PROGRAM with VELLUMET_STANDIN_PORT set, and ends with its exit status.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import net from 'node:net';
import { pathToFileURL } from 'node:url';

import { Session, parseFaults } from './session.mjs';

export class Driver extends EventEmitter {
  // options: port, faults, devtoolsPort, winePrefix, log
  constructor(options = {}) {
    super();
    this.options = options;
    this.sessions = [];
    this.server = net.createServer((socket) => this.accept(socket));
  }

  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.options.port ?? 0, '127.0.0.1', () => {
        this.port = this.server.address().port;
        resolve(this.port);
      });
    });
  }

  accept(socket) {
    socket.setNoDelay(true);
    const session = new Session(socket, { ...this.options, faults: this.options.faults });
    this.sessions.push(session);
    this.emit('session', session);
  }

  // The next session the app's library opens (or the one already open and unseen).
  nextSession(timeoutMs = 120000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.off('session', take); reject(new Error('the library never connected')); },
        timeoutMs);
      const take = (s) => { clearTimeout(timer); resolve(s); };
      this.once('session', take);
    });
  }

  async close() {
    await Promise.all(this.sessions.map((s) => s.shutdown()));
    await new Promise((r) => this.server.close(() => r()));
  }
}

function numberOrUndefined(text) {
  if (text === undefined || text === '') return undefined;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`not a port: ${text}`);
  return n;
}

async function main(argv) {
  const options = {
    port: numberOrUndefined(process.env.VELLUMET_STANDIN_PORT),
    faults: parseFaults(process.env.VELLUMET_STANDIN_FAULTS),
    devtoolsPort: numberOrUndefined(process.env.VELLUMET_STANDIN_DEVTOOLS_PORT),
    winePrefix: process.env.WINEPREFIX || `${process.env.HOME}/.wine`,
  };
  let run = null;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port') options.port = numberOrUndefined(argv[++i]);
    else if (arg === '--faults') options.faults = parseFaults(argv[++i]);
    else if (arg === '--run') { run = argv.slice(i + 1); break; }
    else throw new Error(`unknown argument ${arg}\nusage: driver.mjs [--port N] [--faults F,...] [--run PROGRAM ARG...]`);
  }
  if (run && run.length === 0) throw new Error('--run needs a program');
  const driver = new Driver(options);
  const port = await driver.listen();
  console.log(`VELLUMET_STANDIN_PORT=${port}`);
  if (options.devtoolsPort) console.log(`DevTools endpoint http://127.0.0.1:${options.devtoolsPort} (once the app starts)`);
  driver.on('session', (s) => s.on('browser', (endpoint) => console.log(`DevTools endpoint ${endpoint}`)));
  if (!run) return;
  const child = spawn(run[0], run.slice(1), { stdio: 'inherit', env: { ...process.env, VELLUMET_STANDIN_PORT: String(port) } });
  const stop = () => child.kill('SIGTERM');
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  const status = await new Promise((resolve) => {
    child.on('error', (e) => { console.error(`standin-driver: ${run[0]}: ${e.message}`); resolve(127); });
    child.on('exit', (code, signal) => resolve(code ?? (signal ? 128 : 1)));
  });
  await driver.close();
  process.exit(status);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(`standin-driver: ${e.message}`);
    process.exit(2);
  });
}
