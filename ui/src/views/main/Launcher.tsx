import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { MonitorItem, Settings } from '../../shell/types';
import { RegionIcon, ScreenIcon, ScrollIcon, WindowIcon } from '../../shell/ui/icons';
import { hintField, shortcutHint, type Card, type LaunchMode, type MonitorChoice } from './mainModel';

export interface LauncherProps {
  mode: LaunchMode;
  onMode: (m: LaunchMode) => void;
  settings: Settings | null;
  monitors: MonitorItem[];
  menuOpen: boolean;
  onCard: (card: Card) => void;
  onMonitor: (choice: MonitorChoice) => void;
  onCloseMenu: () => void;
}

const ICONS: Record<Card, typeof RegionIcon> = {
  region: RegionIcon,
  fullscreen: ScreenIcon,
  window: WindowIcon,
  scroll: ScrollIcon,
};

export function Launcher(p: LauncherProps) {
  const { t } = useTranslation();
  const cards: Card[] = p.mode === 'video' ? ['region', 'fullscreen', 'window'] : ['region', 'fullscreen', 'window', 'scroll'];
  const fsRef = useRef<HTMLDivElement>(null);
  const { menuOpen, onCloseMenu } = p;

  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (fsRef.current && !fsRef.current.contains(e.target as Node)) onCloseMenu();
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [menuOpen, onCloseMenu]);

  const label: Record<Card, string> = {
    region: t('main.target.region'),
    fullscreen: t('main.target.fullscreen'),
    window: t('main.target.window'),
    scroll: t('main.target.scroll'),
  };

  return (
    <section className="ms-launcher">
      <p className="ms-tagline">{t('main.tagline')}</p>
      <h1 className="ms-question">{t('main.question')}</h1>
      <div className="ms-modes" role="tablist">
        {(['image', 'video'] as const).map((m) => (
          <button
            key={m}
            type="button"
            role="tab"
            aria-selected={p.mode === m}
            className={`ms-mode${p.mode === m ? ' is-active' : ''}`}
            onClick={() => p.onMode(m)}
          >
            {m === 'image' ? t('main.imageCapture') : t('main.videoRecording')}
          </button>
        ))}
      </div>
      <div className="ms-cards">
        {cards.map((card) => {
          const Icon = ICONS[card];
          const hint = shortcutHint(p.settings?.shortcuts?.[hintField(card, p.mode)]);
          const cardEl = (
            <button type="button" className={`ms-card ms-card-${card}`} data-card={card} onClick={() => p.onCard(card)}>
              <Icon size={30} className="ms-card-icon" />
              <span className="ms-card-label">{label[card]}</span>
              {hint && <span className="ms-card-hint">{hint}</span>}
            </button>
          );
          if (card !== 'fullscreen') return <div key={card} className="ms-card-wrap">{cardEl}</div>;
          return (
            <div key={card} className="ms-card-wrap" ref={fsRef}>
              {cardEl}
              {p.menuOpen && (
                <div className="ms-monitor-menu" role="menu">
                  {p.mode === 'image' && (
                    <button type="button" role="menuitem" className="ms-monitor-item" onClick={() => p.onMonitor('all')}>
                      {t('main.target.allMonitors')}
                    </button>
                  )}
                  {p.monitors.map((m) => (
                    <button
                      key={m.index}
                      type="button"
                      role="menuitem"
                      className="ms-monitor-item"
                      onClick={() => p.onMonitor(m.index)}
                    >
                      {`${t('main.target.monitor', { n: m.index + 1 })} — ${m.width}×${m.height}`}
                      {m.is_primary ? ` (${t('main.target.primary')})` : ''}
                    </button>
                  ))}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </section>
  );
}
