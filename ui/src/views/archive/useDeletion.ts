// Deleting with undo: the deletion controller (deleted at once, final after the undo notice
// goes), the notice it shows and what holds it, and closing the window, which makes a pending
// deletion final first so its files do not stay in the library.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { command } from '../../shell/commands';
import { currentWindow } from '../../shell/framework';
import { DeletionController, type DeleteKind } from './deletion';

export type DeleteNotice = { kind: DeleteKind; n: number };

export function useDeletion() {
  const [notice, setNotice] = useState<DeleteNotice | null>(null);
  // The undo notice stays while the pointer is on it or pressed on it.
  const noticeRef = useRef<HTMLDivElement>(null);
  const noticeHeld = useRef(false);
  const deletion = useMemo(
    () =>
      new DeletionController({
        deleteCapture: (uuid) => command('delete_capture', { uuid }),
        restoreCapture: (uuid) => command('restore_capture', { uuid }),
        finalizeDelete: (uuid) => command('finalize_delete', { uuid }),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        notice: setNotice,
        held: () => noticeHeld.current || !!noticeRef.current?.matches(':hover'),
      }),
    [],
  );

  const closeWindow = useCallback(() => {
    const sent = deletion.finalize();
    void sent.then(() => currentWindow.close().catch((e) => console.warn('[archive] close failed', e)));
  }, [deletion]);

  useEffect(() => {
    const onHide = () => void deletion.finalize();
    window.addEventListener('pagehide', onHide);
    return () => window.removeEventListener('pagehide', onHide);
  }, [deletion]);

  return { deletion, notice, noticeRef, noticeHeld, closeWindow };
}
