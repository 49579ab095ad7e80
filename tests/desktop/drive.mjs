#!/usr/bin/env node
// Evaluates script in one page of a running Lumivane through WebKit's remote inspector
// (the program runs with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>).
//   node --experimental-websocket drive.mjs <port> <url-substring or =url> <expression> [leaving]
// Prints the JSON value of the expression (promises are awaited); exit 1 on failure.
// With "leaving" the expression may take its page (or the program) away with it: the page's
// going before its answer counts as done and prints "gone".
//   node --experimental-websocket drive.mjs --serve
// Answers the same requests for as long as its input stays open, so that a test pays for
// node's start once and not on every poll: one JSON line in
//   {"id": 1, "port": 9222, "match": "mode=overlay", "expression": "1", "leaving": false}
// gives one JSON line out, {"id": 1, "ok": true, "text": "1"}, where text is what the
// one-shot form prints (the value's JSON, or the error). Requests run side by side.
import { get } from 'node:http';
import { connect as tcpConnect } from 'node:net';
import { createInterface } from 'node:readline';

const GONE = Symbol('gone');

// The inspector's page list. node:http rather than fetch, which costs ten times the processor
// for each of the many polls a test makes.
function inspectorPage(port) {
  return new Promise((resolve, reject) => {
    get({ host: '127.0.0.1', port, path: '/' }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(body));
      res.on('error', reject);
    }).on('error', (e) => reject(new Error(`fetch failed: ${e.code || e.message}`)));
  });
}

// What a fresh connection to the inspector makes of a page's socket, for the error text when
// connecting keeps failing: the engine's WebSocket error says nothing of why.
function probeUpgrade(port, socketPath) {
  return new Promise((resolve) => {
    const s = tcpConnect({ host: '127.0.0.1', port: Number(port) });
    let got = '';
    const done = (what) => { s.destroy(); clearTimeout(timer); resolve(what); };
    const timer = setTimeout(() => done(got ? `a new connection answered "${got.split('\r\n')[0]}"` : 'a new connection got no answer in 3 s'), 3000);
    s.on('connect', () => s.write(`GET ${socketPath} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
      'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n'));
    s.on('data', (d) => { got += d; if (got.includes('\r\n')) done(`a new connection answered "${got.split('\r\n')[0]}"`); });
    s.on('error', (e) => done(`a new connection: ${e.code || e.message}`));
    s.on('close', () => done(got ? `a new connection answered "${got.split('\r\n')[0]}"` : 'a new connection was closed without an answer'));
  });
}

async function targets(port) {
  const html = await inspectorPage(port);
  const out = [];
  const re = /<div class="targeturl">([^<]*)<\/div>.*?ws=' \+ window\.location\.host \+ '([^']+)'/gs;
  for (const m of html.matchAll(re)) out.push({ url: m[1].replaceAll('&amp;', '&'), socket: m[2] });
  return out;
}

// One inspector connection per page, kept for the driver's life: attaching costs most of an
// evaluation (about 220 ms against 50 ms on a loaded two-core machine). The engine may close
// a page's connections at any moment (it was seen to while another page was being made); the
// connection then leaves the cache, every evaluation waiting on it hears so, and the next one
// attaches anew.
const connections = new Map();

function connect(port, socketPath) {
  const key = `${port}${socketPath}`;
  const kept = connections.get(key);
  if (kept && !kept.dead) return kept;
  const c = { ws: new WebSocket(`ws://127.0.0.1:${port}${socketPath}`), target: null, nextId: 1,
    pending: new Map(), evaluations: new Set(), dead: false };
  connections.set(key, c);
  // The connection is done with: it leaves the cache, closes, and every evaluation still
  // waiting hears how the page or its connection went.
  const end = (why) => {
    if (!c.dead) {
      c.dead = true;
      if (connections.get(key) === c) connections.delete(key);
      c.ws.close();
    }
    for (const e of [...c.evaluations]) e.end(why);
  };
  c.ready = new Promise((resolve, reject) => {
    const failed = (why) => {
      if (c.target === null) {
        end(why);
        reject(new Error(why));
      } else end(why);
    };
    c.ws.onerror = () => failed('inspector connection failed');
    c.ws.onclose = () => failed('inspector connection closed before the answer');
    c.ws.onmessage = (m) => {
      const msg = JSON.parse(String(m.data));
      if (msg.method === 'Target.targetCreated' && c.target === null) {
        c.target = msg.params.targetInfo.targetId;
        resolve(c);
      } else if (msg.method === 'Target.targetDestroyed' && msg.params?.targetId === c.target) {
        end('the page went before its answer');
      } else if (msg.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(msg.params.message);
        if (inner.id && c.pending.has(inner.id)) { c.pending.get(inner.id)(inner); c.pending.delete(inner.id); }
      }
    };
  });
  // A connection that failed before it was ready rejects its waiters; nobody else listens.
  c.ready.catch(() => {});
  return c;
}

function send(c, method, params) {
  const id = c.nextId++;
  c.ws.send(JSON.stringify({ id: 1000 + id, method: 'Target.sendMessageToTarget',
    params: { targetId: c.target, message: JSON.stringify({ id, method, params }) } }));
  return new Promise((res) => c.pending.set(id, res));
}

// The engine was seen to close a page's inspector connections while another page was being
// made (the recording frame is built on the first recording). So every evaluation stores its
// answer in the page under its own id: when the connection goes before the answer, a new
// connection reads the stored answer instead of running the expression a second time, and
// runs it only if it never reached the page.
let nextEvaluation = 0;
const session = `${process.pid}-${Date.now()}`;

function attempt(port, socketPath, script, leaving, cleanup) {
  const c = connect(port, socketPath);
  return new Promise((resolve, reject) => {
    let settled = false;
    let answered;  // the answer, once it is in hand: a close after it changes nothing
    let sent = false;  // whether the expression went out: before that, nothing can have run
    const e = {};
    const finish = (fn, v) => {
      if (settled) return;
      settled = true;
      c.evaluations.delete(e);
      fn(v);
    };
    c.ready.then(async () => {
      // The page's going, or its connection's, is this attempt's end: done when the
      // expression was meant to take the page along; the page's going is a failure; the
      // connection's alone can be tried again.
      e.end = (why) => {
        if (answered !== undefined) finish(resolve, { value: answered });
        else if (!sent) finish(resolve, { lost: why });
        else if (leaving) finish(resolve, { value: GONE });
        else if (why === 'the page went before its answer') finish(reject, new Error(why));
        else finish(resolve, { lost: why });
      };
      c.evaluations.add(e);
      if (c.dead || c.ws.readyState !== WebSocket.OPEN) return e.end('inspector connection closed before the answer');
      sent = true;
      let r = await send(c, 'Runtime.evaluate', { expression: script, returnByValue: false });
      if (!r.error && !r.result.wasThrown) {
        r = await send(c, 'Runtime.awaitPromise', { promiseObjectId: r.result.result.objectId, returnByValue: true });
      }
      if (r.error) return finish(reject, new Error(r.error.message));
      if (r.result.wasThrown) return finish(reject, new Error(r.result.result.description || 'thrown'));
      answered = r.result.result.value;
      // The page lets the stored answer go once it has been read, on the same connection.
      if (cleanup) await send(c, 'Runtime.evaluate', { expression: cleanup, returnByValue: true });
      finish(resolve, { value: answered });
    },
    // A connection that went before it was ready carried nothing to the page: try again.
    (err) => finish(resolve, { lost: String(err.message || err) }))
      .catch((err) => finish(reject, err));
  });
}

async function evaluate(port, socketPath, expr, leaving) {
  const key = JSON.stringify(`${session}-${nextEvaluation++}`);
  const store = '(window.__lvDrive ??= {})';
  // Every value travels as JSON text through one awaited promise.
  const run = `(${store}[${key}] = Promise.resolve((${expr})).then((v) => JSON.stringify(v === undefined ? null : v)))`;
  // What an earlier attempt left: its answer, or a text no JSON starts with when the
  // expression never reached the page.
  const never = '#never-ran';
  const stored = `(${store}[${key}] ?? ${JSON.stringify(never)})`;
  const forget = `delete ${store}[${key}]`;
  let timer;
  const limit = new Promise((_, reject) => {
    // A page that went without a word leaves its evaluation hanging: the callers poll again.
    timer = setTimeout(() => reject(new Error('inspector timeout')), 15000);
  });
  try {
    let got = await Promise.race([attempt(port, socketPath, run, leaving, forget), limit]);
    for (let tries = 1; got.lost !== undefined; tries++) {
      if (tries >= 8) throw new Error(`${got.lost} (${await probeUpgrade(port, socketPath)})`);
      // The engine closes connections while it makes a page, which takes longer on a busy
      // machine: each try waits a little longer for that to pass.
      await Promise.race([new Promise((r) => setTimeout(r, Math.min(25 << tries, 400))), limit]);
      got = await Promise.race([attempt(port, socketPath, stored, false, forget), limit]);
      if (got.value === never) got = await Promise.race([attempt(port, socketPath, run, leaving, forget), limit]);
    }
    if (got.value === GONE) return GONE;
    return JSON.parse(got.value);
  } finally {
    clearTimeout(timer);
  }
}

// The text the one-shot form prints for one request; throws what it prints as an error.
async function answer(port, match, expression, leaving) {
  const list = await targets(port);
  // "=url" names one page exactly; anything else is a substring of its URL.
  const t = list.find((x) => (match.startsWith('=') ? x.url === match.slice(1) : x.url.includes(match)));
  if (!t) throw new Error(`no page matching "${match}" among: ${list.map((x) => x.url).join(', ')}`);
  const value = await evaluate(port, t.socket, expression, leaving);
  return value === GONE ? '"gone"' : JSON.stringify(value ?? null);
}

if (process.argv[2] === '--serve') {
  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    let id = null;
    let reply;
    try {
      const r = JSON.parse(line);
      id = r.id;
      reply = { id, ok: true, text: await answer(String(r.port), r.match, r.expression, r.leaving === true) };
    } catch (e) {
      reply = { id, ok: false, text: String(e.message || e) };
    }
    process.stdout.write(JSON.stringify(reply) + '\n');
  });
  // The test is over once its end of the pipe closes; an evaluation still waiting is moot.
  lines.on('close', () => process.exit(0));
} else {
  const [port, match, expression, mode] = process.argv.slice(2);
  if (!port || match === undefined || !expression) {
    console.error('usage: drive.mjs <port> <url-substring> <expression> [leaving] | drive.mjs --serve');
    process.exit(2);
  }
  try {
    console.log(await answer(port, match, expression, mode === 'leaving'));
    for (const c of connections.values()) c.ws.close();
  } catch (e) {
    console.error(String(e.message || e));
    process.exit(1);
  }
}
