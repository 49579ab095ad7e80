import { describe, expect, it } from 'vitest';
import { channelInput, colourAt, hexToHsl, hslToHex, markerFor, parseHexInput } from './colour';
import { comboFromEvent, comboLabel, normalizeCombo, toolKeysFromSettings } from '../shell/keys';
import { applyToolOptions, readToolOptions, TOOL_OPTS_KEY, writeToolOption, type StorageLike } from './toolOptions';
import { DEFAULT_STYLE } from './editing';

describe('key combinations', () => {
  it.each([
    ['Win+Shift+s', 'shift+meta+s'],
    ['Ctrl + Alt + C', 'ctrl+alt+c'],
    ['control+option+cmd+K', 'ctrl+alt+meta+k'],
    ['', ''],
    ['  ', ''],
    ['r', 'r'],
  ])('%s -> %s', (text, want) => expect(normalizeCombo(text)).toBe(want));

  it.each([
    [{ code: 'Digit1', key: '!', shiftKey: true }, 'shift+1'],
    [{ code: 'KeyQ', key: 'œ', altKey: true }, 'alt+q'],
    [{ code: 'Equal', key: '=', ctrlKey: true }, 'ctrl+='],
    [{ code: 'Enter', key: 'Enter' }, ''],
  ])('event %o -> %s', (e, want) =>
    expect(comboFromEvent({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...e })).toBe(want));

  it('tool keys: blank means no key, non-texts keep the default', () => {
    const k = toolKeysFromSettings({ rect: ' ', circle: 'Ctrl+Shift+R', pen: 5 });
    expect(k).toMatchObject({ rect: '', circle: 'ctrl+shift+r', pen: 'p', arrow: 'a' });
  });

  it('display form', () => {
    expect(comboLabel('ctrl+shift+r')).toBe('Ctrl+Shift+R');
    expect(comboLabel('ctrl+meta+r', true)).toBe('Cmd+Cmd+R');
    expect(comboLabel('')).toBe('');
  });
});

describe('colour', () => {
  it.each([
    [0, 1, 0.5, '#ff0000'], [120, 1, 0.5, '#00ff00'], [240, 1, 0.5, '#0000ff'], [60, 1, 0.75, '#ffff80'], [0, 1, 1, '#ffffff'],
  ])('hsl(%d, %d, %d) -> %s', (h, s, l, hex) => expect(hslToHex(h, s, l)).toBe(hex));

  it('the field: hue from x (at most 358), lightness from y', () => {
    expect(colourAt(0, 0).hex).toBe('#ff0000');
    expect(colourAt(220, 0).hex).toBe(hslToHex(358, 1, 0.5));
    expect(colourAt(-50, 500)).toMatchObject({ fx: 0, fy: 1, hex: '#ffffff' });
  });

  it('the marker follows a colour from outside', () => {
    expect(markerFor('#00ff00')).toEqual({ fx: 1 / 3, fy: 0 });
    expect(markerFor('#222222')).toEqual({ fx: 0, fy: 0 }); // darker than the field: clamped
    expect(hexToHsl('#ffff80')!.l).toBeCloseTo(0.751, 3);
  });

  it.each([
    ['#A1b2C3', '#A1b2C3'], ['a1b2c3', '#a1b2c3'], [' #abcdef ', '#abcdef'], ['abcde', null], ['#abcdefg', null], ['red', null],
  ])('hex input %s -> %s', (t, want) => expect(parseHexInput(t)).toBe(want));

  it.each([
    ['', 0], ['300', 255], ['-4', 0], ['12.6', 13], ['x', 0],
  ])('channel %s -> %d', (t, want) => expect(channelInput(t)).toBe(want));
});

describe('tool options', () => {
  const mem = (init?: string): StorageLike & { data: Map<string, string> } => {
    const data = new Map<string, string>();
    if (init !== undefined) data.set(TOOL_OPTS_KEY, init);
    return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
  };
  it.each([[undefined], ['not json'], ['[1,2]'], ['"text"'], ['null']])('reads {} for %s', (init) => {
    expect(readToolOptions(mem(init))).toEqual({});
  });
  it('write merges into the tool entry and keeps the others', () => {
    const st = mem(JSON.stringify({ pen: { color: '#111111' }, rect: { sw: 5 } }));
    writeToolOption('pen', 'sw', 8, st);
    expect(JSON.parse(st.data.get(TOOL_OPTS_KEY)!)).toEqual({ pen: { color: '#111111', sw: 8 }, rect: { sw: 5 } });
  });
  it('storage failures are ignored', () => {
    const broken: StorageLike = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(readToolOptions(broken)).toEqual({});
    expect(() => writeToolOption('pen', 'sw', 8, broken)).not.toThrow();
  });
  it('present keys replace, absent keys keep (font carries over)', () => {
    const s = applyToolOptions({ ...DEFAULT_STYLE, font: 'Arial' }, { color: '#2ecc71', blurIntensity: 32 });
    expect(s).toEqual({ ...DEFAULT_STYLE, font: 'Arial', color: '#2ecc71', blur: 32 });
  });
});
