import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { app, currentWindow, updater } from '../../shell/framework';
import { subscribe } from '../../shell/host';
import { applyTheme, currentTheme, type AppliedTheme } from '../../shell/theme';
import type { CaptureRow, MonitorItem, Settings } from '../../shell/types';
import { EditConfirmDialog } from '../../shell/ui/ConfirmDialog';
import { ArchiveIcon, GearIcon, RefreshIcon, TrashIcon, WarningIcon } from '../../shell/ui/icons';
import { i18nInstance, switchLanguage } from '../../i18n';
import { Launcher } from './Launcher';
import { RecentStrip } from './RecentStrip';
import { SettingsPanel, type SettingsTab } from '../settings/SettingsPanel';
import { Tour } from './Tour';
import { Wordmark } from './Wordmark';
import { ANNOUNCED_RELOAD_MS, gathered } from '../../shell/gather';
import {
  fullscreenCardAction,
  launchForCard,
  launchForMonitor,
  mergeSettings,
  type Card,
  type Launch,
  type LaunchMode,
  type MenuAction,
  type MonitorChoice,
} from './mainModel';

export const UNDO_MS = 5_000;

const LAUNCH_LOG: Record<string, string> = {
  region: '[main] launchRegion failed',
  window: '[main] launchWindow failed',
  fullscreen: '[main] launchFullscreen failed',
  scroll: '[main] launchScroll failed',
};

export function MainPage() {
  const { t } = useTranslation();
  const [mode, setMode] = useState<LaunchMode>('image');
  const [monitors, setMonitors] = useState<MonitorItem[]>([]);
  const [recent, setRecent] = useState<CaptureRow[]>([]);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [panel, setPanel] = useState<{ open: boolean; tab: SettingsTab }>({ open: false, tab: 'general' });
  const [autoInstall, setAutoInstall] = useState(false);
  const [hwWarn, setHwWarn] = useState(false);
  const [update, setUpdate] = useState<{ available: boolean; version: string | null }>({ available: false, version: null });
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [tour, setTour] = useState(false);
  const [devBuild, setDevBuild] = useState(false);
  const [logoTheme, setLogoTheme] = useState<AppliedTheme>(currentTheme);
  const [deletedToast, setDeletedToast] = useState(false);
  const [editConfirm, setEditConfirm] = useState<string | null>(null);

  const settingsRef = useRef<Settings | null>(null);
  settingsRef.current = settings;
  const pending = useRef<{ uuid: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const tourChecked = useRef(false);
  const blocking = useRef(false);
  blocking.current = panel.open || tour;

  const loadRecent = useCallback(() => {
    command('recent_captures', { limit: 5 })
      .then((rows) => setRecent(Array.isArray(rows) ? rows : []))
      .catch((e) => console.warn('[main] recent_captures failed', e));
  }, []);

  // Native texts (tray, dialogs, window titles) follow the page's language: told once at
  // start, again whenever the settings name another one.
  const toldLang = useRef<string | null>(null);
  const tellLanguage = useCallback((lang: 'ko' | 'en', always = false) => {
    if (!always && toldLang.current === lang) return;
    toldLang.current = lang;
    command('set_ui_language', { lang }).catch(() => {});
  }, []);
  useEffect(() => {
    tellLanguage(i18nInstance().language === 'ko' ? 'ko' : 'en');
  }, [tellLanguage]);

  const applySettings = useCallback((s: Settings) => {
    settingsRef.current = s;
    setSettings(s);
    applyTheme(s.theme, setLogoTheme);
    tellLanguage(switchLanguage(s.language));
  }, [tellLanguage]);

  const loadSettings = useCallback(
    (checkTour: boolean) =>
      command('get_settings')
        .then((s) => {
          if (!s || typeof s !== 'object') return;
          applySettings(s);
          if (checkTour && !tourChecked.current) {
            tourChecked.current = true;
            if (s.onboarding_completed === false) setTour(true);
          }
        })
        .catch((e) => console.warn('[main] get_settings failed', e)),
    [applySettings],
  );

  const refresh = useCallback(
    (checkTour: boolean) => {
      setMode('image');
      setMenuOpen(false);
      command('list_monitors')
        .then((m) => setMonitors(Array.isArray(m) ? m : []))
        .catch((e) => console.warn('[main] list_monitors failed', e));
      void loadSettings(checkTour);
      loadRecent();
    },
    [loadRecent, loadSettings],
  );

  // Start-up.
  useEffect(() => {
    refresh(true);
    command('check_hw_video_encoder')
      .then((ok) => setHwWarn(ok === false))
      .catch(() => {});
    command('is_packaged_build')
      .then((packaged) => {
        if (packaged === true) {
          return command('check_for_update').then((r) => {
            if (r === 'available') setUpdate({ available: true, version: null });
          });
        }
        return updater.check().then((u) => {
          if (u) setUpdate({ available: true, version: typeof u.version === 'string' ? u.version : null });
        });
      })
      .catch(() => {});
    app
      .getName()
      .then((name) => setDevBuild(typeof name === 'string' && name.includes('Dev')))
      .catch(() => {});
  }, [refresh]);

  // Shown again → reload; focus → reload the strip.
  useEffect(() => {
    const onVis = () => {
      if (document.visibilityState === 'visible') refresh(false);
    };
    const onFocus = () => loadRecent();
    document.addEventListener('visibilitychange', onVis);
    window.addEventListener('focus', onFocus);
    return () => {
      document.removeEventListener('visibilitychange', onVis);
      window.removeEventListener('focus', onFocus);
    };
  }, [refresh, loadRecent]);

  // Native events.
  useEffect(() => {
    // A backfill or a bulk deletion announces many entries: the strip is read once a period.
    const recentSoon = gathered(loadRecent, ANNOUNCED_RELOAD_MS);
    const offIndexed = subscribe('capture-indexed', () => recentSoon());
    const offTray = subscribe<{ tab?: string } | null>('tray-settings-clicked', (payload) => {
      const tab = (payload && typeof payload.tab === 'string' ? payload.tab : 'general') as SettingsTab;
      void loadSettings(false);
      setPanel({ open: true, tab });
    });
    return () => {
      recentSoon.cancel();
      offIndexed();
      offTray();
    };
  }, [loadRecent, loadSettings]);

  // Close keys hide the window unless the panel or the tour is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (blocking.current) return;
      const ctrlW = (e.ctrlKey || e.metaKey) && (e.key === 'w' || e.key === 'W');
      if (e.key === 'Escape' || ctrlW) {
        if (ctrlW) e.preventDefault();
        currentWindow.close().catch((err) => console.warn('[main] close failed', err));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The page lives as long as the process; drop the timer only when it is torn down.
  useEffect(
    () => () => {
      if (pending.current) clearTimeout(pending.current.timer);
    },
    [],
  );

  // Shown at once, then stored: a change the native side refuses (or cannot save) gives way to
  // what it holds, and the caller learns why.
  const changeSettings = useCallback(
    (patch: Partial<Settings>): Promise<void> => {
      const merged = mergeSettings(settingsRef.current, patch);
      if (!merged) return Promise.resolve();
      settingsRef.current = merged;
      setSettings(merged);
      if ('language' in patch) tellLanguage(switchLanguage(patch.language), true);
      if ('theme' in patch) applyTheme(patch.theme, setLogoTheme);
      return command('update_settings', { newSettings: merged }).then(
        () => undefined,
        async (e) => {
          console.warn('[main] update_settings failed', e);
          await loadSettings(false);
          throw e;
        },
      );
    },
    [tellLanguage, loadSettings],
  );

  const launch = (l: Launch, log: string) => {
    setMenuOpen(false);
    command('start_capture_from_main', l).catch((e) => console.warn(log, e));
  };

  const onCard = (card: Card) => {
    if (card === 'fullscreen') {
      const action = fullscreenCardAction(monitors);
      if (action === 'menu') setMenuOpen((o) => !o);
      else launch(launchForMonitor(action, mode, monitors), LAUNCH_LOG.fullscreen);
      return;
    }
    launch(launchForCard(card, mode), LAUNCH_LOG[card]);
  };

  const onMonitor = (choice: MonitorChoice) => launch(launchForMonitor(choice, mode, monitors), LAUNCH_LOG.fullscreen);

  const finalizePending = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    setDeletedToast(false);
    command('finalize_delete', { uuid: p.uuid }).catch(() => {});
  };

  const undoPending = () => {
    const p = pending.current;
    if (!p) return;
    clearTimeout(p.timer);
    pending.current = null;
    setDeletedToast(false);
    command('restore_capture', { uuid: p.uuid })
      .catch((e) => console.warn('[recent] restore failed', e))
      .finally(loadRecent);
  };

  const deleteRow = (uuid: string) => {
    finalizePending();
    command('delete_capture', { uuid })
      .then(() => {
        loadRecent();
        pending.current = { uuid, timer: setTimeout(finalizePending, UNDO_MS) };
        setDeletedToast(true);
      })
      .catch((e) => console.warn('[recent] delete failed', e));
  };

  const onAction = (row: CaptureRow, action: MenuAction) => {
    const uuid = row.uuid;
    switch (action) {
      case 'openEditor':
        if (row.file_missing) return;
        command('open_capture_in_editor', { uuid, force: false }).catch((e) => {
          if (String(e).includes('E_EDITOR_DIRTY')) setEditConfirm(uuid);
          else console.warn('[recent] edit failed', e);
        });
        return;
      case 'preview':
        command('open_capture_in_preview', { uuid }).catch((e) => console.warn('[recent] preview failed', e));
        return;
      case 'copy':
        command('copy_capture', { uuid }).catch((e) => console.warn('[recent] copy failed', e));
        return;
      case 'favorite':
      case 'unfavorite':
        command('toggle_pin', { uuid })
          .then(loadRecent)
          .catch((e) => console.warn('[recent] pin failed', e));
        return;
      case 'openFolder':
        command('open_folder', { path: row.archive_path }).catch((e) => console.warn('[recent] open folder failed', e));
        return;
      case 'delete':
        deleteRow(uuid);
        return;
    }
  };

  const openPanel = (tab: SettingsTab) => setPanel({ open: true, tab });
  const closePanel = useCallback(() => {
    setPanel((p) => ({ ...p, open: false }));
    setAutoInstall(false);
  }, []);
  const openArchive = () => command('open_archive').catch((e) => console.warn('[main] open_archive failed', e));

  const finishTour = useCallback(() => {
    setTour(false);
    if (settingsRef.current && settingsRef.current.onboarding_completed === false) {
      changeSettings({ onboarding_completed: true }).catch(() => {});
    }
  }, [changeSettings]);

  const showBanner = update.available && !bannerDismissed && !panel.open && !tour;

  return (
    <div className="ms-root">
      <header className="ms-header">
        <div className="ms-brand">
          <Wordmark theme={logoTheme} />
          {devBuild && <span className="ms-devbadge">개발 빌드</span>}
        </div>
        <div className="ms-header-actions">
          {hwWarn && (
            <button type="button" className="ms-hwwarn" title={t('main.hwWarnTooltip')} onClick={() => openPanel('video')}>
              <WarningIcon size={16} />
              <span>{t('main.hwWarn')}</span>
            </button>
          )}
          <button type="button" className="ms-hbtn ms-archive-btn" title={t('main.archiveTooltip')} onClick={openArchive}>
            <ArchiveIcon size={18} />
            <span>{t('main.archive')}</span>
          </button>
          <button
            type="button"
            className="ms-hbtn ms-settings-btn"
            title={update.available ? t('main.updateAvailable') : t('main.settingsTooltip')}
            aria-label={t('main.settingsTooltip')}
            onClick={() => openPanel(update.available ? 'about' : 'general')}
          >
            <GearIcon size={18} />
            {update.available && <span className="ms-dot" />}
          </button>
        </div>
      </header>

      <main className="ms-body">
        <Launcher
          mode={mode}
          onMode={(m) => {
            setMode(m);
            setMenuOpen(false);
          }}
          settings={settings}
          monitors={monitors}
          menuOpen={menuOpen}
          onCard={onCard}
          onMonitor={onMonitor}
          onCloseMenu={() => setMenuOpen(false)}
        />
        <RecentStrip
          rows={recent}
          now={Date.now}
          onViewAll={openArchive}
          onOpen={(row) =>
            command('open_capture_in_preview', { uuid: row.uuid }).catch((e) => console.warn('[recent] preview failed', e))
          }
          onAction={onAction}
        />
      </main>

      {deletedToast && (
        <div className="ms-deltoast" role="status">
          <TrashIcon size={16} />
          <span className="ms-deltoast-text">{t('main.recent.deleted')}</span>
          <button type="button" className="ms-deltoast-undo" onClick={undoPending}>
            {t('main.recent.undo')}
          </button>
          <button type="button" className="ms-deltoast-close" aria-label={t('archive.close')} onClick={finalizePending}>
            ×
          </button>
        </div>
      )}

      {showBanner && (
        <div className="ms-update-banner" role="status">
          <RefreshIcon size={16} />
          <span className="ms-update-text">
            {update.version ? t('main.updateBannerVersion', { v: update.version }) : t('main.updateBanner')}
          </span>
          <button
            type="button"
            className="ms-update-now"
            onClick={() => {
              setBannerDismissed(true);
              setAutoInstall(true);
              openPanel('about');
            }}
          >
            {t('main.updateNow')}
          </button>
          <button
            type="button"
            className="ms-update-dismiss"
            aria-label={t('main.dismiss')}
            title={t('main.dismiss')}
            onClick={() => setBannerDismissed(true)}
          >
            ×
          </button>
        </div>
      )}

      {panel.open && (
        <SettingsPanel
          settings={settings}
          onChange={changeSettings}
          onClose={closePanel}
          onReplayTutorial={() => {
            closePanel();
            setTour(true);
          }}
          initialTab={panel.tab}
          autoInstall={autoInstall}
        />
      )}

      {tour && <Tour settings={settings} onFinish={finishTour} />}

      {editConfirm && (
        <EditConfirmDialog
          onCancel={() => setEditConfirm(null)}
          onConfirm={() => {
            const uuid = editConfirm;
            setEditConfirm(null);
            command('open_capture_in_editor', { uuid, force: true }).catch((e) => console.warn('[recent] edit force failed', e));
          }}
        />
      )}
    </div>
  );
}
