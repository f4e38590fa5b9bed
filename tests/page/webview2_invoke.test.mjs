// The invoke script of the WebView2 shell, run here with a stand-in for
// window.chrome.webview: each call posts one JSON text with an id of its own,
// and a reply naming that id settles it, whatever the order; anything else
// is ignored. The last test wires it to the real dispatcher through
// qv-bridge, whose input line is what that page posts and whose output line
// what it gets back. The script text comes from the built qv-bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BRIDGE = path.join(path.resolve(process.env.QV_BUILD_DIR || path.join(ROOT, 'build')), 'qv-bridge');
const SKIP = fs.existsSync(BRIDGE) ? false
  : `${BRIDGE} is missing: build it (cmake --build build --target qv-bridge) to run the WebView2 invoke script`;
const KEY = '0f1e2d3c4b5a69788796a5b4c3d2e1f0';

let script = null;
const scriptText = () => {
  script ??= execFileSync(BRIDGE, ['--invoke-script', 'webview2', '--page-key', KEY], { encoding: 'utf8' });
  return script;
};

// window.chrome.webview as the page sees it: posts are kept (and handed to
// `onPost`); `reply` fires a 'message' event as PostWebMessageAsJson does.
class FakeWebView {
  constructor() {
    this.texts = [];
    this.listeners = [];
    this.onPost = null;
    this.failWith = null;
  }

  get posted() { return this.texts.map((t) => JSON.parse(t)); }

  postMessage(text) {
    if (this.failWith) throw this.failWith;
    assert.equal(typeof text, 'string', 'the page posts JSON text');
    this.texts.push(text);
    if (this.onPost) this.onPost(text);
  }

  addEventListener(type, listener) {
    if (type === 'message') this.listeners.push(listener);
  }

  reply(data) {
    for (const listener of this.listeners) listener({ data });
  }
}

function load({ top } = {}) {
  const webview = new FakeWebView();
  const window = { chrome: { webview } };
  window.top = top ?? window;
  new Function('window', scriptText())(window);
  return { invoke: window.__QV__?.invoke, webview, window };
}

// Follows a call's promise from the start (so a rejection is never left
// unhandled); `state()` gives where it stands once everything due has run.
const watch = (p) => {
  let now = 'pending';
  p.then((value) => { now = { value }; }, (error) => { now = { error, type: typeof error }; });
  return { state: () => new Promise((resolve) => setImmediate(() => resolve(now))) };
};

test('each call posts its id, the key, the name and the arguments', { skip: SKIP }, () => {
  const { invoke, webview } = load();
  invoke('api_me');
  invoke('api_login', { username: 'u', password: 'p' });
  invoke(7, null);
  assert.deepEqual(webview.posted, [
    { id: 1, key: KEY, cmd: 'api_me', args: {} },
    { id: 2, key: KEY, cmd: 'api_login', args: { username: 'u', password: 'p' } },
    { id: 3, key: KEY, cmd: '7', args: {} },
  ]);
});

test('replies settle the calls they name, in any order', { skip: SKIP }, async () => {
  const { invoke, webview } = load();
  const first = watch(invoke('a'));
  const second = watch(invoke('b'));
  const third = watch(invoke('c'));
  const [a, b, c] = webview.posted.map((m) => m.id);
  webview.reply({ id: c, ok: null });
  webview.reply({ id: a, err: 'invalid args `x` for command `a`: boom' });
  assert.equal(await second.state(), 'pending');
  webview.reply({ id: b, ok: { locations: [{ city: 'Berlin' }], n: 2 } });
  assert.deepEqual(await first.state(), { error: 'invalid args `x` for command `a`: boom', type: 'string' });
  assert.deepEqual(await second.state(), { value: { locations: [{ city: 'Berlin' }], n: 2 } });
  assert.deepEqual(await third.state(), { value: null });
});

test('a reply that names no waiting call is ignored', { skip: SKIP }, async () => {
  const { invoke, webview } = load();
  const call = watch(invoke('vpn_active'));
  const [{ id }] = webview.posted;
  for (const stray of [{ id: id + 1, ok: 1 }, { id: String(id), ok: 2 }, { id: [id], ok: 3 }, { ok: 4 },
    { err: 'no id' }, null, undefined, 'text', 5, JSON.stringify({ id, ok: 6 })]) {
    webview.reply(stray);
    assert.equal(await call.state(), 'pending', `settled by ${JSON.stringify(stray)}`);
  }
  webview.reply({ id, ok: 'right' });
  webview.reply({ id, ok: 'again' });
  webview.reply({ id, err: 'late' });
  assert.deepEqual(await call.state(), { value: 'right' });
});

test('ids are never used twice, and a late reply settles no newer call', { skip: SKIP }, async () => {
  const { invoke, webview } = load();
  const calls = Array.from({ length: 40 }, (_, i) => invoke('vpn_active', { i }));
  for (const { id } of webview.posted.reverse()) webview.reply({ id, ok: id });
  const values = await Promise.all(calls);
  const firstIds = webview.posted.map((m) => m.id);
  assert.deepEqual(values, firstIds, 'each call got the reply naming its own id');
  const later = watch(invoke('vpn_active'));
  const laterId = webview.posted.at(-1).id;
  assert.ok(!firstIds.includes(laterId), `id ${laterId} used again`);
  for (const id of firstIds) webview.reply({ id, ok: 'stale' });
  assert.equal(await later.state(), 'pending');
  webview.reply({ id: laterId, ok: 'fresh' });
  assert.deepEqual(await later.state(), { value: 'fresh' });
  assert.equal(new Set(webview.posted.map((m) => m.id)).size, webview.posted.length);
});

test('a long byte list travels as text of one character per byte', { skip: SKIP }, () => {
  const { invoke, webview } = load();
  const data = Array.from({ length: 2048 }, (_, i) => (i * 37) & 255);
  const args = { data, short: [1, 2, 3], name: 'n', notBytes: Array.from({ length: 2048 }, () => 256) };
  invoke('api_upload_avatar', args);
  const [message] = webview.posted;
  assert.deepEqual(Object.keys(message.bytes), ['data']);
  assert.deepEqual([...message.bytes.data].map((c) => c.charCodeAt(0)), data);
  assert.deepEqual(Object.keys(message.args).sort(), ['name', 'notBytes', 'short']);
  assert.ok(Array.isArray(args.data), "the caller's arguments stay as they were");
});

test('a post that fails rejects with its text', { skip: SKIP }, async () => {
  const { invoke, webview } = load();
  webview.failWith = new Error('the host is gone');
  assert.deepEqual(await watch(invoke('vpn_active')).state(), { error: 'Error: the host is gone', type: 'string' });
  webview.failWith = null;
  const cyclic = {};
  cyclic.self = cyclic;
  const refused = await watch(invoke('vpn_active', cyclic)).state();
  assert.equal(refused.type, 'string');
  assert.match(refused.error, /circular/i);
  const after = watch(invoke('vpn_active'));
  webview.reply({ id: webview.posted.at(-1).id, ok: null });
  assert.deepEqual(await after.state(), { value: null });
});

test('a frame inside the page gets no invoke', { skip: SKIP }, () => {
  const { window, webview } = load({ top: {} });
  assert.equal(window.__QV__, undefined);
  assert.equal(webview.listeners.length, 0);
  assert.equal(load().webview.listeners.length, 1);
});

test('invoke cannot be replaced by the page', { skip: SKIP }, () => {
  const { window, invoke } = load();
  assert.throws(() => { window.__QV__ = {}; }, TypeError);
  assert.throws(() => { window.__QV__.invoke = () => 1; }, TypeError);
  assert.equal(window.__QV__.invoke, invoke);
});

test('through the real dispatcher, every answer reaches its call', { skip: SKIP }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-webview2-'));
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.toLowerCase().endsWith('_proxy')));
  Object.assign(env, { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local', 'share') });
  const bridge = spawn(BRIDGE, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => bridge.on('exit', (code) => resolve(code)));
  try {
    const { invoke, webview } = load();
    webview.onPost = (text) => bridge.stdin.write(text + '\n');
    readline.createInterface({ input: bridge.stdout }).on('line', (line) => webview.reply(JSON.parse(line)));
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    const picture = png.concat(Array.from({ length: 4096 }, (_, i) => i & 255));
    const notPicture = [0, 255].concat(Array.from({ length: 4096 }, (_, i) => (i * 7) & 255));
    const results = await Promise.all([
      settle(invoke('vpn_active')),
      settle(invoke('api_nope', { data: picture })),
      settle(invoke('api_login', {})),
      // Signed out: "not logged in" comes after the size and signature checks,
      // so the bytes arrived as they were sent.
      settle(invoke('api_upload_avatar', { data: picture })),
      settle(invoke('api_upload_avatar', { data: notPicture })),
      settle(invoke('api_upload_avatar', { data: picture.concat([256]) })),
      ...Array.from({ length: 30 }, () => settle(invoke('vpn_active'))),
    ]);
    assert.deepEqual(results.slice(0, 6), [
      { value: null },
      { error: 'Command api_nope not found' },
      { error: 'invalid args `apiBase` for command `api_login`: command api_login missing required key apiBase' },
      { error: 'not logged in' },
      { error: 'not a png or jpeg' },
      { error: 'invalid args `data` for command `api_upload_avatar`: value 256 is out of range for a byte (0 to 255)' },
    ]);
    assert.deepEqual(results.slice(6), Array(30).fill({ value: null }));
    assert.ok(webview.posted.find((m) => m.cmd === 'api_upload_avatar').bytes, 'the picture went as a byte text');
    bridge.stdin.end();
    assert.equal(await exited, 0);
  } finally {
    bridge.kill();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
