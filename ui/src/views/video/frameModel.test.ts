import { describe, expect, it } from 'vitest';
import { RATIO_PRESETS } from '../overlay/ratio';
import { devicePixels, diskLow, dragRect, formatTime, freeResize, layoutPreset, ratioPick, ratioResize, readAudio, readFormat, readQuality } from './frameModel';

const p169 = RATIO_PRESETS[0];
const p11 = RATIO_PRESETS[1];
const space = (dpr = 1) => ({ originX: 0, originY: 0, winW: 1920, winH: 1080, dpr });

describe('recording frame geometry', () => {
  it('free resize keeps 100 × 100 with the opposite edges in place', () => {
    const start = { x: 200, y: 200, w: 300, h: 200 };
    expect(freeResize(start, 'se', 40, 30)).toEqual({ x: 200, y: 200, w: 340, h: 230 });
    expect(freeResize(start, 'nw', 500, 500)).toEqual({ x: 400, y: 300, w: 100, h: 100 });
    expect(freeResize(start, 'w', 10.6, 0)).toEqual({ x: 211, y: 200, w: 289, h: 200 });
    expect(freeResize(start, 'n', 0, 190)).toEqual({ x: 200, y: 300, w: 300, h: 100 });
    expect(dragRect(start, 'move', -250.4, 9.5, null, space())).toEqual({ x: -50, y: 210, w: 300, h: 200 });
  });

  it('a 16:9 resize at a device pixel ratio of 1.5 gives exact multiples of 16 × 9 device pixels', () => {
    const start = { x: 100, y: 100, w: 320, h: 180 };
    for (const [kind, dx, dy] of [['se', 37, 11], ['e', 53, 0], ['s', 0, 29], ['nw', 13, 7], ['n', 0, -41], ['sw', -77, 3], ['se', -400, -400]] as const) {
      const r = ratioResize(start, kind, dx, dy, p169, space(1.5));
      const dw = r.w * 1.5, dh = r.h * 1.5;
      expect(Number.isInteger(dw / 16) && dw / 16 === dh / 9, `${kind} ${r.w}×${r.h}`).toBe(true);
      expect(r.w).toBeGreaterThanOrEqual(100);
      expect(r.h).toBeGreaterThanOrEqual(100);
    }
    // A corner drag that would leave the window stops at its edge.
    const big = ratioResize(start, 'se', 5000, 5000, p169, space(1));
    expect(big.x + big.w).toBeLessThanOrEqual(1920);
    expect(big.y + big.h).toBeLessThanOrEqual(1080);
  });

  it('choosing 1:1 on 400 × 300 gives 300 × 300 at the same corner', () => {
    expect(ratioPick({ x: 50, y: 60, w: 400, h: 300 }, p11, space())).toEqual({ x: 50, y: 60, w: 300, h: 300 });
  });

  it('4:3 counts as free', () => {
    expect(layoutPreset({ rw: 4, rh: 3 })).toBeNull();
    expect(layoutPreset({ rw: 9, rh: 16 })?.id).toBe('9:16');
    expect(dragRect({ x: 0, y: 0, w: 400, h: 300 }, 'e', 10, 0, layoutPreset({ rw: 4, rh: 3 }), space())).toEqual({ x: 0, y: 0, w: 410, h: 300 });
  });

  it('labels device pixels', () => {
    expect(devicePixels({ x: 0, y: 0, w: 200, h: 100 }, 1.5)).toBe('300 × 150');
  });
});

describe('recording panel', () => {
  it('formats time as mm:ss.t', () => {
    expect(formatTime(65_432)).toBe('01:05.4');
    expect(formatTime(0)).toBe('00:00.0');
    expect(formatTime(-5)).toBe('00:00.0');
  });

  it('reads stored choices strictly', () => {
    expect(readFormat('GIF')).toBe('mp4');
    expect(readFormat('gif')).toBe('gif');
    expect(readAudio('true')).toBe(true);
    expect(readAudio('1')).toBe(false);
    expect(readQuality('low')).toBe('custom');
    expect(readQuality('high')).toBe('high');
  });
});

describe('diskLow', () => {
  it('reads both figures of the refusal and nothing else', () => {
    expect(diskLow('disk_low: 52 MB 남음 (145 MB 이상 필요). 디스크 공간 확보 후 다시 시도하세요.')).toEqual({ free: 52, need: 145 });
    expect(diskLow('disk_low: 52 MB free (145 MB needed at least). Free up disk space and try again.')).toEqual({ free: 52, need: 145 });
    expect(diskLow('E_RECORD_BUSY')).toBeNull();
    expect(diskLow('disk_low: lots')).toBeNull();
  });
});
