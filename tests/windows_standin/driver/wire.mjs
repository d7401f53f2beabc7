// Frames of the stand-in's wire: two little-endian lengths, a JSON header, a raw body.

export const MAX_HEADER = 16 << 20;
export const MAX_BODY = 512 << 20;

export function encodeFrame(header, body) {
  const head = Buffer.from(JSON.stringify(header), 'utf8');
  const data = body ? Buffer.from(body) : Buffer.alloc(0);
  const lengths = Buffer.alloc(8);
  lengths.writeUInt32LE(head.length, 0);
  lengths.writeUInt32LE(data.length, 4);
  return Buffer.concat([lengths, head, data]);
}

// Collects bytes as they come and hands out whole frames. A malformed frame is an error
// for the connection: after it nothing more can be framed.
export class FrameReader {
  constructor() {
    this.chunks = [];
    this.size = 0;
  }

  push(chunk) {
    this.chunks.push(chunk);
    this.size += chunk.length;
  }

  // The next whole frame {header, body}, or null while it is incomplete. Throws on a frame
  // that cannot be one.
  next() {
    if (this.size < 8) return null;
    const all = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks);
    this.chunks = [all];
    const headLength = all.readUInt32LE(0);
    const bodyLength = all.readUInt32LE(4);
    if (headLength === 0 || headLength > MAX_HEADER) throw new Error(`frame header of ${headLength} bytes`);
    if (bodyLength > MAX_BODY) throw new Error(`frame body of ${bodyLength} bytes`);
    const end = 8 + headLength + bodyLength;
    if (all.length < end) return null;
    let header;
    try {
      header = JSON.parse(all.subarray(8, 8 + headLength).toString('utf8'));
    } catch (e) {
      throw new Error(`frame header is not JSON: ${e.message}`);
    }
    if (!header || typeof header !== 'object' || Array.isArray(header) || typeof header.type !== 'string')
      throw new Error('frame header is not an object with a "type"');
    const body = Buffer.from(all.subarray(8 + headLength, end));
    const rest = all.subarray(end);
    this.chunks = rest.length ? [rest] : [];
    this.size = rest.length;
    return { header, body };
  }
}

// One side of a connection: sends frames, answers replies to requests by id.
export class Peer {
  constructor(socket, onFrame, onError) {
    this.socket = socket;
    this.reader = new FrameReader();
    this.nextId = 1;
    this.waiting = new Map();
    this.closed = false;
    socket.on('data', (chunk) => {
      this.reader.push(chunk);
      for (;;) {
        let frame;
        try {
          frame = this.reader.next();
        } catch (e) {
          onError(e);
          socket.destroy();
          return;
        }
        if (!frame) return;
        if (frame.header.type === 'reply' && this.waiting.has(frame.header.id)) {
          const resolve = this.waiting.get(frame.header.id);
          this.waiting.delete(frame.header.id);
          resolve(frame);
        } else {
          onFrame(frame);
        }
      }
    });
    socket.on('close', () => {
      this.closed = true;
      for (const resolve of this.waiting.values()) resolve(null);
      this.waiting.clear();
    });
  }

  send(header, body) {
    if (this.closed || this.socket.destroyed) return false;
    this.socket.write(encodeFrame(header, body));
    return true;
  }

  // Sends a request and resolves with its reply frame, or null if the connection ends first.
  request(header, body) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      if (!this.send({ ...header, id }, body)) return resolve(null);
      this.waiting.set(id, resolve);
    });
  }

  reply(id, fields, body) {
    return this.send({ type: 'reply', id, ...fields }, body);
  }
}
