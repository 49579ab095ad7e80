import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { subscribe } from '../../shell/host';
import './pickers.css';

/** The panel shown while a scrolling capture runs: a spinner, the frames so far, the stop keys. */
export function ScrollProgressPage() {
  const { t } = useTranslation();
  const [count, setCount] = useState(0);
  useEffect(
    () =>
      subscribe<number>('scroll-progress', (n) => {
        if (typeof n === 'number' && Number.isFinite(n)) setCount(n);
      }),
    [],
  );
  return (
    <div className="scroll-progress">
      <span className="scroll-progress-spinner" aria-hidden="true" />
      <div className="scroll-progress-text">
        <div className="scroll-progress-line">
          {t('scrollCapture.capturing')}
          {count > 0 ? ` · ${t('scrollCapture.frames', { n: count })}` : '…'}
        </div>
        <div className="scroll-progress-hint">{t('scrollCapture.stopHint')}</div>
      </div>
    </div>
  );
}
