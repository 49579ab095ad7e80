// Deletion with undo: removed entries stay pending for 5 s, then their deletion becomes final
// (the file goes to the trash). A second deletion, the notice's ×, and closing the window make
// the pending one final at once.
import type { CaptureRow } from '../../shell/types';

export const UNDO_MS = 5_000;
/** The longest a closing window waits for its final deletions to be answered. */
export const FINALIZE_WAIT_MS = 2_000;

export type DeleteKind = 'single' | 'bulk';

export interface DeletionPorts {
  deleteCapture(uuid: string): Promise<unknown>;
  restoreCapture(uuid: string): Promise<unknown>;
  finalizeDelete(uuid: string): Promise<unknown>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** The notice to show, or null to hide it. */
  notice(n: { kind: DeleteKind; n: number } | null): void;
}

interface Pending {
  entries: CaptureRow[];
  uuids: string[];
  timer: unknown;
}

export class DeletionController {
  private pending: Pending | null = null;

  constructor(private readonly ports: DeletionPorts) {}

  get pendingUuids(): readonly string[] {
    return this.pending?.uuids ?? [];
  }

  /** Removes `entries` (already taken off the page by the caller) with a chance to undo. */
  delete(entries: readonly CaptureRow[], kind: DeleteKind): void {
    if (entries.length === 0) return;
    void this.finalize();
    const p: Pending = { entries: [...entries], uuids: entries.map((e) => e.uuid), timer: null };
    for (const uuid of p.uuids) this.ports.deleteCapture(uuid).catch((e) => console.warn('[archive] delete failed', e));
    p.timer = this.ports.setTimer(() => {
      if (this.pending === p) void this.finalize();
    }, UNDO_MS);
    this.pending = p;
    this.ports.notice({ kind, n: p.uuids.length });
  }

  /** Puts the pending entries back; answers them (the caller re-sorts its list). */
  undo(): CaptureRow[] {
    const p = this.pending;
    if (!p) return [];
    this.pending = null;
    this.ports.clearTimer(p.timer);
    for (const uuid of p.uuids) this.ports.restoreCapture(uuid).catch((e) => console.warn('[archive] restore failed', e));
    this.ports.notice(null);
    return p.entries;
  }

  /**
   * Makes the pending deletion final now (timer, ×, a newer deletion, closing). Resolves once
   * the requests are answered, or after FINALIZE_WAIT_MS, so a closing window can wait for them.
   */
  finalize(): Promise<void> {
    const p = this.pending;
    if (!p) return Promise.resolve();
    this.pending = null;
    this.ports.clearTimer(p.timer);
    const sent = p.uuids.map((uuid) => this.ports.finalizeDelete(uuid).catch(() => {}));
    this.ports.notice(null);
    return new Promise<void>((resolve) => {
      const timer = this.ports.setTimer(resolve, FINALIZE_WAIT_MS);
      void Promise.all(sent).then(() => {
        this.ports.clearTimer(timer);
        resolve();
      });
    });
  }
}
