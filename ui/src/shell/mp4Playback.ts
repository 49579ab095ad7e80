// What the media source road needs to know of an MP4 file: whether it is fragmented (only
// fragments can be appended), the type with its codecs, and where its first samples lie.
// Read from the boxes at the front of the file; nothing is decoded.

export interface Mp4Fragment {
  /** Its bytes in the file: a moof box and the media box after it. */
  from: number;
  to: number;
  /** Where its samples lie, in seconds of the file's own time (the earliest start, the latest end of its tracks). */
  start: number;
  end: number;
}

export interface Mp4Playback {
  /** The type for MediaSource.addSourceBuffer, e.g. 'video/mp4; codecs="avc1.640028,mp4a.40.2"'. */
  mime: string;
  /** The earliest first-fragment time of the tracks, in seconds. */
  start: number;
  /** The initialisation segment (the boxes before the first fragment): bytes 0 … init. */
  init: number;
  /** The whole fragments in file order. */
  fragments: Mp4Fragment[];
}

interface Box {
  type: string;
  at: number; // the box's first byte
  start: number; // payload
  end: number;
  cut?: boolean; // the file ends inside it
}

function boxes(v: DataView, from: number, to: number): Box[] {
  const out: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = v.getUint32(at);
    let head = 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = v.getUint32(at + 8) * 2 ** 32 + v.getUint32(at + 12);
      head = 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < head || at + size > to) {
      // The last box may be cut off (the media data of a long file): its header still counts.
      out.push({ type: fourcc(v, at + 4), at, start: at + head, end: to, cut: true });
      break;
    }
    out.push({ type: fourcc(v, at + 4), at, start: at + head, end: at + size });
    at += size;
  }
  return out;
}

function fourcc(v: DataView, at: number): string {
  return String.fromCharCode(v.getUint8(at), v.getUint8(at + 1), v.getUint8(at + 2), v.getUint8(at + 3));
}

const child = (v: DataView, b: Box | undefined, type: string) =>
  b ? boxes(v, b.start, b.end).find((c) => c.type === type) : undefined;

const hex2 = (n: number) => n.toString(16).padStart(2, '0');

/** The codec word of one sample entry: avc1.PPCCLL from its avcC, mp4a.40.N from its esds. */
function codecOf(v: DataView, entry: Box): string | null {
  if (entry.type === 'avc1' || entry.type === 'avc3') {
    // Visual sample entry: 78 bytes before its own boxes.
    const avcc = boxes(v, entry.start + 78, entry.end).find((c) => c.type === 'avcC');
    if (!avcc || avcc.end - avcc.start < 4) return null;
    return `${entry.type}.${hex2(v.getUint8(avcc.start + 1))}${hex2(v.getUint8(avcc.start + 2))}${hex2(v.getUint8(avcc.start + 3))}`;
  }
  if (entry.type === 'mp4a') {
    // Audio sample entry: 28 bytes before its own boxes.
    const esds = boxes(v, entry.start + 28, entry.end).find((c) => c.type === 'esds');
    const aot = esds ? audioObjectType(v, esds.start + 4, esds.end) : null;
    return aot ? `mp4a.40.${aot}` : 'mp4a.40.2';
  }
  return null;
}

/** The audio object type in an esds descriptor chain (ES → DecoderConfig → DecoderSpecificInfo). */
function audioObjectType(v: DataView, from: number, to: number): number | null {
  let at = from;
  const descriptor = () => {
    const tag = v.getUint8(at++);
    let len = 0;
    for (let i = 0; i < 4 && at < to; ++i) {
      const b = v.getUint8(at++);
      len = (len << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    return { tag, len };
  };
  if (at >= to || descriptor().tag !== 0x03) return null;
  const flags = v.getUint8(at + 2);
  at += 3 + (flags & 0x80 ? 2 : 0) + (flags & 0x40 ? 1 + v.getUint8(at + 3) : 0) + (flags & 0x20 ? 2 : 0);
  if (at >= to || descriptor().tag !== 0x04) return null;
  at += 13;
  if (at >= to || descriptor().tag !== 0x05 || at >= to) return null;
  return v.getUint8(at) >> 3 || null;
}

/** A track fragment's track and its decode times from first sample to the end of the last. */
function trafSpan(v: DataView, traf: Box, defaults: Map<number, number>): { track: number; from: number; to: number } | null {
  const tfhd = child(v, traf, 'tfhd');
  const tfdt = child(v, traf, 'tfdt');
  if (!tfhd || !tfdt) return null;
  const track = v.getUint32(tfhd.start + 4);
  const hf = v.getUint32(tfhd.start) & 0xffffff;
  let duration = defaults.get(track) ?? 0;
  const at = tfhd.start + 8 + (hf & 1 ? 8 : 0) + (hf & 2 ? 4 : 0);
  if (hf & 8) duration = v.getUint32(at);
  const from =
    v.getUint8(tfdt.start) === 1 ? v.getUint32(tfdt.start + 4) * 2 ** 32 + v.getUint32(tfdt.start + 8) : v.getUint32(tfdt.start + 4);
  let to = from;
  for (const trun of boxes(v, traf.start, traf.end).filter((b) => b.type === 'trun')) {
    const f = v.getUint32(trun.start) & 0xffffff;
    const n = v.getUint32(trun.start + 4);
    let p = trun.start + 8 + (f & 1 ? 4 : 0) + (f & 4 ? 4 : 0);
    const each = (f & 0x100 ? 4 : 0) + (f & 0x200 ? 4 : 0) + (f & 0x400 ? 4 : 0) + (f & 0x800 ? 4 : 0);
    for (let i = 0; i < n && p + each <= trun.end; ++i, p += each) to += f & 0x100 ? v.getUint32(p) : duration;
  }
  return { track, from, to };
}

/**
 * The media source road's facts of a fragmented MP4 file; null for any other file (a plain
 * MP4, whose samples sit in one media box, cannot be appended) or one this cannot read.
 */
export function mp4Playback(bytes: ArrayBuffer): Mp4Playback | null {
  try {
    const v = new DataView(bytes);
    const top = boxes(v, 0, bytes.byteLength);
    const moov = top.find((b) => b.type === 'moov');
    if (!moov || !child(v, moov, 'mvex')) return null;
    const codecs: string[] = [];
    const scale = new Map<number, number>();
    for (const trak of boxes(v, moov.start, moov.end).filter((b) => b.type === 'trak')) {
      const tkhd = child(v, trak, 'tkhd');
      const mdia = child(v, trak, 'mdia');
      const mdhd = child(v, mdia, 'mdhd');
      const stsd = child(v, child(v, child(v, mdia, 'minf'), 'stbl'), 'stsd');
      if (!tkhd || !mdhd || !stsd) return null;
      const id = v.getUint32(tkhd.start + (v.getUint8(tkhd.start) === 1 ? 20 : 12));
      scale.set(id, v.getUint32(mdhd.start + (v.getUint8(mdhd.start) === 1 ? 20 : 12)));
      const entry = boxes(v, stsd.start + 8, stsd.end)[0];
      const codec = entry ? codecOf(v, entry) : null;
      if (!codec) return null;
      codecs.push(codec);
    }
    if (codecs.length === 0) return null;
    const defaults = new Map<number, number>();
    const mvex = child(v, moov, 'mvex')!;
    for (const trex of boxes(v, mvex.start, mvex.end).filter((b) => b.type === 'trex'))
      if (trex.end - trex.start >= 16) defaults.set(v.getUint32(trex.start + 4), v.getUint32(trex.start + 12));
    const fragments: Mp4Fragment[] = [];
    const first = top.findIndex((b) => b.type === 'moof');
    for (let i = 0; i < top.length; ++i) {
      const moof = top[i];
      const mdat = top[i + 1];
      if (moof.type !== 'moof') continue;
      // A fragment whose media box is cut off is not whole: it and what follows are left out.
      if (moof.cut || !mdat || mdat.type !== 'mdat' || mdat.cut) break;
      let start = Infinity;
      let end = -Infinity;
      for (const traf of boxes(v, moof.start, moof.end).filter((b) => b.type === 'traf')) {
        const span = trafSpan(v, traf, defaults);
        const s = span && scale.get(span.track);
        if (!span || !s) continue;
        start = Math.min(start, span.from / s);
        end = Math.max(end, span.to / s);
      }
      if (!Number.isFinite(start)) continue;
      fragments.push({ from: moof.at, to: mdat.end, start, end });
    }
    // Where the first samples lie: the first fragment's tracks, whole or not.
    let start = Infinity;
    for (const traf of first >= 0 ? boxes(v, top[first].start, top[first].end).filter((b) => b.type === 'traf') : []) {
      const span = trafSpan(v, traf, defaults);
      const s = span && scale.get(span.track);
      if (span && s) start = Math.min(start, span.from / s);
    }
    if (!Number.isFinite(start)) start = 0;
    const init = first >= 0 ? top[first].at : bytes.byteLength;
    return { mime: `video/mp4; codecs="${codecs.join(',')}"`, start, init, fragments };
  } catch {
    return null;
  }
}
