import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { feedMediaSource, kAheadSeconds } from './mediaFile';
import type { Mp4Playback } from './mp4Playback';

// A recording of 20 one-second fragments after an initialisation segment of 100 bytes; the
// first byte of each piece names it (0 the initialisation, 1 + i fragment i).
const kFragments = 20;
const kSize = 50;
const facts: Mp4Playback = {
  mime: 'video/mp4; codecs="avc1.640028"',
  start: 0.02,
  init: 100,
  fragments: Array.from({ length: kFragments }, (_, i) => ({
    from: 100 + i * kSize,
    to: 100 + (i + 1) * kSize,
    start: 0.02 + i,
    end: 0.02 + i + 1,
  })),
};
const bytes = (() => {
  const b = new Uint8Array(100 + kFragments * kSize);
  for (let i = 0; i < kFragments; ++i) b[100 + i * kSize] = i + 1;
  return b.buffer;
})();

class FakeVideo {
  src = 'blob:recording';
  currentTime = 0;
}
let video: FakeVideo;
let listeners: Map<string, (e: Event) => void>;

// A source buffer that holds whole fragments by their index, and can take `room` of them.
class FakeBuffer {
  updating = false;
  held = new Set<number>();
  appended: number[] = [];
  room = Infinity;
  removals = 0;
  private onEnd: (() => void)[] = [];
  addEventListener(type: string, f: () => void) {
    if (type === 'updateend') this.onEnd.push(f);
  }
  get buffered() {
    const sorted = [...this.held].sort((a, b) => a - b);
    const ranges: [number, number][] = [];
    for (const i of sorted) {
      const last = ranges[ranges.length - 1];
      if (last && last[1] === i) last[1] = i + 1;
      else ranges.push([i, i + 1]);
    }
    return { length: ranges.length, start: (n: number) => ranges[n][0], end: (n: number) => ranges[n][1] };
  }
  appendBuffer(data: ArrayBuffer) {
    const piece = new Uint8Array(data)[0];
    if (piece > 0 && this.held.size >= this.room) throw new DOMException('full', 'QuotaExceededError');
    this.appended.push(piece);
    if (piece > 0) this.held.add(piece - 1);
    this.updating = true;
  }
  // A fragment goes with its key frame (what follows it in the fragment needs it).
  remove(from: number, to: number) {
    this.removals += 1;
    for (const i of [...this.held]) if (i >= from && i < to) this.held.delete(i);
    this.updating = true;
  }
  abort() {
    this.updating = false;
  }
  // Finishes the operations under way, one after the other, as the player would.
  settle() {
    for (let n = 0; this.updating && n < 1000; ++n) {
      this.updating = false;
      this.onEnd.forEach((f) => f());
    }
  }
}

class FakeSource {
  readyState = 'open';
  duration = kFragments;
  ended = 0;
  addEventListener() {}
  endOfStream() {
    this.ended += 1;
    this.readyState = 'ended';
  }
}

const event = (type: string) => listeners.get(type)!({ type, target: video } as unknown as Event);

beforeEach(() => {
  video = new FakeVideo();
  listeners = new Map();
  vi.stubGlobal('HTMLVideoElement', FakeVideo);
  vi.stubGlobal('document', {
    querySelectorAll: () => [video],
    addEventListener: (type: string, f: (e: Event) => void) => listeners.set(type, f),
    removeEventListener: (type: string) => listeners.delete(type),
  });
});
afterEach(() => vi.unstubAllGlobals());

function start(room = Infinity) {
  const source = new FakeSource();
  const buffer = new FakeBuffer();
  buffer.room = room;
  const failed = vi.fn();
  feedMediaSource(source as unknown as MediaSource, buffer as unknown as SourceBuffer, bytes, facts, video.src, failed);
  buffer.settle();
  return { source, buffer, failed };
}
// The fragments whose start lies within the ahead time of `position` on the element's line.
const upTo = (position: number) => Math.floor(position + kAheadSeconds) + 1;

describe('feedMediaSource', () => {
  it('gives the initialisation, then the fragments up to the ahead time, and no more until the playing moves on', () => {
    const { buffer, source, failed } = start();
    expect(buffer.appended).toEqual([0, ...Array.from({ length: upTo(0) }, (_, i) => i + 1)]);
    event('timeupdate');
    buffer.settle();
    expect(buffer.appended.length).toBe(1 + upTo(0));
    expect(source.ended).toBe(0);
    expect(failed).not.toHaveBeenCalled();
  });

  it('lets go of what was played and takes what comes, to the end of the stream once', () => {
    const { buffer, source, failed } = start();
    for (let t = 0.5; t <= kFragments; t += 0.5) {
      video.currentTime = t;
      event('timeupdate');
      buffer.settle();
      // What lies well behind is gone; what lies ahead is in.
      const held = [...buffer.held];
      expect(Math.min(...held)).toBeGreaterThanOrEqual(Math.floor(t - 3));
      for (let i = Math.floor(t); i < Math.min(kFragments, upTo(t)); ++i) expect(buffer.held.has(i), `fragment ${i} at ${t}`).toBe(true);
    }
    expect(buffer.appended.filter((p) => p > 0)).toEqual(Array.from({ length: kFragments }, (_, i) => i + 1));
    expect(source.ended).toBe(1);
    expect(failed).not.toHaveBeenCalled();
  });

  it('waits when the buffer is full, and goes on once what was played has gone', () => {
    const { buffer, failed } = start(4);
    expect(buffer.held.size).toBe(4);
    for (let t = 1; t <= kFragments; ++t) {
      video.currentTime = t;
      event('timeupdate');
      buffer.settle();
    }
    expect(buffer.held.has(kFragments - 1)).toBe(true);
    expect(failed).not.toHaveBeenCalled();
  });

  it('makes room in a full buffer up to the fragment playing, when the playing waits for the next', () => {
    const { buffer, failed } = start(2);
    expect([...buffer.held]).toEqual([0, 1]);
    // Late in the second fragment, at the end of what is held: the element waits, once.
    video.currentTime = 1.9;
    event('waiting');
    buffer.settle();
    expect([...buffer.held].sort()).toEqual([1, 2]);
    expect(failed).not.toHaveBeenCalled();
  });

  it('lets go of each played stretch once', () => {
    const { buffer } = start();
    for (let t = 0; t <= 10; t += 0.25) {
      video.currentTime = t;
      event('timeupdate');
      buffer.settle();
    }
    // Fragments 0 … 7 went, one removal for each.
    expect(buffer.removals).toBe(8);
    expect(Math.min(...buffer.held)).toBe(8);
  });

  it('starts again at the fragment a seek lands in, backwards and forwards', () => {
    const { buffer } = start();
    for (const to of [14.5, 3.2]) {
      video.currentTime = to;
      event('seeking');
      buffer.settle();
      expect(buffer.held.has(Math.floor(to)), `after a seek to ${to}`).toBe(true);
      expect(Math.min(...buffer.held)).toBe(Math.floor(to));
    }
  });

  it('reports a buffer that refuses a fragment for another reason', () => {
    const { buffer, failed } = start();
    buffer.appendBuffer = () => {
      throw new DOMException('bad', 'InvalidStateError');
    };
    video.currentTime = 3;
    event('timeupdate');
    buffer.settle();
    expect(failed).toHaveBeenCalledTimes(1);
    // It stops listening to the element: the fallback takes over.
    expect(listeners.size).toBe(0);
  });
});
