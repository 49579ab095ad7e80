// A recording for a <video> element. The web view's media player cannot read the program's
// asset scheme, while its fetch can: the file comes through the asset scheme (which caps its
// size) into memory, and plays from there. Every page that plays a file uses this one loader.
//
// A fragmented MP4 (every recording the program makes) is handed to the player through a
// MediaSource, whole, in one append. The other road, an object URL of the file, lets the
// player fetch the file again in ranges while its type finders and demuxer jump about in it,
// and on a busy machine it was seen to read a file of more than 2 MiB from the wrong places
// ("This file is invalid", decode errors after the first frames). That road is kept for
// files that cannot be appended (a plain MP4, whose samples sit in one media box).
import { useEffect, useState } from 'react';
import { convertFileSrc } from './host';
import { mp4Playback, type Mp4Playback } from './mp4Playback';

export interface MediaFile {
  /** The address to play, once the file is in memory. */
  url: string | null;
  /** The file could not be read (gone, refused, too large). */
  failed: boolean;
}

/** An address that plays `bytes` through a MediaSource; null when the player takes no such source. */
function mediaSourceUrl(bytes: ArrayBuffer, facts: Mp4Playback, onFail: () => void): string | null {
  if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(facts.mime)) return null;
  const source = new MediaSource();
  source.addEventListener(
    'sourceopen',
    () => {
      try {
        const buffer = source.addSourceBuffer(facts.mime);
        // The file's first samples play at 0, where the element starts.
        buffer.timestampOffset = -facts.start;
        buffer.addEventListener('updateend', () => {
          if (source.readyState === 'open') source.endOfStream();
        }, { once: true });
        buffer.addEventListener('error', onFail, { once: true });
        buffer.appendBuffer(bytes);
      } catch {
        onFail();
      }
    },
    { once: true },
  );
  return URL.createObjectURL(source);
}

/** Loads `path` (none: nothing) and lets it go when the path changes or the caller goes away. */
export function useMediaFile(path: string | null, type = 'video/mp4'): MediaFile {
  const [state, setState] = useState<MediaFile & { path: string | null }>({ path: null, url: null, failed: false });
  useEffect(() => {
    if (!path) return;
    let url: string | null = null;
    let live = true;
    const show = (next: string) => {
      if (url) URL.revokeObjectURL(url);
      url = next;
      if (live) setState({ path, url, failed: false });
      else URL.revokeObjectURL(url);
    };
    fetch(convertFileSrc(path))
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(String(r.status)))))
      .then((bytes) => {
        const blobUrl = () => URL.createObjectURL(new Blob([bytes], { type }));
        const facts = type === 'video/mp4' ? mp4Playback(bytes) : null;
        // A source the player will not take falls back to the file's own address.
        const viaSource = facts && mediaSourceUrl(bytes, facts, () => live && show(blobUrl()));
        show(viaSource ?? blobUrl());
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
