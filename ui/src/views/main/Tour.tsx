import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import type { Settings } from '../../shell/types';

export const TOUR_STEPS = ['welcome', 'shortcut', 'edit', 'ocr', 'archive', 'tray', 'done'] as const;
type Step = (typeof TOUR_STEPS)[number];

const ICON: Record<Step, string> = {
  welcome: '👋',
  shortcut: '⌨️',
  edit: '✏️',
  ocr: '🔤',
  archive: '🗂️',
  tray: '🖥️',
  done: '🎉',
};

export function KeyCaps({ combo }: { combo: string }) {
  const parts = combo.split('+').map((p) => p.trim()).filter(Boolean);
  return (
    <span className="ob-keys">
      {parts.map((p, i) => (
        <span key={i} className="ob-keys-part">
          {i > 0 && <span className="ob-plus">+</span>}
          <kbd className="ob-kbd">{p}</kbd>
        </span>
      ))}
    </span>
  );
}

function Lines({ lines }: { lines: readonly string[] }) {
  return (
    <>
      {lines.map((l, i) => (
        <div key={i} className="ob-line">
          {l === '' ? '\u00a0' : l}
        </div>
      ))}
    </>
  );
}

export interface TourProps {
  settings: Settings | null;
  onFinish: () => void;
}

export function Tour({ settings, onFinish }: TourProps) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  const step = TOUR_STEPS[index];
  const last = index === TOUR_STEPS.length - 1;
  const state = useRef({ index, onFinish });
  state.current = { index, onFinish };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { index: i, onFinish: finish } = state.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        finish();
      } else if (e.key === 'ArrowRight' || e.key === 'Enter') {
        e.preventDefault();
        if (i >= TOUR_STEPS.length - 1) finish();
        else setIndex(i + 1);
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        if (i > 0) setIndex(i - 1);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  let body: ReactNode;
  switch (step) {
    case 'shortcut': {
      const sc = settings?.shortcuts;
      const image = typeof sc?.global_image === 'string' ? sc.global_image : 'Ctrl+Alt+C';
      const video = typeof sc?.global_video === 'string' ? sc.global_video : 'Ctrl+Alt+R';
      body = (
        <>
          <div className="ob-shortcut-row">
            <KeyCaps combo={image} />
            <span>{t('onboarding.shortcut.image')}</span>
          </div>
          <div className="ob-shortcut-row">
            <KeyCaps combo={video} />
            <span>{t('onboarding.shortcut.video')}</span>
          </div>
          <div className="ob-note">{t('onboarding.shortcut.note')}</div>
        </>
      );
      break;
    }
    case 'edit':
      body = (
        <>
          <Lines lines={t('onboarding.edit.body', { returnObjects: true })} />
          <div className="ob-line ob-nowrap">
            <Trans i18nKey="onboarding.edit.expand" components={{ kbd: <kbd className="ob-kbd" /> }} />
          </div>
        </>
      );
      break;
    default:
      body = <Lines lines={t(`onboarding.${step}.body`, { returnObjects: true })} />;
  }

  return (
    <div className="ob-backdrop">
      <div className="ob-card" role="dialog" aria-modal="true" data-step={step}>
        <button type="button" className="ob-skip" title={t('onboarding.skipTitle')} onClick={onFinish}>
          {t('onboarding.skip')}
        </button>
        <div className="ob-icon" aria-hidden="true">
          {ICON[step]}
        </div>
        <h2 className="ob-title">{t(`onboarding.${step}.title`)}</h2>
        <div className="ob-body">{body}</div>
        <div className="ob-dots">
          {TOUR_STEPS.map((s, i) => (
            <span key={s} className={`ob-dot${i === index ? ' is-current' : ''}`} />
          ))}
        </div>
        <div className="ob-nav">
          <button
            type="button"
            className="ob-btn ob-prev"
            style={{ visibility: index === 0 ? 'hidden' : 'visible' }}
            onClick={() => setIndex((i) => Math.max(0, i - 1))}
          >
            {t('onboarding.prev')}
          </button>
          <button
            type="button"
            className="ob-btn ob-next"
            onClick={() => (last ? onFinish() : setIndex((i) => i + 1))}
          >
            {last ? t('onboarding.start') : t('onboarding.next')}
          </button>
        </div>
      </div>
    </div>
  );
}
