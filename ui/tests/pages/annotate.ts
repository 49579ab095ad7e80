// Shared set-up of the overlay and editor browser tests: a fake bridge that
// also records raw bodies (their length) and request headers, answers that
// may be promises, and picture fixtures served per file name.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { FakeBackend, pauseClock, WAIT_MS } from './harness';

export interface RawCall {
  cmd: string;
  args: Record<string, unknown>;
  bytes?: number;
  headers?: Record<string, string>;
  /** The page's clock when the call was made. */
  at?: number;
}

/** A backend whose handlers may answer with promises (slow or failing commands). */
export class AsyncBackend extends FakeBackend {
  raw: RawCall[] = [];
  async answerAsync(cmd: string, payload: { args: Record<string, unknown>; bytes?: number; headers?: Record<string, string>; at?: number }) {
    this.raw.push({ cmd, ...payload });
    const r = this.answer(cmd, payload.args);
    if (!r.ok) return r;
    try {
      return { ok: true, value: (await (r.value as Promise<unknown>)) ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  }
  rawOf(cmd: string): RawCall[] {
    return this.raw.filter((c) => c.cmd === cmd);
  }
}

function installRecordingBridge() {
  const w = window as unknown as {
    lumivane: unknown;
    __lvCall: (cmd: string, payload: unknown) => Promise<{ ok: boolean; value?: unknown; error?: string }>;
  };
  w.lumivane = {
    async invoke(cmd: string, args: unknown = {}, options?: { headers?: Record<string, string> }) {
      const isRaw = args instanceof Uint8Array;
      const payload = {
        args: isRaw ? {} : JSON.parse(JSON.stringify(args ?? {})),
        bytes: isRaw ? (args as Uint8Array).length : undefined,
        headers: options?.headers,
        at: performance.now(),
      };
      const r = await w.__lvCall(cmd, payload);
      if (!r.ok) throw r.error;
      return r.value;
    },
    listen: () => Promise.resolve(() => {}),
    once: () => Promise.resolve(() => {}),
    emit: async () => {},
    convertFileSrc: (path: string) => `/fixtures/${encodeURIComponent(path)}`,
    // The page's own bridge keeps an installed bridge that can take deliveries.
    deliver: () => {},
  };
}

/** A colourful stand-in for a desktop snapshot, `w` × `h`. */
export function desktopSvg(w: number, h: number): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 800 650" preserveAspectRatio="none">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#3a6ea5"/><stop offset="1" stop-color="#7a4fa0"/></linearGradient></defs>
  <rect width="800" height="650" fill="url(#g)"/>
  <rect x="60" y="50" width="520" height="360" rx="8" fill="#f4f4f6"/>
  <rect x="60" y="50" width="520" height="34" rx="8" fill="#dcdce2"/>
  <circle cx="82" cy="67" r="6" fill="#e5484d"/><circle cx="102" cy="67" r="6" fill="#f5b301"/><circle cx="122" cy="67" r="6" fill="#30a46c"/>
  <rect x="90" y="110" width="300" height="18" rx="3" fill="#9aa0aa"/>
  <rect x="90" y="145" width="440" height="12" rx="3" fill="#c4c8d0"/>
  <rect x="90" y="170" width="400" height="12" rx="3" fill="#c4c8d0"/>
  <rect x="90" y="195" width="420" height="12" rx="3" fill="#c4c8d0"/>
  <rect x="90" y="240" width="130" height="36" rx="6" fill="#396cd8"/>
  <rect x="240" y="240" width="130" height="36" rx="6" fill="#e0e3ea"/>
  <rect x="620" y="80" width="140" height="480" rx="8" fill="#20232a"/>
  <rect x="640" y="110" width="100" height="60" rx="4" fill="#f5b301"/>
  <rect x="640" y="190" width="100" height="60" rx="4" fill="#30a46c"/>
  <rect x="640" y="270" width="100" height="60" rx="4" fill="#e5484d"/>
  <rect x="0" y="610" width="800" height="40" fill="#1b1d22"/>
</svg>`;
}

export interface OpenedAnn {
  page: Page;
  context: BrowserContext;
  backend: AsyncBackend;
  errors: string[];
  logs: string[];
  /** The picture fixtures the page asked for, in order. */
  served: string[];
}

export async function openAnnotPage(
  browser: Browser,
  baseUrl: string,
  search: string,
  opts: { backend?: AsyncBackend; fixtures?: Record<string, { svg: string }>; viewport?: { width: number; height: number } } = {},
): Promise<OpenedAnn> {
  const backend = opts.backend ?? new AsyncBackend();
  const context = await browser.newContext({ viewport: opts.viewport ?? { width: 800, height: 650 }, locale: 'en-US' });
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  const errors: string[] = [];
  const logs: string[] = [];
  const served: string[] = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    logs.push(m.text());
    if (/Content Security Policy|Refused to/i.test(m.text())) errors.push(m.text());
  });
  await page.route('**/fixtures/**', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/fixtures/'.length));
    const f = opts.fixtures?.[name] ?? { svg: desktopSvg(800, 650) };
    served.push(name);
    return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: f.svg });
  });
  await page.exposeFunction('__lvCall', (cmd: string, payload: { args: Record<string, unknown>; bytes?: number; headers?: Record<string, string>; at?: number }) =>
    backend.answerAsync(cmd, payload),
  );
  await page.addInitScript(installRecordingBridge);
  await pauseClock(page);
  clockPage = page;
  await page.goto(baseUrl + '/' + search);
  return { page, context, backend, errors, logs, served };
}

/** A promise with its resolver, for commands that answer when the test says so. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** One animation frame of the page's paused clock. */
export const FRAME_MS = 16;

// The page whose clock `until` moves: the one opened last (each test drives one page).
let clockPage: Page | null = null;

/**
 * Waits until `pred` holds, moving the page's paused clock one frame at a time meanwhile:
 * the views paint and report on animation frames, and their time moves only by runFor.
 * Generous, because the browser tests share the machine with everything else.
 */
export async function until(pred: () => boolean, what: string, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    if (clockPage && !clockPage.isClosed()) await clockPage.clock.runFor(FRAME_MS).catch(() => {});
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Like `until`, with the page's clock standing still: for what must happen without a frame. */
export async function untilNoFrame(pred: () => boolean, what: string, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** The call `roundTrip` sends; leave it out of lists of what the page sent. */
export const ROUND_TRIP = 'test_round_trip';

/**
 * Proof that the page had its chance to act: `frames` frames of its clock pass, then a call
 * goes over the bridge and back. Calls cross the bridge in order, so whatever the page sent
 * before it has reached the backend, and every answer delivered before it has been handled.
 */
export async function roundTrip(o: OpenedAnn, frames = 3) {
  for (let i = 0; i < frames; i++) await o.page.clock.runFor(FRAME_MS);
  await o.page.evaluate((cmd) => (window as unknown as { lumivane: { invoke: (c: string) => Promise<unknown> } }).lumivane.invoke(cmd), ROUND_TRIP);
}

/** Like `until`, for a condition the page itself answers (its canvas, its focus). */
export async function untilPage(page: Page, fn: () => boolean, what: string, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await page.clock.runFor(FRAME_MS);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/**
 * The controls inside `selector`, each told by what a user reads on hovering it (a button's
 * or list's tooltip, "|" for a separator, "*" marks the lit one), leaving out `skip`.
 */
export async function barControls(page: Page, selector: string, skip = ''): Promise<string[]> {
  return page.evaluate(([sel, sk]) => {
    const out: string[] = [];
    for (const el of Array.from(document.querySelector(sel)!.children)) {
      if (sk && el.matches(sk)) continue;
      if (el.tagName === 'SPAN') {
        out.push('|');
        continue;
      }
      const tip = el.getAttribute('title') ?? el.getAttribute('data-tip') ?? el.textContent ?? '';
      const lit = /\b(active|ib-on|ib-swatch-on)\b/.test(el.className) ? '*' : '';
      out.push(lit + tip + ((el as HTMLButtonElement).disabled ? ' (off)' : ''));
    }
    return out;
  }, [selector, skip] as const);
}
