// The page side of the native bridge: command calls over the ipc:// scheme, events from the
// native side (delivered by evaluated script into `deliver`), events to every window, and
// local paths as asset:// URLs. Installed once per page as window.lumivane.
//
// Wire form of one call: POST ipc://localhost/<percent-encoded command> with
//   Content-Type          application/json (the argument object) or application/octet-stream
//                         (a Uint8Array / ArrayBuffer given as the whole argument)
//   Lumivane-Invoke-Key   the key the native side gave this page at document start
//   Lumivane-Callback, Lumivane-Error   two random 32-bit ids naming this call's outcomes
//   + the call's own headers (options.headers)
// The answer's "Lumivane-Status" header is "ok" (body: the JSON value) or "error" (body:
// the error text, or a JSON value when the content type says so).
//
// A body over PART_SIZE bytes goes in parts, one POST each, with the same headers plus
//   Lumivane-Part         "<index>/<count>"
//   Lumivane-Call         one random id for all parts of the call
// Each part waits for the answer to the one before ("null" once stored); the last part's
// answer is the call's. So the native side never takes one huge request on its main thread.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;
export type EventHandler<T = unknown> = (e: BridgeEvent<T>) => void;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  emit(event: string, payload?: unknown): Promise<void>;
  convertFileSrc(path: string, protocol?: string): string;
  /** Called by native script with {event, payload, target?}. */
  deliver(message: unknown): void;
}

/** What the native side defines before any page script runs. */
export interface BridgeInternals {
  invokeKey?: string;
  ipc?: string;
  asset?: string;
  pending?: unknown[];
}

export interface BridgeDeps {
  fetch: typeof fetch;
  internals: BridgeInternals;
  randomId?: () => number;
}

const STATUS_HEADER = 'Lumivane-Status';
/** Bodies larger than this travel in parts of this size. */
export const PART_SIZE = 4 * 1024 * 1024;

function defaultRandomId(): number {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c?.getRandomValues) return c.getRandomValues(new Uint32Array(1))[0];
  return Math.floor(Math.random() * 0xffffffff);
}

/** JSON for an argument object; byte arrays inside it travel as arrays of numbers. */
export function encodeArgs(args: Record<string, unknown>): string {
  return JSON.stringify(args, (_key, value: unknown) => {
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    return value;
  });
}

function isRawBody(args: unknown): args is Uint8Array | ArrayBuffer {
  return args instanceof Uint8Array || args instanceof ArrayBuffer;
}

async function errorFrom(res: Response): Promise<unknown> {
  const text = await res.text();
  const type = res.headers.get('Content-Type') ?? '';
  if (type.startsWith('application/json')) {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

export function createBridge(deps: BridgeDeps): Bridge {
  const randomId = deps.randomId ?? defaultRandomId;
  const ipcBase = deps.internals.ipc ?? 'ipc://localhost/';
  const assetBase = deps.internals.asset ?? 'asset://localhost/';
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextListener = 1;

  /** The bytes of a body that must go in parts; null for one that goes whole. */
  function largeBody(body: BodyInit): Uint8Array<ArrayBuffer> | null {
    if (typeof body === 'string') {
      if (body.length <= PART_SIZE / 3) return null;  // at most 3 UTF-8 bytes per unit
      const bytes = new TextEncoder().encode(body);
      return bytes.byteLength > PART_SIZE ? bytes : null;
    }
    const bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : (body as Uint8Array<ArrayBuffer>);
    return bytes.byteLength > PART_SIZE ? bytes : null;
  }

  async function sendParts(
    url: string,
    headers: Record<string, string>,
    bytes: Uint8Array<ArrayBuffer>,
  ): Promise<Response> {
    const count = Math.ceil(bytes.byteLength / PART_SIZE);
    const call = String(randomId());
    for (let i = 0; ; i++) {
      const part = bytes.subarray(i * PART_SIZE, Math.min(bytes.byteLength, (i + 1) * PART_SIZE));
      const res = await deps.fetch(url, {
        method: 'POST',
        headers: { ...headers, 'Lumivane-Part': `${i}/${count}`, 'Lumivane-Call': call },
        body: part,
      });
      if (i === count - 1) return res;
      const status = res.headers.get(STATUS_HEADER);
      if (!(status === 'ok' || (status === null && res.ok))) return res;  // refused: the call's answer
      await res.arrayBuffer();
    }
  }

  async function invoke<T>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
    const raw = isRawBody(args);
    const own: Record<string, string> = {
      'Content-Type': raw ? 'application/octet-stream' : 'application/json',
      'Lumivane-Invoke-Key': deps.internals.invokeKey ?? '',
      'Lumivane-Callback': String(randomId()),
      'Lumivane-Error': String(randomId()),
    };
    const reserved = new Set(
      [...Object.keys(own), 'Lumivane-Part', 'Lumivane-Call'].map((k) => k.toLowerCase()),
    );
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(options?.headers ?? {})) {
      if (!reserved.has(k.toLowerCase())) headers[k] = v;
    }
    Object.assign(headers, own);
    const body: BodyInit = raw ? (args as BodyInit) : encodeArgs(args as Record<string, unknown>);
    const url = ipcBase + encodeURIComponent(cmd);
    let res: Response;
    try {
      const parts = largeBody(body);
      res = parts
        ? await sendParts(url, headers, parts)
        : await deps.fetch(url, { method: 'POST', headers, body });
    } catch (e) {
      throw e instanceof Error ? e.message : String(e);
    }
    const status = res.headers.get(STATUS_HEADER);
    if (status === 'ok' || (status === null && res.ok)) {
      const text = await res.text();
      return (text === '' ? null : JSON.parse(text)) as T;
    }
    throw await errorFrom(res);
  }

  function add(event: string, handler: EventHandler): UnlistenFn {
    let set = listeners.get(event);
    if (!set) {
      set = new Map();
      listeners.set(event, set);
    }
    const id = nextListener++;
    set.set(id, handler);
    return () => {
      const s = listeners.get(event);
      s?.delete(id);
      if (s && s.size === 0) listeners.delete(event);
    };
  }

  function deliver(message: unknown): void {
    if (!message || typeof message !== 'object') return;
    const m = message as { event?: unknown; payload?: unknown };
    if (typeof m.event !== 'string') return;
    const set = listeners.get(m.event);
    if (!set) return;
    // A snapshot: handlers that add or remove listeners do not disturb this delivery.
    for (const [id, handler] of [...set.entries()]) {
      try {
        handler({ event: m.event, id, payload: m.payload });
      } catch (e) {
        console.error(`[bridge] listener for ${m.event} failed`, e);
      }
    }
  }

  const bridge: Bridge = {
    invoke,
    listen: <T>(event: string, handler: EventHandler<T>) =>
      Promise.resolve(add(event, handler as EventHandler)),
    once: <T>(event: string, handler: EventHandler<T>) => {
      const un = add(event, (e) => {
        un();
        (handler as EventHandler)(e);
      });
      return Promise.resolve(un);
    },
    emit: async (event: string, payload?: unknown) => {
      await invoke('plugin:event|emit', { event, payload: payload ?? null });
    },
    convertFileSrc: (path: string, protocol = 'asset') =>
      protocol === 'asset'
        ? assetBase + encodeURIComponent(path)
        : `${protocol}://localhost/${encodeURIComponent(path)}`,
    deliver,
  };
  return bridge;
}

type BridgeWindow = {
  __LUMIVANE_INTERNALS__?: BridgeInternals;
  __lumivane_deliver?: (m: unknown) => void;
  lumivane?: unknown;
  fetch: typeof fetch;
};

/** Installs the bridge on a window (once) and hands it any events that came before it. */
export function installBridge(w: BridgeWindow): Bridge {
  const existing = w.lumivane as Bridge | undefined;
  if (existing && typeof existing.deliver === 'function') return existing;
  const internals = w.__LUMIVANE_INTERNALS__ ?? {};
  const b = createBridge({ fetch: w.fetch.bind(w), internals });
  w.lumivane = b;
  w.__lumivane_deliver = b.deliver;
  for (const m of internals.pending?.splice(0) ?? []) b.deliver(m);
  return b;
}

const hostWindow: BridgeWindow | undefined =
  typeof window === 'undefined' ? undefined : (window as unknown as BridgeWindow);

function current(): Bridge {
  if (!hostWindow) throw new Error('command bridge unavailable');
  return installBridge(hostWindow);
}

if (hostWindow && typeof hostWindow.fetch === 'function') installBridge(hostWindow);

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  try {
    return current().invoke<T>(cmd, args, options);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return current().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  try {
    return current().once<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return current().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function convertFileSrc(path: string, protocol = 'asset'): string {
  if (hostWindow) return current().convertFileSrc(path, protocol);
  return `${protocol}://localhost/${encodeURIComponent(path)}`;
}
