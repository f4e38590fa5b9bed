// Connect, disconnect, reconnect, the status display, the timer and sign-out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, sampleLocations, until } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PARIS = 2; // row index of Paris (residential) in sampleLocations()

// Everything the status display shows, in one record.
function screen(t) {
  return t.page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const shown = (s) => !q(s).classList.contains('hidden');
    return {
      banner: q('#banner').className,
      wash: q('#status-gradient').className,
      title: q('#banner-title').textContent,
      sub: q('#banner-sub').textContent,
      icon: q('#banner-ic svg path').getAttribute('d').slice(0, 12),
      toggle: [q('#btn-toggle').textContent, q('#btn-toggle').className, q('#btn-toggle').disabled],
      change: shown('#btn-change'),
      ccTitle: q('#cc-title').textContent,
      ccSub: q('#cc-sub').textContent,
      tag: shown('#exit-tag') ? q('#exit-tag').textContent : null,
      err: shown('#conn-err') ? q('#conn-err').textContent : null,
    };
  });
}

function cells(t) {
  return t.page.evaluate(() => ({
    grid: document.getElementById('details').className,
    cells: [...document.querySelectorAll('#details .cell')].map((c) =>
      [c.querySelector('.k').textContent, c.querySelector('.v').textContent, c.querySelector('.v').className]),
  }));
}

const ICON = (t, name) => t.page.evaluate((n) => {
  const box = document.createElement('div');
  box.innerHTML = IC[n];
  return box.querySelector('path').getAttribute('d').slice(0, 12);
}, name);

const dots = (t) => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc .dot')].map((d) => d.className));
const diagLines = (t) => t.page.evaluate(() => DIAG.map((l) => l.slice(15)));

async function connectRow(t, index) {
  await t.page.locator('#loc-list .loc').nth(index).click();
  await t.page.click('#btn-toggle');
  await t.settle();
}

test('Connecting shows while api_connect runs; its answer with an exit gives Protected at once, with no measurement', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    t.shell.hold('api_connect');
    await t.page.locator('#loc-list .loc').nth(PARIS).click();
    await t.page.click('#btn-toggle');
    const call = await t.shell.parked('api_connect');
    assert.deepEqual(call.args, { city: 'Paris', kind: 'res' });
    assert.deepEqual(await screen(t), {
      banner: 'status-header connecting', wash: 'gradient connecting', title: 'Connecting',
      sub: '• Protecting your digital identity...', icon: await ICON(t, 'gear'),
      toggle: ['Connecting…', 'btn secondary large', true], change: false,
      ccTitle: 'France', ccSub: 'Ready to connect', tag: null, err: null,
    });
    assert.equal((await cells(t)).grid, 'details c3');

    // Row clicks and a second toggle change nothing while working.
    await t.page.locator('#loc-list .loc').nth(0).click();
    await t.page.evaluate(() => toggle());
    assert.deepEqual(await t.state(() => [S.selected, S.selKind, localStorage.getItem('qv_city')]), ['Paris', 'res', 'Paris']);
    assert.equal(t.shell.named('api_connect').length, 1);

    call.resolve({ profile: 'wg-paris', exit_ip: '192.0.2.44', exit_geo: { city: 'Paris', region: 'Île-de-France', country: 'France', org: 'ExampleNet' } });
    await t.settle();
    assert.deepEqual(await screen(t), {
      banner: 'status-header protected', wash: 'gradient protected', title: 'Protected',
      sub: '• France · connected for 0:00', icon: await ICON(t, 'lockClosed'),
      toggle: ['Disconnect', 'btn disruptive large', false], change: true,
      ccTitle: 'Paris, Île-de-France France', ccSub: '192.0.2.44', tag: '192.0.2.44', err: null,
    });
    assert.deepEqual(await cells(t), {
      grid: 'details c7',
      cells: [
        ['VPN IP', '192.0.2.44', 'v ok ipv4'], ['Location', 'Paris, Île-de-France France', 'v'], ['Exit type', 'residential', 'v'],
        ['Area', 'Paris, Île-de-France', 'v'], ['Country', 'France', 'v'], ['Provider', 'ExampleNet', 'v'],
        ['Protocol', 'WireGuard', 'v'], ['Session', 'Active', 'v ok'],
      ],
    });
    assert.deepEqual(await dots(t), ['dot', 'dot', 'dot up', 'dot']);
    assert.deepEqual(await t.violations(), []);
    assert.equal(t.shell.named('api_geo').length, 1, 'only the start-up measurement of the own address');
    assert.deepEqual(await diagLines(t), [
      'connect start Paris:res',
      'api_connect returned after 0.0s profile=wg-paris exit=192.0.2.44',
      'connect flow done, connected = true',
    ]);
  } finally { await t.close(); }
});

test('without an exit the card says locating; the measurement fills it and the list\'s fresh exit wins', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' } }) });
  try {
    t.shell.hold('api_geo');
    t.shell.hold('api_locations');
    await connectRow(t, PARIS);
    const s = await screen(t);
    assert.deepEqual([s.title, s.ccTitle, s.ccSub, s.tag], ['Connecting', 'France', 'Ready to connect', null]);

    // api_connect answered; the measurement and the refresh are both out.
    const geo = await t.shell.parked('api_geo');
    const list = await t.shell.parked('api_locations');
    assert.equal(await t.state(() => S.connected), true);
    assert.deepEqual(await cells(t), {
      grid: 'details c5',
      cells: [['VPN IP', 'locating…', 'v ok'], ['Location', 'France', 'v'], ['Exit type', 'residential', 'v'],
        ['Protocol', 'WireGuard', 'v'], ['Session', 'Active', 'v ok']],
    });

    geo.resolve({ ip: ' 198.51.100.99 ', city: 'Lyon', region: 'ARA', country: 'France', connection: { isp: 'ISP-X', org: 'ORG-Y' } });
    await t.settle();
    // Still Connecting (the refresh is out): the card text waits, the grid does not.
    assert.equal(await t.text('#cc-sub'), 'Ready to connect');
    assert.deepEqual((await cells(t)).cells.map((c) => c[1]),
      ['198.51.100.99', 'Lyon, ARA France', 'residential', 'Lyon, ARA', 'France', 'ISP-X', 'WireGuard', 'Active']);

    const fresh = sampleLocations();
    fresh[PARIS] = { ...fresh[PARIS], exit_ip: '192.0.2.50', exit_geo: { city: 'Paris', country: 'France' }, connected: true };
    list.resolve({ locations: fresh });
    await t.settle();
    const after = await screen(t);
    assert.deepEqual([after.title, after.ccTitle, after.ccSub, after.tag], ['Protected', 'Paris France', '192.0.2.50', '192.0.2.50']);
    assert.ok((await diagLines(t)).includes('exit measured in-tunnel: 198.51.100.99 Lyon France'));
  } finally { await t.close(); }
});

test('a stale exit is marked while idle; the timer adopts it as the live exit without the mark', async () => {
  const locations = sampleLocations();
  locations[PARIS] = { ...locations[PARIS], exit_ip: '192.0.2.9', exit_stale: true };
  const t = await openPage(suite, {
    handlers: signedIn({ api_locations: { locations }, api_connect: { profile: 'p' } }),
  });
  try {
    await t.page.locator('#loc-list .loc').nth(PARIS).click();
    assert.deepEqual(Object.values(await screen(t)).slice(8, 10), ['192.0.2.9', '192.0.2.9 · last known']);
    t.shell.on('api_geo', () => { throw 'timed out'; });
    await t.page.click('#btn-toggle');
    await t.settle();
    assert.equal(await t.text('#exit-tag'), '192.0.2.9 · last known');
    assert.ok((await diagLines(t)).includes('exit fetch failed: timed out'));
    await t.tick(1);
    assert.equal(await t.text('#exit-tag'), '192.0.2.9');
    assert.equal(await t.text('#cc-sub'), '192.0.2.9');
    assert.ok((await diagLines(t)).includes('exit resolved from server: 192.0.2.9'));
  } finally { await t.close(); }
});

test('elapsed time reads 0:59, 1:00 and, after an hour, 60:00; a known exit stops the polling', async () => {
  const locations = sampleLocations();
  locations[PARIS] = { ...locations[PARIS], exit_ip: '192.0.2.5', exit_geo: { city: 'Paris' } };
  const t = await openPage(suite, {
    handlers: signedIn({ api_locations: { locations }, api_connect: { profile: 'p', exit_ip: '192.0.2.5' } }),
  });
  try {
    await connectRow(t, PARIS);
    const before = t.shell.calls.length;
    await t.page.clock.runFor(59000);
    await t.settle();
    assert.equal(await t.text('#banner-sub'), '• France · connected for 0:59');
    await t.tick(1);
    assert.equal(await t.text('#banner-sub'), '• France · connected for 1:00');
    await t.page.clock.fastForward(3600000 - 61000);
    await t.tick(1);
    assert.equal(await t.text('#banner-sub'), '• France · connected for 60:00');
    assert.equal(t.shell.calls.length, before, 'no refresh or measurement once the exit and its city are known');
  } finally { await t.close(); }
});

for (const { name, serviceSaysConnected, givesUp } of [
  { name: 'gives up after thirty ticks without an exit when the service holds no tunnel', serviceSaysConnected: false, givesUp: true },
  { name: 'keeps waiting after thirty ticks while the service reports the tunnel live', serviceSaysConnected: true, givesUp: false },
]) {
  test(name, async () => {
    const locations = sampleLocations();
    locations[PARIS] = { ...locations[PARIS], connected: serviceSaysConnected };
    const t = await openPage(suite, {
      handlers: signedIn({ api_locations: { locations }, api_connect: { profile: 'p' } }),
    });
    try {
      t.shell.on('api_geo', { ip: 'not-an-ip' });
      await connectRow(t, PARIS);
      const start = { geo: t.shell.named('api_geo').length, list: t.shell.named('api_locations').length };
      await t.tick(29);
      assert.equal((await screen(t)).err, null);
      // The list at most every 5 s (1, 6, ..., 26), the measurement at most every 7 s (1, 8, 15, 22, 29).
      assert.equal(t.shell.named('api_locations').length - start.list, 6);
      assert.equal(t.shell.named('api_geo').length - start.geo, 5);
      assert.ok((await diagLines(t)).includes('exit fetch: response had no valid ip: not-an-ip'));

      await t.tick(1);
      const s = await screen(t);
      if (givesUp) {
        assert.equal(s.err, 'the exit never came up — the provider likely refused it. try another location.');
        assert.deepEqual([s.title, s.toggle[0]], ['Unprotected', 'Connect']);
        assert.equal(await t.state(() => S.timer), null);
        assert.ok(!(await dots(t)).includes('dot up'), 'no row may still show the tunnel as up');
        const n = t.shell.calls.length;
        await t.tick(3);
        assert.equal(t.shell.calls.length, n, 'timer stopped');
        assert.deepEqual(t.shell.named('vpn_disconnect'), [], 'giving up sends nothing');
      } else {
        assert.equal(s.err, null);
        assert.equal(s.title, 'Protected');
      }
    } finally { await t.close(); }
  });
}

test('a give-up check that finishes after a reconnect leaves the new connection alone', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' }, api_geo: { ip: '' } }) });
  try {
    await connectRow(t, PARIS);
    await t.tick(29);
    t.shell.hold('api_locations');
    await t.tick(1);
    const giveUpRefresh = await t.shell.parked('api_locations');
    await t.page.locator('#loc-list .loc').nth(3).click(); // reconnect to Tokyo
    const reconnectRefresh = await t.shell.parked('api_locations');
    reconnectRefresh.resolve({ locations: sampleLocations() });
    await t.settle();
    assert.equal((await screen(t)).title, 'Protected');
    giveUpRefresh.resolve({ locations: sampleLocations() });
    await t.settle();
    const s = await screen(t);
    assert.deepEqual([s.title, s.err], ['Protected', null]);
    assert.notEqual(await t.state(() => S.timer), null);
  } finally { await t.close(); }
});

test('a measurement answering after its connection ended is dropped', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' } }) });
  try {
    // After a disconnect: nothing changes and nothing is logged.
    t.shell.hold('api_geo');
    await connectRow(t, PARIS);
    const late = await t.shell.parked('api_geo');
    await t.page.click('#btn-toggle');
    await t.settle();
    late.resolve({ ip: '192.0.2.77', city: 'X' });
    await t.settle();
    assert.deepEqual(await t.state(() => [S.exitIp, S.connected]), [null, false]);
    assert.ok(!(await diagLines(t)).some((l) => l.startsWith('exit')));
    assert.equal(await t.text('#cc-sub'), 'Ready to connect');

    // After a reconnect: the old answer neither sets the exit nor clears the new pending flag.
    await t.page.click('#btn-toggle');
    await t.settle();
    const old = await t.shell.parked('api_geo');
    await t.page.locator('#loc-list .loc').nth(3).click();
    await t.settle();
    const current = await t.shell.parked('api_geo');
    old.reject('timed out');
    await t.settle();
    assert.deepEqual(await t.state(() => [S.exitIp, S.exitPending, S.connected]), [null, true, true]);
    assert.ok(!(await diagLines(t)).some((l) => l.startsWith('exit fetch failed')));
    current.resolve({ ip: '192.0.2.78', city: 'Tokyo', country: 'Japan' });
    await t.settle();
    assert.deepEqual(await t.state(() => [S.exitIp, S.exitPending]), ['192.0.2.78', false]);
    assert.equal(await t.text('#cc-title'), 'Tokyo Japan');
  } finally { await t.close(); }
});

test('a disconnect whose vpn_disconnect fails still ends idle, frees the server side and clears every exit', async () => {
  const locations = sampleLocations();
  locations[1] = { ...locations[1], connected: true, exit_stale: true };
  const t = await openPage(suite, {
    handlers: signedIn({ api_locations: { locations, kinds: ['res', 'dc'] }, api_connect: { profile: 'p', exit_ip: '203.0.113.7' } }),
  });
  try {
    await connectRow(t, 1); // Berlin datacenter
    assert.deepEqual(await dots(t), ['dot', 'dot up', 'dot', 'dot']);
    // The list said connected before any tunnel was up here: the start-up
    // released the service's side once already. Counted from here on.
    const freed = t.shell.named('api_disconnect_server').length;
    const lists = t.shell.named('api_locations').length;
    t.shell.hold('vpn_disconnect');
    t.shell.hold('api_locations');
    await t.page.click('#btn-toggle');
    const stop = await t.shell.parked('vpn_disconnect');
    const s = await screen(t);
    assert.deepEqual([s.banner, s.title, s.sub, s.toggle, s.change, s.tag],
      ['status-header connecting', 'Disconnecting', '• Your traffic will no longer be protected',
        ['Disconnecting…', 'btn secondary large', true], false, null]);
    assert.equal((await cells(t)).cells[0][0], 'VPN IP', 'connected cells stay until the end');

    stop.reject('the tunnel service did not stop');
    await t.settle();
    assert.equal(t.shell.named('api_disconnect_server').length - freed, 1);
    const idle = await screen(t);
    assert.deepEqual([idle.title, idle.toggle[0], idle.err, idle.ccSub, idle.tag],
      ['Unprotected', 'Connect', 'the tunnel service did not stop', 'Ready to connect', null]);
    assert.deepEqual(await dots(t), ['dot', 'dot', 'dot', 'dot']);
    assert.deepEqual(await t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc .meta span')].map((x) => x.textContent)),
      Array(4).fill(null).map((_, i) => (i === 1 ? 'datacenter' : 'residential') + ' · WireGuard'));
    assert.equal((await cells(t)).grid, 'details c3');
    assert.equal(t.shell.named('api_locations').length - lists, 1, 'a refresh was started');
  } finally { await t.close(); }
});

test('a row click while connected reconnects, also to the connected row; a failed reconnect ends idle', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p', exit_ip: '192.0.2.1' } }) });
  try {
    await connectRow(t, PARIS);
    let mark = t.shell.calls.length;
    await t.page.locator('#loc-list .loc').nth(PARIS).click();
    await t.settle();
    assert.deepEqual(t.shell.calls.slice(mark).map((c) => c.cmd).slice(0, 3), ['vpn_disconnect', 'api_disconnect_server', 'api_connect']);
    assert.deepEqual(t.shell.named('api_connect').at(-1).args, { city: 'Paris', kind: 'res' });
    assert.equal((await screen(t)).title, 'Protected');

    t.shell.on('api_connect', () => { throw 'no free exit in Berlin'; });
    await t.page.locator('#loc-list .loc').nth(1).click();
    await t.settle();
    assert.deepEqual(t.shell.named('api_connect').at(-1).args, { city: 'Berlin', kind: 'dc' });
    const s = await screen(t);
    assert.deepEqual([s.title, s.err, s.toggle[0]], ['Unprotected', 'no free exit in Berlin', 'Connect']);
    assert.equal(await t.state(() => S.timer), null);
    assert.ok(!(await dots(t)).includes('dot up'), 'no row may still show the tunnel as up');
    assert.ok((await diagLines(t)).includes('reconnect flow failed: no free exit in Berlin'));
    // The error stays until the next toggle hides it.
    t.shell.hold('api_connect');
    await t.page.click('#btn-toggle');
    assert.equal((await screen(t)).err, null);
  } finally { await t.close(); }
});

for (const { name, answer, shown, logged } of [
  { name: 'a rejected connect', answer: () => { throw 'no exits available'; }, shown: 'no exits available',
    logged: ['connect start Tokyo:res', 'api_connect threw after 0.0s: no exits available', 'connect flow failed: no exits available'] },
  { name: 'a connect answer without profile', answer: { exit_ip: '192.0.2.3' }, shown: 'location has no tunnel right now — try another one',
    logged: ['connect start Tokyo:res', 'api_connect returned after 0.0s profile=(none) exit=192.0.2.3',
      'connect flow failed: location has no tunnel right now — try another one'] },
]) {
  test(`${name} leaves the page idle with its message`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: answer }) });
    try {
      await connectRow(t, 3); // Tokyo has no kind: sent as residential
      assert.deepEqual(t.shell.named('api_connect')[0].args, { city: 'Tokyo', kind: 'res' });
      const s = await screen(t);
      assert.deepEqual([s.title, s.toggle, s.err], ['Unprotected', ['Connect', 'btn primary large', false], shown]);
      assert.deepEqual(await diagLines(t), logged);
      assert.deepEqual(await t.state(() => [S.connected, S.working, S.timer, localStorage.getItem('qv_recent')]), [false, false, null, null]);
    } finally { await t.close(); }
  });
}

// The sign-out keeps the recents (the tray offers the newest) and opens the
// list on all locations again, so the next sign-in never lands on a tab
// that reads "No locations found.".
test('logout stops everything, resets what it owns and keeps the rest', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({ api_connect: { profile: 'p', exit_ip: '192.0.2.1' }, api_logout: () => { throw 'offline'; } }),
  });
  try {
    await connectRow(t, PARIS);
    await t.page.click('.sidetab[data-tab=recents]');
    await t.page.fill('#in-search', 'fr');
    await t.page.click('#side-account');
    const mark = t.shell.calls.length;
    const logLines = (await diagLines(t)).length;
    await t.page.click('#btn-logout');
    await t.settle();
    assert.deepEqual(t.shell.calls.slice(mark).map((c) => c.cmd), ['vpn_disconnect', 'api_disconnect_server', 'api_logout']);
    assert.equal(await t.visible('view-login'), true);
    assert.equal(await t.visible('view-account'), false);
    assert.deepEqual(await t.state(() => ({
      user: S.user, locations: S.locations.length, selected: S.selected, selKind: S.selKind, connected: S.connected,
      working: S.working, timer: S.timer, exitIp: S.exitIp, city: localStorage.getItem('qv_city'), kind: localStorage.getItem('qv_kind'),
      recent: localStorage.getItem('qv_recent'), kinds: S.kinds, tab: S.tab, search: document.getElementById('in-search').value,
      display: S.display, realIp: S.realIp, log: DIAG.length, recents: S.recents,
    })), {
      user: null, locations: 0, selected: null, selKind: 'res', connected: false, working: false, timer: null, exitIp: null,
      city: null, kind: null, recent: '["Paris:res"]', kinds: ['res', 'dc'], tab: 'locations', search: 'fr',
      display: 'Alice', realIp: '198.51.100.20', log: logLines, recents: ['Paris:res'],
    });

    // A new sign-in comes back to all locations with the same search and
    // nothing selected; the recents are there.
    t.shell.on('api_login', 'bob');
    await t.page.click('#btn-login');
    await t.settle();
    assert.equal(await t.visible('view-app'), true);
    assert.equal(await t.page.getAttribute('.sidetab[data-tab=locations]', 'aria-selected'), 'true');
    assert.equal(await t.text('#loc-list .loc .meta b'), 'France');
    await t.page.click('.sidetab[data-tab=recents]');
    assert.equal(await t.text('#loc-list .loc .meta b'), 'France');
    assert.equal(await t.text('#cc-title'), 'No location selected');
  } finally { await t.close(); }
});

// ---- sign-out while connection work is in flight

async function logOut(t) {
  await t.page.click('#side-account');
  await t.page.click('#btn-logout');
}

async function signInAgain(t) {
  t.shell.on('api_login', 'alice');
  await t.page.click('#btn-login');
  await t.settle();
}

// Each case starts some connection work, parks one of its calls and hands
// back that call; the sign-out then runs while it is out. `logoutWaitsOn`
// names a held command the sign-out itself also calls.
for (const { name, begin, logoutWaitsOn, late } of [
  {
    name: 'a connect answering after the sign-out',
    begin: async (t) => {
      t.shell.hold('api_connect');
      await t.page.locator('#loc-list .loc').nth(PARIS).click();
      await t.page.click('#btn-toggle');
      return t.shell.parked('api_connect');
    },
    late: (call) => call.resolve({ profile: 'wg-paris', exit_ip: '192.0.2.44' }),
  },
  {
    name: 'a connect failing after the sign-out',
    begin: async (t) => {
      t.shell.hold('api_connect');
      await t.page.locator('#loc-list .loc').nth(PARIS).click();
      await t.page.click('#btn-toggle');
      return t.shell.parked('api_connect');
    },
    late: (call) => call.reject('no exits available'),
  },
  {
    name: 'a reconnect whose connect answers after the sign-out',
    begin: async (t) => {
      await connectRow(t, PARIS);
      t.shell.hold('api_connect');
      await t.page.locator('#loc-list .loc').nth(3).click();
      return t.shell.parked('api_connect');
    },
    late: (call) => call.resolve({ profile: 'wg-tokyo' }),
  },
  {
    name: 'a reconnect still freeing the old exit at the sign-out',
    begin: async (t) => {
      await connectRow(t, PARIS);
      t.shell.hold('api_disconnect_server');
      await t.page.locator('#loc-list .loc').nth(3).click();
      return t.shell.parked('api_disconnect_server');
    },
    logoutWaitsOn: 'api_disconnect_server',
    late: (call) => call.resolve(null),
  },
  {
    name: 'a disconnect still freeing the exit at the sign-out',
    begin: async (t) => {
      await connectRow(t, PARIS);
      t.shell.hold('api_disconnect_server');
      await t.page.click('#btn-toggle');
      return t.shell.parked('api_disconnect_server');
    },
    logoutWaitsOn: 'api_disconnect_server',
    late: (call) => call.resolve(null),
  },
]) {
  test(`sign-out ends the attempt: ${name} changes nothing and sends nothing`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p', exit_ip: '192.0.2.1' } }) });
    try {
      const pending = await begin(t);
      const mark = t.shell.calls.length;
      await logOut(t);
      if (logoutWaitsOn) (await t.shell.parked(logoutWaitsOn)).resolve(null);
      await t.settle();
      assert.equal(await t.visible('view-login'), true);

      late(pending);
      await t.settle();
      await t.tick(5);
      assert.deepEqual(t.shell.cmds().slice(mark), ['vpn_disconnect', 'api_disconnect_server', 'api_logout'],
        'after the sign-out nothing more is sent');
      assert.deepEqual(await t.state(() => [S.connected, S.working, !!S.disconnecting, S.timer, S.exitIp]),
        [false, false, false, null, null]);
      assert.equal(await t.visible('view-login'), true);

      await signInAgain(t);
      assert.deepEqual(await screen(t), {
        banner: 'status-header unprotected', wash: 'gradient unprotected', title: 'Unprotected',
        sub: '• Encrypt your online activity by connecting to a location.', icon: await ICON(t, 'lockOpen'),
        toggle: ['Connect', 'btn primary large', false], change: false,
        ccTitle: 'No location selected', ccSub: 'Pick a location on the left', tag: null, err: null,
      });
      assert.ok(!(await dots(t)).includes('dot up'));

      // A plain row click only selects: no disconnect, no connect.
      const before = t.shell.calls.length;
      await t.page.locator('#loc-list .loc').nth(PARIS).click();
      await t.tick(3);
      assert.deepEqual(t.shell.cmds().slice(before), []);
      const s = await screen(t);
      assert.deepEqual([s.title, s.ccTitle, s.ccSub], ['Unprotected', 'France', 'Ready to connect']);
      assert.equal(await t.state(() => S.timer), null);
    } finally { await t.close(); }
  });
}

test('a connect answering after sign-out, a new sign-in and a new connect leaves the new connect in charge', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    t.shell.hold('api_connect');
    await t.page.locator('#loc-list .loc').nth(PARIS).click();
    await t.page.click('#btn-toggle');
    const old = await t.shell.parked('api_connect');
    await logOut(t);
    await t.settle();
    await signInAgain(t);

    await t.page.locator('#loc-list .loc').nth(3).click(); // Tokyo
    await t.page.click('#btn-toggle');
    const current = await t.shell.parked('api_connect');
    assert.deepEqual(current.args, { city: 'Tokyo', kind: 'res' });

    old.resolve({ profile: 'wg-paris', exit_ip: '192.0.2.44' });
    await t.settle();
    const s = await screen(t);
    assert.deepEqual([s.title, s.toggle], ['Connecting', ['Connecting…', 'btn secondary large', true]]);
    assert.deepEqual(await t.state(() => [S.working, S.connected, S.timer, S.exitIp]), [true, false, null, null]);

    current.resolve({ profile: 'wg-tokyo', exit_ip: '192.0.2.60' });
    await t.settle();
    const done = await screen(t);
    assert.deepEqual([done.title, done.sub, done.ccSub, done.toggle[0]],
      ['Protected', '• Japan · connected for 0:00', '192.0.2.60', 'Disconnect']);
    assert.deepEqual(await dots(t), ['dot', 'dot', 'dot', 'dot up']);
  } finally { await t.close(); }
});

// ---- the connected location leaves the list

const WITHOUT_PARIS = () => sampleLocations().filter((_, i) => i !== PARIS);

// The list the service gives right after the connect: Paris as last seen,
// renamed, with a place but no city (so the timer keeps refreshing).
function parisLastSeen(extra) {
  const list = sampleLocations();
  list[PARIS] = { ...list[PARIS], label: 'France (Paris)', connected: true, ...extra };
  return { locations: list, kinds: ['res', 'dc'] };
}

for (const { name, connectAnswer, lastSeen, whileGone, measure } of [
  {
    name: 'with a known exit',
    connectAnswer: { profile: 'p', exit_ip: '192.0.2.44' },
    lastSeen: { exit_ip: '192.0.2.44', exit_geo: { region: 'Île-de-France', country: 'France' } },
    whileGone: { ccTitle: 'Île-de-France France', ccSub: '192.0.2.44', tag: '192.0.2.44' },
  },
  {
    name: 'measured only after it left',
    connectAnswer: { profile: 'p' },
    lastSeen: {},
    whileGone: { ccTitle: 'France (Paris)', ccSub: 'locating exit…', tag: null },
    measure: { answer: { ip: '192.0.2.81', city: 'Lyon', country: 'France' }, ccTitle: 'Lyon France', ccSub: '192.0.2.81' },
  },
]) {
  test(`a connected location that leaves the list stays on show until Disconnect, ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: connectAnswer }) });
    try {
      t.shell.on('api_locations', parisLastSeen(lastSeen));
      t.shell.hold('api_geo');
      await connectRow(t, PARIS);
      const geo = connectAnswer.exit_ip ? null : await t.shell.parked('api_geo');
      t.shell.on('api_locations', { locations: WITHOUT_PARIS(), kinds: ['res', 'dc'] });
      await t.tick(1);
      assert.ok(!(await t.page.locator('#loc-list').textContent()).includes('France'), 'the list no longer has it');
      const s = await screen(t);
      assert.deepEqual(
        [s.banner, s.title, s.sub, s.toggle, s.change, s.err, s.ccTitle, s.ccSub, s.tag],
        ['status-header protected', 'Protected', '• France (Paris) · connected for 0:01',
          ['Disconnect', 'btn disruptive large', false], true, null, whileGone.ccTitle, whileGone.ccSub, whileGone.tag]);
      assert.equal((await cells(t)).cells[0][0], 'VPN IP');

      if (measure) {
        geo.resolve(measure.answer);
        await t.settle();
        assert.deepEqual([await t.text('#cc-title'), await t.text('#cc-sub')], [measure.ccTitle, measure.ccSub]);
      }
      await t.tick(39); // well past the give-up point: a live exit is not given up
      const later = await screen(t);
      assert.deepEqual([later.title, later.sub, later.err], ['Protected', '• France (Paris) · connected for 0:40', null]);

      const mark = t.shell.calls.length;
      await t.page.click('#btn-toggle');
      await t.settle();
      assert.deepEqual(t.shell.cmds().slice(mark), ['vpn_disconnect', 'api_disconnect_server', 'api_locations']);
      const idle = await screen(t);
      assert.deepEqual([idle.title, idle.toggle, idle.ccTitle, idle.ccSub, idle.err],
        ['Unprotected', ['Connect', 'btn primary large', false], 'No location selected', 'Pick a location on the left', null]);
      assert.deepEqual(await t.state(() => [S.connected, S.timer, S.selected]), [false, null, null]);
      assert.equal((await cells(t)).grid, 'details c3');
    } finally { await t.close(); }
  });
}

test('a connected location that leaves the list before any exit came up is given up like any other', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' } }) });
  try {
    t.shell.on('api_locations', parisLastSeen({}));
    t.shell.on('api_geo', { ip: '' });
    await connectRow(t, PARIS);
    t.shell.on('api_locations', { locations: WITHOUT_PARIS(), kinds: ['res', 'dc'] });
    await t.tick(1);
    const s = await screen(t);
    assert.deepEqual([s.title, s.ccTitle, s.ccSub, s.toggle[0]], ['Protected', 'France (Paris)', 'locating exit…', 'Disconnect']);
    await t.tick(29);
    const gone = await screen(t);
    assert.deepEqual([gone.title, gone.err, gone.ccTitle, gone.ccSub],
      ['Unprotected', 'the exit never came up — the provider likely refused it. try another location.',
        'No location selected', 'Pick a location on the left']);
    assert.deepEqual(await t.state(() => [S.connected, S.timer, S.selected]), [false, null, null]);
    assert.deepEqual(t.shell.named('vpn_disconnect'), [], 'giving up sends nothing');
  } finally { await t.close(); }
});

// ---- late measurements and the timer's end

for (const { name, row, card } of [
  { name: 'another location', row: 3, card: 'Japan' },
  { name: 'the same location', row: PARIS, card: 'France' },
]) {
  test(`a successful measurement of the previous connection answering after a reconnect to ${name} is dropped`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' } }) });
    try {
      t.shell.hold('api_geo');
      await connectRow(t, PARIS);
      const old = await t.shell.parked('api_geo');
      await t.page.locator('#loc-list .loc').nth(row).click();
      await t.settle();
      const current = await t.shell.parked('api_geo');

      old.resolve({ ip: '192.0.2.77', city: 'Paris', region: 'Île-de-France', country: 'France' });
      await t.settle();
      assert.deepEqual(await t.state(() => [S.connected, S.exitIp, S.exitPending]), [true, null, true]);
      const s = await screen(t);
      assert.deepEqual([s.title, s.ccTitle, s.ccSub, s.tag], ['Protected', card, 'locating exit…', null]);
      assert.equal((await cells(t)).cells[0][1], 'locating…');
      assert.ok(!(await diagLines(t)).some((l) => l.startsWith('exit measured')));

      current.resolve({ ip: '192.0.2.78', city: 'Osaka', country: 'Japan' });
      await t.settle();
      assert.deepEqual([await t.text('#cc-title'), await t.text('#cc-sub')], ['Osaka Japan', '192.0.2.78']);
    } finally { await t.close(); }
  });
}

test('the one-second timer stops on a disconnect, so a later connect runs one timer alone', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p' }, api_geo: { ip: 'not-an-ip' } }) });
  try {
    await connectRow(t, PARIS);
    await t.tick(3);
    await t.page.click('#btn-toggle');
    await t.settle();
    assert.equal((await screen(t)).title, 'Unprotected');
    assert.equal(await t.state(() => S.timer), null);
    const mark = t.shell.calls.length;
    await t.tick(10);
    assert.deepEqual(t.shell.cmds().slice(mark), []);

    // Connected again: the refreshes and measurements keep the one timer's pace
    // (list at 1, 6, ..., 26 s, measurement at 1, 8, 15, 22, 29 s).
    await t.page.click('#btn-toggle');
    await t.settle();
    const start = { geo: t.shell.named('api_geo').length, list: t.shell.named('api_locations').length };
    await t.tick(29);
    assert.equal(t.shell.named('api_locations').length - start.list, 6);
    assert.equal(t.shell.named('api_geo').length - start.geo, 5);
    assert.equal((await screen(t)).sub, '• France · connected for 0:29');
  } finally { await t.close(); }
});
