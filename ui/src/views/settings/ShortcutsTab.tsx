// The Shortcuts tab: the seven system-wide shortcuts (registered and checked natively), the
// editor's keys, and the fixed editor shortcuts.
import { useEffect, useRef, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { TOOLS } from '../../shell/constants';
import { displayCombo, normalizeCombo, toolKeysFromSettings } from '../../shell/keys';
import type { Settings } from '../../shell/types';
import {
  GLOBAL_ROWS,
  editorDefaults,
  editorKeyStep,
  globalKeyStep,
  rowLabelKey,
  sameRow,
  withEditorKey,
  withGlobalReset,
  type CaptureStep,
  type GlobalKind,
  type Row,
} from './settingsModel';

interface Props {
  settings: Settings;
  onChange: (patch: Partial<Settings>) => void;
  showError: (text: string) => void;
  clearError: () => void;
  translate: (e: unknown) => string;
  onCapturing: (on: boolean) => void;
}

interface FixedGroup {
  title: string;
  rows: { combo: string; desc: string }[];
}

export function ShortcutsTab(p: Props) {
  const { t } = useTranslation();
  const [capturing, setCapturingState] = useState<Row | null>(null);
  const capturingRef = useRef<Row | null>(null);
  const setCapturing = (r: Row | null) => {
    capturingRef.current = r;
    setCapturingState(r);
    p.onCapturing(r !== null);
  };
  const settingsRef = useRef(p.settings);
  settingsRef.current = p.settings;
  const sc = p.settings.shortcuts;

  const storeGlobal = (which: GlobalKind, value: string) => {
    const field = GLOBAL_ROWS.find((g) => g.which === which)!.field;
    p.onChange({ shortcuts: { ...settingsRef.current.shortcuts, [field]: value } });
  };
  const sendGlobal = (which: GlobalKind, combo: string) => {
    command('set_global_shortcut', { which, combo })
      .then((stored) => {
        p.clearError();
        storeGlobal(which, combo === '' ? '' : typeof stored === 'string' ? stored : combo);
      })
      .catch((e) => p.showError(p.translate(e)));
  };
  const message = (m: { key: string; item?: string }) => p.showError(t(m.key as never, m.item ? { item: t(m.item as never) } : {}) as string);

  // While a box captures, every key press is taken before anything else on the page.
  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      const row = capturingRef.current;
      if (!row) return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      const s = settingsRef.current.shortcuts;
      const step: CaptureStep = row.kind === 'global' ? globalKeyStep(e, s, row) : editorKeyStep(e, s, row);
      switch (step.kind) {
        case 'ignore':
          return;
        case 'cancel':
          setCapturing(null);
          p.clearError();
          return;
        case 'message':
          message(step.message);
          if (step.stop) setCapturing(null);
          return;
        case 'clear':
          setCapturing(null);
          p.clearError();
          if (row.kind === 'global') sendGlobal(row.which, '');
          return;
        case 'send':
          setCapturing(null);
          if (row.kind === 'global') sendGlobal(row.which, step.combo);
          return;
        case 'store':
          if (row.kind !== 'global') p.onChange({ shortcuts: withEditorKey(s, row, step.value) });
          setCapturing(null);
          p.clearError();
          return;
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [capturing]);
  useEffect(() => () => p.onCapturing(false), []); // eslint-disable-line react-hooks/exhaustive-deps

  // While a box captures, the window holds the keyboard: combinations that another program
  // grabs come here too (and are then refused when registered). Losing the focus ends the
  // capture, and with it the hold.
  const recording = capturing !== null;
  useEffect(() => {
    if (!recording) return;
    const hold = (on: boolean) => command('hold_keyboard', { on }).catch((e) => console.warn('[settings] hold_keyboard failed', e));
    void hold(true);
    const onBlur = () => setCapturing(null);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('blur', onBlur);
      void hold(false);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recording]);

  const toggle = (row: Row) => {
    p.clearError();
    setCapturing(sameRow(capturingRef.current, row) ? null : row);
  };
  const clear = (row: Row) => {
    p.clearError();
    if (row.kind === 'global') {
      if (capturingRef.current?.kind === 'global') setCapturing(null);
      sendGlobal(row.which, '');
    } else {
      p.onChange({ shortcuts: withEditorKey(settingsRef.current.shortcuts, row, '') });
    }
  };
  const resetGlobal = () => {
    if (capturingRef.current?.kind === 'global') setCapturing(null);
    p.clearError();
    command('reset_global_shortcuts')
      .then((r) => p.onChange({ shortcuts: withGlobalReset(settingsRef.current.shortcuts, r as Record<GlobalKind, string>) }))
      .catch((e) => p.showError(p.translate(e)));
  };
  const resetEditor = () => {
    if (capturingRef.current && capturingRef.current.kind !== 'global') setCapturing(null);
    p.clearError();
    p.onChange({ shortcuts: editorDefaults(settingsRef.current.shortcuts) });
  };

  const keys = toolKeysFromSettings(sc.tool_keys);
  const box = (row: Row, shown: string, empty: boolean) => {
    const on = sameRow(capturing, row);
    const label = t(rowLabelKey(row) as never) as string;
    const rowId = row.kind === 'global' ? row.which : row.kind === 'tool' ? row.tool : row.kind;
    return (
      <div className="sp-sc-row" key={rowId} data-row={rowId}>
        <span className="sp-sc-label">{label}</span>
        <span className="sp-keybox-wrap">
          <button
            type="button"
            className={`sp-keybox${on ? ' is-capturing' : ''}${empty && !on ? ' is-empty' : ''}`}
            title={row.kind === 'global' ? t('settings.shortcuts.captureGlobalTitle') : t('settings.shortcuts.captureToolTitle')}
            onClick={() => toggle(row)}
          >
            {on ? t('settings.shortcuts.pressKey') : empty ? t('settings.shortcuts.none') : shown}
          </button>
          {!empty && !on && (
            <button type="button" className="sp-keyclear" title={t('settings.shortcuts.clearTitle')} aria-label={t('settings.shortcuts.clearAria', { label })} onClick={() => clear(row)}>
              ×
            </button>
          )}
        </span>
      </div>
    );
  };

  // A group's title with its reset button.
  const groupHead = (title: string, cls: string, tip: string, onReset: () => void) => (
    <div className="sp-group-head">
      <span className="sp-group-title">{t(title as never)}</span>
      <button type="button" className={`sp-btn ${cls}`} title={t(tip as never)} onClick={onReset}>
        {t('settings.shortcuts.resetDefault')}
      </button>
    </div>
  );
    const groups = t('settings.shortcuts.fixedGroups', { returnObjects: true }) as unknown as FixedGroup[];
  const bold = [<b key="0" />, <b key="1" />, <b key="2" />];
  return (
    <div className="sp-shortcuts">
      <div className="sp-help">
        <p>{t('settings.shortcuts.helpLead')}</p>
        <ul>
          <li><Trans i18nKey="settings.shortcuts.helpGlobal" components={bold} /></li>
          <li><Trans i18nKey="settings.shortcuts.helpTool" components={bold} /></li>
          <li><Trans i18nKey="settings.shortcuts.helpKeys" components={bold} /></li>
        </ul>
      </div>
      <div className="sp-group" data-group="global">
        {groupHead('settings.shortcuts.globalGroup', 'sp-reset-global', 'settings.shortcuts.resetDefault', resetGlobal)}
        {GLOBAL_ROWS.map((g) => box({ kind: 'global', which: g.which }, sc[g.field], !sc[g.field]))}
      </div>
      <div className="sp-group" data-group="editor">
        {groupHead('settings.shortcuts.toolGroup', 'sp-reset-tools', 'settings.shortcuts.resetToolsTitle', resetEditor)}
        {TOOLS.map((tool) => box({ kind: 'tool', tool }, displayCombo(keys[tool]), !keys[tool]))}
        {box({ kind: 'expand' }, displayCombo(normalizeCombo(sc.expand_key)), !normalizeCombo(sc.expand_key))}
        {box({ kind: 'ocr' }, displayCombo(normalizeCombo(sc.ocr_key)), !normalizeCombo(sc.ocr_key))}
      </div>
      <div className="sp-group" data-group="fixed">
        <div className="sp-group-head">
          <span className="sp-group-title">{t('settings.shortcuts.fixedGroup')}</span>
        </div>
        {Array.isArray(groups) &&
          groups.map((g) => (
            <div className="sp-fixed" key={g.title}>
              <div className="sp-fixed-title">{g.title}</div>
              {g.rows.map((r) => (
                <div className="sp-sc-row" key={r.combo}>
                  <span className="sp-sc-label">{r.desc}</span>
                  <kbd className="sp-kbd">{r.combo}</kbd>
                </div>
              ))}
            </div>
          ))}
      </div>
    </div>
  );
}
