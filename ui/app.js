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
const DIAG_EMPTY_TEXT = '(no events yet — hit connect to trace)';
const AVATAR_MAX_BYTES = 512 * 1024;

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

function call(cmd, args) {
  try {
    return Promise.resolve(invoke(cmd, args || {}));
  } catch (e) {
    return Promise.reject(e);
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

const S = {
  user: null,
  base: API_BASE,
  locations: [],
  kinds: ['res'],
  selected: storeGet('qv_city') || null,
  selKind: storeGet('qv_kind') || 'res',
  tab: 'locations',
  recents: readRecents(),
  connected: false,
  working: false,
  timer: null,
  connSince: 0,
  realIp: null,
  exitIp: null,
  exitGeo: {},
  exitPending: false,
  connectionId: 0,
};

function show(id) {
  for (const v of VIEWS) {
    const node = $(v);
    if (node) node.classList.toggle('hidden', v !== id);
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

function renderLocs() {
  for (const b of document.querySelectorAll('.sidetab')) {
    const on = b.dataset.tab === S.tab;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const box = $('loc-list');
  box.replaceChildren();
  const list = visibleLocations();
  if (!list.length) {
    const p = el('p', 'hint');
    p.textContent = 'No locations found.';
    box.append(p);
    return;
  }
  const current = S.selected ? selKey() : null;
  for (const loc of list) {
    const key = locKey(loc);
    const row = el('div', key === current ? 'loc sel' : 'loc');
    row.setAttribute('role', 'listitem');
    row.tabIndex = 0;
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
    row.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') {
        ev.preventDefault();
        pickLocation(loc);
      }
    });
    box.append(row);
  }
}

async function pickLocation(loc) {
  // While a connect or disconnect runs the selection must stay on the tunnel it works on.
  if (S.working) return;
  S.selected = loc.city;
  S.selKind = loc.kind || 'res';
  storeSet('qv_city', text(S.selected));
  storeSet('qv_kind', S.selKind);
  renderLocs();
  paintMain();
  if (S.connected) await reconnect();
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
  tog.disabled = disabled;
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
  } else if (S.working) {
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
  } else {
    paintState('unprotected', IC.lockOpen, 'Unprotected',
      '• Encrypt your online activity by connecting to a location.', 'Connect', 'primary', false);
    change.classList.add('hidden');
    $('cc-title').textContent = loc ? text(loc.label) : 'No location selected';
    $('cc-sub').textContent = loc && loc.exit_ip ? text(loc.exit_ip)
      : (S.selected ? 'Ready to connect' : 'Pick a location on the left');
    setExitTag(loc && loc.exit_ip, !!loc && loc.exit_stale === true);
  }
  paintDetails(loc);
}

function paintDetails(loc) {
  const box = $('details');
  box.replaceChildren();
  if (S.connected && loc) {
    const ex = exitOf(loc);
    const g = ex.geo || {};
    const cells = [
      textCell('VPN IP', ex.ip ? ex.ip : 'locating…', 'ok'),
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
      textCell('Your IP address', S.realIp || '—'),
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
  S.timer = null;
}

function startTimer() {
  stopTimer();
  S.connSince = Date.now();
  let polls = 0;
  let nextLocations = 0;
  let nextExit = 0;
  S.timer = setInterval(() => {
    if (!S.connected) return;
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
    return;
  }
  connError('');

  if (S.connected) {
    S.working = true;
    S.disconnecting = true;
    const connection = S.connectionId;
    paintMain();
    try {
      await call('vpn_disconnect');
    } catch (e) {
      if (S.connectionId === connection) connError(errText(e));
    }
    try { await call('api_disconnect_server'); } catch (e) { /* the service frees the exit on its own */ }
    // A sign-out meanwhile has taken the tunnel down and reset the page itself.
    if (S.connectionId !== connection) return;
    S.working = false;
    S.disconnecting = false;
    S.connected = false;
    S.connectionId += 1;
    S.exitIp = null;
    S.exitGeo = {};
    S.exitPending = false;
    S.activeKey = null;
    S.activeLoc = null;
    stopTimer();
    S.locations = S.locations.map((l) => ({ ...l, connected: false, exit_ip: null, exit_geo: {}, exit_stale: false }));
    dropMissingSelection(); // the location may have left the list while connected
    renderLocs();
    paintMain();
    refreshLocations();
    return;
  }

  S.working = true;
  paintMain();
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

async function logout() {
  for (const cmd of ['vpn_disconnect', 'api_disconnect_server', 'api_logout']) {
    try { await call(cmd); } catch (e) { /* signing out goes on regardless */ }
  }
  S.connected = false;
  S.working = false;
  S.disconnecting = false;
  stopTimer();
  S.activeKey = null;
  S.activeLoc = null;
  S.user = null;
  S.locations = [];
  S.selected = null;
  S.selKind = 'res';
  S.exitIp = null;
  S.exitGeo = {};
  S.exitPending = false;
  S.connectionId += 1;
  storeDel('qv_city');
  storeDel('qv_kind');
  show('view-login');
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

  const picks = $('avatar-picks');
  picks.replaceChildren();
  const names = avatarList();
  for (const name of names) {
    const b = el('button', name === S.avatar ? 'pick sel' : 'pick');
    b.type = 'button';
    b.title = text(name);
    b.innerHTML = avatarHtml(name);
    b.addEventListener('click', () => { pickAvatar(name); });
    picks.append(b);
  }

  const upload = el('label', 'pick upload');
  upload.title = 'upload your own png/jpg (<= 512 KB)';
  upload.innerHTML = UPLOAD_SVG;
  const input = el('input', 'hidden');
  input.type = 'file';
  input.accept = 'image/png,image/jpeg';
  input.hidden = true;
  input.addEventListener('change', () => { uploadAvatar(input); });
  upload.append(input);
  picks.append(upload);

  const isUpload = (n) => typeof n === 'string' && n.startsWith('u-');
  if (names.some(isUpload) && isUpload(S.avatar)) {
    const rm = el('button', 'mini');
    rm.type = 'button';
    rm.textContent = 'remove my upload';
    rm.addEventListener('click', () => { removeUpload(); });
    picks.append(rm);
  }
}

async function pickAvatar(name) {
  try {
    await call('api_set_avatar', { avatar: name });
    S.avatar = name;
    paintIdentity();
  } catch (e) {
    alert(errText(e));
  }
}

async function uploadAvatar(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  if (file.size > AVATAR_MAX_BYTES) {
    input.value = '';
    alert('image must be <= 512 KB');
    return;
  }
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const r = (await call('api_upload_avatar', { data: Array.from(bytes) })) || {};
    if (typeof r.avatar === 'string') S.avatar = r.avatar;
    if (Array.isArray(r.avatars)) S.avatarFiles = r.avatars.filter((n) => typeof n === 'string');
    paintIdentity();
  } catch (e) {
    input.value = '';
    alert(errText(e));
  }
}

async function removeUpload() {
  if (!confirm('remove your uploaded picture?')) return;
  try {
    const r = (await call('api_delete_avatar')) || {};
    S.avatar = r.avatar || 'ghost';
    if (Array.isArray(r.avatars)) S.avatarFiles = r.avatars.filter((n) => typeof n === 'string');
    paintIdentity();
  } catch (e) {
    alert(errText(e));
  }
}

// Cut to at most max UTF-16 units without leaving half of a surrogate pair behind.
function cutName(s, max) {
  let out = s.slice(0, max);
  const last = out.charCodeAt(out.length - 1);
  if (out.length === max && last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
  return out;
}

async function editName() {
  const current = text(S.display || S.user);
  const answer = prompt('display name', current);
  if (answer === null || answer === undefined) return;
  const trimmed = String(answer).trim();
  if (!trimmed || trimmed === current) return;
  try {
    const r = (await call('api_set_name', { displayName: cutName(trimmed, 24) })) || {};
    S.display = r.display_name;
    paintIdentity();
  } catch (e) {
    alert(errText(e));
  }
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
  S.base = API_BASE;
  await refreshMe();
  await refreshLocations();
  fetchRealIp();
  show('view-app');
}

async function signIn() {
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
  });
  $('in-search').addEventListener('input', () => { renderLocs(); });
  for (const b of document.querySelectorAll('.sidetab')) {
    b.addEventListener('click', () => {
      S.tab = b.dataset.tab;
      renderLocs();
    });
  }
  $('side-settings').addEventListener('click', () => {
    show('view-settings');
    renderDiag();
  });
  $('side-account').addEventListener('click', () => { show('view-account'); });
  $('row-account').addEventListener('click', () => { show('view-account'); });
  $('btn-back-settings').addEventListener('click', () => { show('view-app'); });
  $('btn-back-account').addEventListener('click', () => { show('view-settings'); });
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
}

async function start() {
  $('side-settings').innerHTML = IC.gear;
  $('banner-ic').innerHTML = IC.lockOpen;
  try {
    const user = await call('api_restore');
    await enterApp(user);
  } catch (e) {
    show('view-login');
  }
}

wire();
start();
