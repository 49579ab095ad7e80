// The About tab's update check and installation, on the Store road or the self-updater's,
// over injected operations so that both roads run with a fake bridge in tests.

export type CheckState = 'idle' | 'checking' | 'available' | 'latest' | 'unsupported' | 'error';
export type InstallState = 'idle' | 'installing' | 'completed' | 'canceled' | 'error';
export type StorePhase = 'pending' | 'downloading' | 'deploying' | 'completed' | 'canceled';

export interface UpdateState {
  packaged: boolean | null;
  check: CheckState;
  install: InstallState;
  storeProgress: { phase: StorePhase | string; pct: number } | null;
  percent: number;
  found: unknown | null;
  autoInstallDone: boolean;
  /** What the last failed check or installation said, shown beside its message. */
  failure: unknown | null;
}

export type SelfUpdateEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdateOps {
  isPackagedBuild(): Promise<boolean>;
  checkForUpdate(): Promise<unknown>;
  installUpdate(): Promise<unknown>;
  restartApp(): Promise<unknown>;
  selfCheck(): Promise<unknown | null>;
  selfInstall(found: unknown, onEvent: (e: SelfUpdateEvent) => void): Promise<void>;
  relaunch(): Promise<unknown>;
  log(line: string, e?: unknown): void;
}

export const initialUpdateState = (): UpdateState => ({
  packaged: null,
  check: 'idle',
  install: 'idle',
  storeProgress: null,
  percent: 0,
  found: null,
  autoInstallDone: false,
  failure: null,
});

/** A Store progress payload "phase:pct"; no phase counts as pending, a percentage that is no number as 0. */
export function parseStoreProgress(payload: unknown): { phase: string; pct: number } {
  const text = typeof payload === 'string' ? payload : '';
  const i = text.indexOf(':');
  const phase = (i >= 0 ? text.slice(0, i) : text) || 'pending';
  const pct = i >= 0 ? Number(text.slice(i + 1)) : NaN;
  return { phase, pct: Number.isFinite(pct) ? pct : 0 };
}

/** What the update row shows: a message key with its value, its colour and its buttons, and
 * for a failure the failure's own text (an error code, or what the native side said). */
export interface UpdateView {
  message: { key: string; p?: number } | null;
  tone: 'accent' | 'muted' | 'error' | null;
  buttons: ('updateNow' | 'restart' | 'retry' | 'viaStore' | 'viaWebsite')[];
  failure?: unknown;
}

export function updateView(s: UpdateState): UpdateView {
  const v = baseView(s);
  const failed = (s.check === 'error' || (s.check === 'available' && s.install === 'error')) && s.failure != null;
  return failed ? { ...v, failure: s.failure } : v;
}

function baseView(s: UpdateState): UpdateView {
  switch (s.check) {
    case 'latest':
      return { message: { key: 'settings.about.latest' }, tone: 'accent', buttons: [] };
    case 'unsupported':
      return { message: { key: 'settings.about.unsupported' }, tone: 'muted', buttons: [] };
    case 'error':
      return { message: { key: 'settings.about.error' }, tone: 'error', buttons: [] };
    case 'available':
      break;
    default:
      return { message: null, tone: null, buttons: [] };
  }
  const store = s.packaged === true;
  const fallback = store ? 'viaStore' : 'viaWebsite';
  switch (s.install) {
    case 'idle':
      return { message: { key: 'settings.about.available' }, tone: 'accent', buttons: ['updateNow'] };
    case 'installing': {
      if (!store) return { message: { key: 'settings.about.downloading', p: s.percent }, tone: 'accent', buttons: [] };
      const phase = s.storeProgress?.phase;
      if (phase === 'downloading') return { message: { key: 'settings.about.downloading', p: s.storeProgress!.pct }, tone: 'accent', buttons: [] };
      if (phase === 'deploying' || phase === 'completed') return { message: { key: 'settings.about.deploying' }, tone: 'accent', buttons: [] };
      return { message: { key: 'settings.about.installing' }, tone: 'accent', buttons: [] };
    }
    case 'completed':
      return store
        ? { message: { key: 'settings.about.installDoneStore' }, tone: 'accent', buttons: ['restart'] }
        : { message: { key: 'settings.about.installDone' }, tone: 'accent', buttons: [] };
    case 'canceled':
      return { message: { key: 'settings.about.installCanceled' }, tone: 'error', buttons: ['retry', fallback] };
    case 'error':
      return { message: { key: 'settings.about.installError' }, tone: 'error', buttons: ['retry', fallback] };
  }
}

/** The flow: state changes go to `onChange`; every failure is caught and becomes a state. */
export class UpdateFlow {
  state: UpdateState = initialUpdateState();
  private gone = false;

  constructor(
    private ops: UpdateOps,
    private onChange: (s: UpdateState) => void,
    private autoInstall: boolean,
  ) {}

  private set(patch: Partial<UpdateState>) {
    if (this.gone) return;
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
    this.maybeAutoInstall();
  }

  /** When the panel opens: asks whether this is a Store package (a failure counts as one). */
  async open() {
    let packaged: boolean;
    try {
      packaged = (await this.ops.isPackagedBuild()) === true;
    } catch {
      packaged = true;
    }
    this.set({ packaged });
  }

  /** The panel closed: nothing more is shown. */
  close() {
    this.gone = true;
  }

  /** The automatic check: opened on About, About shown, packaged flag known, check still idle. */
  autoCheck(openedOnAbout: boolean, tab: string) {
    if (openedOnAbout && tab === 'about' && this.state.packaged !== null && this.state.check === 'idle') void this.checkNow();
  }

  async checkNow() {
    this.set({ check: 'checking', install: 'idle', failure: null });
    if (this.state.packaged) {
      try {
        const a = await this.ops.checkForUpdate();
        const known = a === 'available' || a === 'latest' || a === 'unsupported';
        this.set({ check: known ? a : 'error', failure: known ? null : a });
      } catch (e) {
        this.ops.log('[settings] check_for_update failed', e);
        this.set({ check: 'error', failure: e });
      }
      return;
    }
    try {
      const found = await this.ops.selfCheck();
      this.set({ found: found ?? null, check: found ? 'available' : 'latest' });
    } catch (e) {
      this.ops.log('[settings] self-update check failed', e);
      this.set({ check: 'error', failure: e });
    }
  }

  private maybeAutoInstall() {
    const s = this.state;
    if (this.autoInstall && !s.autoInstallDone && s.check === 'available' && s.install === 'idle' && s.packaged !== null) {
      this.state = { ...s, autoInstallDone: true };
      void this.installNow();
    }
  }

  /** "Update now", "Retry" or the automatic installation, on the build's road. */
  async installNow() {
    if (this.state.packaged) return this.storeInstall();
    return this.selfInstall();
  }

  private async storeInstall() {
    this.set({ storeProgress: null, install: 'installing', failure: null });
    try {
      const a = await this.ops.installUpdate();
      if (a === 'latest') this.set({ install: 'idle', check: 'latest' });
      else if (a === 'unsupported') this.set({ install: 'error' });
    } catch (e) {
      this.ops.log('[settings] install_update failed', e);
      this.set({ install: 'error', failure: e });
    }
  }

  /** "store-update-progress" */
  storeProgress(payload: unknown) {
    this.set({ storeProgress: parseStoreProgress(payload) });
  }

  /** "store-update-result" */
  storeResult(payload: unknown) {
    this.set({ install: payload === 'completed' ? 'completed' : payload === 'canceled' ? 'canceled' : 'error' });
  }

  private async selfInstall() {
    const found = this.state.found;
    if (!found) {
      this.set({ install: 'error' });
      return;
    }
    this.set({ install: 'installing', percent: 0, failure: null });
    let total = 0;
    let received = 0;
    try {
      await this.ops.selfInstall(found, (ev) => {
        if (ev.event === 'Started') {
          total = Number(ev.data?.contentLength) || 0;
          this.set({ percent: 0 });
        } else if (ev.event === 'Progress') {
          received += Number(ev.data?.chunkLength) || 0;
          if (total > 0) this.set({ percent: Math.min(100, Math.round((received / total) * 100)) });
        } else if (ev.event === 'Finished') {
          this.set({ percent: 100 });
        }
      });
    } catch (e) {
      this.ops.log('[settings] self-update install failed', e);
      this.set({ install: 'error', failure: e });
      return;
    }
    this.set({ install: 'completed' });
    this.ops.relaunch().catch((e) => this.ops.log('[settings] relaunch failed', e));
  }

  restart() {
    this.ops.restartApp().catch((e) => this.ops.log('[settings] restart_app failed', e));
  }
}
