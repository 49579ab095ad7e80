// Deletion with undo: removed entries stay pending for 5 s, then their deletion becomes final
// (the file goes to the trash). A second deletion, the notice's ×, and closing the window make
// the pending one final at once. The notice stays while the pointer is on it: a deletion
// whose time ran out meanwhile becomes final when the pointer leaves, so the notice never
// goes from under a click.
//
// Commands run side by side on the native side: an undo or a final deletion sent before the
// deletion was answered could be carried out first (the entry would then stay deleted, and
// its file go to the trash when the window closes). Each waits for the deletion's answers.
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
  /** Whether the pointer is on the notice (or pressed on it) now. */
  held?(): boolean;
}

interface Pending {
  entries: CaptureRow[];
  uuids: string[];
  timer: unknown;
  /** Settles once every deletion of this batch has been answered. */
  deleted: Promise<unknown>;
  /** Its time ran out while the notice was held. */
  expired: boolean;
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
    const uuids = entries.map((e) => e.uuid);
    const deleted = Promise.all(
      uuids.map((uuid) => this.ports.deleteCapture(uuid).catch((e) => console.warn('[archive] delete failed', e))),
    );
    const p: Pending = { entries: [...entries], uuids, timer: null, deleted, expired: false };
    p.timer = this.ports.setTimer(() => this.expire(p), UNDO_MS);
    this.pending = p;
    this.ports.notice({ kind, n: p.uuids.length });
  }

  private expire(p: Pending): void {
    if (this.pending !== p) return;
    if (this.ports.held?.()) {
      p.expired = true;
      return;
    }
    void this.finalize();
  }

  /** The pointer left the notice: a deletion whose time ran out meanwhile becomes final now. */
  released(): void {
    if (this.pending?.expired) void this.finalize();
  }

  /** Puts the pending entries back; answers them (the caller re-sorts its list). */
  undo(): CaptureRow[] {
    const p = this.pending;
    if (!p) return [];
    this.pending = null;
    this.ports.clearTimer(p.timer);
    void p.deleted.then(() => {
      for (const uuid of p.uuids) this.ports.restoreCapture(uuid).catch((e) => console.warn('[archive] restore failed', e));
    });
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
    const sent = p.deleted.then(() => Promise.all(p.uuids.map((uuid) => this.ports.finalizeDelete(uuid).catch(() => {}))));
    this.ports.notice(null);
    return new Promise<void>((resolve) => {
      const timer = this.ports.setTimer(resolve, FINALIZE_WAIT_MS);
      void sent.then(() => {
        this.ports.clearTimer(timer);
        resolve();
      });
    });
  }
}
