// The small ratio bar: free, then one button per preset.
import { useTranslation } from 'react-i18next';
import { RATIO_PRESETS, type RatioPreset } from './ratio';
import './ratiobar.css';

export interface RatioBarProps {
  value: RatioPreset | null;
  onPick: (r: RatioPreset | null) => void;
  className?: string;
  style?: React.CSSProperties;
  onHover?: (over: boolean) => void;
}

function Glyph({ r }: { r: RatioPreset | null }) {
  if (!r) return <span className="orb-glyph orb-glyph-free" />;
  const long = 16;
  const w = r.rw >= r.rh ? long : Math.round((long * r.rw) / r.rh);
  const h = r.rh >= r.rw ? long : Math.round((long * r.rh) / r.rw);
  return <span className="orb-glyph" style={{ width: w, height: h }} />;
}

export function RatioBar({ value, onPick, className, style, onHover }: RatioBarProps) {
  const { t } = useTranslation();
  const click = (e: React.MouseEvent<HTMLButtonElement>, r: RatioPreset | null) => {
    e.currentTarget.blur();
    onPick(r && value && value.id === r.id ? null : r);
  };
  return (
    <div
      className={`overlay-ratiobar${className ? ` ${className}` : ''}`}
      style={style}
      onMouseDown={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseEnter={() => onHover?.(true)}
      onMouseLeave={() => onHover?.(false)}
    >
      <button type="button" className={`orb-btn${value ? '' : ' orb-on'}`} onClick={(e) => click(e, null)}>
        <Glyph r={null} />
        {t('overlay.ratioFree')}
      </button>
      <span className="orb-sep" />
      {RATIO_PRESETS.map((r) => (
        <button type="button" key={r.id} className={`orb-btn${value?.id === r.id ? ' orb-on' : ''}`} data-ratio={r.id} onClick={(e) => click(e, r)}>
          <Glyph r={r} />
          {r.id}
        </button>
      ))}
    </div>
  );
}
