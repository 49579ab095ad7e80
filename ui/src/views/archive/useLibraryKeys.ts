// The window's keys: Ctrl+W closes; in the viewer Esc closes it and C copies; an open menu
// closes on Esc; else Esc goes question → search → clean-up view → window.
import { useEffect, useRef } from 'react';
import type { CaptureRow } from '../../shell/types';
import { escStep } from './archiveModel';

function inTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable;
}

export interface LibraryKeyState {
  viewer: CaptureRow | null;
  menuOpen: boolean;
  renaming: string | null;
  deleteQuestion: boolean;
  search: string;
  view: 'grid' | 'clean';
}

export interface LibraryKeyActions {
  closeWindow(): void;
  closeViewer(): void;
  copyFromViewer(row: CaptureRow): void;
  closeMenu(): void;
  closeQuestion(): void;
  clearSearch(): void;
  leaveCleanup(): void;
}

export function useLibraryKeys(state: LibraryKeyState, actions: LibraryKeyActions) {
  // Read at each key: the listener is installed once.
  const current = useRef({ state, actions });
  current.current = { state, actions };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { state: s, actions: a } = current.current;
      if ((e.ctrlKey || e.metaKey) && (e.key === 'w' || e.key === 'W')) {
        e.preventDefault();
        a.closeWindow();
        return;
      }
      if (s.viewer) {
        if (e.key === 'Escape') a.closeViewer();
        else if (e.key === 'c' || e.key === 'C') {
          e.preventDefault();
          a.copyFromViewer(s.viewer);
        }
        return;
      }
      if (s.menuOpen) {
        if (e.key === 'Escape') a.closeMenu();
        return;
      }
      if (e.key !== 'Escape') return;
      const step = escStep({
        layerOpen: s.renaming !== null,
        inTextField: inTextField(document.activeElement),
        deleteQuestion: s.deleteQuestion,
        search: s.search,
        view: s.view,
      });
      if (step === 'closeQuestion') a.closeQuestion();
      else if (step === 'clearSearch') a.clearSearch();
      else if (step === 'leaveCleanup') a.leaveCleanup();
      else if (step === 'closeWindow') a.closeWindow();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
