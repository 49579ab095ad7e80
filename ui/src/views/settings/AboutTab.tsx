// The About tab: version, links, the update row on the build's road, and feedback.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { command } from '../../shell/commands';
import { app, opener, processOps, updater } from '../../shell/framework';
import { translateBackendError } from '../../shell/errors';
import { subscribe } from '../../shell/host';
import { Section } from './SettingsPanel';
import { FEEDBACK_MAX, canSend, downloadUrl, feedbackArgs, storeAppUrl, storePageUrl, websiteUrl, type FeedbackState } from './settingsModel';
import { UpdateFlow, updateView, type SelfUpdateEvent, type UpdateOps, type UpdateState } from './updateFlow';

interface Props {
  openedOnAbout: boolean;
  tab: string;
  autoInstall: boolean;
  openLink: (url: string, line: string) => void;
}

/** The self-updater's download and install, its progress events listened to meanwhile. */
async function selfInstall(_found: unknown, onEvent: (e: SelfUpdateEvent) => void): Promise<void> {
  const off = subscribe<SelfUpdateEvent>('updater-download-progress', (e) => onEvent(e));
  try {
    await updater.downloadAndInstall();
  } finally {
    off();
  }
}

export const liveUpdateOps = (): UpdateOps => ({
  isPackagedBuild: () => command('is_packaged_build'),
  checkForUpdate: () => command('check_for_update'),
  installUpdate: () => command('install_update'),
  restartApp: () => command('restart_app'),
  selfCheck: () => updater.check(),
  selfInstall,
  relaunch: () => processOps.relaunch(),
  log: (line, e) => console.warn(line, e),
});

export function AboutTab(p: Props) {
  const { t, i18n } = useTranslation();
  const [version, setVersion] = useState('');
  const [u, setU] = useState<UpdateState | null>(null);
  const flow = useRef<UpdateFlow | null>(null);
  const [text, setText] = useState('');
  const [attach, setAttach] = useState(true);
  const [fb, setFb] = useState<FeedbackState>('idle');
  const [fbFailure, setFbFailure] = useState('');
  // A failure's own text: an error code in the page language, anything else as it came.
  const failureText = (e: unknown) => translateBackendError(e, { exists: (k) => i18n.exists(k), t: (k) => String(i18n.t(k as never)) });

  useEffect(() => {
    const f = new UpdateFlow(liveUpdateOps(), setU, p.autoInstall);
    flow.current = f;
    setU(f.state);
    app.getVersion().then((v) => setVersion(typeof v === 'string' ? v : '')).catch(() => {});
    void f.open();
    const offP = subscribe('store-update-progress', (pl) => f.storeProgress(pl));
    const offR = subscribe('store-update-result', (pl) => f.storeResult(pl));
    return () => {
      f.close();
      offP();
      offR();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    flow.current?.autoCheck(p.openedOnAbout, p.tab);
  }, [p.openedOnAbout, p.tab, u?.packaged]);

  const view = u ? updateView(u) : null;
  const packaged = u?.packaged === true;
  const send = () => {
    setFb('sending');
    command('send_feedback', feedbackArgs(text, attach))
      .then(() => {
        setFb('sent');
        setText('');
      })
      .catch((e) => {
        console.warn('[settings] send_feedback failed', e);
        setFbFailure(failureText(e));
        setFb('failed');
      });
  };
  const openStoreApp = () => {
    opener
      .openUrl(storeAppUrl())
      .catch((e) => {
        console.warn('[settings] open store app failed', e);
        p.openLink(storePageUrl(i18n.language), '[settings] open store web fallback failed');
      });
  };

  return (
    <div className="sp-about">
      <div className="sp-product">
        <div className="sp-product-name">Lumivane</div>
        <div className="sp-product-version">{version ? t('settings.about.version', { v: version }) : t('settings.about.versionLoading')}</div>
      </div>
      <Section label={t('settings.about.website')} hint={t('settings.about.websiteHint')}>
        <button type="button" className="sp-btn sp-website" onClick={() => p.openLink(websiteUrl(i18n.language), '[settings] open website failed')}>
          {t('settings.about.openWebsite')}
        </button>
      </Section>
      <Section label={t('settings.about.update')}>
        <div className="sp-update">
          <button type="button" className="sp-btn sp-check" disabled={u?.check === 'checking'} onClick={() => void flow.current?.checkNow()}>
            {u?.check === 'checking' ? t('settings.about.checking') : t('settings.about.check')}
          </button>
          {view?.message && (
            <span className={`sp-update-msg tone-${view.tone}`}>
              {t(view.message.key as never, view.message.p !== undefined ? { p: view.message.p } : {})}
            </span>
          )}
          {view?.failure != null && failureText(view.failure) !== '' && (
            <span className="sp-update-failure tone-error">{failureText(view.failure)}</span>
          )}
          {view?.buttons.map((b) => (
            <button
              key={b}
              type="button"
              className={`sp-btn sp-update-${b}`}
              onClick={() => {
                if (b === 'updateNow' || b === 'retry') void flow.current?.installNow();
                else if (b === 'restart') flow.current?.restart();
                else if (b === 'viaStore') openStoreApp();
                else p.openLink(downloadUrl(), '[settings] open fallback url failed');
              }}
            >
              {t(
                {
                  updateNow: 'settings.about.updateNow',
                  restart: 'settings.about.restartNow',
                  retry: 'settings.about.updateRetry',
                  viaStore: 'settings.about.updateViaStore',
                  viaWebsite: 'settings.about.updateViaWebsite',
                }[b] as never,
              )}
            </button>
          ))}
        </div>
      </Section>
      {packaged && (
        <Section label={t('settings.about.store')} hint={t('settings.about.storeHint')}>
          <button type="button" className="sp-btn sp-store" onClick={() => p.openLink(storePageUrl(i18n.language), '[settings] open store page failed')}>
            {t('settings.about.openStore')}
          </button>
        </Section>
      )}
      <Section label={t('settings.about.feedback')} hint={t('settings.about.feedbackHint')}>
        <textarea
          className="sp-feedback-text"
          rows={3}
          maxLength={FEEDBACK_MAX}
          placeholder={t('settings.about.feedbackPlaceholder')}
          value={text}
          onChange={(e) => {
            setText(e.target.value.slice(0, FEEDBACK_MAX));
            if (fb === 'sent' || fb === 'failed') setFb('idle');
          }}
        />
        <label className="sp-check-row">
          <input type="checkbox" className="sp-attach" checked={attach} onChange={(e) => setAttach(e.target.checked)} />
          <span>{t('settings.about.feedbackAttachLogs')}</span>
        </label>
        <div className="sp-feedback-row">
          <button type="button" className="sp-btn sp-accent sp-send" disabled={!canSend(fb, text, attach)} onClick={send}>
            {fb === 'sending' ? t('settings.about.feedbackSending') : t('settings.about.feedbackSend')}
          </button>
          {fb === 'sent' && <span className="sp-feedback-msg tone-accent">{t('settings.about.feedbackSent')}</span>}
          {fb === 'failed' && <span className="sp-feedback-msg tone-error">{t('settings.about.feedbackFailed')}</span>}
          {fb === 'failed' && fbFailure !== '' && <span className="sp-feedback-failure tone-error">{fbFailure}</span>}
        </div>
      </Section>
    </div>
  );
}
