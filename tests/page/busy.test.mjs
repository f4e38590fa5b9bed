// Busy feedback: a control whose command runs shows it and never sends
// twice; any command slower than a second shows the quiet progress hint.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, API } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const serveAvatars = (page) => page.route(`${API}/avatars/**`, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));
const CONNECTED = { profile: 'p', exit_ip: '192.0.2.44', exit_geo: { city: 'Paris', country: 'France' } };
const WITH_UPLOAD = { display_name: 'Alice', avatar: 'u-1.png', avatars: ['ghost', 'fox.png', 'u-1.png'] };

// How a control shows that its command runs.
const busyOf = (t, sel) => t.page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return {
    off: el.disabled === true || el.getAttribute('aria-disabled') === 'true',
    ariaBusy: el.getAttribute('aria-busy'),
    shown: el.classList.contains('busy') || el.textContent.endsWith('…'),
  };
}, sel);

const BUSY = { off: true, ariaBusy: 'true', shown: true };
const IDLE = { off: false, ariaBusy: null, shown: false };
const force = (sel) => (t) => t.page.click(sel, { force: true });
// Calls a page function without waiting for what it returns (a second call
// that wrongly went ahead would wait on the held command forever).
const run = (expr) => (t) => t.page.evaluate(`void (${expr})`);

// Each case: how to get there, the command held, the first action, repeats
// of every kind (Enter, clicks on the disabled control, the function itself)
// while it runs, the control that shows it, and what must have been sent.
for (const { name, handlers, signedOut, storage, open, hold, first, again, control, answer, sent } of [
  {
    name: 'sign-in', signedOut: true, hold: 'api_login',
    open: async (t) => { await t.page.fill('#in-user', 'alice'); await t.page.fill('#in-pass', 'pw'); },
    first: (t) => t.page.press('#in-pass', 'Enter'),
    again: [(t) => t.page.press('#in-pass', 'Enter'), force('#btn-login'), run("signIn()")],
    control: '#btn-login', answer: (c) => c.resolve('alice'), sent: { api_login: 1, api_me: 1 },
  },
  {
    name: 'Log out', hold: 'vpn_disconnect',
    open: (t) => t.page.click('#side-account'),
    first: (t) => t.page.click('#btn-logout'),
    again: [force('#btn-logout'), force('#btn-logout'), run("logout()")],
    control: '#btn-logout', answer: (c) => c.resolve(null), sent: { vpn_disconnect: 1, api_disconnect_server: 1, api_logout: 1 },
  },
  {
    name: 'display-name save', hold: 'api_set_name',
    open: (t) => t.page.click('#side-account'),
    first: async (t) => { await t.page.click('#btn-edit-name'); await t.answerDialog('Zed'); },
    again: [force('#btn-edit-name'), run("editName()")],
    control: '#btn-edit-name', answer: (c) => c.resolve({ display_name: 'Zed' }), sent: { api_set_name: 1 },
  },
  {
    name: 'avatar pick', hold: 'api_set_avatar',
    open: (t) => t.page.click('#side-account'),
    first: (t) => t.page.click('#avatar-picks .pick[title="fox.png"]'),
    again: [force('#avatar-picks .pick[title="fox.png"]'), force('#avatar-picks .pick[title="ghost"]'),
      run("pickAvatar('ghost')"), run("removeUpload()")],
    control: '#avatar-picks .pick[title="fox.png"]', answer: (c) => c.resolve(null), sent: { api_set_avatar: 1, api_delete_avatar: 0 },
  },
  {
    name: 'avatar upload', hold: 'api_upload_avatar',
    open: (t) => t.page.click('#side-account'),
    first: (t) => t.page.setInputFiles('#avatar-picks input[type=file]', { name: 'me.png', mimeType: 'image/png', buffer: PNG }),
    again: [force('#avatar-picks .pick[title="ghost"]'), run("pickAvatar('fox.png')")],
    control: '#avatar-picks label.upload', answer: (c) => c.resolve({ avatar: 'u-2.png', avatars: ['ghost', 'fox.png', 'u-2.png'] }),
    sent: { api_upload_avatar: 1, api_set_avatar: 0 },
  },
  {
    name: 'avatar remove', handlers: { api_me: WITH_UPLOAD }, hold: 'api_delete_avatar',
    open: (t) => t.page.click('#side-account'),
    first: async (t) => { await t.page.click('#avatar-picks button.mini'); await t.answerDialog(true); },
    again: [force('#avatar-picks button.mini'), run("removeUpload()"), run("pickAvatar('ghost')")],
    control: '#avatar-picks button.mini', answer: (c) => c.resolve({ avatars: ['ghost', 'fox.png'] }),
    sent: { api_delete_avatar: 1, api_set_avatar: 0 },
  },
  {
    name: 'the Connect toggle', storage: { qv_city: 'Paris' }, hold: 'api_connect',
    open: async () => {},
    first: (t) => t.page.click('#btn-toggle'),
    again: [force('#btn-toggle'), (t) => t.page.press('#btn-toggle', 'Enter'), run("toggle()"), run("qvDesktopAction('connect')")],
    control: '#btn-toggle', answer: (c) => c.resolve(CONNECTED), sent: { api_connect: 1 },
  },
]) {
  test(`${name}: busy while its command runs, and sent once however often it is asked for`, { timeout: 60_000 }, async () => {
    const h = signedIn({ api_login: 'alice', api_set_avatar: null, api_connect: CONNECTED, ...handlers });
    if (signedOut) h.api_restore = () => { throw 'no saved session'; };
    const t = await openPage(suite, { handlers: h, storage, beforeGoto: serveAvatars });
    try {
      await open(t);
      assert.deepEqual(await busyOf(t, control), IDLE, 'idle before');
      t.shell.hold(hold);
      await first(t);
      const call = await t.shell.parked(hold);
      await t.settle();
      assert.deepEqual(await busyOf(t, control), BUSY, 'busy while it runs');
      for (const act of again) await act(t);
      await t.settle();
      assert.equal(t.shell.named(hold).length, 1, `one ${hold}`);
      assert.equal(await t.dialog(), null, 'no dialog opened meanwhile');

      t.shell.on(hold, null);
      answer(call);
      await t.settle();
      for (const [cmd, n] of Object.entries(sent)) assert.equal(t.shell.named(cmd).length, n, `${cmd} sent ${n}×`);
      assert.deepEqual(await busyOf(t, control).catch(() => IDLE), IDLE, 'idle after');
      assert.deepEqual(t.errors, []);
    } finally { await t.close(); }
  });
}

test('every avatar choice is held back while one avatar command runs, and the one acted on shows it', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_me: WITH_UPLOAD, api_set_avatar: null }), beforeGoto: serveAvatars });
  try {
    await t.page.click('#side-account');
    t.shell.hold('api_set_avatar');
    await t.page.click('#avatar-picks .pick[title="fox.png"]');
    await t.shell.parked('api_set_avatar');
    const state = () => t.page.evaluate(() => [...document.querySelectorAll('#avatar-picks > *')].map((p) =>
      [p.title || p.textContent, p.disabled === true || p.getAttribute('aria-disabled') === 'true', p.getAttribute('aria-busy')]));
    assert.deepEqual(await state(), [
      ['ghost', true, null], ['fox.png', true, 'true'], ['u-1.png', true, null],
      ['upload your own png/jpg (<= 512 KB)', true, null], ['remove my upload', true, null],
    ]);
    assert.equal(await t.state(() => document.querySelector('#avatar-picks input[type=file]').disabled), true);
  } finally { await t.close(); }
});

// ---- the progress hint

const hint = (t) => t.page.evaluate(() => {
  const p = document.getElementById('progress');
  const r = p.getBoundingClientRect();
  return { shown: getComputedStyle(p).display !== 'none', top: r.top, text: p.textContent };
});

for (const { name, hold, start, shows } of [
  {
    name: 'a slow display-name save', hold: 'api_set_name', shows: true,
    start: async (t) => { await t.page.click('#side-account'); await t.page.click('#btn-edit-name'); await t.answerDialog('Zed'); },
  },
  { name: 'a slow connect', hold: 'api_connect', shows: true, start: (t) => t.page.click('#btn-toggle') },
  {
    name: 'a slow tunnel check (nobody waits on it)', hold: 'vpn_status', shows: false,
    start: async (t) => { await t.page.click('#btn-toggle'); await t.settle(); await t.tick(3); },
  },
  { name: 'a slow status report (nobody waits on it)', hold: 'ui_status', shows: false, start: (t) => t.page.locator('#loc-list .loc').nth(3).click() },
]) {
  test(`${name} ${shows ? 'shows' : 'does not show'} the progress hint after one second, until it settles`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED, api_set_name: { display_name: 'Zed' } }), storage: { qv_city: 'Paris' } });
    try {
      assert.deepEqual(await hint(t), { shown: false, top: 0, text: 'Working…' });
      t.shell.hold(hold);
      await start(t);
      const call = await t.shell.parked(hold);
      await t.page.clock.runFor(999);
      assert.equal((await hint(t)).shown, false, 'not before a second');
      await t.page.clock.runFor(1);
      assert.deepEqual(await hint(t), { shown: shows, top: 0, text: 'Working…' });
      t.shell.on(hold, null);
      call.resolve(hold === 'api_connect' ? CONNECTED : hold === 'vpn_status' ? t.shell.tunnelStatus() : null);
      await t.settle();
      assert.equal((await hint(t)).shown, false, 'gone once it settled');
    } finally { await t.close(); }
  });
}

test('with two slow commands the hint stays until the last one settles, and a failure ends it too', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_set_avatar: null }), storage: { qv_city: 'Paris' }, beforeGoto: serveAvatars });
  try {
    t.shell.hold('api_connect');
    t.shell.hold('api_set_avatar');
    await t.page.click('#btn-toggle');
    const connect = await t.shell.parked('api_connect');
    await t.page.click('#side-account');
    await t.page.click('#avatar-picks .pick[title="fox.png"]');
    const pick = await t.shell.parked('api_set_avatar');
    await t.page.clock.runFor(1500);
    assert.equal((await hint(t)).shown, true);
    pick.resolve(null);
    await t.settle();
    assert.equal((await hint(t)).shown, true, 'the connect still runs');
    connect.reject('no exits available');
    await t.settle();
    assert.equal((await hint(t)).shown, false);
  } finally { await t.close(); }
});
