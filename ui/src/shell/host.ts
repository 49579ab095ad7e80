// The page side of the command bridge as views use it. The bridge module (src/bridge) installs
// itself as window.lumivane; page code reaches it only through these functions.
import * as bridge from '../bridge';
import type { BridgeEvent, InvokeOptions, UnlistenFn } from '../bridge';

export type { BridgeEvent, InvokeOptions };
export type Unlisten = UnlistenFn;

export function invokeRaw<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | Uint8Array = {},
  options?: InvokeOptions,
): Promise<T> {
  return bridge.invoke<T>(cmd, args, options);
}

export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  return bridge.listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge.emit(event, payload);
}

/** A local file path as an asset-protocol URL. */
export function convertFileSrc(path: string): string {
  return bridge.convertFileSrc(path);
}

/**
 * Subscribes for the life of a component: returns a cleanup that awaits the subscription
 * and then removes it, ignoring failures either way.
 */
export function subscribe<T>(event: string, handler: (payload: T, e: BridgeEvent<T>) => void): () => void {
  let active = true;
  const pending = listen<T>(event, (e) => {
    if (active) handler(e.payload, e);
  }).catch((err) => {
    console.warn(`[bridge] listen ${event} failed`, err);
    return null;
  });
  return () => {
    active = false;
    void pending.then((un) => {
      try {
        un?.();
      } catch {
        // already gone
      }
    });
  };
}
