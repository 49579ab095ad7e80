import { describe, expect, it } from 'vitest';
import { UpdateFlow, parseStoreProgress, updateView, type SelfUpdateEvent, type UpdateOps, type UpdateState } from './updateFlow';

/** A fake bridge: answers as told, records the calls. */
function fakeOps(over: Partial<UpdateOps> = {}) {
  const calls: string[] = [];
  const logs: string[] = [];
  const ops: UpdateOps = {
    isPackagedBuild: async () => false,
    checkForUpdate: async () => 'latest',
    installUpdate: async () => 'installing',
    restartApp: async () => null,
    selfCheck: async () => null,
    selfInstall: async () => {},
    relaunch: async () => null,
    log: (l) => logs.push(l),
    ...over,
  };
  const wrapped = Object.fromEntries(
    Object.entries(ops).map(([k, f]) => [k, (...a: unknown[]) => (k === 'log' ? (f as (...x: unknown[]) => unknown)(...a) : (calls.push(k), (f as (...x: unknown[]) => unknown)(...a)))]),
  ) as unknown as UpdateOps;
  return { ops: wrapped, calls, logs };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function flowWith(over: Partial<UpdateOps>, autoInstall = false) {
  const f = fakeOps(over);
  const seen: UpdateState[] = [];
  const flow = new UpdateFlow(f.ops, (s) => seen.push(s), autoInstall);
  return { flow, seen, ...f };
}

const msg = (s: UpdateState) => updateView(s).message;

describe('update flow', () => {
  it('checks automatically only when opened on About and About shows', async () => {
    const onOther = flowWith({});
    await onOther.flow.open();
    onOther.flow.autoCheck(false, 'about');
    onOther.flow.autoCheck(false, 'general');
    expect(onOther.calls).toEqual(['isPackagedBuild']);
    const onAbout = flowWith({});
    onAbout.flow.autoCheck(true, 'about'); // the packaged flag is not known yet
    await onAbout.flow.open();
    onAbout.flow.autoCheck(true, 'about');
    await settle();
    expect(onAbout.calls).toEqual(['isPackagedBuild', 'selfCheck']);
    expect(onAbout.flow.state.check).toBe('latest');
    onAbout.flow.autoCheck(true, 'about');
    expect(onAbout.calls).toHaveLength(2);
  });

  it('a failed packaged query counts as a Store package', async () => {
    const x = flowWith({ isPackagedBuild: async () => Promise.reject(new Error('x')) });
    await x.flow.open();
    expect(x.flow.state.packaged).toBe(true);
  });

  it('Store road from the update banner: installs once without a click, through its messages', async () => {
    const x = flowWith({ isPackagedBuild: async () => true, checkForUpdate: async () => 'available' }, true);
    await x.flow.open();
    x.flow.autoCheck(true, 'about');
    await settle();
    expect(x.calls).toEqual(['isPackagedBuild', 'checkForUpdate', 'installUpdate']);
    expect(msg(x.flow.state)).toEqual({ key: 'settings.about.installing' });
    x.flow.storeProgress('downloading:37');
    expect(msg(x.flow.state)).toEqual({ key: 'settings.about.downloading', p: 37 });
    x.flow.storeProgress('deploying:90');
    expect(msg(x.flow.state)).toEqual({ key: 'settings.about.deploying' });
    x.flow.storeResult('completed');
    expect(updateView(x.flow.state)).toEqual({ message: { key: 'settings.about.installDoneStore' }, tone: 'accent', buttons: ['restart'] });
    x.flow.restart();
    expect(x.calls.filter((c) => c === 'installUpdate')).toHaveLength(1);
    expect(x.calls.at(-1)).toBe('restartApp');
  });

  it.each([
    ['downloading:37', { phase: 'downloading', pct: 37 }, { key: 'settings.about.downloading', p: 37 }],
    ['downloading', { phase: 'downloading', pct: 0 }, { key: 'settings.about.downloading', p: 0 }],
    ['pending', { phase: 'pending', pct: 0 }, { key: 'settings.about.installing' }],
    ['', { phase: 'pending', pct: 0 }, { key: 'settings.about.installing' }],
    ['deploying:x', { phase: 'deploying', pct: 0 }, { key: 'settings.about.deploying' }],
  ])('Store progress %j', (payload, parsed, message) => {
    expect(parseStoreProgress(payload)).toEqual(parsed);
    const s: UpdateState = { packaged: true, check: 'available', install: 'installing', storeProgress: parsed, percent: 0, found: null, autoInstallDone: false, failure: null };
    expect(msg(s)).toEqual(message);
  });

  it('a Store answer "latest" to the install means latest; "unsupported" an error; other results', async () => {
    const latest = flowWith({ isPackagedBuild: async () => true, checkForUpdate: async () => 'available', installUpdate: async () => 'latest' });
    await latest.flow.open();
    await latest.flow.checkNow();
    await latest.flow.installNow();
    expect([latest.flow.state.check, latest.flow.state.install]).toEqual(['latest', 'idle']);
    const uns = flowWith({ isPackagedBuild: async () => true, installUpdate: async () => 'unsupported' });
    await uns.flow.open();
    await uns.flow.installNow();
    expect(uns.flow.state.install).toBe('error');
    uns.flow.storeResult('canceled');
    expect(uns.flow.state.install).toBe('canceled');
    uns.flow.storeResult('weird');
    expect(uns.flow.state.install).toBe('error');
  });

  it('Store check answers other than the three are errors; a failure is logged', async () => {
    const odd = flowWith({ isPackagedBuild: async () => true, checkForUpdate: async () => 'maybe' });
    await odd.flow.open();
    await odd.flow.checkNow();
    expect(odd.flow.state.check).toBe('error');
    const bad = flowWith({ isPackagedBuild: async () => true, checkForUpdate: async () => Promise.reject(new Error('x')) });
    await bad.flow.open();
    await bad.flow.checkNow();
    expect(bad.logs).toEqual(['[settings] check_for_update failed']);
  });

  it('self-update: progress by content length, then installed and relaunched', async () => {
    const events: SelfUpdateEvent[] = [{ event: 'Started', data: { contentLength: 1000 } }, { event: 'Progress', data: { chunkLength: 370 } }];
    let during: UpdateState | null = null;
    const x = flowWith({
      selfCheck: async () => ({ version: '2.0.0' }),
      selfInstall: async (_f, on) => {
        for (const e of events) on(e);
        during = x.flow.state;
        on({ event: 'Finished' });
      },
    });
    await x.flow.open();
    await x.flow.checkNow();
    expect(updateView(x.flow.state)).toEqual({ message: { key: 'settings.about.available' }, tone: 'accent', buttons: ['updateNow'] });
    await x.flow.installNow();
    expect(msg(during!)).toEqual({ key: 'settings.about.downloading', p: 37 });
    expect(updateView(x.flow.state)).toEqual({ message: { key: 'settings.about.installDone' }, tone: 'accent', buttons: [] });
    expect(x.calls.at(-1)).toBe('relaunch');
  });

  it('self-update without a content length shows 0 % until it finishes', async () => {
    const seen: number[] = [];
    const x = flowWith({
      selfCheck: async () => ({ version: '2.0.0' }),
      selfInstall: async (_f, on) => {
        on({ event: 'Started', data: {} });
        on({ event: 'Progress', data: { chunkLength: 500 } });
        seen.push(x.flow.state.percent);
        on({ event: 'Finished' });
        seen.push(x.flow.state.percent);
      },
    });
    await x.flow.open();
    await x.flow.checkNow();
    await x.flow.installNow();
    expect(seen).toEqual([0, 100]);
  });

  it('on Linux the install is refused at once: install error with Retry and the website', async () => {
    const x = flowWith({
      selfCheck: async () => ({ version: '2.0.0' }),
      selfInstall: async () => Promise.reject('updater: installing updates is unavailable on this build'),
    });
    await x.flow.open();
    await x.flow.checkNow();
    await x.flow.installNow();
    expect(updateView(x.flow.state)).toEqual({
      message: { key: 'settings.about.installError' },
      tone: 'error',
      buttons: ['retry', 'viaWebsite'],
      failure: 'updater: installing updates is unavailable on this build',
    });
    expect(x.logs).toEqual(['[settings] self-update install failed']);
    expect(x.calls).not.toContain('relaunch');
  });

  it('self-update without a found update is an install error; a failed check an error', async () => {
    const x = flowWith({});
    await x.flow.open();
    await x.flow.installNow();
    expect(x.flow.state.install).toBe('error');
    const bad = flowWith({ selfCheck: async () => Promise.reject(new Error('offline')) });
    await bad.flow.open();
    await bad.flow.checkNow();
    expect(updateView(bad.flow.state).message).toEqual({ key: 'settings.about.error' });
    expect(bad.logs).toEqual(['[settings] self-update check failed']);
  });

  it("a failure's own text goes with its message and a new attempt clears it", async () => {
    let answer: () => Promise<unknown> = () => Promise.reject('updater: no update endpoint is set');
    const x = flowWith({ selfCheck: () => answer() });
    await x.flow.open();
    await x.flow.checkNow();
    expect(updateView(x.flow.state)).toEqual({
      message: { key: 'settings.about.error' },
      tone: 'error',
      buttons: [],
      failure: 'updater: no update endpoint is set',
    });
    answer = async () => null;
    await x.flow.checkNow();
    expect(updateView(x.flow.state)).toEqual({ message: { key: 'settings.about.latest' }, tone: 'accent', buttons: [] });
    // An odd Store answer is the failure's text too.
    const odd = flowWith({ isPackagedBuild: async () => true, checkForUpdate: async () => 'maybe' });
    await odd.flow.open();
    await odd.flow.checkNow();
    expect(updateView(odd.flow.state).failure).toBe('maybe');
  });
});
