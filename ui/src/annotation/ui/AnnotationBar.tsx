// The annotation controls of both editing pages (the editor window and the in-place bar):
// the tool buttons, the current tool's style options (numbering, colours, width, fill, font,
// blur level), undo/redo and the colour pop-over. What each control shows and does is
// written here once; a page gives only its look (class names, how tooltips are shown, where
// the separators go, whether the blur tool keeps the colours).
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { canRedo, canUndo, type EditEvent, type EditState } from '../editing';
import { fontFamilyFor, loadFonts, offeredFonts, onFontsLoaded } from '../fonts';
import { BLUR_LABEL, BLUR_LEVELS, PALETTE, TOOLS, WIDTHS } from '../model';
import { toolModule } from '../tools';
import type { BarOption } from '../tools/types';
import { comboLabel } from '../../shell/keys';
import { ColorPicker } from './ColorPicker';
import { FillIcon, ToolIcon } from './ToolIcon';

export interface BarLook {
  /** The attribute a button's tooltip goes in (the lists always use `title`). */
  tip: 'title' | 'data-tip';
  tool: string;
  /** Added to the current tool, fill mode and blur level. */
  on: string;
  sep: string;
  /** The text button "Reset numbering". */
  text: string;
  swatch: string;
  swatchOn: string;
  /** The custom-colour disc (with the swatch class). */
  rainbow: string;
  /** A palette swatch's tooltip: its colour text, or the word for colour. */
  swatchTip: 'value' | 'word';
  select: string;
  fill: string;
  blur: string;
  /** With a tool that has blur levels only they show; otherwise they follow the colours. */
  blurAlone: boolean;
  /** A separator before the fill buttons and before the font list. */
  sepBeforeExtras: boolean;
  history: string;
  undo: string;
  redo: string;
}

export const EDITOR_BAR: BarLook = {
  tip: 'title',
  tool: 'tool-btn',
  on: 'active',
  sep: 'toolbar-sep',
  text: 'toolbar-text-btn',
  swatch: 'color-swatch',
  swatchOn: 'active',
  rainbow: 'toolbar-color-rainbow',
  swatchTip: 'value',
  select: 'toolbar-select',
  fill: 'fill-btn',
  blur: 'blur-btn',
  blurAlone: false,
  sepBeforeExtras: false,
  history: 'icon-btn',
  undo: '↩',
  redo: '↪',
};

export const INPLACE_BAR: BarLook = {
  tip: 'data-tip',
  tool: 'ib-btn ib-tool',
  on: 'ib-on',
  sep: 'ib-sep',
  text: 'ib-btn ib-text',
  swatch: 'ib-swatch',
  swatchOn: 'ib-swatch-on',
  rainbow: 'ib-rainbow',
  swatchTip: 'word',
  select: 'ib-select',
  fill: 'ib-btn',
  blur: 'ib-btn ib-text',
  blurAlone: true,
  sepBeforeExtras: true,
  history: 'ib-btn',
  undo: '↶',
  redo: '↷',
};

/** A tooltip with its key: the name, then " (" + the key in capitals + ")" when there is one. */
export function withKey(name: string, combo: string): string {
  return combo ? `${name} (${comboLabel(combo).toUpperCase()})` : name;
}

export interface PopoverAt {
  left: number;
  top: number;
}

interface BarProps {
  s: EditState;
  look: BarLook;
  dispatch: (ev: EditEvent) => unknown;
}

const cls = (base: string, on: boolean, onClass: string) => (on ? `${base} ${onClass}` : base);
const tipOf = (look: BarLook, text: string) => (look.tip === 'title' ? { title: text } : { 'data-tip': text });

export function ToolButtons({ s, look, dispatch }: BarProps) {
  const { t } = useTranslation();
  // Texts are drawn in the installed fonts from the first one on.
  useEffect(() => void loadFonts(), []);
  return (
    <>
      {TOOLS.map((tool) => (
        <button
          key={tool}
          type="button"
          className={cls(look.tool, s.tool === tool, look.on)}
          data-tool={tool}
          {...tipOf(look, withKey(t(`settings.shortcuts.tools.${tool}` as never), s.keys.toolKeys[tool]))}
          onClick={() => dispatch({ type: 'tool', tool })}
        >
          <ToolIcon tool={tool} />
        </button>
      ))}
    </>
  );
}

export function HistoryButtons({ s, look, dispatch }: BarProps) {
  const { t } = useTranslation();
  return (
    <>
      <button type="button" className={look.history} disabled={!canUndo(s)} {...tipOf(look, t('editor.undoTip'))} onClick={() => dispatch({ type: 'undo' })}>
        {look.undo}
      </button>
      <button type="button" className={look.history} disabled={!canRedo(s)} {...tipOf(look, t('editor.redoTip'))} onClick={() => dispatch({ type: 'redo' })}>
        {look.redo}
      </button>
    </>
  );
}

export interface StyleOptionsProps extends BarProps {
  /** The colour pop-over's place when open; the custom-colour disc opens or closes it. */
  popover: PopoverAt | null;
  setPopover: (at: PopoverAt | null) => void;
  /** Where the pop-over opens for the disc's rectangle. */
  placePopover: (disc: DOMRect) => PopoverAt;
}

export function StyleOptions({ s, look, dispatch, popover, setPopover, placePopover }: StyleOptionsProps) {
  const { t } = useTranslation();
  const style = (key: 'color' | 'sw' | 'fill' | 'font' | 'blur', value: string | number | boolean) => dispatch({ type: 'style', key, value });
  const colour = s.style.color.toLowerCase();
  const options = toolModule(s.tool).options;
  const has = (o: BarOption) => options.includes(o);
  const extraSep = look.sepBeforeExtras && <span className={look.sep} />;
  const blurLevels = BLUR_LEVELS.map((l) => (
    <button
      key={l}
      type="button"
      className={cls(look.blur, s.style.blur === l, look.on)}
      {...tipOf(look, t('editor.blurTip', { label: t(BLUR_LABEL[l]), px: l }))}
      onClick={() => style('blur', l)}
    >
      {t(BLUR_LABEL[l])}
    </button>
  ));
  if (has('blur') && look.blurAlone) return <>{blurLevels}</>;
  return (
    <>
      {has('counter') && (
        <>
          <button type="button" className={look.text} {...tipOf(look, t('editor.numberResetTip'))} onClick={() => dispatch({ type: 'resetNumbering' })}>
            {t('editor.numberReset')}
          </button>
          <span className={look.sep} />
        </>
      )}
      {PALETTE.map((c) => (
        <button
          key={c}
          type="button"
          className={cls(look.swatch, colour === c, look.swatchOn)}
          style={{ background: c }}
          {...tipOf(look, look.swatchTip === 'value' ? c : t('editor.color'))}
          onClick={() => style('color', c)}
        />
      ))}
      <button
        type="button"
        className={cls(`${look.swatch} ${look.rainbow}`, !PALETTE.includes(colour), look.swatchOn)}
        {...tipOf(look, t('editor.customColor'))}
        onClick={(e) => setPopover(popover ? null : placePopover(e.currentTarget.getBoundingClientRect()))}
      />
      <span className={look.sep} />
      {has('width') && (
        <select className={look.select} title={t('editor.thickness')} value={s.style.sw} onChange={(e) => style('sw', Number(e.target.value))}>
          {WIDTHS.map((w) => (
            <option key={w} value={w}>{`${w}px`}</option>
          ))}
        </select>
      )}
      {has('fill') && (
        <>
          {extraSep}
          <button type="button" className={cls(look.fill, !s.style.fill, look.on)} {...tipOf(look, t('editor.outline'))} onClick={() => style('fill', false)}>
            <FillIcon filled={false} />
          </button>
          <button type="button" className={cls(look.fill, s.style.fill, look.on)} {...tipOf(look, t('editor.fill'))} onClick={() => style('fill', true)}>
            <FillIcon filled />
          </button>
        </>
      )}
      {has('font') && (
        <>
          {extraSep}
          <FontList className={look.select} title={t('editor.font')} font={s.style.font} onPick={(f) => style('font', f)} />
        </>
      )}
      {has('blur') && blurLevels}
    </>
  );
}

/** The text tool's fonts, each entry in its own family; the current font as it is drawn. */
function FontList({ className, title, font, onPick }: { className: string; title: string; font: string; onPick: (f: string) => void }) {
  const [fonts, setFonts] = useState(offeredFonts);
  useEffect(() => {
    const off = onFontsLoaded(() => setFonts(offeredFonts()));
    void loadFonts();
    setFonts(offeredFonts());
    return off;
  }, []);
  const current = fontFamilyFor(font);
  const list = fonts.includes(current) ? fonts : [...fonts, current];
  return (
    <select className={className} data-field="font" title={title} value={current} onChange={(e) => onPick(e.target.value)}>
      {list.map((f) => (
        <option key={f} value={f} style={{ fontFamily: `'${f}'` }}>{f}</option>
      ))}
    </select>
  );
}

/** The colour pop-over: the picker on the current colour and its close button. */
export function ColourPopover({ at, s, dispatch, onClose }: { at: PopoverAt; s: EditState; dispatch: BarProps['dispatch']; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="color-picker-popover" style={{ left: at.left, top: at.top }} onMouseDown={(e) => e.stopPropagation()}>
      <ColorPicker value={s.style.color} onChange={(c) => dispatch({ type: 'style', key: 'color', value: c })} />
      <button type="button" className="cp-close" onClick={onClose}>{t('editor.closeBtn')}</button>
    </div>
  );
}
