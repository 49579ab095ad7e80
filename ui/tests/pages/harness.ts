// Browser-test harness: Debian's Chromium driven by playwright-core, the built page served from
// a local HTTP server with its content security policy, and a fake bridge whose command calls
// are answered by a FakeBackend in the test process.
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';
import { realSettings } from '../fixtures/settings';

export const CHROMIUM = process.env.LUMIVANE_CHROMIUM ?? '/usr/bin/chromium';

export async function launchBrowser(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM} (apt-get install chromium)`);
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.txt': 'text/plain; charset=utf-8',
};

export const FIXTURE_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="32" height="24" fill="#e5484d"/><rect x="32" width="32" height="24" fill="#3b82f6"/><rect y="24" width="32" height="24" fill="#14b8a6"/><rect x="32" y="24" width="32" height="24" fill="#f5b301"/></svg>';

export interface PageEnvironment {
  browser: Browser;
  base: string;
  close(): Promise<void>;
}

/** The browser and the dist/ server one test file shares; `close` ends both. */
export async function startPageEnvironment(dist: string): Promise<PageEnvironment> {
  const browser = await launchBrowser();
  let served: Awaited<ReturnType<typeof serveDist>>;
  try {
    served = await serveDist(dist);
  } catch (e) {
    await browser.close();
    throw e;
  }
  return {
    browser,
    base: served.url,
    close: async () => {
      await browser.close();
      served.server.close();
    },
  };
}

/** Serves dist/ like the native scheme handler: "/" with any query answers index.html with the policy. */
export async function serveDist(dist: string): Promise<{ url: string; server: Server; csp: string }> {
  const csp = readFileSync(join(dist, 'csp.txt'), 'utf8').trim();
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path.startsWith('/fixtures/')) {
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end(FIXTURE_SVG);
      return;
    }
    const rel = path === '/' ? '/index.html' : path;
    const file = normalize(join(dist, rel));
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const type = MIME[extname(file)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type };
    if (type.startsWith('text/html')) headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, server, csp };
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

/** Answers command calls; a handler that throws rejects the page's call with its message. */
export class FakeBackend {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  defaults: Record<string, unknown> = {
    get_settings: realSettings({ language: 'en', theme: 'light', onboarding_completed: true }),
    list_monitors: [{ index: 0, width: 1920, height: 1080, is_primary: true }],
    recent_captures: [],
    check_hw_video_encoder: true,
    is_packaged_build: false,
    'plugin:updater|check': null,
    'plugin:app|name': 'Lumivane',
  };

  on(cmd: string, handler: Handler | unknown) {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
    return this;
  }

  answer(cmd: string, args: Record<string, unknown>): { ok: true; value: unknown } | { ok: false; error: string } {
    this.calls.push({ cmd, args });
    try {
      const h = this.handlers.get(cmd);
      const value = h ? h(args) : (this.defaults[cmd] ?? null);
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  }

  of(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

// Runs in the page before any of its scripts: a bridge with the real one's shape.
function installFakeBridge() {
  type Handler = (e: { event: string; id: number; payload: unknown }) => void;
  const listeners = new Map<string, Map<number, Handler>>();
  let next = 1;
  const w = window as unknown as {
    lumivane: unknown;
    __lvInvoke: (cmd: string, args: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
  };
  const add = (event: string, h: Handler) => {
    const set = listeners.get(event) ?? new Map<number, Handler>();
    listeners.set(event, set);
    const id = next++;
    set.set(id, h);
    return () => set.delete(id);
  };
  w.lumivane = {
    async invoke(cmd: string, args: unknown = {}) {
      const a = args instanceof Uint8Array ? { __bytes: args.length } : args;
      // The test binding can arrive a moment after the first script runs; wait without timers
      // (the page clock may be paused).
      for (let i = 0; i < 20000 && typeof w.__lvInvoke !== 'function'; i++) {
        await new Promise((r) => {
          const c = new MessageChannel();
          c.port1.onmessage = () => r(null);
          c.port2.postMessage(0);
        });
      }
      const r = await w.__lvInvoke(cmd, JSON.parse(JSON.stringify(a ?? {})));
      if (!r.ok) throw r.error;
      return r.value;
    },
    listen: (event: string, h: Handler) => Promise.resolve(add(event, h)),
    once: (event: string, h: Handler) => {
      const un = add(event, (e) => {
        un();
        h(e);
      });
      return Promise.resolve(un);
    },
    emit: async () => {},
    convertFileSrc: (path: string) => `/fixtures/${encodeURIComponent(path)}`,
    deliver(m: { event: string; payload: unknown }) {
      for (const [id, h] of [...(listeners.get(m.event) ?? new Map<number, Handler>()).entries()]) h({ event: m.event, id, payload: m.payload });
    },
  };
}

/** Where every page's paused clock starts unless a test names another time. */
export const CLOCK_T0 = Date.UTC(2026, 0, 15, 9, 0, 0);

/**
 * Installs the page's fake clock paused at `time`, before the page exists: its timers,
 * animation frames and Date move only when the test calls runFor, however fast or loaded
 * the machine is. (The installed clock runs until paused; it starts a minute early so that
 * pausing at the start time always moves it forward.)
 */
export async function pauseClock(page: Page, time = CLOCK_T0) {
  await page.clock.install({ time: time - 60_000 });
  await page.clock.pauseAt(time);
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  backend: FakeBackend;
  cspErrors: string[];
  console: string[];
  deliver(event: string, payload: unknown): Promise<void>;
}

export async function openPage(
  browser: Browser,
  baseUrl: string,
  search: string,
  opts: {
    backend?: FakeBackend;
    context?: BrowserContextOptions;
    storage?: Record<string, string>;
    /** The page clock's start (milliseconds since 1970); it stays paused there. */
    clockTime?: number;
    /** The same as clockTime. */
    pausedAt?: number;
    /** Runs before the page is loaded (routes, listeners, init scripts of the test's own). */
    prepare?: (page: Page) => Promise<void>;
  } = {},
): Promise<Opened> {
  const backend = opts.backend ?? new FakeBackend();
  const context = await browser.newContext({ viewport: { width: 800, height: 650 }, locale: 'en-US', ...opts.context });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const cspErrors: string[] = [];
  const consoleLines: string[] = [];
  page.on('console', (m) => {
    consoleLines.push(m.text());
    if (/Content Security Policy|Refused to/i.test(m.text())) cspErrors.push(m.text());
  });
  page.on('pageerror', (e) => cspErrors.push(`pageerror: ${e.message}`));
  // A handler may answer with a promise: the page's call waits for it (a command the test holds).
  await page.exposeFunction('__lvInvoke', async (cmd: string, args: Record<string, unknown>) => {
    const r = backend.answer(cmd, args);
    if (!r.ok || !(r.value instanceof Promise)) return r;
    try {
      return { ok: true, value: (await r.value) ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  });
  if (opts.storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, opts.storage);
  }
  await page.addInitScript(installFakeBridge);
  await pauseClock(page, opts.pausedAt ?? opts.clockTime);
  await opts.prepare?.(page);
  await page.goto(baseUrl + '/' + search);
  return {
    page,
    context,
    backend,
    cspErrors,
    console: consoleLines,
    deliver: (event, payload) =>
      page.evaluate(
        ([e, p]) => (window as unknown as { lumivane: { deliver(m: unknown): void } }).lumivane.deliver({ event: e, payload: p }),
        [event, payload] as const,
      ),
  };
}

/** Waits until `pred` holds for the backend's recorded calls. */
/**
 * How long a page test waits for anything (a condition, a locator, an action). Generous on
 * purpose: the tests must pass on a loaded machine, where a browser step can take seconds, so
 * a wait fails only when the thing never happens.
 */
export const WAIT_MS = 240_000;

export async function until(pred: () => boolean, what: string, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}
