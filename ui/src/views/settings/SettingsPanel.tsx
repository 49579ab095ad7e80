// The settings dialog of the main window: six tabs over the settings record; every change
// goes to the main page as a partial record, which merges and saves it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { translateBackendError } from '../../shell/errors';
import { opener } from '../../shell/framework';
import { subscribe } from '../../shell/host';
import type { Settings } from '../../shell/types';
import { ConfirmDialog } from '../../shell/ui/ConfirmDialog';
import { useCloseShortcut } from '../../shell/useCloseShortcut';
import { AboutTab } from './AboutTab';
import { TabIcon } from './icons';
import { ShortcutsTab } from './ShortcutsTab';
import { ANNOUNCED_RELOAD_MS, gathered } from '../../shell/gather';
import {
  OFFERED,
  SETTINGS_TABS,
  driverUrl,
  gifEstimate,
  guardedChange,
  historyWhen,
  selectedOf,
  statusBox,
  type AutoDeleteStatus,
  type SettingsTab,
} from './settingsModel';

export type { SettingsTab } from './settingsModel';

export interface SettingsPanelProps {
  settings: Settings | null;
  /** Stores a change; rejects with the native side's refusal, the stored record shown again. */
  onChange: (patch: Partial<Settings>) => Promise<void>;
  onClose: () => void;
  onReplayTutorial: () => void;
  initialTab: SettingsTab;
  autoInstall: boolean;
}

export const TOAST_MS = 2_800;

/** A row of buttons, one selected when its value equals the stored one. */
function Toggle<T extends string | number>(p: { values: readonly T[]; stored: unknown; label: (v: T) => ReactNode; onPick: (v: T) => void; name: string }) {
  const sel = selectedOf(p.values, p.stored);
  return (
    <div className="sp-toggle" role="group" data-field={p.name}>
      {p.values.map((v) => (
        <button key={String(v)} type="button" className={`sp-tbtn${sel === v ? ' is-on' : ''}`} aria-pressed={sel === v} data-value={String(v)} onClick={() => p.onPick(v)}>
          {p.label(v)}
        </button>
      ))}
    </div>
  );
}

export function Switch({ on, onToggle, name }: { on: boolean; onToggle: (next: boolean) => void; name: string }) {
  const { t } = useTranslation();
  return (
    <button type="button" role="switch" aria-checked={on} className={`sp-switch${on ? ' is-on' : ''}`} data-field={name} onClick={() => onToggle(!on)}>
      <span className="sp-track">
        <span className="sp-knob" />
      </span>
      <span className="sp-switch-text">{on ? t('settings.general.on') : t('settings.general.off')}</span>
    </button>
  );
}

export function Section({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <section className="sp-section">
      <div className="sp-label">{label}</div>
      {children && <div className="sp-value">{children}</div>}
      {hint && <div className="sp-hint">{hint}</div>}
    </section>
  );
}

export function SettingsPanel(p: SettingsPanelProps) {
  const { t, i18n } = useTranslation();
  const [tab, setTab] = useState<SettingsTab>(p.initialTab);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<number | null>(null);
  const [status, setStatus] = useState<AutoDeleteStatus | null>(null);
  const [confirm, setConfirm] = useState<{ count: number; size: string; answer: (ok: boolean) => void } | null>(null);
  const [hw, setHw] = useState<boolean | null>(null);
  const [gpu, setGpu] = useState('');
  // Whether the desktop opens the driver page; without a browser the button is not shown.
  const [driverOpens, setDriverOpens] = useState(false);
  const capturing = useRef(false);
  const settingsRef = useRef(p.settings);
  settingsRef.current = p.settings;

  const showError = useCallback((text: string) => {
    setToast(text);
    if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
    toastTimer.current = window.setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  const clearError = useCallback(() => {
    if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
    toastTimer.current = null;
    setToast(null);
  }, []);
  useEffect(() => () => {
    if (toastTimer.current !== null) window.clearTimeout(toastTimer.current);
  }, []);
  const translate = useCallback((e: unknown) => translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) }), [i18n]);

  // Esc closes unless a key is being captured; Ctrl+W closes.
  const { onClose } = p;
  useCloseShortcut(onClose);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !capturing.current) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  // The encoder check, once; the GPU maker only after a false answer.
  useEffect(() => {
    let gone = false;
    command('check_hw_video_encoder')
      .then((ok) => {
        if (gone) return;
        setHw(ok === true);
        if (ok !== true)
          command('gpu_vendor')
            .then((v) => !gone && setGpu(typeof v === 'string' ? v : ''))
            .catch(() => !gone && setGpu(''));
      })
      .catch((e) => console.warn('[settings] check_hw_video_encoder failed', e));
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    if (hw !== false) return;
    let gone = false;
    command('can_open_url', { url: driverUrl(gpu) })
      .then((ok) => !gone && setDriverOpens(ok === true))
      .catch(() => !gone && setDriverOpens(false));
    return () => {
      gone = true;
    };
  }, [hw, gpu]);

  // The library status while General shows: on entry, on a threshold or switch change, on
  // each filed capture; an answer that arrives after the tab was left is dropped.
  const threshold = p.settings?.archive_threshold_gb;
  const autoDelete = p.settings?.archive_auto_delete;
  useEffect(() => {
    if (tab !== 'general' || typeof threshold !== 'number') return;
    let gone = false;
    const load = () =>
      command('archive_auto_delete_status', { thresholdGb: threshold })
        .then((st) => !gone && st && setStatus(st))
        .catch(() => {});
    load();
    // It goes over the library: once a period however many entries are announced.
    const loadSoon = gathered(load, ANNOUNCED_RELOAD_MS);
    const off = subscribe('capture-indexed', () => loadSoon());
    return () => {
      gone = true;
      loadSoon.cancel();
      off();
    };
  }, [tab, threshold, autoDelete]);

  const s = p.settings;
  // A refused change is told where it was made.
  const change = (patch: Partial<Settings>) => {
    p.onChange(patch).catch((e) => showError(translate(e)));
  };

  const guarded = (patch: Partial<Pick<Settings, 'archive_auto_delete' | 'archive_threshold_gb'>>) => {
    const current = settingsRef.current;
    if (!current) return;
    void guardedChange(current, patch, {
      status: (thresholdGb) => command('archive_auto_delete_status', { thresholdGb }),
      confirm: (count, size) => new Promise<boolean>((answer) => setConfirm({ count, size, answer })),
      apply: (pt) => change(pt),
      log: (line, e) => console.warn(line, e),
    });
  };

  const setAutoStart = (enable: boolean) => {
    command('set_auto_start', { enable })
      .then((state) => change({ auto_start: state === true }))
      .catch((e) => showError(translate(e)));
  };

  const pickFolder = () => {
    command('pick_save_folder')
      .then((path) => {
        if (typeof path === 'string' && path) change({ save_folder: path });
      })
      .catch((e) => {
        console.warn('[settings] pick_save_folder failed', e);
        showError(translate(e));
      });
  };

  const openLink = (url: string, line: string) => {
    opener.openUrl(url).catch((e) => console.warn(line, e));
  };

  let body: ReactNode = null;
  if (s) {
    switch (tab) {
      case 'general': {
        const box = status ? statusBox(status, s.archive_threshold_gb, s.archive_auto_delete) : null;
        body = (
          <>
            <Section label={t('settings.language.label')} hint={t('settings.language.hint')}>
              <Toggle name="language" values={OFFERED.language} stored={s.language} label={(v) => t(`settings.language.${v}`)} onPick={(v) => change({ language: v })} />
            </Section>
            <Section label={t('settings.theme.label')} hint={t('settings.theme.hint')}>
              <Toggle name="theme" values={OFFERED.theme} stored={s.theme} label={(v) => t(`settings.theme.${v}`)} onPick={(v) => change({ theme: v })} />
            </Section>
            <Section label={t('settings.general.archiveThreshold')} hint={t('settings.general.archiveThresholdHint')}>
              <Toggle name="archive_threshold_gb" values={OFFERED.archive_threshold_gb} stored={s.archive_threshold_gb} label={(v) => `${v} GB`} onPick={(v) => guarded({ archive_threshold_gb: v })} />
            </Section>
            <Section label={t('settings.general.autoDelete')} hint={t('settings.general.autoDeleteHint')}>
              <Switch name="archive_auto_delete" on={s.archive_auto_delete} onToggle={(v) => guarded({ archive_auto_delete: v })} />
            </Section>
            {box && (
              <div className="sp-status" data-over={box.over}>
                <div className="sp-status-usage">{t('settings.general.autoDeleteUsage', box.usage)}</div>
                <div className="sp-bar">
                  <div className={`sp-bar-fill${box.over ? ' is-over' : ''}`} style={{ width: `${box.barPercent}%` }} />
                </div>
                {box.willDelete && <div className="sp-status-warn">{t('settings.general.autoDeleteWillDelete', box.willDelete)}</div>}
                {box.stuck && <div className="sp-status-warn">{t('settings.general.autoDeleteStuck')}</div>}
                {box.history && (
                  <div className="sp-status-history">
                    {t('settings.general.autoDeleteHistory', { count: box.history.count, size: box.history.size, when: historyWhen(box.history.when, i18n.language) })}
                  </div>
                )}
              </div>
            )}
            <Section label={t('settings.general.sound')}>
              <Switch name="sound_enabled" on={s.sound_enabled} onToggle={(v) => change({ sound_enabled: v })} />
            </Section>
            <Section label={t('settings.general.autoStart')} hint={t('settings.general.autoStartHint')}>
              <Switch name="auto_start" on={s.auto_start} onToggle={setAutoStart} />
            </Section>
            <Section label={t('settings.general.tutorial')}>
              <button type="button" className="sp-btn sp-replay" title={t('settings.general.tutorialReplayTitle')} onClick={p.onReplayTutorial}>
                {t('settings.general.tutorialReplay')}
              </button>
            </Section>
          </>
        );
        break;
      }
      case 'edit': {
        const modes = [
          ['hybrid', 'hybrid'],
          ['separate_window', 'separate'],
          ['instant_save', 'instant'],
        ] as const;
        const sel = selectedOf(OFFERED.edit_mode, s.edit_mode);
        body = (
          <>
            <Section label={t('settings.editTab.mode')} hint={t('settings.editTab.hint')}>
              <div className="sp-cards" role="radiogroup">
                {modes.map(([value, name]) => (
                  <button key={value} type="button" role="radio" aria-checked={sel === value} className={`sp-card${sel === value ? ' is-on' : ''}`} data-value={value} onClick={() => change({ edit_mode: value })}>
                    <span className="sp-card-title">{t(`settings.editTab.${name}`)}</span>
                    <span className="sp-card-desc">{t(`settings.editTab.${name}Desc`)}</span>
                  </button>
                ))}
              </div>
            </Section>
            <Section label={t('settings.editTab.saveFolder')} hint={t('settings.editTab.saveFolderHint')}>
              <div className="sp-folder">
                <input className="sp-path" readOnly value={s.save_folder} title={s.save_folder} />
                <button type="button" className="sp-btn sp-change" onClick={pickFolder}>
                  {t('common.change')}
                </button>
              </div>
            </Section>
            {s.edit_mode !== 'instant_save' && (
              <Section label={t('settings.editTab.instantSave')} hint={t('settings.editTab.instantSaveHint')}>
                <Switch name="instant_save" on={s.instant_save} onToggle={(v) => change({ instant_save: v })} />
              </Section>
            )}
            <Section label={t('settings.editTab.elementSnap')} hint={t('settings.editTab.elementSnapHint')}>
              <Switch name="element_snap" on={s.element_snap} onToggle={(v) => change({ element_snap: v })} />
            </Section>
          </>
        );
        break;
      }
      case 'shortcut':
        body = (
          <ShortcutsTab
            settings={s}
            onChange={change}
            showError={showError}
            clearError={clearError}
            translate={translate}
            onCapturing={(on) => {
              capturing.current = on;
            }}
          />
        );
        break;
      case 'gif':
        body = (
          <>
            <Section label="FPS">
              <Toggle name="gif_fps" values={OFFERED.gif_fps} stored={s.gif_fps} label={(v) => String(v)} onPick={(v) => change({ gif_fps: v })} />
            </Section>
            <Section label={t('settings.gif.resolution')}>
              <Toggle name="gif_resolution" values={OFFERED.gif_resolution} stored={s.gif_resolution} label={(v) => `${v}%`} onPick={(v) => change({ gif_resolution: v })} />
            </Section>
            <Section label={t('settings.gif.colors')}>
              <Toggle name="gif_colors" values={OFFERED.gif_colors} stored={s.gif_colors} label={(v) => t(`settings.gif.colorOpts.${v}`)} onPick={(v) => change({ gif_colors: v })} />
            </Section>
            <Section label={t('settings.gif.estimate')} hint={<>{t('settings.gif.hint')}{'\n'}{t('settings.gif.guide')}</>}>
              <div className="sp-estimate">
                <span className="sp-estimate-value">{gifEstimate(s.gif_fps, s.gif_resolution, s.gif_colors)}</span>
                <span className="sp-estimate-suffix">{t('settings.gif.estimateSuffix')}</span>
              </div>
            </Section>
          </>
        );
        break;
      case 'video':
        body = (
          <Section label={t('settings.video.hwEncoder')}>
            <div className="sp-hw-col">
              <div className="sp-hw" data-state={hw === null ? 'checking' : hw ? 'on' : 'off'}>
                {hw === null ? (
                  <span className="sp-hw-checking">{t('settings.video.hwChecking')}</span>
                ) : hw ? (
                  <span className="sp-hw-on">✓ {t('settings.video.hwDetected')}</span>
                ) : (
                  <span className="sp-hw-off">⚠ {t('settings.video.hwMissing')}</span>
                )}
              </div>
              <div className="sp-hint">{hw === false ? t('settings.video.hwMissingHint') : t('settings.video.hwDetectedHint')}</div>
              {hw === false && driverOpens && (
                <button type="button" className="sp-btn sp-driver" onClick={() => openLink(driverUrl(gpu), '[settings] open driver link failed')}>
                  {t('settings.video.driverDownload')}
                </button>
              )}
            </div>
          </Section>
        );
        break;
      case 'about':
        body = <AboutTab openedOnAbout={p.initialTab === 'about'} tab={tab} autoInstall={p.autoInstall} openLink={openLink} />;
        break;
    }
  }

  return (
    <div className="sp-dim">
      <div className="sp-panel" role="dialog" aria-modal="true" aria-label={t('settings.title')} data-tab={tab}>
        <div className="sp-header">
          <h2 className="sp-title">{t('settings.title')}</h2>
          <button type="button" className="sp-close" title={t('settings.closeTitle')} aria-label={t('settings.closeTitle')} onClick={p.onClose}>
            ×
          </button>
        </div>
        <div className="sp-main">
          <nav className="sp-nav">
            {SETTINGS_TABS.map((id) => (
              <button key={id} type="button" className={`sp-tab${tab === id ? ' is-on' : ''}`} data-tab={id} aria-current={tab === id ? 'page' : undefined} onClick={() => setTab(id)}>
                <TabIcon tab={id} />
                <span className="sp-tab-label">{t(`settings.tabs.${id}`)}</span>
              </button>
            ))}
          </nav>
          <div className="sp-content">{s ? body : <div className="sp-loading">{t('settings.loading')}</div>}</div>
        </div>
        {toast && (
          <div className="sp-toast" role="alert">
            {toast}
          </div>
        )}
      </div>
      {confirm && (
        <ConfirmDialog
          danger
          title={t('settings.general.autoDeleteConfirmTitle')}
          body={t('settings.general.autoDeleteConfirmBody', { count: confirm.count, size: confirm.size })}
          body2={t('settings.general.autoDeleteConfirmBody2')}
          confirmLabel={t('common.delete')}
          cancelLabel={t('common.cancel')}
          onConfirm={() => {
            confirm.answer(true);
            setConfirm(null);
          }}
          onCancel={() => {
            confirm.answer(false);
            setConfirm(null);
          }}
        />
      )}
    </div>
  );
}

