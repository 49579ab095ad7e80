// The settings panel plugs in here. Until its tabs exist the slot shows the panel frame only.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { Settings } from '../../shell/types';
import { useCloseShortcut } from '../../shell/useCloseShortcut';

export type SettingsTab = 'general' | 'edit' | 'shortcut' | 'gif' | 'video' | 'about';
export const SETTINGS_TABS: readonly SettingsTab[] = ['general', 'edit', 'shortcut', 'gif', 'video', 'about'];

export interface SettingsPanelProps {
  settings: Settings | null;
  onChange: (patch: Partial<Settings>) => void;
  onClose: () => void;
  onReplayTutorial: () => void;
  initialTab: SettingsTab;
  autoInstall: boolean;
}

export function SettingsPanelFrame({ settings, onClose, initialTab }: SettingsPanelProps) {
  const { t } = useTranslation();
  useCloseShortcut(onClose);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="sp-dim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="sp-panel" role="dialog" aria-modal="true" data-tab={initialTab}>
        <div className="sp-header">
          <h2 className="sp-title">{t('settings.title')}</h2>
          <button type="button" className="sp-close" title={t('settings.closeTitle')} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="sp-content">{settings ? null : <div className="sp-loading">{t('settings.loading')}</div>}</div>
      </div>
    </div>
  );
}

/** Replaced by the full panel when its tabs are built. */
export const SettingsPanel = SettingsPanelFrame;
