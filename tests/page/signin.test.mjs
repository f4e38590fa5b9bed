// Start-up restore, the sign-in form and the document skeleton.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSuite, openPage, signedIn, until, API, FakeShell } from './support/harness.mjs';
import { UI_DIR } from './support/server.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const VIEWS = ['view-login', 'view-app', 'view-settings', 'view-account'];
const visibleViews = (t) => t.page.evaluate((ids) => ids.filter((i) => !document.getElementById(i).classList.contains('hidden')), VIEWS);

test('without a saved session the sign-in view stays up, silently, and the page runs under the policy', async () => {
  const t = await openPage(suite);
  try {
    assert.deepEqual(await visibleViews(t), ['view-login']);
    assert.equal(await t.text('#login-err'), '');
    assert.deepEqual(t.shell.cmds(), ['api_restore']);
    assert.deepEqual(await t.violations(), []);
    assert.deepEqual(t.errors, []);
    // The start-up icons are in place even before anyone signs in.
    assert.equal(await t.page.locator('#side-settings svg.ic path').count(), 1);
    assert.equal(await t.page.locator('#banner-ic svg.ic').count(), 1);
  } finally { await t.close(); }
});

test('the document carries its fixed texts, roles and labels', async () => {
  const t = await openPage(suite);
  try {
    const got = await t.page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const txt = (s) => q(s).textContent;
      return {
        lang: document.documentElement.lang,
        title: document.title,
        lastBodyChild: document.body.lastElementChild.outerHTML,
        loginTitle: txt('h1.login-title'),
        loginSub: txt('p.login-sub'),
        userLabel: txt('label.fld:has(#in-user)'),
        passLabel: txt('label.fld:has(#in-pass)'),
        userAuto: q('#in-user').getAttribute('autocomplete'),
        passType: q('#in-pass').type,
        passAuto: q('#in-pass').getAttribute('autocomplete'),
        loginErrRole: q('#login-err').getAttribute('role'),
        loginBtn: [q('#btn-login').type, q('#btn-login').className, txt('#btn-login')],
        sidebarLabel: q('#sidebar').getAttribute('aria-label'),
        searchLabel: txt('label.sr[for=in-search]'),
        searchPlaceholder: q('#in-search').placeholder,
        tabs: [...document.querySelectorAll('.sidetabs[role=tablist] .sidetab[role=tab]')]
          .map((b) => [b.dataset.tab, b.textContent, b.classList.contains('active')]),
        listRole: q('#loc-list').getAttribute('role'),
        settingsLabel: [q('#side-settings').title, q('#side-settings').getAttribute('aria-label')],
        banner: [q('#banner').className, q('#banner').getAttribute('role'), txt('#banner-title'), txt('#banner-sub')],
        card: [txt('#cc-title'), txt('#cc-sub'), txt('#cc-tags .tag'), q('#exit-tag').className],
        buttons: [txt('#btn-toggle'), q('#btn-toggle').className, txt('#btn-change'), q('#btn-change').className],
        connErr: [q('#conn-err').className, q('#conn-err').getAttribute('role')],
        settings: [...document.querySelectorAll('#view-settings .kv')].map((r) => [r.querySelector('.k').textContent, r.querySelector('.v').textContent]),
        diagLog: [q('#diag-log').tagName, q('#diag-log').className, txt('#btn-diag-copy')],
        backs: [txt('#btn-back-settings'), txt('#btn-back-account'), txt('#row-account')],
        ver: txt('footer.ver'),
        account: [...document.querySelectorAll('#view-account .kv .k')].map((k) => k.textContent),
        logout: [txt('#btn-logout'), q('#btn-logout').className],
      };
    });
    assert.deepEqual(got, {
      lang: 'en',
      title: 'Quarvelin VPN',
      lastBodyChild: '<script src="app.js"></script>',
      loginTitle: 'Sign in',
      loginSub: 'Enter your account details.',
      userLabel: 'Username',
      passLabel: 'Password',
      userAuto: 'username',
      passType: 'password',
      passAuto: 'current-password',
      loginErrRole: 'alert',
      loginBtn: ['submit', 'btn primary large', 'Sign in'],
      sidebarLabel: 'Locations',
      searchLabel: 'Search locations',
      searchPlaceholder: 'Search country',
      tabs: [['locations', 'All countries', true], ['recents', 'Recents', false]],
      listRole: 'list',
      settingsLabel: ['Settings', 'Settings'],
      banner: ['status-header unprotected', 'status', 'Unprotected', '• Encrypt your online activity by connecting to a location.'],
      card: ['No location selected', 'Pick a location on the left', 'WireGuard', 'tag dim hidden'],
      buttons: ['Connect', 'btn primary large', 'Change server', 'btn secondary large hidden'],
      connErr: ['err hidden', 'alert'],
      settings: [['Kill switch', 'Always on (server-side)'], ['DNS', 'Via exit, per location'],
        ['Diagnostics', '(no events yet — hit connect to trace)copy log']],
      diagLog: ['PRE', 'diaglog', 'copy log'],
      backs: ['‹ Settings', '‹ Account', 'Account›'],
      ver: 'Quarvelin VPN 0.15.20',
      account: ['Username', 'Display name', 'Avatar'],
      logout: ['Log out', 'btn disruptive large'],
    });
  } finally { await t.close(); }
});

test('the page carries no inline script or handler, and API_BASE stays on the line the build rewrites', async () => {
  const t = await openPage(suite);
  try {
    const inline = await t.page.evaluate(() => ({
      scripts: [...document.scripts].filter((x) => !x.src).length,
      handlers: [...document.querySelectorAll('*')].flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
    }));
    assert.deepEqual(inline, { scripts: 0, handlers: [] });
  } finally { await t.close(); }
  const src = fs.readFileSync(path.join(UI_DIR, 'app.js'), 'utf8');
  const lines = src.split('\n').filter((l) => l.includes('API_BASE ='));
  assert.deepEqual(lines, ["const API_BASE = 'http://127.0.0.1:8787';"]);
});

test('a restored session fills identity, list and own address before the main view shows', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    assert.deepEqual(t.shell.cmds(), ['api_restore', 'api_me', 'api_locations', 'api_geo']);
    assert.deepEqual(await visibleViews(t), ['view-app']);
    assert.equal(await t.text('#side-user'), 'Alice');
    assert.equal(await t.text('#a-user'), 'alice');
    assert.equal(await t.page.locator('#loc-list .loc').count(), 4);
    assert.equal(await t.page.locator('#details .cell:first-child .v').textContent(), '198.51.100.20');
    assert.equal(await t.state(() => S.base), API);
  } finally { await t.close(); }
});

test('sign-in trims the user name, keeps the password as typed, shows and clears the error', async () => {
  const t = await openPage(suite, { handlers: { ...signedIn(), api_restore: () => { throw 'session expired'; } } });
  try {
    t.shell.on('api_login', () => { throw 'invalid username or password'; });
    await t.page.fill('#in-user', '  bob \t');
    await t.page.fill('#in-pass', ' s3cret ');
    await t.page.press('#in-pass', 'Enter');
    await until(async () => (await t.text('#login-err')) === 'invalid username or password', 'error text');
    assert.deepEqual(t.shell.named('api_login')[0].args, { apiBase: API, username: 'bob', password: ' s3cret ' });
    assert.deepEqual(await visibleViews(t), ['view-login']);

    // The next attempt clears the old message before its answer comes.
    t.shell.hold('api_login');
    await t.page.click('#btn-login');
    const call = await t.shell.parked('api_login');
    assert.equal(await t.text('#login-err'), '');
    call.resolve('bob');
    await until(async () => (await visibleViews(t))[0] === 'view-app', 'main view');
    await t.settle();
    assert.deepEqual(t.shell.cmds().slice(-4), ['api_login', 'api_me', 'api_locations', 'api_geo']);
    assert.equal(await t.text('#side-user'), 'Alice');
    // The fields keep what was typed.
    assert.equal(await t.page.inputValue('#in-user'), '  bob \t');
    assert.equal(await t.page.inputValue('#in-pass'), ' s3cret ');
  } finally { await t.close(); }
});

test('the invoke function is the one the shell placed before the script ran', async () => {
  const t = await openPage(suite);
  try {
    await t.page.evaluate(() => { window.__QV__ = { invoke: () => Promise.reject('replaced') }; });
    t.shell.on('api_login', () => { throw 'from the shell'; });
    await t.page.click('#btn-login');
    await until(async () => (await t.text('#login-err')) === 'from the shell', 'error from the original invoke');
  } finally { await t.close(); }
});

test('failing identity and list refreshes do not stop the sign-in', async () => {
  const t = await openPage(suite, {
    handlers: {
      api_restore: 'carol',
      api_me: () => { throw 'HTTP 500'; },
      api_locations: () => { throw 'network down'; },
      api_geo: () => { throw 'offline'; },
    },
    storage: { qv_city: 'Berlin', qv_kind: 'dc' },
  });
  try {
    assert.deepEqual(await visibleViews(t), ['view-app']);
    assert.equal(await t.text('#side-user'), 'carol');
    assert.equal(await t.text('#a-display'), 'carol');
    assert.equal(await t.page.locator('#avatar-picks .pick:not(.upload)').count(), 1);
    assert.equal(await t.page.locator('#side-avatar svg path').count(), 1);
    assert.equal(await t.text('#loc-list'), 'No locations found.');
    // The stored selection is gone from the (empty) list, so it is cleared in memory only.
    assert.deepEqual(await t.state(() => [S.selected, S.selKind, localStorage.getItem('qv_city')]), [null, 'res', 'Berlin']);
    assert.equal(await t.page.locator('#details .cell:first-child .v').textContent(), '—');
    assert.match((await t.state(() => DIAG))[0], /^\[\d\d:\d\d:\d\d\.\d{3}\] locations refresh failed: network down$/);
  } finally { await t.close(); }
});

// Every view the page shows from load on, in order (a view counts as shown
// when it loses the class "hidden").
const WATCH_VIEWS = () => {
  window.__qvShown = [];
  const watch = () => {
    for (const v of document.querySelectorAll('section.view')) {
      if (!v.classList.contains('hidden') && window.__qvShown.at(-1) !== v.id) window.__qvShown.push(v.id);
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    watch();
    new MutationObserver(watch).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
};

for (const { name, answer, shown } of [
  { name: 'a saved session goes straight to the main view', answer: (c) => c.resolve('alice'), shown: ['view-app'] },
  { name: 'without one the sign-in form shows', answer: (c) => c.reject('no saved session'), shown: ['view-login'] },
]) {
  test(`nothing shows until the restore answers; ${name}`, async () => {
    const shell = new FakeShell(signedIn());
    shell.hold('api_restore');
    const t = await openPage(suite, { shell, beforeGoto: (page) => page.addInitScript(WATCH_VIEWS) });
    try {
      const call = await shell.parked('api_restore');
      assert.deepEqual(await visibleViews(t), []);
      answer(call);
      await t.settle();
      assert.deepEqual(await t.state(() => window.__qvShown), shown);
    } finally { await t.close(); }
  });
}

test('the user name field has focus at start, before and after a failed restore', async () => {
  const t = await openPage(suite, { handlers: { api_restore: () => { throw 'no saved session'; } } });
  try {
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'in-user');
  } finally { await t.close(); }
});

test('sign-out leaves no password and no messages behind, and keeps the recents', async () => {
  let connects = 0;
  const t = await openPage(suite, {
    handlers: {
      ...signedIn({
        api_login: (a) => a.username,
        api_connect: () => { connects += 1; if (connects > 1) throw 'no free exit in Berlin'; return { profile: 'p', exit_ip: '192.0.2.1' }; },
      }),
      api_restore: () => { throw 'no saved session'; },
    },
  });
  try {
    await t.page.fill('#in-user', 'alice');
    await t.page.fill('#in-pass', 's3cret');
    await t.page.press('#in-pass', 'Enter');
    await t.settle();
    await t.page.locator('#loc-list .loc').nth(2).click();
    await t.page.click('#btn-toggle');
    await t.settle();
    await t.page.locator('#loc-list .loc').nth(1).click(); // the reconnect fails: a message shows
    await t.settle();
    assert.equal(await t.text('#conn-err'), 'no free exit in Berlin');
    assert.equal(await t.state(() => localStorage.getItem('qv_recent')), '["Paris:res"]');

    await t.page.click('#side-account');
    await t.page.click('#btn-logout');
    await t.settle();
    assert.deepEqual(await t.page.evaluate(() => ({
      user: document.getElementById('in-user').value,
      pass: document.getElementById('in-pass').value,
      connErr: [document.getElementById('conn-err').className, document.getElementById('conn-err').textContent],
      loginErr: document.getElementById('login-err').textContent,
      recents: S.recents,
      stored: localStorage.getItem('qv_recent'),
      focus: document.activeElement.id,
    })), {
      user: 'alice', pass: '', connErr: ['err hidden', ''], loginErr: '', recents: ['Paris:res'], stored: '["Paris:res"]',
      focus: 'in-user',
    });
    assert.deepEqual(t.shell.reports().at(-1), { state: 'unprotected', location: null, target: null, signedIn: false, dropped: false });

    // The next sign-in sees the recents; the tray's Connect offers the newest.
    await t.page.fill('#in-user', 'bob');
    await t.page.fill('#in-pass', 'hunter2');
    await t.page.press('#in-pass', 'Enter');
    await t.settle();
    await t.page.click('.sidetab[data-tab=recents]');
    assert.equal(await t.text('#loc-list .loc .meta b'), 'France');
    assert.equal(t.shell.reports().at(-1).target, 'France');
    assert.equal(await t.text('#cc-title'), 'No location selected');
    assert.equal(await t.visible('conn-err'), false);
  } finally { await t.close(); }
});
