import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { startPageEnvironment, type PageEnvironment } from './harness';
import { AsyncBackend, barControls, deferred, desktopSvg, openAnnotPage, roundTrip, until, untilPage, type OpenedAnn } from './annotate';
import { realSettings } from '../fixtures/settings';
import { zoomIn, zoomPercent } from '../../src/views/editor/zoom';

let env: PageEnvironment;

beforeAll(async () => {
  env = await startPageEnvironment(inject('distDir'));
});

afterAll(() => env?.close());

const PATH = '/home/me/.cache/screen-capture-tool/temp/editor_temp_1.png';
// 900 × 600 image pixels at scale 1.5: 600 × 400 logical pixels.
const INFO = { path: PATH, width: 900, height: 600, scale: 1.5, initial_anns: null as string | null };

function backend(info = INFO): AsyncBackend {
  const b = new AsyncBackend();
  b.on('get_editor_image_path', info);
  b.on('get_settings', realSettings({ language: 'en', theme: 'dark', shortcuts: { tool_keys: { ...realSettings().shortcuts.tool_keys, circle: '' }, ocr_key: 'x' } }));
  return b;
}

async function open(b: AsyncBackend, viewport = { width: 1000, height: 700 }): Promise<OpenedAnn> {
  const o = await openAnnotPage(env.browser, env.base, '?mode=editor', { backend: b, viewport, fixtures: { [PATH]: { svg: desktopSvg(900, 600) } } });
  await o.page.locator('canvas.editor-canvas').waitFor();
  return o;
}

/** Decodes PNG bytes in the page and reads the RGBA of some pixels. */
async function decodePng(page: Page, png: number[], points: [number, number][]) {
  return page.evaluate(async ([bytes, pts]) => {
    const bmp = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(bmp, 0, 0);
    const pixels = pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data));
    return { size: [bmp.width, bmp.height], pixels };
  }, [png, points] as const);
}

/** Page position of a logical image point at the current zoom. */
async function at(page: Page, lx: number, ly: number) {
  const r = (await page.locator('canvas.editor-canvas').boundingBox())!;
  const zoom = r.width / 600;
  return { x: r.x + lx * zoom, y: r.y + ly * zoom };
}

async function dragLogical(page: Page, x0: number, y0: number, x1: number, y1: number) {
  const a = await at(page, x0, y0), b = await at(page, x1, y1);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
}

describe('editor window', () => {
  it('starts at the fit zoom, with title, clean dirty flag and the full-resolution canvas', async () => {
    const o = await open(backend());
    expect(await o.page.locator('canvas.editor-canvas').evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([900, 600]);
    // Room 1000 - 32 (padding) - 34 by the area height; never above 100 %.
    const pct = await o.page.textContent('.zoom-pct');
    expect(pct).toBe('100%');
    expect(o.backend.of('plugin:window|set_title')[0]).toEqual({ value: 'Capture editor' });
    await until(() => o.backend.of('set_editor_dirty').length > 0, 'dirty');
    expect(o.backend.of('set_editor_dirty')).toEqual([{ dirty: false }]);
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('a small window fits below 100 % and zoom steps follow the table', async () => {
    const o = await open(backend(), { width: 500, height: 500 });
    const fit = await o.page.textContent('.zoom-pct');
    expect(Number(fit!.replace('%', ''))).toBeLessThan(100);
    await o.page.keyboard.press('Control+=');
    // Zooming in from the fit goes to the table's next step above it.
    expect(await o.page.textContent('.zoom-pct')).toBe(zoomPercent(zoomIn(Number(fit!.replace('%', '')) / 100)));
    await o.page.keyboard.press('Control+0');
    expect(await o.page.textContent('.zoom-pct')).toBe('100%');
    await o.context.close();
  });

  it('drawing reports dirty, undo clean, redo dirty again', async () => {
    const o = await open(backend());
    await dragLogical(o.page, 50, 50, 200, 150);
    await until(() => o.backend.of('set_editor_dirty').length === 2, 'dirty true');
    await o.page.keyboard.press('Control+z');
    await o.page.keyboard.press('Control+y');
    await until(() => o.backend.of('set_editor_dirty').length === 4, 'dirty x4');
    expect(o.backend.of('set_editor_dirty').map((a) => a.dirty)).toEqual([false, true, false, true]);
    await o.context.close();
  });

  it('save: cancelled dialog keeps the editor; a second save while busy is dropped; a path closes', async () => {
    const b = backend();
    const gate = deferred<string | null>();
    let calls = 0;
    b.on('save_with_dialog', () => (++calls === 1 ? gate.promise : '/home/me/Pictures/out.png'));
    const o = await open(b);
    await dragLogical(o.page, 50, 50, 200, 150);
    await until(() => o.backend.of('set_editor_dirty').some((a) => a.dirty === true), 'drawn');
    await o.page.keyboard.press('Enter');
    await until(() => o.backend.of('save_with_dialog').length === 1, 'save');
    await o.page.keyboard.press('Control+s');
    await until(() => o.logs.includes('[editor] save ignored — busy'), 'busy line');
    gate.resolve(null);
    await roundTrip(o);  // the cancelled dialog's answer has been handled
    expect(o.backend.names()).not.toContain('close_editor');
    const png = o.backend.of('save_with_dialog')[0].pngBytes as number[];
    expect(png.slice(0, 8)).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    // PNG width and height at bytes 16..23: the full image size.
    const be32 = (i: number) => (png[i] << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
    expect([be32(16), be32(20)]).toEqual([900, 600]);
    await o.page.locator('.action-btn-primary').click();
    await until(() => o.backend.names().includes('close_editor'), 'close');
    expect(o.backend.of('save_with_dialog').length).toBe(2);
    await o.context.close();
  });

  it('copy sends the result without saving a file, then closes; a failure shows the toast', async () => {
    const b = backend();
    let fail = true;
    b.on('complete_capture', () => {
      if (fail) throw new Error('disk full');
      return null;
    });
    const o = await open(b);
    await o.page.keyboard.press('Control+c');
    await o.page.locator('.editor-error-toast').waitFor();
    expect(await o.page.textContent('.editor-error-toast')).toBe('Copy failed');
    expect(o.logs.some((l) => l.startsWith('[editor] copy only failed:'))).toBe(true);
    fail = false;
    await o.page.locator('.action-btn-secondary').first().click();
    await until(() => o.backend.names().includes('close_editor'), 'close');
    const args = o.backend.of('complete_capture').at(-1)!;
    expect(args.saveFile).toBe(false);
    expect(Array.isArray(args.pngBytes)).toBe(true);
    const seq = o.backend.names().filter((n) => ['complete_capture', 'close_editor'].includes(n));
    expect(seq).toEqual(['complete_capture', 'complete_capture', 'close_editor']);
    await o.context.close();
  });

  it('shows the in-place annotations; Esc clears the selection, then cancels', async () => {
    const anns = JSON.stringify([{ id: 'a1', color: '#2ecc71', sw: 5, t: 'rect', x: 100, y: 50, w: 60, h: 50, fill: true }, { bogus: true }]);
    const o = await open(backend({ ...INFO, initial_anns: anns }));
    // The stamp's pixel at its centre is green: drawn at the same place relative to the capture.
    await untilPage(o.page, () => {
      const c = document.querySelector('canvas.editor-canvas') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(130 * 1.5, 75 * 1.5, 1, 1).data;
      return d[0] === 0x2e && d[1] === 0xcc && d[2] === 0x71;
    }, 'the green stamp');
    const p = await at(o.page, 130, 75);
    await o.page.mouse.click(p.x, p.y);
    await o.page.keyboard.press('Escape');
    expect(o.backend.names()).not.toContain('cancel_editor');
    await o.page.keyboard.press('Escape');
    await until(() => o.backend.names().includes('cancel_editor'), 'cancel');
    await o.context.close();
  });

  it('text recognition sends the image without annotations to the result window', async () => {
    const b = backend({ ...INFO, initial_anns: JSON.stringify([{ id: 'a1', color: '#2ecc71', sw: 5, t: 'rect', x: 0, y: 0, w: 600, h: 400, fill: true }]) });
    b.on('ocr_image_png', 'recognised');
    const o = await open(b);
    await o.page.keyboard.press('x');
    await until(() => o.backend.of('set_ocr_result').length === 1, 'ocr result');
    expect(o.backend.names().filter((n) => n.includes('ocr'))).toEqual(['open_ocr_result_window', 'ocr_image_png', 'set_ocr_result']);
    expect(o.backend.of('set_ocr_result')).toEqual([{ status: 'done', text: 'recognised' }]);
    // The PNG sent is the source image itself: full size, and the filled green rectangle that
    // covers all of it is absent (points of the window, the side bar and the task bar).
    const png = o.backend.of('ocr_image_png')[0].pngBytes as number[];
    const decoded = await decodePng(o.page, png, [[112, 277], [787, 461], [450, 581]]);
    expect(decoded.size).toEqual([900, 600]);
    expect(decoded.pixels).toEqual([[0xf4, 0xf4, 0xf6, 255], [0x20, 0x23, 0x2a, 255], [0x1b, 0x1d, 0x22, 255]]);
    await o.context.close();
  });

  it('cheat sheet: live tool keys, None for a cleared key, Esc closes only the sheet', async () => {
    const o = await open(backend());
    await dragLogical(o.page, 50, 50, 200, 150);
    await o.page.locator('.help-btn').click();
    await o.page.locator('.cheatsheet-panel').waitFor();
    expect(await o.page.locator('.cs-row[data-tool="rect"] kbd').textContent()).toBe('R');
    expect(await o.page.locator('.cs-row[data-tool="circle"] .cs-none').textContent()).toBe('None');
    expect(await o.page.locator('.cheatsheet-section h3').allTextContents()).toEqual([
      'Switch tool', 'Edit controls', 'View (Zoom)', 'Objects', 'Actions', 'Shortcut mode branches',
    ]);
    await o.page.screenshot({ path: '/tmp/lumivane-cheatsheet.png' });
    await o.page.locator('.cheatsheet-body').click();
    expect(await o.page.locator('.cheatsheet-panel').count()).toBe(1);
    // The editor's keys still work while the sheet is open; only Esc is the sheet's.
    await o.page.keyboard.press('a');
    expect(await o.page.locator('.tool-btn.active').getAttribute('data-tool')).toBe('arrow');
    await o.page.keyboard.press('Control+z');
    await until(() => o.backend.of('set_editor_dirty').at(-1)?.dirty === false, 'undo while the sheet is open');
    await o.page.keyboard.press('Escape');
    expect(await o.page.locator('.cheatsheet-panel').count()).toBe(0);
    expect(o.backend.names()).not.toContain('cancel_editor');
    await o.context.close();
  });

  it('keys typed into the colour field stay there: Enter does not save, letters switch no tool', async () => {
    const o = await open(backend());
    await dragLogical(o.page, 50, 50, 200, 150);
    await o.page.locator('.toolbar-color-rainbow').click();
    await o.page.locator('.cp-hex').click();
    await o.page.keyboard.press('Control+a');
    await o.page.keyboard.type('abc123');
    await o.page.keyboard.press('Enter');
    expect((await o.page.inputValue('.cp-hex')).replace(/^#/, '')).toBe('abc123');
    expect(await o.page.locator('.tool-btn.active').getAttribute('data-tool')).toBe('rect');
    expect(o.backend.names()).not.toContain('save_with_dialog');
    // Esc leaves the field; the next Esc is the editor's again.
    await o.page.keyboard.press('Escape');
    expect(o.backend.names()).not.toContain('cancel_editor');
    expect(await o.page.evaluate(() => document.activeElement?.className)).not.toBe('cp-hex');
    await o.context.close();
  });

  it('the toolbar shows the current tool\'s options; the custom-colour disc lights for a colour off the palette; the undo and redo buttons walk the history', async () => {
    const o = await open(backend());
    const bar = () => barControls(o.page, '.editor-toolbar', '.tool-btn, .toolbar-spacer, .help-btn');
    const colours = ['|', '*#e74c3c', '#f1c40f', '#2ecc71', '#3498db', '#222222', 'Custom color', '|'];
    const cases: [string, string[]][] = [
      ['blur', [...colours, 'Blur Low (block 8px)', '*Blur Mid (block 16px)', 'Blur High (block 32px)']],
      ['number', ['|', 'Next number starts at 1', ...colours, 'Thickness']],
      ['text', [...colours, 'Thickness', 'Font']],
      ['arrow', [...colours, 'Thickness']],
      ['rect', [...colours, 'Thickness', '*Outline only', 'Fill']],
    ];
    for (const [tool, controls] of cases) {
      await o.page.click(`.tool-btn[data-tool=${tool}]`);
      expect(await bar(), tool).toEqual(controls);
    }
    await o.page.locator('.toolbar-color-rainbow').click();
    await o.page.locator('.cp-hex').fill('#abc123');
    await o.page.locator('.cp-hex').press('Enter');
    await o.page.locator('.cp-close').click();
    expect((await bar()).filter((c) => c.startsWith('*'))).toEqual(['*Custom color', '*Outline only']);

    const history = () => barControls(o.page, '.icon-group', '.recapture-btn');
    expect(await history()).toEqual(['Undo (Ctrl+Z) (off)', 'Redo (Ctrl+Y) (off)', '|']);
    await dragLogical(o.page, 50, 50, 200, 150);
    await until(() => o.backend.of('set_editor_dirty').at(-1)?.dirty === true, 'dirty after drawing');
    expect(await history()).toEqual(['Undo (Ctrl+Z)', 'Redo (Ctrl+Y) (off)', '|']);
    await o.page.click('.icon-group [title="Undo (Ctrl+Z)"]');
    await until(() => o.backend.of('set_editor_dirty').at(-1)?.dirty === false, 'clean after undo');
    expect(await history()).toEqual(['Undo (Ctrl+Z) (off)', 'Redo (Ctrl+Y)', '|']);
    await o.page.click('.icon-group [title="Redo (Ctrl+Y)"]');
    await until(() => o.backend.of('set_editor_dirty').at(-1)?.dirty === true, 'dirty after redo');
    expect(o.errors).toEqual([]);
    await o.context.close();
  });

  it('screenshot of the editor with annotations', async () => {
    const o = await open(backend());
    await dragLogical(o.page, 40, 40, 260, 160);
    await o.page.keyboard.press('a');
    await dragLogical(o.page, 420, 330, 300, 200);
    await o.page.keyboard.press('m');
    await dragLogical(o.page, 90, 240, 230, 290);
    await o.page.keyboard.press('n');
    for (const [x, y] of [[480, 80], [480, 150]]) {
      const p = await at(o.page, x, y);
      await o.page.mouse.click(p.x, p.y);
    }
    await o.page.keyboard.press('t');
    const tp = await at(o.page, 330, 380);
    await o.page.mouse.click(tp.x, tp.y);
    await o.page.keyboard.type('Fix this');
    await o.page.keyboard.press('Escape');
    const sel = await at(o.page, 40, 100);
    await o.page.keyboard.press('r');
    await o.page.mouse.click(sel.x, sel.y);
    await o.page.clock.runFor(100); // frames paint the canvas
    await o.page.screenshot({ path: '/tmp/lumivane-editor.png' });
    expect(o.errors).toEqual([]);
    await o.context.close();
  });
});
