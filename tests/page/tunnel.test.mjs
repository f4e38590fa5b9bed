// The tunnel's real state (vpn_status): a tunnel an earlier run brought up is
// taken over at start-up, one that goes down behind the page's back is
// noticed, and a tunnel this machine left behind that the service still
// holds is released. What the page shows is reported to the desktop (ui_status), and
// the tray's actions come in through qvDesktopAction.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, sampleLocations, until, T0, FakeShell } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PARIS = 2; // row index of Paris (residential) in sampleLocations()
const DROPPED = 'the tunnel went down outside the program — connect again to be protected.';
const DOWN = { up: false, profile: null, city: null, kind: null, since: null };
// A connect answer whose exit and city are known, so the timer has nothing
// to refresh or measure and the commands a test sees are its own.
const CONNECTED = { profile: 'wg-paris', exit_ip: '192.0.2.44', exit_geo: { city: 'Paris', country: 'France' } };
const UP = (extra = {}) => ({ up: true, profile: 'wg-paris', city: 'Paris', kind: 'res', since: T0 - 125_000, ...extra });

function screen(t) {
  return t.page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    return {
      title: q('#banner-title').textContent,
      sub: q('#banner-sub').textContent,
      toggle: [q('#btn-toggle').textContent, q('#btn-toggle').disabled],
      err: q('#conn-err').classList.contains('hidden') ? null : q('#conn-err').textContent,
    };
  });
}

const dots = (t) => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc .dot')].map((d) => d.className));
const diagLines = (t) => t.page.evaluate(() => DIAG.map((l) => l.slice(15)));
const sentSince = (t, mark) => t.shell.all.slice(mark).map((c) => c.cmd);

// The report record as the page sends it.
const report = (state, location, target, extra = {}) => ({ state, location, target, signedIn: true, dropped: false, ...extra });

async function connectRow(t, index) {
  await t.page.locator('#loc-list .loc').nth(index).click();
  await t.page.click('#btn-toggle');
  await t.settle();
}

// ---- taking over a tunnel at start-up

const PROTECTED = (sub) => ({ title: 'Protected', sub, toggle: ['Disconnect', false], err: null });

for (const { name, status, sub, next, row, selected, label, target } of [
  {
    name: 'with its location and start time', status: UP(),
    sub: '• France · connected for 2:05', next: '• France · connected for 2:06',
    row: PARIS, selected: ['Paris', 'res'], label: 'France', target: 'France',
  },
  {
    name: 'without a start time (counted from now)', status: UP({ since: null }),
    sub: '• France · connected for 0:00', next: '• France · connected for 0:01',
    row: PARIS, selected: ['Paris', 'res'], label: 'France', target: 'France',
  },
  {
    name: 'of a datacenter exit', status: UP({ profile: 'wg-berlin', city: 'Berlin', kind: 'dc', since: T0 - 3_600_000 }),
    sub: '• Germany · connected for 60:00', next: '• Germany · connected for 60:01',
    row: 1, selected: ['Berlin', 'dc'], label: 'Germany', target: 'Germany',
  },
  {
    name: 'whose location the backend did not keep (shown by its profile)',
    status: UP({ profile: 'wg-x', city: null, kind: null, since: T0 - 1000 }),
    sub: '• wg-x · connected for 0:01', next: '• wg-x · connected for 0:02',
    row: null, selected: [null, 'res'], label: 'wg-x', target: null,
  },
]) {
  test(`a tunnel already up at start-up is taken over, ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ vpn_status: status }) });
    try {
      // Asked once the list is in, before the main view shows.
      assert.deepEqual(t.shell.all.map((c) => c.cmd).slice(0, 4), ['api_restore', 'api_me', 'api_locations', 'vpn_status']);
      assert.equal(await t.visible('view-app'), true);
      assert.deepEqual(await screen(t), PROTECTED(sub));
      assert.deepEqual(await t.state(() => [S.selected, S.selKind, S.connected, S.working, S.timer !== null, S.connectionId]),
        [...selected, true, false, true, 1]);
      if (selected[0]) {
        assert.deepEqual(await t.state(() => [localStorage.getItem('qv_city'), localStorage.getItem('qv_kind')]), selected);
      }
      const want = ['dot', 'dot', 'dot', 'dot'];
      if (row !== null) want[row] = 'dot up';
      assert.deepEqual(await dots(t), want);
      assert.ok((await diagLines(t)).includes(`tunnel already up: ${status.profile}`));
      assert.deepEqual(t.shell.named('api_connect'), [], 'nothing is connected anew');
      // The one measurement is the exit's, through the tunnel: the own
      // address is not measured while a tunnel runs.
      assert.equal(t.shell.named('api_geo').length, 1);
      assert.equal(await t.state(() => S.realIp), null);
      assert.deepEqual(t.shell.reports(), [report('protected', label, target)], 'one report, Protected, with no Unprotected before it');

      await t.tick(1);
      assert.equal((await screen(t)).sub, next);
    } finally { await t.close(); }
  });
}

test('a taken-over tunnel disconnects as usual, and the own address is measured once it is down', async () => {
  const t = await openPage(suite, { handlers: signedIn({ vpn_status: UP() }) });
  try {
    const mark = t.shell.all.length;
    await t.page.click('#btn-toggle');
    await t.settle();
    assert.deepEqual(sentSince(t, mark).filter((c) => c !== 'ui_status'),
      ['vpn_disconnect', 'api_disconnect_server', 'api_geo', 'api_locations']);
    assert.deepEqual(await screen(t), { title: 'Unprotected', sub: '• Encrypt your online activity by connecting to a location.', toggle: ['Connect', false], err: null });
    assert.equal(await t.page.locator('#details .cell:first-child .v').textContent(), '198.51.100.20');
  } finally { await t.close(); }
});

for (const { name, status } of [
  { name: 'no tunnel is up', status: DOWN },
  { name: 'a tunnel is up but is not ours (no profile)', status: { ...UP(), profile: null } },
  { name: 'vpn_status fails', status: () => { throw 'Command vpn_status not found'; } },
]) {
  test(`nothing is taken over when ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ vpn_status: status }) });
    try {
      assert.equal(t.shell.named('vpn_status').length, 1);
      assert.deepEqual((await screen(t)).title, 'Unprotected');
      assert.deepEqual(await t.state(() => [S.connected, S.timer, S.connectionId]), [false, null, 0]);
      assert.deepEqual(t.shell.named('api_disconnect_server'), [], 'the service holds nothing: nothing to release');
      assert.equal(await t.page.locator('#details .cell:first-child .v').textContent(), '198.51.100.20');
      await t.tick(6);
      assert.equal(t.shell.named('vpn_status').length, 1, 'not connected: no checks');
    } finally { await t.close(); }
  });
}

test('after a sign-in (not only a restore) a running tunnel is taken over too', async () => {
  const t = await openPage(suite, {
    handlers: { ...signedIn({ vpn_status: UP() }), api_restore: () => { throw 'no saved session'; }, api_login: 'alice' },
  });
  try {
    assert.equal(t.shell.named('vpn_status').length, 0, 'nobody signed in: not asked');
    await t.page.fill('#in-user', 'alice');
    await t.page.fill('#in-pass', 'pw');
    await t.page.press('#in-pass', 'Enter');
    await t.settle();
    assert.deepEqual(t.shell.all.map((c) => c.cmd).slice(1, 5), ['api_login', 'api_me', 'api_locations', 'vpn_status']);
    assert.equal((await screen(t)).title, 'Protected');
    assert.equal(await t.text('#loc-list .loc.sel .meta b'), 'France');
  } finally { await t.close(); }
});

// ---- a tunnel that goes down behind the page's back

for (const { name, trigger } of [
  { name: 'the third tick of the timer', trigger: (t) => t.tick(3) },
  { name: 'the window getting focus', trigger: (t) => t.page.evaluate(() => window.dispatchEvent(new Event('focus'))) },
  { name: 'the page becoming visible', trigger: (t) => t.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange'))) },
]) {
  test(`a tunnel that went down outside the program is noticed on ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
    try {
      await connectRow(t, PARIS);
      assert.equal((await screen(t)).title, 'Protected');
      t.shell.tunnel = null; // taken down by someone else
      const id = await t.state(() => S.connectionId);
      const mark = t.shell.all.length;
      const reports = t.shell.reports().length;
      await trigger(t);
      await t.settle();
      assert.deepEqual(await screen(t), {
        title: 'Unprotected', sub: '• Encrypt your online activity by connecting to a location.', toggle: ['Connect', false], err: DROPPED,
      });
      assert.deepEqual(sentSince(t, mark).filter((c) => c !== 'ui_status' && c !== 'api_geo'),
        ['vpn_status', 'api_disconnect_server', 'api_locations']);
      assert.deepEqual(t.shell.named('vpn_disconnect'), [], 'the tunnel is down already');
      assert.deepEqual(t.shell.reports().slice(reports), [report('unprotected', null, 'France', { dropped: true })]);
      assert.deepEqual(await t.state(() => [S.connected, S.working, S.timer, S.activeKey, S.exitIp, S.connectionId]),
        [false, false, null, null, null, id + 1]);
      assert.deepEqual(await dots(t), ['dot', 'dot', 'dot', 'dot']);
      assert.equal(await t.text('#cc-sub'), 'Ready to connect');
      assert.ok((await diagLines(t)).includes('tunnel went down outside the program'));

      // Stopped checking; the message goes with the next Connect.
      const n = t.shell.named('vpn_status').length;
      await t.tick(6);
      assert.equal(t.shell.named('vpn_status').length, n);
      t.shell.hold('api_connect');
      await t.page.click('#btn-toggle');
      assert.equal((await screen(t)).err, null);
    } finally { await t.close(); }
  });
}

test('while the tunnel runs, it is checked every three seconds and nothing changes', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    await connectRow(t, PARIS);
    const start = t.shell.named('vpn_status').length;
    await t.tick(2);
    assert.equal(t.shell.named('vpn_status').length - start, 0);
    await t.tick(1);
    assert.equal(t.shell.named('vpn_status').length - start, 1);
    const reports = t.shell.reports().length;
    await t.tick(6);
    assert.equal(t.shell.named('vpn_status').length - start, 3);
    assert.equal(t.shell.reports().length, reports, 'the timer repaints without new reports');
    assert.deepEqual(await screen(t), { title: 'Protected', sub: '• France · connected for 0:09', toggle: ['Disconnect', false], err: null });
  } finally { await t.close(); }
});

for (const answer of [{ up: null }, {}, { up: 0 }, { up: 'false' }, null]) {
  test(`a check answered ${JSON.stringify(answer)} is no drop`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
    try {
      await connectRow(t, PARIS);
      const reports = t.shell.reports().length;
      t.shell.on('vpn_status', () => answer);
      const start = t.shell.named('vpn_status').length;
      await t.tick(3);
      assert.equal(t.shell.named('vpn_status').length - start, 1);
      assert.deepEqual(await screen(t), { title: 'Protected', sub: '• France · connected for 0:03', toggle: ['Disconnect', false], err: null });
      assert.deepEqual(t.shell.named('api_disconnect_server'), []);
      assert.deepEqual(t.shell.reports().slice(reports), [], 'nothing new to tell the desktop');
    } finally { await t.close(); }
  });
}

test('never two checks at once: one out holds back the timer and the focus checks', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    await connectRow(t, PARIS);
    const start = t.shell.named('vpn_status').length;
    t.shell.hold('vpn_status');
    await t.tick(3);
    const out = await t.shell.parked('vpn_status');
    await t.tick(6);
    await t.page.evaluate(() => { window.dispatchEvent(new Event('focus')); document.dispatchEvent(new Event('visibilitychange')); });
    await t.settle();
    assert.equal(t.shell.named('vpn_status').length - start, 1);
    out.resolve({ up: true, profile: 'p', city: 'Paris', kind: 'res', since: null });
    await t.settle();
    t.shell.on('vpn_status', () => t.shell.tunnelStatus());
    await t.tick(3);
    assert.equal(t.shell.named('vpn_status').length - start, 2);
    assert.equal((await screen(t)).title, 'Protected');
  } finally { await t.close(); }
});

test('a failing check is ignored, with one log line per new error', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    await connectRow(t, PARIS);
    t.shell.on('vpn_status', () => { throw 'the helper did not answer'; });
    await t.tick(9);
    assert.equal((await screen(t)).title, 'Protected');
    assert.deepEqual((await diagLines(t)).filter((l) => l.startsWith('tunnel check')), ['tunnel check failed: the helper did not answer']);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

for (const { name, meanwhile, after: expect } of [
  {
    name: 'a disconnect',
    meanwhile: async (t) => { await t.page.click('#btn-toggle'); await t.settle(); },
    after: { title: 'Unprotected', err: null, freed: 1 },
  },
  {
    name: 'a reconnect',
    meanwhile: async (t) => { await t.page.locator('#loc-list .loc').nth(3).click(); await t.settle(); },
    after: { title: 'Protected', err: null, freed: 1 },
  },
  {
    name: 'a sign-out',
    meanwhile: async (t) => { await t.page.click('#side-account'); await t.page.click('#btn-logout'); await t.settle(); },
    after: { title: 'Unprotected', err: null, freed: 1 },
  },
]) {
  test(`a check answering "down" after ${name} changes nothing`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
    try {
      await connectRow(t, PARIS);
      t.shell.hold('vpn_status');
      await t.tick(3);
      const out = await t.shell.parked('vpn_status');
      const freed = t.shell.named('api_disconnect_server').length;
      await meanwhile(t);
      out.resolve(DOWN);
      await t.settle();
      const s = await screen(t);
      assert.deepEqual([s.title, s.err], [expect.title, expect.err]);
      assert.equal(t.shell.named('api_disconnect_server').length - freed, expect.freed, 'only the one of the action itself');
      assert.ok(!(await diagLines(t)).includes('tunnel went down outside the program'));
      assert.ok(!t.shell.reports().some((r) => r.dropped));
    } finally { await t.close(); }
  });
}

// ---- a tunnel the service holds but that does not run here

// The backend says `lost` when the tunnel this machine brought up for the
// account is gone: only then is the service's side released.
const LOST = { ...DOWN, lost: true };

for (const { name, freeAnswer } of [
  { name: 'it answers', freeAnswer: (c) => c.resolve(null) },
  { name: 'the release itself fails', freeAnswer: (c) => c.reject('HTTP 502') },
]) {
  test(`the tunnel this machine left behind is released at start-up when ${name}`, async () => {
    const held = sampleLocations();
    held[PARIS] = { ...held[PARIS], connected: true, exit_ip: '192.0.2.9', exit_geo: { city: 'Paris' } };
    let lists = 0;
    const shell = new FakeShell(signedIn({
      vpn_status: LOST,
      api_locations: () => { lists += 1; return { locations: lists === 1 ? held : sampleLocations(), kinds: ['res', 'dc'] }; },
    }));
    shell.hold('api_disconnect_server');
    const t = await openPage(suite, { shell, storage: { qv_city: 'Paris', qv_kind: 'res' } });
    try {
      // The release is still out: the page already shows no exit and holds Connect back.
      const call = await t.shell.parked('api_disconnect_server');
      assert.equal(await t.visible('view-app'), true);
      assert.deepEqual(await screen(t), {
        title: 'Unprotected', sub: '• Encrypt your online activity by connecting to a location.', toggle: ['Connect', true], err: null,
      });
      assert.equal(await t.text('#cc-sub'), 'Ready to connect', 'the stale exit is gone');
      assert.equal(await t.page.locator('#loc-list .loc').nth(PARIS).locator('.meta span').textContent(), 'residential · WireGuard');
      assert.deepEqual(t.shell.reports(), [report('unprotected', null, 'France')]);
      // A row can still be chosen meanwhile; Connect waits.
      await t.page.locator('#loc-list .loc').nth(3).click();
      assert.equal(await t.text('#cc-title'), 'Japan');
      await t.page.evaluate(() => toggle());
      assert.deepEqual(t.shell.named('api_connect'), []);

      const listsBefore = t.shell.named('api_locations').length;
      freeAnswer(call);
      await t.settle();
      assert.equal(t.shell.named('api_locations').length - listsBefore, 1, 'the list is read again');
      assert.deepEqual((await screen(t)).toggle, ['Connect', false]);
      assert.ok((await diagLines(t)).includes('service held a tunnel that is not up here; released'));
      assert.deepEqual(await t.state(() => [S.connected, S.working, S.releasing]), [false, false, false]);
      assert.ok(!t.shell.reports().some((r) => r.dropped), 'nothing dropped: nothing was up');
    } finally { await t.close(); }
  });
}

// The service's flag is per account: the connected location may be another
// machine's, or a tunnel running here that this machine has no record of.
for (const { name, status } of [
  { name: 'no tunnel is up and none was left here', status: DOWN },
  { name: 'the tunnel that is up is not ours', status: { ...UP(), profile: null } },
  { name: 'the tunnel cannot be asked about', status: { ...DOWN, up: null } },
]) {
  test(`a location the service reports connected is shown as it says, not released, when ${name}`, async () => {
    const held = sampleLocations();
    held[PARIS] = { ...held[PARIS], connected: true, exit_ip: '192.0.2.9', exit_geo: { city: 'Paris' } };
    const t = await openPage(suite, {
      handlers: signedIn({ vpn_status: status, api_locations: { locations: held, kinds: ['res', 'dc'] } }),
      storage: { qv_city: 'Paris', qv_kind: 'res' },
    });
    try {
      assert.equal(await t.visible('view-app'), true);
      await t.tick(2);
      assert.deepEqual(t.shell.named('api_disconnect_server'), []);
      assert.deepEqual(await screen(t), {
        title: 'Unprotected', sub: '• Encrypt your online activity by connecting to a location.', toggle: ['Connect', false], err: null,
      });
      assert.equal(await t.text('#cc-sub'), '192.0.2.9', 'the exit the service lists');
      assert.equal(await t.page.locator('#loc-list .loc').nth(PARIS).locator('.meta span').textContent(),
        '192.0.2.9 · residential · WireGuard');
      assert.deepEqual(await t.state(() => [S.connected, S.working, S.releasing]), [false, false, false]);
    } finally { await t.close(); }
  });
}

test('a tray Connect during the release waits for it, then connects', async () => {
  const held = sampleLocations();
  held[PARIS] = { ...held[PARIS], connected: true };
  const shell = new FakeShell(signedIn({
    vpn_status: LOST, api_locations: { locations: held, kinds: ['res', 'dc'] }, api_connect: CONNECTED,
  }));
  shell.hold('api_disconnect_server');
  const t = await openPage(suite, { shell, storage: { qv_city: 'Paris', qv_kind: 'res' } });
  try {
    const call = await t.shell.parked('api_disconnect_server');
    const done = t.page.evaluate(() => qvDesktopAction('connect').then(() => S.connected));
    await t.settle();
    assert.deepEqual(t.shell.named('api_connect'), []);
    call.resolve(null);
    assert.equal(await done, true);
    assert.deepEqual(t.shell.named('api_connect')[0].args, { city: 'Paris', kind: 'res' });
  } finally { await t.close(); }
});

// ---- what the desktop is told

test('ui_status follows the banner through a session: sign-in, select, connect, disconnect, sign-out', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    const at = [];
    const step = async (name, fn) => { await fn(); at.push([name, t.shell.reports().length]); };
    await step('start', async () => {});
    await step('select', async () => { await t.page.locator('#loc-list .loc').nth(PARIS).click(); await t.settle(); });
    t.shell.hold('api_connect');
    await step('connecting', async () => { await t.page.click('#btn-toggle'); await t.settle(); });
    await step('protected', async () => { (await t.shell.parked('api_connect')).resolve(CONNECTED); await t.settle(); });
    await step('ticking', () => t.tick(5));
    t.shell.hold('vpn_disconnect');
    await step('disconnecting', async () => { await t.page.click('#btn-toggle'); await t.settle(); });
    await step('unprotected', async () => { (await t.shell.parked('vpn_disconnect')).resolve(null); await t.settle(); });
    t.shell.on('vpn_disconnect', null);
    await step('signed out', async () => { await t.page.click('#side-account'); await t.page.click('#btn-logout'); await t.settle(); });

    assert.deepEqual(t.shell.reports(), [
      report('unprotected', null, null),
      report('unprotected', null, 'France'),
      report('connecting', null, 'France'),
      report('protected', 'France', 'France'),
      report('disconnecting', 'France', 'France'),
      report('unprotected', null, 'France'),
      { state: 'unprotected', location: null, target: null, signedIn: false, dropped: false },
    ]);
    assert.deepEqual(at.map(([name, n]) => name + ':' + n),
      ['start:1', 'select:2', 'connecting:3', 'protected:4', 'ticking:4', 'disconnecting:5', 'unprotected:6', 'signed out:7']);
  } finally { await t.close(); }
});

// A switch while Protected: the new place is Connecting until its tunnel is
// up, and a switch that fails never claimed it.
for (const { name, answer, last } of [
  { name: 'succeeds', answer: (c) => c.resolve({ profile: 'wg-berlin', exit_ip: '192.0.2.45' }),
    last: [report('connecting', null, 'Germany'), report('protected', 'Germany', 'Germany')] },
  { name: 'fails', answer: (c) => c.reject('service unavailable'),
    last: [report('connecting', null, 'Germany'), report('unprotected', null, 'Germany')] },
]) {
  test(`switching location while Protected reports no protection for the new place before it is up; the switch ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
    try {
      await connectRow(t, PARIS);
      const mark = t.shell.reports().length;
      assert.deepEqual(t.shell.reports().at(-1), report('protected', 'France', 'France'));
      t.shell.hold('api_connect');
      await t.page.locator('#loc-list .loc').nth(1).click(); // Berlin, datacenter
      const call = await t.shell.parked('api_connect');
      assert.deepEqual(t.shell.reports().slice(mark), [last[0]]);
      assert.equal(await t.text('#banner-title'), 'Connecting');
      answer(call);
      await t.settle();
      assert.deepEqual(t.shell.reports().slice(mark), last);
    } finally { await t.close(); }
  });
}

test('a tunnel whose start time lies in the future counts from now and keeps looking for its exit', async () => {
  const t = await openPage(suite, {
    // No exit from any source yet: the timer keeps asking for it.
    handlers: signedIn({ vpn_status: UP({ since: T0 + 3_600_000 }), api_geo: () => { throw 'offline'; } }),
  });
  try {
    assert.equal((await screen(t)).sub, '• France · connected for 0:00');
    const lists = t.shell.named('api_locations').length;
    const measured = t.shell.named('api_geo').length;
    await t.tick(8);
    assert.equal((await screen(t)).sub, '• France · connected for 0:08');
    assert.ok(t.shell.named('api_locations').length > lists, 'the list is read again for the exit');
    assert.ok(t.shell.named('api_geo').length > measured, 'and the exit measured again');
  } finally { await t.close(); }
});

for (const { name, storage, target } of [
  { name: 'the selection', storage: { qv_city: 'Berlin', qv_kind: 'dc', qv_recent: '["Paris:res"]' }, target: 'Germany' },
  { name: 'the newest recent the list has', storage: { qv_recent: '["Gone:res","Tokyo:res","Paris:res"]' }, target: 'Japan' },
  { name: 'nothing without selection or recents', storage: { qv_recent: '["Gone:res"]' }, target: null },
]) {
  test(`the reported target is ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn(), storage });
    try {
      assert.deepEqual(t.shell.reports(), [report('unprotected', null, target)]);
    } finally { await t.close(); }
  });
}

test('no report without a sign-in; a rejected report is ignored', async () => {
  const quiet = await openPage(suite);
  try {
    assert.deepEqual(quiet.shell.reports(), [], 'signed out is what the desktop assumes');
  } finally { await quiet.close(); }
  const t = await openPage(suite, { handlers: signedIn({ ui_status: () => { throw 'Command ui_status not found'; }, api_connect: CONNECTED }) });
  try {
    await connectRow(t, PARIS);
    assert.equal((await screen(t)).title, 'Protected');
    assert.equal(t.shell.reports().length, 4);
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

// ---- the tray's actions

const recentsOnly = { qv_recent: '["Gone:res","Berlin:dc"]' };
const connectFirst = async (t) => { await t.page.click('#btn-toggle'); await t.settle(); };

for (const { name, storage, signedOut, begin, action, sent, connected, tab } of [
  { name: 'connect with a selection connects to it', storage: { qv_city: 'Paris', qv_kind: 'res' }, action: 'connect',
    sent: ['api_connect', 'api_locations'], connected: ['Paris', 'res'] },
  { name: 'connect without a selection takes the newest recent the list has', storage: recentsOnly, action: 'connect',
    sent: ['api_connect', 'api_locations'], connected: ['Berlin', 'dc'] },
  { name: 'connect with neither selection nor recents only opens the full list', storage: {}, action: 'connect',
    sent: [], connected: null, tab: 'locations' },
  { name: 'connect while connected does nothing', storage: { qv_city: 'Paris', qv_kind: 'res' }, begin: connectFirst,
    action: 'connect', sent: [], connected: ['Paris', 'res'] },
  { name: 'connect while signed out does nothing', storage: recentsOnly, signedOut: true, action: 'connect', sent: [], connected: null },
  { name: 'disconnect while connected disconnects', storage: { qv_city: 'Paris' }, begin: connectFirst,
    action: 'disconnect', sent: ['vpn_disconnect', 'api_disconnect_server', 'api_locations'], connected: null },
  { name: 'disconnect while not connected does nothing', storage: { qv_city: 'Paris' }, action: 'disconnect', sent: [], connected: null },
  { name: 'an unknown action does nothing', storage: { qv_city: 'Paris' }, action: 'quit', sent: [], connected: null },
]) {
  test(`tray: ${name}`, async () => {
    const handlers = signedIn({ api_connect: CONNECTED });
    if (signedOut) handlers.api_restore = () => { throw 'no saved session'; };
    const t = await openPage(suite, { handlers, storage });
    try {
      if (begin) await begin(t);
      if (tab) await t.page.click('.sidetab[data-tab=recents]');
      const mark = t.shell.calls.length;
      const result = await t.page.evaluate((a) => qvDesktopAction(a).then((v) => ({ v, connected: S.connected, working: S.working })), action);
      // Settles once the action is done, not while it runs.
      assert.deepEqual(result, { v: undefined, connected: !!connected, working: false });
      await t.settle();
      assert.deepEqual(t.shell.cmds().slice(mark), sent);
      if (connected) {
        assert.deepEqual(await t.state(() => [S.activeKey, localStorage.getItem('qv_city'), localStorage.getItem('qv_kind')]),
          [connected.join(':'), connected[0], connected[1]]);
        assert.equal((await screen(t)).title, 'Protected');
      }
      if (tab) assert.equal(await t.state(() => S.tab), tab);
    } finally { await t.close(); }
  });
}

test('a disconnect for quitting answers once the tunnel is down, before the service has answered', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    // Nothing up: nothing to wait for.
    assert.equal(await t.page.evaluate(() => qvDesktopAction('disconnect-for-quit')), true);
    await connectRow(t, PARIS);
    t.shell.hold('vpn_disconnect');
    t.shell.hold('api_disconnect_server');
    const answer = t.page.evaluate(() => qvDesktopAction('disconnect-for-quit')
      .then((v) => [v, document.getElementById('banner-title').textContent]));
    const down = await t.shell.parked('vpn_disconnect');
    // Meanwhile another such request cannot take anything down.
    assert.equal(await t.page.evaluate(() => qvDesktopAction('disconnect-for-quit')), false);
    down.resolve(null);
    await t.shell.parked('api_disconnect_server');
    assert.deepEqual(await answer, [true, 'Disconnecting'], 'answered while the service is still being told');
  } finally { await t.close(); }
});

test('a tray Connect while a connect runs sends nothing more', async () => {
  const t = await openPage(suite, { handlers: signedIn(), storage: { qv_city: 'Paris' } });
  try {
    t.shell.hold('api_connect');
    await t.page.click('#btn-toggle');
    const call = await t.shell.parked('api_connect');
    assert.equal(await t.page.evaluate(() => qvDesktopAction('connect').then(() => 'done')), 'done');
    assert.equal(await t.page.evaluate(() => qvDesktopAction('disconnect').then(() => 'done')), 'done');
    assert.equal(t.shell.named('api_connect').length, 1);
    assert.deepEqual(t.shell.named('vpn_disconnect'), []);
    call.resolve(CONNECTED);
    await t.settle();
    assert.equal((await screen(t)).title, 'Protected');
    assert.equal(await t.state(() => typeof window.qvDesktopAction), 'function');
  } finally { await t.close(); }
});

test('the start-up check belongs to its sign-in: signed out before it answers, nothing is taken over', async () => {
  const t = await openPage(suite, { handlers: signedIn({ vpn_status: UP() }) });
  try {
    // The guard, driven directly: a start-up check that answers after a
    // sign-out takes nothing over.
    assert.equal((await screen(t)).title, 'Protected');
    t.shell.hold('vpn_status');
    const pending = t.page.evaluate(() => settleTunnelAtStart());
    const call = await t.shell.parked('vpn_status');
    await t.page.click('#side-account');
    await t.page.click('#btn-logout');
    await t.settle();
    call.resolve(UP());
    assert.equal(await pending, false);
    assert.deepEqual(await t.state(() => [S.connected, S.timer, S.user]), [false, null, null]);
    await until(async () => t.visible('view-login'), 'the sign-in view');
  } finally { await t.close(); }
});

// ---- a backend that watches the link (no process per question), and its kill switch

const BLOCKED = 'the tunnel went down outside the program. Your internet is blocked so that no traffic leaks '
  + 'outside the tunnel: connect again, or disconnect to go online without the VPN. Disconnect';

function watchedShell(t) {
  // The fake tunnel as a watching backend reports it; a drop leaves the kill switch on.
  t.shell.on('vpn_status', () => ({ ...t.shell.tunnelStatus(), watched: true, killSwitch: t.shell.killSwitch === true }));
}

test('a watched tunnel is checked several times a second, and a drop is shown within one', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED, vpn_status: { ...DOWN, watched: true } }) });
  try {
    watchedShell(t);
    await connectRow(t, PARIS);
    const start = t.shell.named('vpn_status').length;
    for (let i = 0; i < 2; i++) {
      await t.page.clock.runFor(400);
      await t.settle();
    }
    assert.equal(t.shell.named('vpn_status').length - start, 2, 'two checks in 0.8 s');

    t.shell.tunnel = null; // deleted behind the program's back; the kill switch stays
    t.shell.killSwitch = true;
    const mark = t.shell.all.length;
    await t.page.clock.runFor(500);
    await t.settle();
    assert.deepEqual(await screen(t), {
      title: 'Internet blocked', sub: '• The tunnel went down outside the program', toggle: ['Connect again', false], err: BLOCKED,
    });
    // Nothing released: that would lift the kill switch behind the user's back.
    assert.deepEqual(sentSince(t, mark).filter((c) => c !== 'ui_status' && c !== 'vpn_status'), []);
    assert.equal(await t.text('#cc-sub'), 'Blocked until you connect again or disconnect');

    // Disconnect lifts it: the tunnel's teardown, then the service's side.
    const before = t.shell.all.length;
    await t.page.click('#btn-unblock');
    await t.settle();
    assert.deepEqual(sentSince(t, before).filter((c) => c !== 'ui_status' && c !== 'vpn_status'),
      ['vpn_disconnect', 'api_disconnect_server', 'api_locations']);
    assert.deepEqual(await screen(t), {
      title: 'Unprotected', sub: '• Encrypt your online activity by connecting to a location.', toggle: ['Connect', false], err: null,
    });
  } finally { await t.close(); }
});

// The block keeps the service out of reach too (only the tunnel and loopback
// pass), so Connect again lifts it before it asks the service for the exit.
test('from the blocked state, Connect again lifts the block and frees the old exit, then connects', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED, vpn_status: { ...DOWN, watched: true } }) });
  try {
    watchedShell(t);
    await connectRow(t, PARIS);
    t.shell.tunnel = null;
    t.shell.killSwitch = true;
    await t.page.clock.runFor(500);
    await t.settle();
    const mark = t.shell.all.length;
    await t.page.click('#btn-toggle');
    await t.settle();
    assert.deepEqual(sentSince(t, mark).filter((c) => c !== 'ui_status' && c !== 'vpn_status' && c !== 'api_geo'),
      ['vpn_disconnect', 'api_disconnect_server', 'api_connect', 'api_locations']);
    assert.deepEqual((await screen(t)).title, 'Protected');
  } finally { await t.close(); }
});

test('a start that finds the tunnel dropped and the kill switch on shows the block and releases nothing', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({
      vpn_status: { ...DOWN, watched: true, killSwitch: true },
      // The service still holds the exit: without the block the page would release it.
      api_locations: () => sampleLocations().map((l) => (l.city === 'Paris' ? { ...l, connected: true } : l)),
    }),
  });
  try {
    assert.equal((await screen(t)).title, 'Internet blocked');
    assert.deepEqual(t.shell.named('api_disconnect_server'), [], 'releasing would lift the kill switch');
    assert.deepEqual(t.shell.named('vpn_disconnect'), []);
  } finally { await t.close(); }
});

// A start-up check that could not be answered (the system could not be asked)
// is no answer: it is asked again a few times, and a later answer counts as
// the first would have.
for (const { name, later, title, releases } of [
  { name: 'a tunnel that runs is then taken over', later: UP(), title: 'Protected', releases: 0 },
  { name: 'the tunnel left behind is then released', later: LOST, title: 'Unprotected', releases: 1 },
  { name: 'a sealed drop then shows the block', later: { ...DOWN, killSwitch: true }, title: 'Internet blocked', releases: 0 },
]) {
  test(`an unanswered start-up check is asked again: ${name}`, async () => {
    let checks = 0;
    const t = await openPage(suite, {
      handlers: signedIn({ vpn_status: () => { checks += 1; return checks <= 2 ? { ...DOWN, up: null } : later; } }),
    });
    try {
      assert.equal((await screen(t)).title, 'Unprotected', 'nothing known yet');
      assert.equal(checks, 1);
      await t.tick(1); // first retry: still unanswered
      assert.equal(checks, 2);
      await t.tick(2); // second retry answers
      assert.equal(checks, 3);
      assert.equal((await screen(t)).title, title);
      assert.equal(t.shell.named('api_disconnect_server').length, releases);
      assert.deepEqual(t.shell.named('api_connect'), [], 'nothing is connected anew');
      if (title === 'Protected') {
        assert.ok(!t.shell.reports().some((r) => r.state === 'connecting'), 'a take-over is not a connect');
      }
    } finally { await t.close(); }
  });
}

test('an unanswered start-up check is given up after a few tries, and a connect meanwhile stops the asking', async () => {
  let checks = 0;
  const t = await openPage(suite, {
    handlers: signedIn({ vpn_status: () => { checks += 1; return { up: null }; }, api_connect: CONNECTED }),
  });
  try {
    await t.tick(1 + 2 + 4 + 8 + 2);
    assert.equal(checks, 5, 'the first check and four retries');
    assert.ok((await diagLines(t)).includes('tunnel status unknown: gave up asking'));
    assert.equal((await screen(t)).title, 'Unprotected');
    assert.deepEqual(t.shell.named('api_disconnect_server'), []);
  } finally { await t.close(); }

  checks = 0;
  const u = await openPage(suite, {
    handlers: signedIn({ vpn_status: () => { checks += 1; return checks === 1 ? { up: null } : UP(); }, api_connect: CONNECTED }),
  });
  try {
    await connectRow(u, PARIS); // before the first retry is due
    const checksAtConnect = checks;
    await u.tick(3);
    assert.equal((await screen(u)).title, 'Protected');
    // The connected timer checks the tunnel every few seconds; the start-up retry is not among them.
    assert.ok(checks - checksAtConnect <= 1, `start-up retries after the connect: ${checks - checksAtConnect}`);
  } finally { await u.close(); }
});
