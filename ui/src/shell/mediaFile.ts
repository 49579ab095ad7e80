// A recording for a <video> element. The web view's media player cannot read the program's
// asset scheme, while its fetch can: the file comes through the asset scheme (which caps its
// size) into memory, and plays from there. Every page that plays a file uses this one loader.
//
// A fragmented MP4 (every recording the program makes) is handed to the player through a
// MediaSource, a few fragments at a time: its buffer takes about 15 MB, which a full-screen
// recording of a minute is four times over, so the fragments go in as the playing comes near
// them (five seconds ahead) and those played go out (two seconds behind); after a seek it
// starts again at the fragment the position lies in (each begins with a key frame). The other
// road, an object URL of the file, lets the player fetch the file again in ranges while its
// type finders and demuxer jump about in it, and on a busy machine it was seen to read a file
// of more than 2 MiB from the wrong places ("This file is invalid", decode errors after the
// first frames). That road is kept for files that cannot be appended (a plain MP4, whose
// samples sit in one media box).
import { useEffect, useState } from 'react';
import { convertFileSrc } from './host';
import { mp4Playback, type Mp4Playback } from './mp4Playback';

export interface MediaFile {
  /** The address to play, once the file is in memory. */
  url: string | null;
  /** The file could not be read (gone, refused, too large). */
  failed: boolean;
}

/** Seconds of fragments held ahead of the playing position, and behind it. */
export const kAheadSeconds = 5;
export const kBehindSeconds = 2;

/**
 * Feeds `bytes` into `buffer` of `source` for the element that plays `url`: the
 * initialisation segment, then each fragment once the playing position is within
 * kAheadSeconds of it, removing what lies more than kBehindSeconds behind; the end of the
 * stream after the last fragment.
 */
export function feedMediaSource(
  source: MediaSource,
  buffer: SourceBuffer,
  bytes: ArrayBuffer,
  facts: Mp4Playback,
  url: string,
  onFail: () => void,
): void {
  const fragments = facts.fragments;
  const at = (seconds: number) => seconds - facts.start; // on the element's time line
  const element = () =>
    Array.from(document.querySelectorAll('video')).find((v) => v.src === url) ?? null;
  // The element's time where the fragment that `t` lies in begins (each begins with a key
  // frame: what lies before it goes without taking any frame that it or its followers need).
  const fragmentStart = (t: number) => {
    let i = 0;
    while (i + 1 < fragments.length && at(fragments[i + 1].start) <= t + 0.001) ++i;
    return i;
  };
  const cutBefore = (t: number) => Math.max(0, at(fragments[fragmentStart(t)].start));
  let next = 0;
  let removedTo = 0; // what lies before this was let go
  let initialised = false;
  let ended = false;
  let failed = false;
  const fail = () => {
    if (failed) return;
    failed = true;
    stop();
    onFail();
  };
  const pump = () => {
    if (failed || buffer.updating || source.readyState === 'closed') return;
    const position = element()?.currentTime ?? 0;
    try {
      if (!initialised) {
        initialised = true;
        buffer.appendBuffer(bytes.slice(0, facts.init));
        return;
      }
      const behind = cutBefore(position - kBehindSeconds);
      if (letGo(behind)) return;
      if (next < fragments.length) {
        const f = fragments[next];
        if (at(f.start) > position + kAheadSeconds) return;
        buffer.appendBuffer(bytes.slice(f.from, f.to));
        ++next;
        return;
      }
      if (!ended && source.readyState === 'open') {
        ended = true;
        source.endOfStream();
      }
    } catch (e) {
      // A full buffer takes more once what was played has gone, up to the fragment playing
      // now (or, with nothing to let go, on the next move of the playing); anything else is
      // the end.
      if (!(e instanceof DOMException && e.name === 'QuotaExceededError')) return fail();
      try {
        letGo(cutBefore(position));
      } catch {
        fail();
      }
    }
  };
  // Removes what lies before `to` once (true while that is under way).
  const letGo = (to: number) => {
    const held = buffer.buffered;
    if (to <= removedTo || held.length === 0 || held.start(0) >= to - 0.05 || buffer.updating) return false;
    removedTo = to;
    buffer.remove(0, to);
    return true;
  };
  const seek = () => {
    const v = element();
    if (!v || failed) return;
    const position = v.currentTime;
    const held = buffer.buffered;
    for (let i = 0; i < held.length; ++i) if (held.start(i) <= position + 0.05 && position < held.end(i)) return;
    next = fragmentStart(position);
    removedTo = 0;
    ended = false;
    try {
      if (buffer.updating) buffer.abort();
      buffer.remove(0, Math.max(source.duration, at(fragments[fragments.length - 1].end)) + 1);
    } catch {
      fail();
    }
  };
  const onEvent = (e: Event) => {
    if (!(e.target instanceof HTMLVideoElement) || e.target.src !== url) return;
    if (e.type === 'seeking') seek();
    pump();
  };
  const events = ['timeupdate', 'seeking', 'waiting', 'play'] as const;
  const stop = () => events.forEach((t) => document.removeEventListener(t, onEvent, true));
  events.forEach((t) => document.addEventListener(t, onEvent, true));
  source.addEventListener('sourceclose', stop, { once: true });
  buffer.addEventListener('updateend', pump);
  buffer.addEventListener('error', fail);
  pump();
}

/** An address that plays `bytes` through a MediaSource; null when the player takes no such source. */
function mediaSourceUrl(bytes: ArrayBuffer, facts: Mp4Playback, onFail: () => void): string | null {
  if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(facts.mime) || facts.fragments.length === 0)
    return null;
  const source = new MediaSource();
  const url = URL.createObjectURL(source);
  source.addEventListener(
    'sourceopen',
    () => {
      try {
        const buffer = source.addSourceBuffer(facts.mime);
        // The file's first samples play at 0, where the element starts, and the element knows
        // the whole length before the last fragment is in.
        buffer.timestampOffset = -facts.start;
        source.duration = Math.max(...facts.fragments.map((f) => f.end)) - facts.start;
        feedMediaSource(source, buffer, bytes, facts, url, onFail);
      } catch {
        onFail();
      }
    },
    { once: true },
  );
  return url;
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
