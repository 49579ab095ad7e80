// What a card, a menu or the viewer does to one entry: copy, open in the editor (asking first
// when the editor holds unsaved work), pin, open its file or folder, and edit its memo.
import { useState } from 'react';
import { command } from '../../shell/commands';
import type { CaptureRow } from '../../shell/types';

export function useEntryActions(load: () => void, setViewer: (row: CaptureRow | null) => void) {
  const [editQuestion, setEditQuestion] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);

  const copy = (row: CaptureRow, fromViewer: boolean) =>
    command('copy_capture', { uuid: row.uuid })
      .then(() => {
        if (fromViewer) setViewer(null);
      })
      .catch((e) => console.warn('[archive] copy failed', e));

  const edit = (uuid: string) =>
    command('open_capture_in_editor', { uuid, force: false })
      .then(() => setViewer(null))
      .catch((e) => {
        if (String(e).includes('E_EDITOR_DIRTY')) setEditQuestion(uuid);
        else console.warn('[archive] edit', e);
      });

  // The editor's unsaved work is given up: the entry opens anyway.
  const editAnyway = () => {
    const uuid = editQuestion;
    if (uuid === null) return;
    setEditQuestion(null);
    command('open_capture_in_editor', { uuid, force: true })
      .then(() => setViewer(null))
      .catch((e) => console.warn('[archive] edit force', e));
  };

  const togglePin = (row: CaptureRow) =>
    command('toggle_pin', { uuid: row.uuid })
      .then(load)
      .catch((e) => console.warn('[archive] pin failed', e));

  const openFile = (row: CaptureRow) =>
    command('open_file', { path: row.archive_path }).catch(() => {
      setViewer(null);
      load();
    });

  const openFolder = (row: CaptureRow) =>
    command('open_folder', { path: row.archive_path }).catch((e) => console.warn('[archive] open folder failed', e));

  const commitRename = (row: CaptureRow, text: string) => {
    setRenaming(null);
    const memo = text.trim();
    command('set_capture_memo', { uuid: row.uuid, memo: memo === '' ? null : memo })
      .then(load)
      .catch((e) => console.warn('[archive] rename failed', e));
  };

  return { copy, edit, editQuestion, setEditQuestion, editAnyway, togglePin, openFile, openFolder, renaming, setRenaming, commitRename };
}
