// The colour picker: a hue × lightness field, a hex input and R, G, B inputs.
import { useEffect, useRef, useState } from 'react';
import { channelInput, colourAt, FIELD_SIZE, hexToRgb, markerFor, parseHexInput, rgbToHex } from '../colour';

export function ColorPicker({ value, onChange }: { value: string; onChange: (hex: string) => void }) {
  const field = useRef<HTMLDivElement>(null);
  const [text, setText] = useState(value);
  // Right after the field emitted a colour the marker keeps the pointer's place.
  const own = useRef<{ hex: string; fx: number; fy: number } | null>(null);
  useEffect(() => {
    setText(value);
  }, [value]);
  const marker = own.current && own.current.hex === value ? own.current : markerFor(value);

  const pick = (clientX: number, clientY: number) => {
    const r = field.current?.getBoundingClientRect();
    if (!r) return;
    const c = colourAt(clientX - r.left, clientY - r.top);
    own.current = c;
    onChange(c.hex);
  };
  const onDown = (e: React.MouseEvent) => {
    e.preventDefault();
    pick(e.clientX, e.clientY);
    const mv = (ev: MouseEvent) => pick(ev.clientX, ev.clientY);
    const upH = () => {
      window.removeEventListener('mousemove', mv);
      window.removeEventListener('mouseup', upH);
    };
    window.addEventListener('mousemove', mv);
    window.addEventListener('mouseup', upH);
  };
  const takeText = (t: string) => {
    const hex = parseHexInput(t);
    if (hex) {
      own.current = null;
      onChange(hex);
    }
  };
  const rgb = hexToRgb(value) ?? [0, 0, 0];
  const setChannel = (i: number, t: string) => {
    const next = [...rgb];
    next[i] = channelInput(t);
    own.current = null;
    onChange(rgbToHex(next[0], next[1], next[2]));
  };

  return (
    <div className="color-picker">
      <div
        ref={field}
        className="cp-field"
        style={{ width: FIELD_SIZE, height: FIELD_SIZE }}
        onMouseDown={onDown}
      >
        <div className="cp-marker" style={{ left: marker.fx * FIELD_SIZE, top: marker.fy * FIELD_SIZE }} />
      </div>
      <div className="cp-row">
        <div className="cp-swatch" style={{ background: value }} title={value} />
        <input
          className="cp-hex"
          value={text}
          spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            takeText(e.target.value);
          }}
          onBlur={(e) => takeText(e.target.value)}
        />
      </div>
      <div className="cp-row cp-rgb">
        {(['R', 'G', 'B'] as const).map((label, i) => (
          <label key={label}>
            {label}
            <input type="number" min={0} max={255} value={rgb[i]} onChange={(e) => setChannel(i, e.target.value)} />
          </label>
        ))}
      </div>
    </div>
  );
}
