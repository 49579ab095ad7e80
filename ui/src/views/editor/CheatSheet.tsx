// The editor's shortcut cheat sheet: tool keys from the live map, the fixed
// groups and the mode branches from the text resources.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import type { ToolKeys } from '../../annotation/keymap';
import { comboLabel } from '../../shell/keys';
import { TOOLS } from '../../annotation/model';

interface Row {
  combo: string;
  desc: string;
}
interface Group {
  title: string;
  rows: Row[];
}

export const isMacAgent = (ua: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean => /Mac/i.test(ua);

/** A combination for a key box: "Ctrl" reads "Cmd" on a Mac. */
export const keyBoxText = (text: string, mac: boolean): string => (mac ? text.replace(/Ctrl/g, 'Cmd') : text);

export function CheatSheet({ toolKeys, onClose }: { toolKeys: ToolKeys; onClose: () => void }) {
  const { t } = useTranslation();
  const mac = isMacAgent();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.stopImmediatePropagation();
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const groups = t('settings.shortcuts.fixedGroups', { returnObjects: true }) as unknown as Group[];
  const branch = t('cheatsheet.modeBranch.rows', { returnObjects: true }) as unknown as Row[];

  return (
    <div className="cheatsheet-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="cheatsheet-panel" role="dialog">
        <div className="cheatsheet-header">
          <span className="cheatsheet-title">{t('cheatsheet.title')}</span>
          <button type="button" className="cheatsheet-close" aria-label={t('cheatsheet.close')} onClick={onClose}>×</button>
        </div>
        <div className="cheatsheet-body">
          <section className="cheatsheet-section">
            <h3>{t('cheatsheet.toolSwitch')}</h3>
            <div className="cs-grid">
              {TOOLS.map((tool) => (
                <div className="cs-row" key={tool} data-tool={tool}>
                  <span className="cs-key">
                    {toolKeys[tool] ? <kbd>{keyBoxText(comboLabel(toolKeys[tool], mac), mac)}</kbd> : <span className="cs-none">{t('cheatsheet.none')}</span>}
                  </span>
                  <span className="cs-desc">{t(`cheatsheet.toolsDetail.${tool}` as never)}</span>
                </div>
              ))}
            </div>
          </section>
          {Array.isArray(groups) &&
            groups.map((g) => (
              <section className="cheatsheet-section" key={g.title}>
                <h3>{g.title}</h3>
                <div className="cs-grid">
                  {g.rows.map((r) => (
                    <div className="cs-row" key={r.combo}>
                      <span className="cs-key"><kbd>{keyBoxText(r.combo, mac)}</kbd></span>
                      <span className="cs-desc">{r.desc}</span>
                    </div>
                  ))}
                </div>
              </section>
            ))}
          <section className="cheatsheet-section">
            <h3>{t('cheatsheet.modeBranch.title')}</h3>
            <div className="cs-grid">
              {Array.isArray(branch) &&
                branch.map((r) => (
                  <div className="cs-row" key={r.combo}>
                    <span className="cs-key">{r.combo}</span>
                    <span className="cs-desc">{keyBoxText(r.desc, mac)}</span>
                  </div>
                ))}
            </div>
          </section>
        </div>
        <div className="cheatsheet-footer">{t('cheatsheet.footer')}</div>
      </div>
    </div>
  );
}
