// A recording for a <video> element. The web view's media player cannot read the program's
// asset scheme, while its fetch can: the file comes through the asset scheme (which caps its
// size) into memory, and plays from there. Every page that plays a file uses this one loader.
import { useEffect, useState } from 'react';
import { convertFileSrc } from './host';

export interface MediaFile {
  /** The address to play, once the file is in memory. */
  url: string | null;
  /** The file could not be read (gone, refused, too large). */
  failed: boolean;
}

/** Loads `path` (none: nothing) and lets it go when the path changes or the caller goes away. */
export function useMediaFile(path: string | null, type = 'video/mp4'): MediaFile {
  const [state, setState] = useState<MediaFile & { path: string | null }>({ path: null, url: null, failed: false });
  useEffect(() => {
    if (!path) return;
    let url: string | null = null;
    let live = true;
    fetch(convertFileSrc(path))
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then((b) => {
        url = URL.createObjectURL(b.type ? b : new Blob([b], { type }));
        if (live) setState({ path, url, failed: false });
        else URL.revokeObjectURL(url);
      })
      .catch(() => live && setState({ path, url: null, failed: true }));
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [path, type]);
  // An answer for another file is not this one's.
  return state.path === path && path ? { url: state.url, failed: state.failed } : { url: null, failed: false };
}
