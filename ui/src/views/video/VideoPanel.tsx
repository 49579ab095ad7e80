// The recording panel: format, audio or GIF quality, Start and Stop, elapsed and remaining
// time and the error box. Its state lives in the frame view; this draws it.
import { useTranslation } from 'react-i18next';
import type { Settings } from '../../shell/types';
import { formatTime, GIF_PRESETS, LIMIT_MS, type Format, type Quality } from './frameModel';

export interface PanelProps {
  sizeLabel: { preset: string | null; size: string };
  format: Format;
  audio: boolean;
  quality: Quality;
  settings: Settings | null;
  recording: boolean;
  elapsed: number;
  error: string | null;
  waitingPrevious: boolean;
  onFormat: (f: Format) => void;
  onAudio: (on: boolean) => void;
  onQuality: (q: Quality) => void;
  onStart: () => void;
  onStop: () => void;
  onClose: () => void;
  onClearError: () => void;
  onPointerDown?: () => void;
  style?: React.CSSProperties;
}

function Tip({ text, where }: { text: string; where: 'above' | 'below' | 'above-right' }) {
  return <span className={`vp-tip vp-tip-${where}`}>{text}</span>;
}

export function VideoPanel(p: PanelProps) {
  const { t } = useTranslation();
  const limit = LIMIT_MS[p.format];
  const presetTip = (q: Quality) => {
    if (q !== 'custom') return t('videoPanel.presetDesc', GIF_PRESETS[q]);
    if (!p.settings) return t('videoPanel.customValue');
    return t('videoPanel.presetDesc', { fps: p.settings.gif_fps, scale: p.settings.gif_resolution, colors: p.settings.gif_colors });
  };
  return (
    <div
      className="vp-panel"
      style={p.style}
      onMouseDown={(e) => {
        e.stopPropagation();
        p.onPointerDown?.();
      }}
    >
      <div className="vp-head">
        <span className="vp-size">
          {p.sizeLabel.preset && (
            <>
              <b className="vp-ratio">{p.sizeLabel.preset}</b>
              <span className="vp-rule" />
            </>
          )}
          <span className="vp-dims">{p.sizeLabel.size}</span>
        </span>
        <button type="button" className="vp-close" aria-label={t('videoPanel.cancel')} title={t('videoPanel.cancelTip')} onClick={p.onClose}>
          <span className="vp-x" />
        </button>
      </div>
      <div className="vp-divider" />
      {!p.recording ? (
        <div className="vp-body">
          <div className="vp-row">
            <span className="vp-label">{t('videoPanel.format')}</span>
            <div className="vp-seg">
              {(['mp4', 'gif'] as const).map((f) => (
                <button type="button" key={f} data-format={f} className={`vp-seg-btn${p.format === f ? ' is-on' : ''}`} onClick={() => p.onFormat(f)}>
                  {f.toUpperCase()}
                  <Tip text={t('videoPanel.formatLimitTip', { sec: LIMIT_MS[f] / 1000 })} where="below" />
                </button>
              ))}
            </div>
          </div>
          {p.format === 'mp4' ? (
            <div className="vp-row">
              <span className="vp-label">{t('videoPanel.audio')}</span>
              <div className="vp-seg">
                {([true, false] as const).map((on) => (
                  <button type="button" key={String(on)} data-audio={String(on)} className={`vp-seg-btn${p.audio === on ? ' is-on' : ''}`} onClick={() => p.onAudio(on)}>
                    {on ? 'ON' : 'OFF'}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <div className="vp-row vp-row-quality">
              <span className="vp-label">{t('videoPanel.quality')}</span>
              <div className="vp-seg vp-seg-small">
                {(['standard', 'high', 'custom'] as const).map((q, i) => (
                  <button type="button" key={q} data-quality={q} className={`vp-seg-btn${p.quality === q ? ' is-on' : ''}`} onClick={() => p.onQuality(q)}>
                    {t(`videoPanel.presets.${q}`)}
                    <Tip text={presetTip(q)} where={i === 2 ? 'above-right' : 'above'} />
                  </button>
                ))}
              </div>
            </div>
          )}
          {p.waitingPrevious ? (
            <button type="button" className="vp-start is-waiting" disabled>
              {t('videoPanel.encodingPrev')}
            </button>
          ) : (
            <button type="button" className="vp-start" onClick={p.onStart}>
              <span className="vp-dot" />
              {t('videoPanel.recStart')}
            </button>
          )}
          {p.error && (
            <div className="vp-error" role="alert">
              <span className="vp-warn">⚠</span>
              <span className="vp-error-text">{p.error}</span>
              <button type="button" className="vp-error-x" aria-label={t('videoPanel.closeAria')} onClick={p.onClearError}>
                ×
              </button>
            </div>
          )}
        </div>
      ) : (
        <div className="vp-body vp-rec">
          <div className="vp-row">
            <span className="vp-badge">
              <span className="vp-rec-dot" />
              REC · {p.format.toUpperCase()}
            </span>
            <span className="vp-remaining">{t('videoPanel.remaining', { time: formatTime(Math.max(0, limit - p.elapsed)) })}</span>
          </div>
          <div className="vp-elapsed">{formatTime(p.elapsed)}</div>
          <div className="vp-progress">
            <div className="vp-progress-fill" style={{ width: `${Math.min(100, (p.elapsed / limit) * 100)}%` }} />
          </div>
          <button type="button" className="vp-stop" onClick={p.onStop}>
            <span className="vp-square" />
            {t('videoPanel.stop')}
          </button>
        </div>
      )}
    </div>
  );
}
