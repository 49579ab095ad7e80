import { describe, expect, it, vi } from 'vitest';

// A desktop with DejaVu and Noto: the five fonts of the text tool are missing but for Arial.
const answers: Record<string, string> = {
  'Segoe UI': 'DejaVu Sans',
  '맑은 고딕|ko': 'Noto Sans CJK KR',
  Consolas: 'DejaVu Sans Mono',
  Arial: 'Arial',
  'Comic Sans MS': 'DejaVu Sans',
};
const asked: unknown[] = [];
vi.mock('../shell/commands', () => ({
  command: (name: string, args: { family: string; lang?: string }) => {
    asked.push([name, args]);
    const key = args.lang ? `${args.family}|${args.lang}` : args.family;
    return Promise.resolve(answers[key] ?? '');
  },
}));

describe('the text tool fonts', () => {
  it('offers the installed ones, each of the five drawn in its stand-in', async () => {
    const { fontFamilyFor, loadFonts, offeredFonts, onFontsLoaded } = await import('./fonts');
    expect(offeredFonts()).toEqual(['Segoe UI', '맑은 고딕', 'Consolas', 'Arial', 'Comic Sans MS']);
    let told = 0;
    onFontsLoaded(() => ++told);
    await loadFonts();
    await loadFonts();
    expect(told).toBe(1);
    expect(asked).toHaveLength(5);
    expect(asked).toContainEqual(['installed_font_family', { family: '맑은 고딕', lang: 'ko' }]);
    expect(offeredFonts()).toEqual(['DejaVu Sans', 'Noto Sans CJK KR', 'DejaVu Sans Mono', 'Arial']);
    expect(fontFamilyFor('Segoe UI')).toBe('DejaVu Sans');
    expect(fontFamilyFor('Comic Sans MS')).toBe('DejaVu Sans');
    expect(fontFamilyFor('Arial')).toBe('Arial');
    // A family of the desktop's own is drawn as named.
    expect(fontFamilyFor('DejaVu Sans Mono')).toBe('DejaVu Sans Mono');
  });
});
