// Quarvelin VPN — the page's script.
// A plain script: everything below is a global of the page. The page never
// talks to the service itself; every action is a backend command reached
// through the shell's invoke function.
'use strict';

const API_BASE = 'http://127.0.0.1:8787';

// Taken once, now: the shell places its global object before this script runs.
const invoke = (() => {
  const qv = window.__QV__;
  if (qv && typeof qv.invoke === 'function') return qv.invoke.bind(qv);
  return () => Promise.reject('the window shell is not available');
})();

const VIEWS = ['view-login', 'view-app', 'view-settings', 'view-account'];

const svgIcon = (d) =>
  '<svg class="ic" viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" fill-rule="evenodd" d="' + d + '"/></svg>';

const IC = {
  pin: svgIcon('M12 2a7 7 0 0 0-7 7c0 5.2 7 13 7 13s7-7.8 7-13a7 7 0 0 0-7-7zm0 4.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5z'),
  lockClosed: svgIcon('M7 10V7a5 5 0 0 1 10 0v3h1a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V11a1 1 0 0 1 1-1h1zm2 0h6V7a3 3 0 0 0-6 0v3zm3 4a1.5 1.5 0 0 0-1 2.6V19h2v-2.4a1.5 1.5 0 0 0-1-2.6z'),
  lockOpen: svgIcon('M6 10h12a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V11a1 1 0 0 1 1-1zm1-0.5V6a5 5 0 0 1 9.6-2l-1.8.9A3 3 0 0 0 9 6v3.5H7zm5 4.5a1.5 1.5 0 0 0-1 2.6V19h2v-2.4a1.5 1.5 0 0 0-1-2.6z'),
  gear: svgIcon('M19.2 9.5L21.8 9.8L21.8 14.2L19.2 14.5L18.9 15.3L20.4 17.4L17.4 20.4L15.3 18.9L14.5 19.2L14.2 21.8L9.8 21.8L9.5 19.2L8.7 18.9L6.6 20.4L3.6 17.4L5.1 15.3L4.8 14.5L2.2 14.2L2.2 9.8L4.8 9.5L5.1 8.7L3.6 6.6L6.6 3.6L8.7 5.1L9.5 4.8L9.8 2.2L14.2 2.2L14.5 4.8L15.3 5.1L17.4 3.6L20.4 6.6L18.9 8.7ZM12 8.5a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7Z'),
};

const GHOST_SVG =
  '<svg viewBox="0 0 24 24" aria-hidden="true"><path fill="currentColor" d="M12 2a7 7 0 0 0-7 7v13l2.3-2.3 2.4 2.3 2.3-2.3 2.3 2.3 2.4-2.3L19 22V9a7 7 0 0 0-7-7z"/></svg>';

const UPLOAD_SVG = svgIcon('M11 16V7.8l-3.3 3.3-1.4-1.4L12 4l5.7 5.7-1.4 1.4L13 7.8V16h-2zM5 18h14v2H5z');

const DIAG = [];
const DIAG_MAX = 200;

const IP_RE = /^\d{1,3}(\.\d{1,3}){3}$|^[0-9a-fA-F:]*:[0-9a-fA-F:]*:.*$/;

const GIVE_UP_TEXT = 'the exit never came up — the provider likely refused it. try another location.';
const NO_TUNNEL_TEXT = 'location has no tunnel right now — try another one';
const DROPPED_TEXT = 'the tunnel went down outside the program — connect again to be protected.';
// A drop while the kill switch holds: the machine is offline, not exposed.
const BLOCKED_TEXT = 'the tunnel went down outside the program. Your internet is blocked so that no traffic leaks '
  + 'outside the tunnel: connect again, or disconnect to go online without the VPN.';
const DIAG_EMPTY_TEXT = '(no events yet — hit connect to trace)';
const AVATAR_MAX_BYTES = 512 * 1024;

// A command still running after this long shows the progress hint.
const SLOW_MS = 1000;
// While connected, the tunnel's real state is asked every this many timer ticks.
const CHECK_TICKS = 3;
// How often to ask when the backend answers from the kernel's own link
// notifications (vpn_status says `watched`): asking costs no process.
const WATCH_MS = 400;
// Reports and checks that run behind the user's back: no progress hint.
const QUIET_CMDS = new Set(['ui_status', 'vpn_status']);

// ---------------------------------------------------------------- helpers

const $ = (id) => document.getElementById(id);

function el(tag, cls) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  return e;
}

// Anything the service sends is shown as text; this turns absent values into ''.
function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

// The bridge rejects with the bare error text; errors raised by the page
// itself are Error objects. Either way the user sees just the message.
function errText(e) {
  if (e && typeof e === 'object' && 'message' in e) return text(e.message);
  return text(e);
}

function escHtml(s) {
  return text(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// Every command goes through here. One that is still running after SLOW_MS
// shows the quiet progress hint until it settles (the status reports and
// checks excepted: nobody waits on them).
function call(cmd, args) {
  let p;
  try {
    p = Promise.resolve(invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
  if (!QUIET_CMDS.has(cmd)) watchSlow(p);
  return p;
}

let slowCalls = 0;

function watchSlow(p) {
  let counted = false;
  const timer = setTimeout(() => {
    counted = true;
    slowCalls += 1;
    paintProgress();
  }, SLOW_MS);
  const done = () => {
    clearTimeout(timer);
    if (!counted) return;
    slowCalls -= 1;
    paintProgress();
  };
  p.then(done, done);
}

function paintProgress() {
  const bar = $('progress');
  if (bar) bar.classList.toggle('hidden', slowCalls === 0);
}

// ---------------------------------------------------------------- focus and busy controls

// Focus that fell out of every control (onto the body, or with its element
// removed): the page may put it back where the user was.
function focusLost() {
  const a = document.activeElement;
  return !a || a === document.body || a === document.documentElement || !a.isConnected;
}

function isShown(node) {
  return !!node && node.isConnected && node.getClientRects().length > 0;
}

// Controls that held focus when they were disabled: it comes back to them
// when they are enabled again, unless the user has moved on meanwhile.
const REFOCUS = new Set();

function setDisabled(node, off) {
  if (off) {
    // Focus never rests on a disabled control (the browser would drop it
    // only later, at its next rendering step).
    if (!node.disabled && document.activeElement === node) {
      REFOCUS.add(node);
      node.blur();
    }
    node.disabled = true;
    return;
  }
  node.disabled = false;
  if (REFOCUS.delete(node) && (focusLost() || document.activeElement === node) && isShown(node)) node.focus();
}

// A control whose command runs: disabled, marked busy, a spinner after its label.
function setBusy(node, on) {
  if (!node) return;
  setDisabled(node, on);
  node.classList.toggle('busy', on);
  if (on) node.setAttribute('aria-busy', 'true');
  else node.removeAttribute('aria-busy');
}

// ---------------------------------------------------------------- dialogs

// The page's own modal dialog, in place of the browser's prompt, confirm and
// alert: opts = { title, message, value (a text field when given), ok, cancel }.
// Settles with the field's text (or true without a field) when confirmed,
// null when cancelled. Dialogs asked for while one is open wait their turn.
let dialogTurn = Promise.resolve();

function dialog(opts) {
  const shown = dialogTurn.then(() => new Promise((resolve) => openDialog(opts, resolve)));
  dialogTurn = shown.then(() => {}, () => {});
  return shown;
}

const askText = (title, value) => dialog({ title, value, ok: 'Save', cancel: 'Cancel' });
// A question whose action cannot be undone: focus starts on Cancel, so a
// stray Enter or click keeps things as they are.
const askYes = (title, ok) => dialog({ title, ok, cancel: 'Cancel', focusCancel: true });
const tell = (title) => dialog({ title, ok: 'OK' });

function openDialog(opts, resolve) {
  const opener = document.activeElement;
  const scrim = el('div', 'modal-scrim');
  const box = el('form', 'modal');
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-labelledby', 'modal-title');
  box.noValidate = true;
  const title = el('h2', 'modal-title');
  title.id = 'modal-title';
  title.textContent = text(opts.title);
  box.append(title);
  let field = null;
  if (opts.value !== undefined) {
    field = el('input', 'modal-field');
    field.type = 'text';
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.value = text(opts.value);
    field.setAttribute('aria-labelledby', 'modal-title');
    box.append(field);
  }
  const btns = el('div', 'modal-btns');
  let cancel = null;
  if (opts.cancel) {
    cancel = el('button', 'btn');
    cancel.type = 'button';
    cancel.textContent = opts.cancel;
    btns.append(cancel);
  }
  const ok = el('button', 'btn primary');
  ok.type = 'submit';
  ok.textContent = opts.ok || 'OK';
  btns.append(ok);
  box.append(btns);
  scrim.append(box);

  const views = VIEWS.map($).filter(Boolean);
  let open = true;
  const close = (answer) => {
    if (!open) return;
    open = false;
    document.removeEventListener('focusin', keepInside, true);
    scrim.remove();
    for (const v of views) v.inert = false;
    if (opener && opener !== document.body && isShown(opener) && !opener.disabled) opener.focus();
    resolve(answer);
  };
  // Focus never leaves the dialog while it is open.
  const keepInside = (ev) => {
    if (open && !box.contains(ev.target)) (field || ok).focus();
  };
  box.addEventListener('submit', (ev) => {
    ev.preventDefault();
    close(field ? field.value : true);
  });
  if (cancel) cancel.addEventListener('click', () => close(null));
  box.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      close(null);
    } else if (ev.key === 'Tab') {
      const stops = [field, cancel, ok].filter(Boolean);
      const at = stops.indexOf(document.activeElement);
      const next = ev.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at === stops.length - 1 ? 0 : at + 1);
      ev.preventDefault();
      stops[next].focus();
    }
  });

  // A press on the backdrop must not take focus out of the dialog.
  scrim.addEventListener('mousedown', (ev) => { if (ev.target === scrim) ev.preventDefault(); });
  for (const v of views) v.inert = true;
  document.body.insertBefore(scrim, document.body.querySelector('script'));
  document.addEventListener('focusin', keepInside, true);
  if (field) {
    field.focus();
    field.select();
  } else {
    (opts.focusCancel && cancel ? cancel : ok).focus();
  }
}

function storeGet(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
function storeSet(key, value) {
  try { localStorage.setItem(key, value); } catch (e) { /* storage full or off: keep going in memory */ }
}
function storeDel(key) {
  try { localStorage.removeItem(key); } catch (e) { /* nothing to remove */ }
}

function readRecents() {
  try {
    const v = JSON.parse(storeGet('qv_recent'));
    return Array.isArray(v) ? v.filter((k) => typeof k === 'string') : [];
  } catch (e) {
    return [];
  }
}

// ---------------------------------------------------------------- state

// What the desktop around the window was last told (see reportStatus); it
// starts out as the signed-out, unprotected state the desktop assumes.
const SIGNED_OUT_STATUS = JSON.stringify({ state: 'unprotected', location: null, target: null, signedIn: false });

const S = {
  user: null,
  ready: false, // signed in and the first list and tunnel check are done
  base: API_BASE,
  locations: [],
  kinds: ['res'],
  selected: storeGet('qv_city') || null,
  selKind: storeGet('qv_kind') || 'res',
  tab: 'locations',
  recents: readRecents(),
  connected: false,
  working: false,
  releasing: false, // a release of the service's side of a lost tunnel runs
  releaseDone: null,
  timer: null,
  connSince: 0,
  realIp: null,
  realIpWanted: false, // the own address is measured once no tunnel is up
  exitIp: null,
  exitGeo: {},
  exitPending: false,
  connectionId: 0,
  statusCall: null, // the vpn_status call in flight, if any
  statusErr: null,
  watched: false, // vpn_status answers without starting a process: checks may be frequent
  watchTimer: null,
  blocked: false, // the tunnel dropped and the kill switch holds
  lastStatus: SIGNED_OUT_STATUS,
  droppedNotice: false,
  signingIn: false,
  loggingOut: false,
  nameBusy: false,
  avatarBusy: null, // which avatar command runs: 'pick:' + a name, 'upload' or 'remove'
  pickFocus: null,
  rowFocus: null,
  onTunnelDown: null, // told once the disconnect's vpn_disconnect has answered
};

// The control that takes focus when a view shows and focus is not in it yet.
function defaultFocus(id) {
  if (id === 'view-login') return $('in-user');
  if (id === 'view-settings') return $('btn-back-settings');
  if (id === 'view-account') return $('btn-back-account');
  const tog = $('btn-toggle');
  if (S.selected && !S.connected && !tog.disabled) return tog;
  return $('in-search');
}

function show(id, focus) {
  for (const v of VIEWS) {
    const node = $(v);
    if (node) node.classList.toggle('hidden', v !== id);
  }
  const view = $(id);
  const target = focus ? $(focus) : null;
  if (target && isShown(target)) target.focus();
  else if (view && !view.contains(document.activeElement)) {
    const next = defaultFocus(id);
    if (next) next.focus();
  }
}

function diag(...parts) {
  const stamp = new Date().toISOString().slice(11, 23);
  const line = '[' + stamp + '] ' + parts.map((p) => String(p)).join(' ');
  DIAG.push(line);
  if (DIAG.length > DIAG_MAX) DIAG.shift();
  try { console.log('[qv]', line); } catch (e) { /* no console: the log still keeps the line */ }
  const settings = $('view-settings');
  if ($('diag-log') && settings && !settings.classList.contains('hidden')) renderDiag();
}

// ---------------------------------------------------------------- location list

function kindLabel(kind) {
  return kind === 'dc' ? 'datacenter' : 'residential';
}

function locKey(loc) {
  return text(loc.city) + ':' + (loc.kind || 'res');
}

function selKey() {
  return text(S.selected) + ':' + (S.selKind || 'res');
}

// The selected location as the current list has it.
function listedLoc() {
  if (!S.selected) return null;
  const key = selKey();
  return S.locations.find((l) => locKey(l) === key) || null;
}

// The selected location for display. A refresh may drop the location the
// tunnel runs to while it still runs; until it is disconnected the page keeps
// showing it as last seen (S.activeLoc), so it reads Protected and Disconnect
// still works.
function selectedLoc() {
  // A tunnel adopted at start-up whose location the backend did not know.
  if (S.connected && S.activeLoc && !S.activeKey) return S.activeLoc;
  const loc = listedLoc();
  if (loc || !S.connected || !S.selected || selKey() !== S.activeKey) return loc;
  return S.activeLoc || null;
}

// A selection the list no longer has is cleared (the stored one stays, so the
// next start tries it again).
function dropMissingSelection() {
  if (S.selected && !selectedLoc()) {
    S.selected = null;
    S.selKind = S.kinds.includes('res') ? 'res' : S.kinds[0];
  }
}

async function refreshLocations() {
  try {
    const r = await call('api_locations');
    const list = r && Array.isArray(r.locations) ? r.locations : [];
    S.locations = list.filter((l) => l && typeof l === 'object');
    if (r && Array.isArray(r.kinds) && r.kinds.length) S.kinds = r.kinds;
    const live = S.activeKey ? S.locations.find((l) => locKey(l) === S.activeKey) : null;
    if (live) S.activeLoc = live;
  } catch (e) {
    diag('locations refresh failed:', errText(e));
  }
  dropMissingSelection();
  renderLocs();
  paintMain();
}

function visibleLocations() {
  const q = $('in-search').value.toLowerCase();
  let list = S.locations;
  if (S.tab === 'recents') {
    list = [];
    for (const key of S.recents) {
      const loc = S.locations.find((l) => locKey(l) === key);
      if (loc) list.push(loc);
    }
  }
  if (q.length >= 2) {
    list = list.filter((l) =>
      text(l.city).toLowerCase().includes(q) ||
      text(l.label).toLowerCase().includes(q) ||
      text(l.exit_ip).includes(q));
  }
  return list;
}

function setFlagImage(holder, url, imgClass) {
  holder.replaceChildren();
  if (!url) {
    holder.innerHTML = IC.pin;
    return;
  }
  const img = el('img', imgClass);
  img.alt = '';
  img.loading = 'lazy';
  img.onerror = () => { holder.innerHTML = IC.pin; };
  img.src = text(url);
  holder.append(img);
}

// The row that stands for the list in the tab order (one row at a time is
// reachable with Tab; the arrows move between rows).
function rovingRow(rows, ...keys) {
  for (const k of keys) {
    const row = k ? rows.find((r) => r.dataset.key === k) : null;
    if (row) return row;
  }
  return rows[0];
}

function listRows() {
  return [...$('loc-list').querySelectorAll('.loc')];
}

// ring: show the focus ring even though a click (not a key) moved focus
// here: the user must see where it went.
function focusRow(row, ring) {
  if (!row) return;
  for (const r of listRows()) r.tabIndex = r === row ? 0 : -1;
  if (ring) {
    row.classList.add('ring');
    row.addEventListener('blur', () => row.classList.remove('ring'), { once: true });
  }
  row.focus();
}

function onRowKey(ev, loc, row) {
  if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
  const rows = listRows();
  const at = rows.indexOf(row);
  let to = null;
  switch (ev.key) {
    case 'Enter':
    case ' ':
      ev.preventDefault();
      pickLocation(loc);
      return;
    case 'ArrowDown': to = rows[Math.min(rows.length - 1, at + 1)]; break;
    case 'ArrowUp':
      if (at === 0) {
        ev.preventDefault();
        $('in-search').focus();
        return;
      }
      to = rows[at - 1];
      break;
    case 'Home': to = rows[0]; break;
    case 'End': to = rows[rows.length - 1]; break;
    default: return;
  }
  ev.preventDefault();
  focusRow(to);
}

function renderLocs() {
  for (const b of document.querySelectorAll('.sidetab')) {
    const on = b.dataset.tab === S.tab;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const box = $('loc-list');
  // A rebuild must not take focus away from the row the user is on.
  const active = document.activeElement;
  const hadFocus = !!active && box.contains(active);
  const focusKey = hadFocus && active.dataset ? active.dataset.key : null;
  box.replaceChildren();
  const list = visibleLocations();
  if (!list.length) {
    const p = el('p', 'hint');
    p.textContent = 'No locations found.';
    box.append(p);
    if (hadFocus) $('in-search').focus();
    return;
  }
  const current = S.selected ? selKey() : null;
  const rows = [];
  for (const loc of list) {
    const key = locKey(loc);
    const row = el('div', key === current ? 'loc sel' : 'loc');
    row.setAttribute('role', 'listitem');
    if (key === current) row.setAttribute('aria-current', 'true');
    row.dataset.key = key;
    row.tabIndex = -1;
    row.title = 'Connect to ' + text(loc.label) + ' (' + kindLabel(loc.kind) + ')';

    const flag = el('span', 'flagwrap');
    setFlagImage(flag, loc.flag, 'flag');

    const meta = el('div', 'meta');
    const name = el('b');
    name.textContent = text(loc.label);
    const second = el('span');
    let line = '';
    if (loc.exit_ip) line += text(loc.exit_ip) + ' · ';
    if (S.kinds.length > 1) line += kindLabel(loc.kind) + ' · ';
    second.textContent = line + 'WireGuard';
    meta.append(name, second);

    const dot = el('span', S.connected && key === S.activeKey ? 'dot up' : 'dot');

    row.append(flag, meta, dot);
    row.addEventListener('click', () => { pickLocation(loc); });
    row.addEventListener('keydown', (ev) => { onRowKey(ev, loc, row); });
    row.addEventListener('focus', () => { S.rowFocus = key; });
    rows.push(row);
  }
  box.append(...rows);
  const home = rovingRow(rows, focusKey, S.rowFocus, current);
  home.tabIndex = 0;
  if (hadFocus) home.focus();
}

function storeSelection(loc) {
  S.selected = loc.city;
  S.selKind = loc.kind || 'res';
  storeSet('qv_city', text(S.selected));
  storeSet('qv_kind', S.selKind);
}

// Selects a location as a row click does, remembered for the next start.
function selectLocation(loc) {
  storeSelection(loc);
  renderLocs();
  paintMain();
}

async function pickLocation(loc) {
  // While a connect or disconnect runs the selection must stay on the tunnel it works on.
  if (S.working && !S.releasing) return;
  if (!S.connected) {
    selectLocation(loc);
    return;
  }
  // Connected: the new place shows as Connecting from the start, never as
  // Protected before its tunnel is up.
  storeSelection(loc);
  const moving = reconnect();
  renderLocs();
  await moving;
}

// The newest recent connection the list still has.
function recentLoc() {
  for (const key of S.recents) {
    const loc = S.locations.find((l) => locKey(l) === key);
    if (loc) return loc;
  }
  return null;
}

function pushRecent(key) {
  S.recents = [key, ...S.recents.filter((k) => k !== key)].slice(0, 10);
  storeSet('qv_recent', JSON.stringify(S.recents));
}

// ---------------------------------------------------------------- connection display

function fmtDur(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function geoLabel(geo, fallback) {
  const g = geo || {};
  let out = [text(g.city), text(g.region)].filter(Boolean).join(', ');
  if (g.country) out = out ? out + ' ' + text(g.country) : text(g.country);
  return out || fallback;
}

function geoOf(r) {
  const conn = (r && r.connection) || {};
  const geo = { city: r.city, region: r.region, country: r.country };
  const org = conn.isp || conn.org;
  if (org) geo.org = org;
  return geo;
}

function exitOf(loc) {
  if (S.exitIp) return { ip: S.exitIp, geo: S.exitGeo || {}, stale: false };
  return {
    ip: (loc && loc.exit_ip) || null,
    geo: (loc && loc.exit_geo) || {},
    stale: !!loc && loc.exit_stale === true,
  };
}

function setExitTag(ip, stale) {
  const tag = $('exit-tag');
  if (!ip) {
    tag.classList.add('hidden');
    tag.textContent = '';
    return;
  }
  tag.textContent = text(ip) + (stale ? ' · last known' : '');
  tag.classList.remove('hidden');
}

function setFlag(loc) {
  setFlagImage($('cc-flag'), loc && loc.flag, 'cc-flagimg');
}

const IPV4_RE = /^\d{1,3}(\.\d{1,3}){3}$/;

// An address cell: a dotted quad keeps to one line.
function addrCell(key, value, cls) {
  const cell = textCell(key, value, cls);
  if (IPV4_RE.test(text(value))) cell.querySelector('.v').classList.add('ipv4');
  return cell;
}

function textCell(key, value, cls) {
  const cell = el('div', 'cell');
  const k = el('div', 'k');
  k.textContent = text(key);
  const v = el('div', cls ? 'v ' + cls : 'v');
  v.textContent = text(value);
  cell.append(k, v);
  return cell;
}

function connError(msg) {
  const box = $('conn-err');
  if (!msg) {
    box.classList.add('hidden');
    box.textContent = '';
    return;
  }
  box.textContent = text(msg);
  box.classList.remove('hidden');
}

function paintState(cls, icon, title, sub, btnText, variant, disabled) {
  $('banner').className = 'status-header ' + cls;
  $('status-gradient').className = 'gradient ' + cls;
  $('banner-ic').innerHTML = icon;
  $('banner-title').textContent = title;
  $('banner-sub').textContent = sub;
  const tog = $('btn-toggle');
  tog.className = 'btn ' + variant + ' large';
  tog.textContent = btnText;
  if (S.working) tog.setAttribute('aria-busy', 'true');
  else tog.removeAttribute('aria-busy');
  setDisabled(tog, disabled);
}

function paintMain() {
  const loc = selectedLoc();
  setFlag(loc);
  const change = $('btn-change');
  if (S.working && S.disconnecting) {
    paintState('connecting', IC.gear, 'Disconnecting', '• Your traffic will no longer be protected',
      'Disconnecting…', 'secondary', true);
    change.classList.add('hidden');
    setExitTag(null, false);
  } else if (S.working && !S.releasing) {
    paintState('connecting', IC.gear, 'Connecting', '• Protecting your digital identity...',
      'Connecting…', 'secondary', true);
    change.classList.add('hidden');
    setExitTag(null, false);
  } else if (S.connected && loc) {
    const label = text(loc.label);
    paintState('protected', IC.lockClosed, 'Protected',
      '• ' + label + ' · connected for ' + fmtDur(Date.now() - S.connSince),
      'Disconnect', 'disruptive', false);
    change.classList.remove('hidden');
    const ex = exitOf(loc);
    $('cc-title').textContent = geoLabel(ex.geo, label);
    $('cc-sub').textContent = ex.ip ? text(ex.ip) : 'locating exit…';
    setExitTag(ex.ip, ex.stale);
  } else if (S.blocked) {
    paintState('unprotected', IC.lockClosed, 'Internet blocked',
      '• The tunnel went down outside the program', 'Connect again', 'primary', false);
    change.classList.add('hidden');
    $('cc-title').textContent = loc ? text(loc.label) : 'No location selected';
    $('cc-sub').textContent = 'Blocked until you connect again or disconnect';
    setExitTag(null, false);
  } else {
    // While the service's side of a lost tunnel is released, Connect waits.
    paintState('unprotected', IC.lockOpen, 'Unprotected',
      '• Encrypt your online activity by connecting to a location.', 'Connect', 'primary', S.working);
    change.classList.add('hidden');
    $('cc-title').textContent = loc ? text(loc.label) : 'No location selected';
    $('cc-sub').textContent = loc && loc.exit_ip ? text(loc.exit_ip)
      : (S.selected ? 'Ready to connect' : 'Pick a location on the left');
    setExitTag(loc && loc.exit_ip, !!loc && loc.exit_stale === true);
  }
  paintDetails(loc);
  reportStatus();
}

// ---------------------------------------------------------------- the desktop around the window

function labelOf(loc) {
  return loc ? (text(loc.label) || text(loc.city) || null) : null;
}

// The location of the tunnel that runs, whatever is selected meanwhile.
function liveLoc() {
  if (!S.connected) return null;
  const listed = S.activeKey ? S.locations.find((l) => locKey(l) === S.activeKey) : null;
  return listed || S.activeLoc || null;
}

// The state the banner shows, in the words of ui_status.
function shownState() {
  if (S.working && S.disconnecting) return 'disconnecting';
  if (S.working && !S.releasing) return 'connecting';
  if (S.connected && selectedLoc()) return 'protected';
  return 'unprotected';
}

// Tells the desktop (tray icon, notifications) what the page shows, when
// that differs from what it was last told. A tunnel lost behind the page's
// back is told as such once (droppedNotice).
function reportStatus() {
  if (S.user && !S.ready) return; // the sign-in is still being set up
  const signedIn = !!S.user;
  const loc = signedIn ? selectedLoc() : null;
  const state = signedIn ? shownState() : 'unprotected';
  const rec = {
    state,
    // Only where the tunnel runs: never a place picked but not yet reached.
    location: state === 'protected' || state === 'disconnecting' ? labelOf(liveLoc()) : null,
    target: signedIn ? labelOf(S.selected ? loc : recentLoc()) : null,
    signedIn,
  };
  const key = JSON.stringify(rec);
  const dropped = S.droppedNotice;
  S.droppedNotice = false;
  if (key === S.lastStatus && !dropped) return;
  S.lastStatus = key;
  rec.dropped = dropped;
  call('ui_status', rec).catch(() => { /* the window goes on without its desktop */ });
}

function paintDetails(loc) {
  const box = $('details');
  box.replaceChildren();
  if (S.connected && loc) {
    const ex = exitOf(loc);
    const g = ex.geo || {};
    const cells = [
      addrCell('VPN IP', ex.ip ? ex.ip : 'locating…', 'ok'),
      textCell('Location', geoLabel(g, text(loc.label))),
      textCell('Exit type', kindLabel(loc.kind)),
    ];
    const area = [text(g.city), text(g.region)].filter(Boolean).join(', ');
    if (area) cells.push(textCell('Area', area));
    if (g.country) cells.push(textCell('Country', g.country));
    if (g.org) cells.push(textCell('Provider', g.org));
    cells.push(textCell('Protocol', 'WireGuard'), textCell('Session', 'Active', 'ok'));
    box.className = 'details c' + Math.min(cells.length, 7);
    box.append(...cells);
  } else {
    box.className = 'details c3';
    box.append(
      addrCell('Your IP address', S.realIp || '—'),
      textCell('Location', loc ? text(loc.label) : '—'),
      textCell('Protocol', 'WireGuard'));
  }
}

// ---------------------------------------------------------------- measurements

async function fetchRealIp() {
  try {
    const r = await call('api_geo');
    const ip = text(r && r.ip).trim();
    S.realIp = IP_RE.test(ip) ? ip : null;
  } catch (e) {
    S.realIp = null;
  }
  paintMain();
}

// Measures the exit through the tunnel. An answer that arrives after its
// connection has ended or been replaced is dropped.
async function fetchExitIp() {
  if (!S.connected || S.exitIp || S.exitPending) return;
  const id = S.connectionId;
  S.exitPending = true;
  try {
    const r = await call('api_geo');
    if (S.connected && S.connectionId === id) {
      const ip = text(r && r.ip).trim();
      if (IP_RE.test(ip)) {
        S.exitIp = ip;
        S.exitGeo = geoOf(r);
        diag('exit measured in-tunnel:', ip, text(r.city) + (r.country ? ' ' + text(r.country) : ''));
      } else {
        diag('exit fetch: response had no valid ip:', ip.slice(0, 60));
      }
    }
  } catch (e) {
    if (S.connected && S.connectionId === id) diag('exit fetch failed:', errText(e));
  }
  if (S.connectionId === id) S.exitPending = false;
  paintMain();
}

// ---------------------------------------------------------------- timer

function stopTimer() {
  if (S.timer !== null) clearInterval(S.timer);
  if (S.watchTimer !== null) clearInterval(S.watchTimer);
  S.timer = null;
  S.watchTimer = null;
}

// since: when the tunnel came up (ms since the epoch); now when not given.
function startTimer(since) {
  stopTimer();
  // A start time in the future (a clock set back since) counts from now.
  const now = Date.now();
  S.connSince = typeof since === 'number' && Number.isFinite(since) && since <= now ? since : now;
  let polls = 0;
  let ticks = 0;
  let nextLocations = 0;
  let nextExit = 0;
  if (S.watched) S.watchTimer = setInterval(checkTunnel, WATCH_MS);
  S.timer = setInterval(() => {
    if (!S.connected) return;
    ticks += 1;
    if (!S.watched && ticks % CHECK_TICKS === 0) checkTunnel();
    paintMain();
    const elapsed = Date.now() - S.connSince;
    const loc = selectedLoc();
    const resolved = !!loc && !!loc.exit_ip && loc.exit_stale !== true && !!(loc.exit_geo && loc.exit_geo.city);

    if (loc && loc.exit_ip && !S.exitIp) {
      S.exitIp = loc.exit_ip;
      S.exitGeo = loc.exit_geo || {};
      diag('exit resolved from server:', loc.exit_ip);
    }
    if ((!S.exitIp || !(S.exitGeo && S.exitGeo.city)) && !resolved && elapsed >= nextLocations) {
      nextLocations = elapsed + 5000;
      refreshLocations();
    }
    if (!S.exitIp && elapsed >= nextExit) {
      nextExit = elapsed + 7000;
      fetchExitIp();
    }
    if (!S.exitIp && !(loc && loc.exit_ip)) {
      polls += 1;
      if (polls >= 30) {
        polls = 0;
        // The check belongs to this connection only: a reconnect finished
        // while the list was loading must not be torn down by it.
        const id = S.connectionId;
        refreshLocations().then(() => {
          // The list itself decides: a location that left it has no tunnel
          // to wait for, whatever it last said.
          const now = listedLoc();
          if (!S.connected || S.connectionId !== id) return;
          if (!now || (!now.exit_ip && now.connected !== true)) {
            S.connected = false;
            stopTimer();
            dropMissingSelection();
            connError(GIVE_UP_TEXT);
            paintMain();
            renderLocs(); // the row's green dot follows S.connected
          }
        });
      }
    }
  }, 1000);
}

// ---------------------------------------------------------------- the tunnel's real state

// Asks the backend whether our tunnel runs. One call at a time: a caller
// that comes while one is out shares its answer.
function vpnStatus() {
  if (!S.statusCall) {
    const p = call('vpn_status');
    S.statusCall = p;
    const done = () => { if (S.statusCall === p) S.statusCall = null; };
    p.then(done, done);
  }
  return S.statusCall;
}

function clearListExits() {
  S.locations = S.locations.map((l) => ({ ...l, connected: false, exit_ip: null, exit_geo: {}, exit_stale: false }));
}

// Once a sign-in has its list: a tunnel that already runs for this account
// (brought up by an earlier run) is taken over. A tunnel this machine brought
// up for the account and that is gone now (the backend says `lost`) is
// released at the service, which may still hold its exit. Anything else the
// service lists as connected is shown as the service says: it may be another
// machine's of the same account, or one that runs here unrecorded. Answers
// whether a tunnel was taken over.
async function settleTunnelAtStart() {
  const session = S.connectionId;
  let r;
  try {
    r = await vpnStatus();
  } catch (e) {
    diag('tunnel status failed:', errText(e));
    return false;
  }
  if (S.connectionId !== session || !S.user) return false; // signed out meanwhile
  r = r && typeof r === 'object' ? r : {};
  S.watched = r.watched === true;
  if (typeof r.up !== 'boolean') {
    // The check itself failed (the system could not be asked): no answer
    // yet, so nothing is taken over or released on it. Asked again shortly,
    // as a tunnel may well be running.
    askAgainAtStart(session, 0);
    return false;
  }
  return settleOnAnswer(r);
}

// Delays, in seconds, of the start-up check's retries after an unanswered one.
const START_CHECK_RETRIES = [1, 2, 4, 8];

function askAgainAtStart(session, n) {
  if (n >= START_CHECK_RETRIES.length) {
    diag('tunnel status unknown: gave up asking');
    return;
  }
  setTimeout(async () => {
    // Only while nothing has happened since: a connect, sign-out or the
    // user's own choice has its own idea of the tunnel.
    const idle = () => S.connectionId === session && S.user && !S.working && !S.connected && !S.blocked;
    if (!idle()) return;
    let r;
    try {
      r = await vpnStatus();
    } catch (e) {
      r = null;
    }
    if (!idle()) return;
    r = r && typeof r === 'object' ? r : {};
    if (typeof r.up !== 'boolean') {
      askAgainAtStart(session, n + 1);
      return;
    }
    S.watched = r.watched === true;
    if (settleOnAnswer(r)) {
      // The own address measured meanwhile went through the tunnel.
      S.realIp = null;
      S.realIpWanted = true;
      paintMain();
    }
  }, START_CHECK_RETRIES[n] * 1000);
}

// Acts on a definite answer of the start-up check; answers whether the
// tunnel was taken over.
function settleOnAnswer(r) {
  if (r.up === true && r.profile) {
    adoptTunnel(r);
    return true;
  }
  if (r.up === false && r.killSwitch === true) {
    // Dropped before this start, and still sealed: only the user lifts it.
    S.blocked = true;
    showBlocked();
    paintMain();
    return false;
  }
  if (r.lost === true) releaseServiceSide(false);
  return false;
}

function adoptTunnel(r) {
  const kind = r.kind ? text(r.kind) : 'res';
  const city = r.city ? text(r.city) : null;
  if (city) {
    S.selected = city;
    S.selKind = kind;
    storeSet('qv_city', city);
    storeSet('qv_kind', kind);
  }
  const key = city ? city + ':' + kind : null;
  S.connected = true;
  S.activeKey = key;
  S.activeLoc = (key && S.locations.find((l) => locKey(l) === key)) || { city, kind, label: city || text(r.profile) };
  S.exitIp = null;
  S.exitGeo = {};
  S.exitPending = false;
  S.connectionId += 1;
  diag('tunnel already up:', text(r.profile));
  startTimer(typeof r.since === 'number' ? r.since : null);
  fetchExitIp();
  renderLocs();
  paintMain();
}

// Frees the service's side of a tunnel that is not up here. Connect waits
// for it (the page shows Unprotected meanwhile); a sign-out ends the wait.
function releaseServiceSide(dropped) {
  const id = S.connectionId;
  S.working = true;
  S.releasing = true;
  if (!dropped) {
    clearListExits();
    renderLocs();
  }
  paintMain();
  S.releaseDone = (async () => {
    try { await call('api_disconnect_server'); } catch (e) { /* the service frees the exit on its own */ }
    if (S.connectionId !== id || S.loggingOut) return;
    if (!dropped) diag('service held a tunnel that is not up here; released');
    S.working = false;
    S.releasing = false;
    S.releaseDone = null;
    paintMain();
    if (S.realIpWanted) {
      S.realIpWanted = false;
      fetchRealIp();
    }
    await refreshLocations();
  })();
  return S.releaseDone;
}

// While connected: does the tunnel still run? Asked every few timer ticks
// and whenever the window comes back into view.
async function checkTunnel() {
  if (!S.user || !S.connected || S.working || S.loggingOut || S.statusCall) return;
  const id = S.connectionId;
  let r;
  try {
    r = await vpnStatus();
  } catch (e) {
    const msg = errText(e);
    if (msg !== S.statusErr) diag('tunnel check failed:', msg);
    S.statusErr = msg;
    return;
  }
  S.statusErr = null;
  if (!r || typeof r !== 'object' || r.up !== false) return;
  if (!S.connected || S.working || S.loggingOut || S.connectionId !== id) return;
  tunnelDropped(r.killSwitch === true);
}

// The page no longer holds a connection: its state, timer and the list's
// exits go, and a location that left the list while connected is dropped.
function endConnection() {
  S.disconnecting = false;
  S.connected = false;
  S.connectionId += 1;
  S.exitIp = null;
  S.exitGeo = {};
  S.exitPending = false;
  S.activeKey = null;
  S.activeLoc = null;
  stopTimer();
  clearListExits();
  dropMissingSelection();
  renderLocs();
}

// The tunnel went down behind the page's back: the page ends the connection
// as a disconnect does, says so, and tells the desktop. While the kill
// switch holds, the service's side stays too: releasing it would take the
// kill switch down with it, and only the user may do that (Disconnect).
function tunnelDropped(blocked) {
  diag('tunnel went down outside the program' + (blocked ? '; internet blocked' : ''));
  endConnection();
  S.droppedNotice = true;
  if (blocked) {
    S.blocked = true;
    showBlocked();
    paintMain();
    return;
  }
  connError(DROPPED_TEXT);
  releaseServiceSide(true);
}

// The blocked state's words, with the Disconnect that lifts the block.
function showBlocked() {
  connError(BLOCKED_TEXT);
  const off = el('button', 'link');
  off.id = 'btn-unblock';
  off.type = 'button';
  off.textContent = 'Disconnect';
  off.addEventListener('click', unblock);
  $('conn-err').append(' ', off);
}

// Disconnect from the blocked state: the kill switch and the service's side go.
async function unblock() {
  if (S.working || !S.blocked) return;
  const id = S.connectionId;
  S.blocked = false;
  connError('');
  S.working = true;
  S.disconnecting = true;
  paintMain();
  try { await call('vpn_disconnect'); } catch (e) { /* it never fails */ }
  try { await call('api_disconnect_server'); } catch (e) { /* the service frees the exit on its own */ }
  if (S.connectionId !== id) return; // signed out meanwhile
  S.working = false;
  S.disconnecting = false;
  paintMain();
  refreshLocations();
}

// ---------------------------------------------------------------- connect, disconnect, sign-out

function seconds(since) {
  return ((Date.now() - since) / 1000).toFixed(1);
}

// Thrown by the connect sequence when a sign-out ended its attempt while it
// waited: the sign-out has already reset the page, so the caller leaves
// everything as it is (a later sign-in may have started work of its own).
class AttemptEnded extends Error {}

function endedAttempt() {
  diag('connect answer dropped: signed out meanwhile');
  return new AttemptEnded('signed out meanwhile');
}

async function doConnectFlow(city, kind) {
  const k = kind || 'res';
  const key = text(city) + ':' + k;
  const started = Date.now();
  const attempt = S.connectionId;
  diag('connect start', key);
  let r;
  try {
    r = await call('api_connect', { city, kind: k });
  } catch (e) {
    diag('api_connect threw after', seconds(started) + 's:', errText(e));
    if (S.connectionId !== attempt) throw endedAttempt();
    throw e;
  }
  r = r && typeof r === 'object' ? r : {};
  diag('api_connect returned after', seconds(started) + 's',
    'profile=' + (r.profile ? text(r.profile) : '(none)'),
    'exit=' + (r.exit_ip ? text(r.exit_ip) : '(pending)'));
  if (S.connectionId !== attempt) throw endedAttempt();
  if (!r.profile) throw new Error(NO_TUNNEL_TEXT);

  S.exitIp = r.exit_ip || null;
  S.exitGeo = r.exit_geo || {};
  S.exitPending = false;
  S.connected = true;
  S.activeKey = key;
  S.activeLoc = S.locations.find((l) => locKey(l) === key) || { city, kind: k, label: text(city) };
  S.connectionId += 1;
  const connection = S.connectionId;
  pushRecent(key);
  startTimer();
  fetchExitIp();
  paintMain(); // still Connecting, but the grid now shows the connection's cells

  await refreshLocations();
  if (S.connectionId !== connection) throw endedAttempt();
  const loc = selectedLoc();
  if (loc && loc.exit_ip && loc.exit_stale !== true) {
    S.exitIp = loc.exit_ip;
    S.exitGeo = loc.exit_geo || {};
  }
  paintMain();
}

async function toggle() {
  if (S.working) return;
  if (!S.selected && !S.connected) {
    S.tab = 'locations';
    renderLocs();
    // Pressed from the keyboard: the list is where a location is picked.
    if (document.activeElement === $('btn-toggle')) focusRow(listRows().find((r) => r.tabIndex === 0));
    return;
  }
  connError('');
  const wasBlocked = S.blocked;
  S.blocked = false;

  if (S.connected) {
    S.working = true;
    S.disconnecting = true;
    const connection = S.connectionId;
    paintMain();
    const waiter = S.onTunnelDown;
    S.onTunnelDown = null;
    try {
      await call('vpn_disconnect');
      if (waiter) waiter();
    } catch (e) {
      if (S.connectionId === connection) connError(errText(e));
    }
    try { await call('api_disconnect_server'); } catch (e) { /* the service frees the exit on its own */ }
    // A sign-out meanwhile has taken the tunnel down and reset the page itself.
    if (S.connectionId !== connection) return;
    S.working = false;
    endConnection();
    paintMain();
    if (S.realIpWanted) {
      S.realIpWanted = false;
      fetchRealIp();
    }
    refreshLocations();
    return;
  }

  S.working = true;
  paintMain();
  if (wasBlocked) {
    // The block also keeps the service out of reach, and the connect must
    // ask it: the dropped tunnel's leftovers and the block go first, and
    // the old exit is freed, as at a change of location.
    const attempt = S.connectionId;
    diag('connecting again: the block is lifted to reach the service');
    try { await call('vpn_disconnect'); } catch (e) { /* ignored: the connect below decides */ }
    try { await call('api_disconnect_server'); } catch (e) { /* ignored */ }
    if (S.connectionId !== attempt) return; // signed out meanwhile
  }
  try {
    await doConnectFlow(S.selected, S.selKind);
    diag('connect flow done, connected =', S.connected);
  } catch (e) {
    if (e instanceof AttemptEnded) return;
    const msg = errText(e);
    diag('connect flow failed:', msg);
    connError(msg);
  }
  S.working = false;
  paintMain();
}

async function reconnect() {
  if (S.working || !S.selected) return;
  connError('');
  S.working = true;
  S.connected = false;
  S.exitIp = null;
  S.exitGeo = {};
  S.exitPending = false;
  S.connectionId += 1;
  const attempt = S.connectionId;
  paintMain();
  // Free the old location first so two exits do not stay up.
  try { await call('vpn_disconnect'); } catch (e) { /* ignored: the connect below decides */ }
  try { await call('api_disconnect_server'); } catch (e) { /* ignored */ }
  // Signed out meanwhile: nobody wants the new connection any more.
  if (S.connectionId !== attempt) return;
  try {
    await doConnectFlow(S.selected, S.selKind);
    diag('reconnect flow done, connected =', S.connected);
  } catch (e) {
    if (e instanceof AttemptEnded) return;
    const msg = errText(e);
    diag('reconnect flow failed:', msg);
    connError(msg);
    S.connected = false;
    stopTimer();
  }
  S.working = false;
  paintMain();
  renderLocs(); // the row's green dot follows S.connected
}

// Runs one of the tray's actions: "connect" (to the selection, else to the
// newest recent the list has) or "disconnect". Settles when it is done.
// "disconnect-for-quit" disconnects as "disconnect" does but answers true as
// soon as the tunnel is down (or none is up), before the service has been
// told: the program is about to end. It answers false when it could not
// take the tunnel down (a connect or disconnect already runs).
async function qvDesktopAction(action) {
  if (action === 'disconnect-for-quit') {
    if (!S.connected && !S.working) return true;
    if (!S.connected || S.working) return false;
    let down;
    const tunnelDown = new Promise((resolve) => { down = resolve; });
    S.onTunnelDown = down;
    const finished = toggle().then(() => true);
    return Promise.race([tunnelDown.then(() => true), finished]);
  }
  if (action === 'connect') {
    if (S.releasing && S.releaseDone) await S.releaseDone;
    if (!S.user || !S.ready || S.working || S.connected) return;
    if (!S.selected) {
      const loc = recentLoc();
      if (loc) selectLocation(loc);
    }
    await toggle();
  } else if (action === 'disconnect') {
    if (!S.connected || S.working) return;
    await toggle();
  }
}

// Signs out and leaves nothing of the session behind that is unsafe to keep:
// no password, no messages. The recents stay (the tray offers the newest);
// the list opens on all locations again.
async function logout() {
  if (S.loggingOut) return;
  S.loggingOut = true;
  const btn = $('btn-logout');
  setBusy(btn, true);
  for (const cmd of ['vpn_disconnect', 'api_disconnect_server', 'api_logout']) {
    try { await call(cmd); } catch (e) { /* signing out goes on regardless */ }
  }
  S.connected = false;
  S.working = false;
  S.disconnecting = false;
  S.blocked = false;
  S.releasing = false;
  S.releaseDone = null;
  stopTimer();
  S.activeKey = null;
  S.activeLoc = null;
  S.user = null;
  S.ready = false;
  S.locations = [];
  S.selected = null;
  S.selKind = 'res';
  S.exitIp = null;
  S.exitGeo = {};
  S.exitPending = false;
  S.realIpWanted = false;
  S.connectionId += 1;
  S.tab = 'locations';
  S.rowFocus = null;
  storeDel('qv_city');
  storeDel('qv_kind');
  $('in-pass').value = '';
  $('login-err').textContent = '';
  connError('');
  renderLocs();
  paintMain();
  S.loggingOut = false;
  setBusy(btn, false);
  show('view-login');
  reportStatus();
}

// ---------------------------------------------------------------- account, avatars, diagnostics

function avatarList() {
  return Array.isArray(S.avatarFiles) ? S.avatarFiles : ['ghost'];
}

function avatarHtml(name) {
  if (name === 'ghost') return GHOST_SVG;
  if (typeof name !== 'string' || !avatarList().includes(name)) return '';
  const src = S.base + '/avatars/' + encodeURIComponent(name);
  return '<img src="' + escHtml(src) + '" alt="" loading="lazy" data-avatar-img>';
}

async function refreshMe() {
  try {
    const r = (await call('api_me')) || {};
    S.display = r.display_name || S.user;
    S.avatar = r.avatar || 'ghost';
    S.avatarFiles = Array.isArray(r.avatars) ? r.avatars.filter((n) => typeof n === 'string') : ['ghost'];
  } catch (e) {
    S.display = S.user;
    S.avatar = 'ghost';
    S.avatarFiles = ['ghost'];
  }
  paintIdentity();
}

function paintIdentity() {
  $('side-user').textContent = text(S.display || S.user);
  $('a-user').textContent = text(S.user);
  $('a-display').textContent = text(S.display || S.user);
  $('side-avatar').innerHTML = avatarHtml(S.avatar);
  $('a-avatar').innerHTML = avatarHtml(S.avatar);
  paintPicks();
}

// The avatar choices. While an avatar command runs every choice is disabled
// and the one acted on shows it; focus stays on the choice the user acted
// on across the rebuilds (or moves to the current avatar when it is gone).
function paintPicks() {
  const picks = $('avatar-picks');
  const active = document.activeElement;
  if (active && picks.contains(active) && active.dataset.pick) S.pickFocus = active.dataset.pick;
  else if (!focusLost()) S.pickFocus = null;
  const busy = S.avatarBusy;
  const mark = (node, tag) => {
    node.dataset.pick = tag;
    if (busy && busy === tag) {
      node.classList.add('busy');
      node.setAttribute('aria-busy', 'true');
    }
  };
  picks.replaceChildren();
  const names = avatarList();
  for (const name of names) {
    const b = el('button', name === S.avatar ? 'pick sel' : 'pick');
    b.type = 'button';
    b.title = text(name);
    b.setAttribute('aria-label', 'avatar ' + text(name));
    b.setAttribute('aria-pressed', name === S.avatar ? 'true' : 'false');
    b.innerHTML = avatarHtml(name);
    b.disabled = !!busy;
    mark(b, 'pick:' + name);
    b.addEventListener('click', () => { pickAvatar(name); });
    picks.append(b);
  }

  const upload = el('label', 'pick upload');
  upload.title = 'upload your own png/jpg (<= 512 KB)';
  upload.innerHTML = UPLOAD_SVG;
  upload.tabIndex = 0;
  upload.setAttribute('role', 'button');
  upload.setAttribute('aria-label', upload.title);
  const input = el('input', 'hidden');
  input.type = 'file';
  input.accept = 'image/png,image/jpeg';
  input.hidden = true;
  input.disabled = !!busy;
  if (busy) upload.setAttribute('aria-disabled', 'true');
  mark(upload, 'upload');
  input.addEventListener('change', () => { uploadAvatar(input); });
  upload.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    if (!input.disabled) input.click();
  });
  upload.append(input);
  picks.append(upload);

  // "remove my upload" applies to a current upload only. While the user has
  // an upload its place is kept (unseen) also when another avatar is
  // current, so choosing the upload does not move the choices under the
  // pointer.
  const isUpload = (n) => typeof n === 'string' && n.startsWith('u-');
  if (names.some(isUpload) || busy === 'remove') {
    const rm = el('button', 'mini');
    rm.type = 'button';
    rm.textContent = 'remove my upload';
    rm.disabled = !!busy;
    if (!isUpload(S.avatar) && busy !== 'remove') {
      rm.classList.add('reserved');
      rm.disabled = true;
      rm.tabIndex = -1;
      rm.setAttribute('aria-hidden', 'true');
    }
    mark(rm, 'remove');
    rm.addEventListener('click', () => { removeUpload(); });
    picks.append(rm);
  }

  if (S.pickFocus && !busy && focusLost() && isShown(picks)) {
    const want = [...picks.children].find((n) => n.dataset.pick === S.pickFocus);
    S.pickFocus = null;
    (want || picks.querySelector('.pick.sel') || picks.querySelector('.pick')).focus();
  }
}

// Runs one avatar command at a time; a failure is told in a dialog.
async function avatarCommand(tag, run) {
  if (S.avatarBusy) return;
  S.avatarBusy = tag;
  paintPicks();
  let failure = null;
  try {
    await run();
  } catch (e) {
    failure = errText(e);
  }
  S.avatarBusy = null;
  paintIdentity();
  if (failure !== null) await tell(failure);
}

function pickAvatar(name) {
  return avatarCommand('pick:' + name, async () => {
    await call('api_set_avatar', { avatar: name });
    S.avatar = name;
  });
}

async function uploadAvatar(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  if (S.avatarBusy) {
    input.value = '';
    return;
  }
  if (file.size > AVATAR_MAX_BYTES) {
    input.value = '';
    await tell('image must be <= 512 KB');
    return;
  }
  await avatarCommand('upload', async () => {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const r = (await call('api_upload_avatar', { data: Array.from(bytes) })) || {};
      if (typeof r.avatar === 'string') S.avatar = r.avatar;
      if (Array.isArray(r.avatars)) S.avatarFiles = r.avatars.filter((n) => typeof n === 'string');
    } catch (e) {
      input.value = '';
      throw e;
    }
  });
}

async function removeUpload() {
  if (S.avatarBusy) return;
  if (!(await askYes('remove your uploaded picture?', 'Remove'))) return;
  await avatarCommand('remove', async () => {
    const r = (await call('api_delete_avatar')) || {};
    S.avatar = r.avatar || 'ghost';
    if (Array.isArray(r.avatars)) S.avatarFiles = r.avatars.filter((n) => typeof n === 'string');
  });
}

// Cut to at most max UTF-16 units without leaving half of a surrogate pair behind.
function cutName(s, max) {
  let out = s.slice(0, max);
  const last = out.charCodeAt(out.length - 1);
  if (out.length === max && last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
  return out;
}

async function editName() {
  if (S.nameBusy) return;
  S.nameBusy = true;
  const btn = $('btn-edit-name');
  let failure = null;
  try {
    const current = text(S.display || S.user);
    const answer = await askText('display name', current);
    if (answer === null || answer === undefined) return;
    const trimmed = String(answer).trim();
    if (!trimmed || trimmed === current) return;
    setBusy(btn, true);
    try {
      const r = (await call('api_set_name', { displayName: cutName(trimmed, 24) })) || {};
      S.display = r.display_name;
      paintIdentity();
    } catch (e) {
      failure = errText(e);
    }
  } finally {
    S.nameBusy = false;
    setBusy(btn, false);
  }
  if (failure !== null) await tell(failure);
}

function renderDiag() {
  const box = $('diag-log');
  if (!box) return;
  box.textContent = DIAG.length ? DIAG.join('\n') : DIAG_EMPTY_TEXT;
  box.scrollTop = box.scrollHeight;
}

function copyDiag() {
  try {
    const p = navigator.clipboard.writeText(DIAG.join('\n'));
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (e) {
    // no clipboard: nothing to tell the user
  }
}

// ---------------------------------------------------------------- sign-in and start-up

async function enterApp(user) {
  S.user = user;
  S.ready = false;
  S.base = API_BASE;
  await refreshMe();
  await refreshLocations();
  if (S.user !== user) return;
  const adopted = await settleTunnelAtStart();
  // Measured through a tunnel, the own address would be the exit's: it waits
  // until the tunnel is down.
  if (adopted) S.realIpWanted = true;
  else fetchRealIp();
  S.ready = true;
  show('view-app');
  paintMain();
}

async function signIn() {
  if (S.signingIn) return;
  S.signingIn = true;
  const btn = $('btn-login');
  setBusy(btn, true);
  $('login-err').textContent = '';
  try {
    const user = await call('api_login', {
      apiBase: API_BASE,
      username: $('in-user').value.trim(),
      password: $('in-pass').value,
    });
    await enterApp(user);
  } catch (e) {
    $('login-err').textContent = errText(e);
  }
  S.signingIn = false;
  setBusy(btn, false);
}

function onSearchKey(ev) {
  if (ev.isComposing || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (ev.key === 'Enter') {
    ev.preventDefault();
    const loc = visibleLocations()[0];
    if (!loc) return;
    S.rowFocus = locKey(loc);
    focusRow(listRows()[0]);
    pickLocation(loc);
  } else if (ev.key === 'ArrowDown') {
    ev.preventDefault();
    focusRow(listRows()[0]);
  } else if (ev.key === 'Escape') {
    if (!$('in-search').value) return;
    ev.preventDefault();
    $('in-search').value = '';
    renderLocs();
  }
}

function wire() {
  $('login-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    signIn();
  });
  $('btn-toggle').addEventListener('click', () => { toggle(); });
  $('btn-change').addEventListener('click', () => {
    S.tab = 'locations';
    renderLocs();
    focusRow(listRows().find((r) => r.tabIndex === 0), true);
  });
  $('in-search').addEventListener('input', () => { renderLocs(); });
  $('in-search').addEventListener('keydown', onSearchKey);
  for (const b of document.querySelectorAll('.sidetab')) {
    b.addEventListener('click', () => {
      S.tab = b.dataset.tab;
      renderLocs();
    });
  }
  $('side-settings').addEventListener('click', () => {
    show('view-settings', 'btn-back-settings');
    renderDiag();
  });
  $('side-account').addEventListener('click', () => { show('view-account', 'btn-back-account'); });
  $('row-account').addEventListener('click', () => { show('view-account', 'btn-back-account'); });
  $('btn-back-settings').addEventListener('click', () => { show('view-app', 'side-settings'); });
  $('btn-back-account').addEventListener('click', () => { show('view-settings', 'row-account'); });
  $('btn-logout').addEventListener('click', () => { logout(); });
  $('btn-edit-name').addEventListener('click', () => { editName(); });
  $('btn-diag-copy').addEventListener('click', copyDiag);
  // Image errors do not bubble, so listen in the capture phase; this covers
  // every avatar image however it was inserted.
  document.addEventListener('error', (ev) => {
    const t = ev.target;
    if (t instanceof HTMLImageElement && t.hasAttribute('data-avatar-img')) {
      const tpl = document.createElement('template');
      tpl.innerHTML = GHOST_SVG;
      t.replaceWith(tpl.content);
    }
  }, true);
  // Back in view: the tunnel may have gone down while nobody looked.
  window.addEventListener('focus', () => { checkTunnel(); });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') checkTunnel();
  });
}

// No view shows until the restore has answered: a saved session goes
// straight to the main view, and the sign-in form appears only when there is
// none (typing into a form about to vanish loses the text).
async function start() {
  $('side-settings').innerHTML = IC.gear;
  $('banner-ic').innerHTML = IC.lockOpen;
  let user;
  try {
    user = await call('api_restore');
  } catch (e) {
    show('view-login');
    return;
  }
  try {
    await enterApp(user);
  } catch (e) {
    show('view-login');
  }
}

wire();
start();
