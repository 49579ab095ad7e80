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
import { createInterface } from 'node:readline';

const GONE = Symbol('gone');

async function targets(port) {
  const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const out = [];
  const re = /<div class="targeturl">([^<]*)<\/div>.*?ws=' \+ window\.location\.host \+ '([^']+)'/gs;
  for (const m of html.matchAll(re)) out.push({ url: m[1].replaceAll('&amp;', '&'), socket: m[2] });
  return out;
}

function evaluate(port, socketPath, expr, leaving) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
    let target = null;
    let nextId = 1;
    const pending = new Map();
    const send = (method, params) => {
      const id = nextId++;
      ws.send(JSON.stringify({ id: 1000 + id, method: 'Target.sendMessageToTarget',
        params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
      return new Promise((res) => pending.set(id, res));
    };
    // A page that went without a word leaves its evaluation hanging: the callers poll again.
    const timer = setTimeout(() => { settled = true; ws.close(); reject(new Error('inspector timeout')); }, 15000);
    let settled = false;
    const gone = () => {
      if (settled || !leaving || target === null) return false;
      settled = true;
      clearTimeout(timer);
      resolve(GONE);
      return true;
    };
    ws.onerror = () => {
      if (gone()) return;
      clearTimeout(timer);
      reject(new Error('inspector connection failed'));
    };
    ws.onclose = () => {
      if (gone() || settled) return;
      settled = true;
      clearTimeout(timer);
      reject(new Error('inspector connection closed before the answer'));
    };
    ws.onmessage = async (m) => {
      const msg = JSON.parse(String(m.data));
      if (msg.method === 'Target.targetDestroyed' && msg.params?.targetId === target) {
        if (!gone() && !settled) {
          settled = true;
          clearTimeout(timer);
          reject(new Error('the page went before its answer'));
        }
      } else if (msg.method === 'Target.targetCreated' && !target) {
        target = msg.params.targetInfo.targetId;
        try {
          // Every value travels as JSON text through one awaited promise.
          const wrapped = `Promise.resolve((${expr})).then((v) => JSON.stringify(v === undefined ? null : v))`;
          let r = await send('Runtime.evaluate', { expression: wrapped, returnByValue: false });
          if (!r.error && !r.result.wasThrown) {
            r = await send('Runtime.awaitPromise', { promiseObjectId: r.result.result.objectId, returnByValue: true });
          }
          if (settled) return;
          settled = true;
          clearTimeout(timer);
          ws.close();
          if (r.error) reject(new Error(r.error.message));
          else if (r.result.wasThrown) reject(new Error(r.result.result.description || 'thrown'));
          else resolve(JSON.parse(r.result.result.value));
        } catch (e) {
          if (settled) return;
          settled = true;
          clearTimeout(timer);
          reject(e);
        }
      } else if (msg.method === 'Target.dispatchMessageFromTarget') {
        const inner = JSON.parse(msg.params.message);
        if (inner.id && pending.has(inner.id)) { pending.get(inner.id)(inner); pending.delete(inner.id); }
      }
    };
  });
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
  } catch (e) {
    console.error(String(e.message || e));
    process.exit(1);
  }
}
