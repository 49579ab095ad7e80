// Selection mode and the selected entries (by uuid), shared by the grid and the clean-up view.
import { useState } from 'react';

export function useSelection() {
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());

  const endSelection = () => {
    setSelecting(false);
    setSelected(new Set());
  };

  const toggleSelect = (uuid: string) => {
    setSelecting(true);
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(uuid)) next.delete(uuid);
      else next.add(uuid);
      return next;
    });
  };

  return { selecting, setSelecting, selected, setSelected, endSelection, toggleSelect };
}
