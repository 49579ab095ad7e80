import { describe, expect, it, vi } from 'vitest';
import { createBridge, encodeArgs, installBridge, PART_SIZE, type BridgeInternals } from './index';

interface Call {
  url: string;
  method?: string;
  headers: Record<string, string>;
  body: unknown;
}

function answer(body: string, status: 'ok' | 'error' | null, contentType = 'application/json', code = 200) {
  const headers = new Headers({ 'Content-Type': contentType });
  if (status) headers.set('Lumivane-Status', status);
  return new Response(body, { status: code, headers });
}

function fakeFetch(reply: (c: Call) => Response | Promise<Response>) {
  const calls: Call[] = [];
  const fn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    const c: Call = {
      url: String(url),
      method: init?.method,
      headers: (init?.headers ?? {}) as Record<string, string>,
      body: init?.body,
    };
    calls.push(c);
    return reply(c);
  });
  return { fetch: fn as unknown as typeof fetch, calls };
}

const internals: BridgeInternals = { invokeKey: 'k3y', ipc: 'ipc://localhost/', asset: 'asset://localhost/' };

describe('invoke', () => {
  it('posts the argument object as JSON to the command URL with the call headers', async () => {
    const f = fakeFetch(() => answer('{"a":1}', 'ok'));
    let n = 0;
    const b = createBridge({ fetch: f.fetch, internals, randomId: () => ++n });
    await expect(b.invoke('get_settings', { monitorIndex: 2 })).resolves.toEqual({ a: 1 });
    const c = f.calls[0];
    expect(c.url).toBe('ipc://localhost/get_settings');
    expect(c.method).toBe('POST');
    expect(c.headers['Content-Type']).toBe('application/json');
    expect(c.headers['Lumivane-Invoke-Key']).toBe('k3y');
    expect(c.headers['Lumivane-Callback']).toBe('1');
    expect(c.headers['Lumivane-Error']).toBe('2');
    expect(JSON.parse(c.body as string)).toEqual({ monitorIndex: 2 });
  });

  it('sends no arguments as an empty object and resolves null answers', async () => {
    const f = fakeFetch(() => answer('null', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    await expect(b.invoke('open_screen_recording_settings')).resolves.toBeNull();
    expect(f.calls[0].body).toBe('{}');
  });

  it('percent-encodes framework operation names', async () => {
    const f = fakeFetch(() => answer('null', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    await b.invoke('plugin:window|close');
    expect(f.calls[0].url).toBe('ipc://localhost/plugin%3Awindow%7Cclose');
  });

  it('sends a whole Uint8Array as a raw octet-stream body with its headers', async () => {
    const f = fakeFetch(() => answer('"saved"', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    const bytes = new Uint8Array([1, 2, 3, 250]);
    await expect(
      b.invoke('complete_capture_rgba', bytes, { headers: { 'x-width': '1', 'x-height': '1' } }),
    ).resolves.toBe('saved');
    const c = f.calls[0];
    expect(c.body).toBe(bytes);
    expect(c.headers['Content-Type']).toBe('application/octet-stream');
    expect(c.headers['x-width']).toBe('1');
    expect(c.headers['x-height']).toBe('1');
  });

  it('sends a body over the part size in parts, each after the answer to the one before', async () => {
    const f = fakeFetch((c) =>
      answer(c.headers['Lumivane-Part'] === '2/3' ? '"done"' : 'null', 'ok'),
    );
    let n = 0;
    const b = createBridge({ fetch: f.fetch, internals, randomId: () => ++n });
    const bytes = new Uint8Array(2 * PART_SIZE + 5).map((_, i) => i & 255);
    await expect(
      b.invoke('complete_capture_rgba', bytes, { headers: { 'x-width': '9', 'Lumivane-Part': '0/1' } }),
    ).resolves.toBe('done');
    expect(f.calls.map((c) => c.headers['Lumivane-Part'])).toEqual(['0/3', '1/3', '2/3']);
    expect(new Set(f.calls.map((c) => c.headers['Lumivane-Call']))).toEqual(new Set(['3']));
    for (const c of f.calls) {
      expect(c.url).toBe('ipc://localhost/complete_capture_rgba');
      expect(c.headers['x-width']).toBe('9');
      expect(c.headers['Content-Type']).toBe('application/octet-stream');
      expect(c.headers['Lumivane-Invoke-Key']).toBe('k3y');
    }
    const sent = f.calls.map((c) => c.body as Uint8Array);
    expect(sent.map((p) => p.byteLength)).toEqual([PART_SIZE, PART_SIZE, 5]);
    expect(sent[1][0]).toBe(PART_SIZE & 255);
    expect(sent[2][4]).toBe((2 * PART_SIZE + 4) & 255);
  });

  it('sends a large argument object as its UTF-8 JSON in parts', async () => {
    const f = fakeFetch(() => answer('null', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    const text = 'é'.repeat(PART_SIZE / 2 + 10);  // two bytes each
    await b.invoke('set_ui_language', { lang: text });
    expect(f.calls).toHaveLength(2);
    expect(f.calls[0].headers['Content-Type']).toBe('application/json');
    const joined = new Uint8Array(f.calls.reduce((n, c) => n + (c.body as Uint8Array).byteLength, 0));
    let at = 0;
    for (const c of f.calls) {
      joined.set(c.body as Uint8Array, at);
      at += (c.body as Uint8Array).byteLength;
    }
    expect(JSON.parse(new TextDecoder().decode(joined))).toEqual({ lang: text });
    // Exactly the part size still goes whole.
    f.calls.length = 0;
    await b.invoke('sink', new Uint8Array(PART_SIZE));
    expect(f.calls).toHaveLength(1);
    expect(f.calls[0].headers['Lumivane-Part']).toBeUndefined();
  });

  it('ends a call in parts with the refusal of the part that was refused', async () => {
    const f = fakeFetch((c) =>
      c.headers['Lumivane-Part'] === '1/3'
        ? answer('request body too large', 'error', 'text/plain', 413)
        : answer('null', 'ok'),
    );
    const b = createBridge({ fetch: f.fetch, internals });
    await expect(b.invoke('sink', new Uint8Array(2 * PART_SIZE + 1))).rejects.toBe('request body too large');
    expect(f.calls).toHaveLength(2);
  });

  it('lets no caller header replace the call headers', async () => {
    const f = fakeFetch(() => answer('null', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    await b.invoke('x_cmd', {}, { headers: { 'lumivane-invoke-key': 'forged', 'Content-Type': 'text/html' } });
    expect(f.calls[0].headers['Lumivane-Invoke-Key']).toBe('k3y');
    expect(f.calls[0].headers['lumivane-invoke-key']).toBeUndefined();
    expect(f.calls[0].headers['Content-Type']).toBe('application/json');
  });

  it('sends byte arrays nested in an argument object as arrays of numbers', () => {
    expect(JSON.parse(encodeArgs({ pngBytes: new Uint8Array([0, 255, 7]), n: 1 }))).toEqual({
      pngBytes: [0, 255, 7],
      n: 1,
    });
  });

  it.each([
    ['error header with a text body', answer('E_CAPTURE_BUSY', 'error', 'text/plain', 400), 'E_CAPTURE_BUSY'],
    ['error header with a JSON body', answer('"Command nope not found"', 'error', 'application/json', 400), 'Command nope not found'],
    ['refusal without the status header', answer('forbidden', null, 'text/plain', 403), 'forbidden'],
  ])('rejects with the error text: %s', async (_name, res, text) => {
    const f = fakeFetch(() => res);
    const b = createBridge({ fetch: f.fetch, internals });
    await expect(b.invoke('nope')).rejects.toBe(text);
  });

  it('rejects with the message when the request itself fails', async () => {
    const f = fakeFetch(() => {
      throw new TypeError('Load failed');
    });
    const b = createBridge({ fetch: f.fetch, internals });
    await expect(b.invoke('get_settings')).rejects.toBe('Load failed');
  });
});

describe('events', () => {
  it('delivers to listeners of the event until they unlisten', async () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    const seen: unknown[] = [];
    const un = await b.listen('capture-indexed', (e) => seen.push(e.payload));
    await b.listen('other', () => seen.push('wrong'));
    b.deliver({ event: 'capture-indexed', payload: { id: 1 } });
    un();
    b.deliver({ event: 'capture-indexed', payload: { id: 2 } });
    expect(seen).toEqual([{ id: 1 }]);
  });

  it('gives each emission {event, id, payload}', async () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    const got: unknown[] = [];
    await b.listen('toast-refresh', (e) => got.push(e));
    b.deliver({ event: 'toast-refresh', payload: null, target: 'toast_1' });
    expect(got).toEqual([{ event: 'toast-refresh', id: expect.any(Number), payload: null }]);
  });

  it('once runs a single time', async () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    let n = 0;
    await b.once('video-layout', () => n++);
    b.deliver({ event: 'video-layout', payload: 1 });
    b.deliver({ event: 'video-layout', payload: 2 });
    expect(n).toBe(1);
  });

  it('a listener that removes another listener during delivery does not break it', async () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    const order: string[] = [];
    let unB: () => void = () => {};
    await b.listen('e', () => {
      order.push('a');
      unB();
    });
    unB = await b.listen('e', () => order.push('b'));
    b.deliver({ event: 'e', payload: 0 });
    b.deliver({ event: 'e', payload: 0 });
    expect(order).toEqual(['a', 'b', 'a']);
  });

  it('ignores malformed deliveries', () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    expect(() => b.deliver(null)).not.toThrow();
    expect(() => b.deliver({ payload: 1 })).not.toThrow();
    expect(() => b.deliver('x')).not.toThrow();
  });

  it('emit sends the event to the native side for every window', async () => {
    const f = fakeFetch(() => answer('null', 'ok'));
    const b = createBridge({ fetch: f.fetch, internals });
    await b.emit('vrov-forward-key', { key: 'Escape' });
    expect(f.calls[0].url).toBe('ipc://localhost/plugin%3Aevent%7Cemit');
    expect(JSON.parse(f.calls[0].body as string)).toEqual({ event: 'vrov-forward-key', payload: { key: 'Escape' } });
  });
});

describe('convertFileSrc', () => {
  it('percent-encodes the whole path into an asset URL', () => {
    const b = createBridge({ fetch: fakeFetch(() => answer('null', 'ok')).fetch, internals });
    expect(b.convertFileSrc('/home/u/사진 1.png')).toBe(
      'asset://localhost/%2Fhome%2Fu%2F%EC%82%AC%EC%A7%84%201.png',
    );
    expect(b.convertFileSrc('/a#b?c')).toBe('asset://localhost/%2Fa%23b%3Fc');
  });
});

describe('installBridge', () => {
  it('installs once on the window and replays events that arrived before it', () => {
    const got: unknown[] = [];
    const pending: unknown[] = [{ event: 'early', payload: 1 }];
    const w = {
      __LUMIVANE_INTERNALS__: { ...internals, pending },
      fetch: fakeFetch(() => answer('null', 'ok')).fetch,
    } as Parameters<typeof installBridge>[0];
    const first = installBridge(w);
    void first.listen('late', (e) => got.push(e.payload));
    w.__lumivane_deliver?.({ event: 'late', payload: 2 });
    expect(installBridge(w)).toBe(first);
    expect(w.lumivane).toBe(first);
    expect(got).toEqual([2]);
    expect(pending).toEqual([]);
  });
});
