// Identity, avatars, the settings page and the diagnostics log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, until, API } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// Avatar pictures: "broken.png" cannot be served, every other name can.
const serveAvatars = (page) => page.route(`${API}/avatars/**`, (route) =>
  route.request().url().endsWith('/broken.png')
    ? route.fulfill({ status: 404, body: '' })
    : route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));

const picks = (t) => t.page.evaluate(() => [...document.querySelectorAll('#avatar-picks > *')].map((p) =>
  [p.tagName, p.className, p.title || p.textContent, p.querySelector('img') ? 'img' : p.querySelector('svg') ? 'svg' : '']));

// The browser's own prompt, confirm and alert are never used: the page asks
// and tells in its own dialog (tests/page/dialog.test.mjs checks its keyboard
// handling), with the texts the browser's dialogs used to show.
test('display-name editing: dialog, trim, 24 units, unchanged or empty sends nothing', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({ api_set_name: (args) => ({ display_name: args.displayName }) }),
  });
  try {
    await t.page.click('#side-account');
    const cases = [
      [false, null], // cancelled
      ['   ', null],
      [' Alice ', null], // equal to the current name once trimmed
      ['x'.repeat(30), 'x'.repeat(24)],
      ['  Zed  ', 'Zed'],
      ['a'.repeat(23) + '\u{1F600}', 'a'.repeat(23)], // never half a surrogate pair
    ];
    let current = 'Alice';
    for (const [typed, sent] of cases) {
      const before = t.shell.named('api_set_name').length;
      await t.page.click('#btn-edit-name');
      assert.deepEqual(await t.openedDialog(), { title: 'display name', value: current, buttons: ['Cancel', 'Save'] });
      await t.answerDialog(typed);
      const calls = t.shell.named('api_set_name');
      if (sent === null) {
        assert.equal(calls.length, before, `nothing sent for ${JSON.stringify(typed)}`);
      } else {
        assert.deepEqual(calls.at(-1).args, { displayName: sent });
        current = sent;
        assert.equal(await t.text('#a-display'), sent);
        assert.equal(await t.text('#side-user'), sent);
      }
    }
    t.shell.on('api_set_name', () => { throw 'display name too long'; });
    await t.page.click('#btn-edit-name');
    await t.answerDialog('Other');
    assert.deepEqual(await t.openedDialog(), { title: 'display name too long', value: null, buttons: ['OK'] });
    await t.answerDialog(true);
    assert.equal(await t.text('#a-display'), current);
    assert.deepEqual(t.dialogs, [], 'no browser dialog');
  } finally { await t.close(); }
});

test('avatar picks: current one marked, a click sets it, a failure is told and changes nothing', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_set_avatar: null }), beforeGoto: serveAvatars });
  try {
    await t.page.click('#side-account');
    assert.deepEqual(await picks(t), [
      ['BUTTON', 'pick sel', 'ghost', 'svg'],
      ['BUTTON', 'pick', 'fox.png', 'img'],
      ['LABEL', 'pick upload', 'upload your own png/jpg (<= 512 KB)', 'svg'],
    ]);
    assert.equal(await t.page.locator('#avatar-picks input[type=file]').getAttribute('accept'), 'image/png,image/jpeg');
    assert.equal(await t.page.locator('#avatar-picks .pick img').getAttribute('src'), `${API}/avatars/fox.png`);

    await t.page.click('#avatar-picks .pick[title="fox.png"]');
    await t.settle();
    assert.deepEqual(t.shell.named('api_set_avatar')[0].args, { avatar: 'fox.png' });
    assert.equal(await t.cls('#avatar-picks .pick[title="fox.png"]'), 'pick sel');
    for (const slot of ['#side-avatar', '#a-avatar']) {
      assert.equal(await t.page.locator(`${slot} img[data-avatar-img]`).getAttribute('src'), `${API}/avatars/fox.png`);
    }

    t.shell.on('api_set_avatar', () => { throw 'unknown avatar'; });
    await t.page.click('#avatar-picks .pick[title="ghost"]');
    assert.deepEqual(await t.openedDialog(), { title: 'unknown avatar', value: null, buttons: ['OK'] });
    await t.answerDialog(true);
    assert.equal(await t.state(() => S.avatar), 'fox.png');
    assert.deepEqual(t.dialogs, [], 'no browser dialog');
  } finally { await t.close(); }
});

test('an avatar picture that cannot load is replaced by the ghost everywhere', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({ api_me: { display_name: 'Alice', avatar: 'broken.png', avatars: ['ghost', 'broken.png', 'fox.png'] } }),
    beforeGoto: serveAvatars,
  });
  try {
    await t.page.click('#side-account');
    const shape = () => t.page.evaluate(() => ['#side-avatar', '#a-avatar', '#avatar-picks .pick[title="broken.png"]', '#avatar-picks .pick[title="fox.png"]']
      .map((s) => { const e = document.querySelector(s); return e.querySelector('img') ? 'img' : e.querySelector('svg path') ? 'ghost' : 'empty'; }));
    await until(async () => JSON.stringify(await shape()) === '["ghost","ghost","ghost","img"]', 'ghost replacements');
    assert.deepEqual(await t.violations(), []);
  } finally { await t.close(); }
});

test('a current avatar that is not offered leaves the slots empty and no pick marked', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_me: { avatar: 'gone.png', avatars: ['ghost'] } }) });
  try {
    assert.deepEqual(await t.page.evaluate(() => [document.getElementById('side-avatar').innerHTML, document.getElementById('a-avatar').innerHTML]), ['', '']);
    assert.equal(await t.page.locator('#avatar-picks .pick.sel').count(), 0);
    assert.equal(await t.text('#side-user'), 'alice', 'no display name: the user name');
  } finally { await t.close(); }
});

test('upload: exactly 512 KB is sent byte for byte, one byte more is refused by the page', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({ api_upload_avatar: { avatar: 'u-7.png', avatars: ['ghost', 'fox.png', 'u-7.png'] } }),
    beforeGoto: serveAvatars,
  });
  try {
    await t.page.click('#side-account');
    const big = Buffer.alloc(512 * 1024 + 1, 7);
    await t.page.setInputFiles('#avatar-picks input[type=file]', { name: 'me.png', mimeType: 'image/png', buffer: big });
    assert.deepEqual(await t.openedDialog(), { title: 'image must be <= 512 KB', value: null, buttons: ['OK'] });
    await t.answerDialog(true);
    assert.equal(t.shell.named('api_upload_avatar').length, 0);

    const exact = Buffer.alloc(512 * 1024, 0);
    exact.set([0x89, 0x50, 0x4e, 0x47, 255, 0, 128], 0);
    await t.page.setInputFiles('#avatar-picks input[type=file]', { name: 'me.png', mimeType: 'image/png', buffer: exact });
    await until(() => t.shell.named('api_upload_avatar').length === 1, 'upload call');
    await t.settle();
    const data = t.shell.named('api_upload_avatar')[0].args.data;
    assert.equal(data.length, 512 * 1024);
    assert.deepEqual(data.slice(0, 8), [0x89, 0x50, 0x4e, 0x47, 255, 0, 128, 0]);
    assert.equal(await t.page.locator('#a-avatar img').getAttribute('src'), `${API}/avatars/u-7.png`);
    assert.equal(await t.text('#avatar-picks button.mini'), 'remove my upload');

    t.shell.on('api_upload_avatar', () => { throw 'unsupported image type'; });
    await t.page.setInputFiles('#avatar-picks input[type=file]', { name: 'x.png', mimeType: 'image/png', buffer: Buffer.from([1, 2, 3]) });
    assert.equal((await t.openedDialog('the failure dialog')).title, 'unsupported image type');
    await t.answerDialog(true);
    assert.equal(await t.state(() => S.avatar), 'u-7.png');
    assert.deepEqual(t.dialogs, [], 'no browser dialog');
  } finally { await t.close(); }
});

test('"remove my upload" shows only for a current upload and asks before removing', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({
      api_me: { display_name: 'Alice', avatar: 'fox.png', avatars: ['ghost', 'fox.png', 'u-1.png'] },
      api_set_avatar: null,
      api_delete_avatar: { avatars: ['ghost', 'fox.png'] },
    }),
    beforeGoto: serveAvatars,
  });
  try {
    await t.page.click('#side-account');
    // An upload exists but is not current: the button only holds its place.
    const remove = t.page.locator('#avatar-picks button.mini');
    assert.equal(await remove.isVisible(), false);
    assert.deepEqual(await remove.evaluate((b) => [b.disabled, b.tabIndex, b.getAttribute('aria-hidden')]), [true, -1, 'true']);
    // Choosing the upload moves none of the choices under the pointer.
    const where = () => t.page.evaluate(() => [...document.querySelectorAll('#avatar-picks > *')]
      .map((n) => { const r = n.getBoundingClientRect(); return [Math.round(r.x), Math.round(r.y)]; }));
    const before = await where();
    await t.page.click('#avatar-picks .pick[title="u-1.png"]');
    await t.settle();
    assert.deepEqual(await where(), before);
    assert.equal(await remove.isVisible(), true);
    await t.page.click('#avatar-picks button.mini');
    assert.deepEqual(await t.openedDialog(), { title: 'remove your uploaded picture?', value: null, buttons: ['Cancel', 'Remove'] });
    await t.answerDialog(false);
    assert.equal(t.shell.named('api_delete_avatar').length, 0);

    await t.page.click('#avatar-picks button.mini');
    await t.answerDialog(true);
    assert.equal(t.shell.named('api_delete_avatar').length, 1);
    assert.equal(await t.state(() => S.avatar), 'ghost');
    assert.equal(await t.page.locator('#avatar-picks button.mini').count(), 0);
    assert.deepEqual((await picks(t)).map((p) => p[2]), ['ghost', 'fox.png', 'upload your own png/jpg (<= 512 KB)']);
    assert.deepEqual(t.dialogs, [], 'no browser dialog');
  } finally { await t.close(); }
});

test('nothing the service or the user sends becomes markup', async () => {
  const evil = (n) => `<img src=x id="inj${n}" onerror="window.__pwned=${n}">`;
  const t = await openPage(suite, {
    handlers: signedIn({
      api_restore: evil(0),
      api_me: { display_name: evil(1), avatar: `"><b id="inj2">`, avatars: ['ghost', `"><b id="inj2">`] },
      api_locations: { locations: [{ city: evil(3), kind: 'res', label: evil(4), exit_ip: evil(5), flag: `x" id="inj6` }] },
      api_connect: () => { throw evil(7); },
    }),
    beforeGoto: serveAvatars,
  });
  try {
    await t.page.locator('#loc-list .loc').click();
    await t.page.click('#btn-toggle');
    await t.settle();
    await t.page.click('#side-account');
    await t.settle();
    assert.equal(await t.page.locator('[id^=inj]').count(), 0);
    assert.equal(await t.state(() => window.__pwned), undefined);
    assert.equal(await t.text('#loc-list .loc .meta b'), evil(4));
    assert.equal(await t.text('#a-display'), evil(1));
    assert.equal(await t.text('#a-user'), evil(0));
    assert.equal(await t.text('#conn-err'), evil(7));
    assert.equal(await t.page.locator('#a-avatar img').getAttribute('src'), `${API}/avatars/%22%3E%3Cb%20id%3D%22inj2%22%3E`);
    assert.equal(await t.page.locator('#avatar-picks .pick').nth(1).getAttribute('title'), `"><b id="inj2">`);
  } finally { await t.close(); }
});

test('navigation between the main view, settings and account', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  const on = () => t.page.evaluate(() => ['view-login', 'view-app', 'view-settings', 'view-account']
    .filter((v) => !document.getElementById(v).classList.contains('hidden')));
  try {
    const steps = [
      ['#side-settings', 'view-settings'], ['#row-account', 'view-account'], ['#btn-back-account', 'view-settings'],
      ['#btn-back-settings', 'view-app'], ['#side-account', 'view-account'], ['#btn-back-account', 'view-settings'],
    ];
    for (const [button, view] of steps) {
      await t.page.click(button);
      assert.deepEqual(await on(), [view], `after ${button}`);
    }
  } finally { await t.close(); }
});

test('diagnostics log: 200-line bound, UTC stamps, live box while settings is open, copy', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    await t.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.server.url.replace(/\/$/, '') });
    // Copy of an empty log writes an empty text, not the placeholder.
    await t.page.evaluate(() => navigator.clipboard.writeText('previous'));
    await t.page.click('#side-settings');
    assert.equal(await t.text('#diag-log'), '(no events yet — hit connect to trace)');
    await t.page.click('#btn-diag-copy');
    await until(async () => (await t.page.evaluate(() => navigator.clipboard.readText())) === '', 'empty clipboard');

    await t.page.click('#btn-back-settings');
    await t.page.evaluate(() => { for (let i = 0; i < 201; i++) diag('line', i, { n: i }.n, null); });
    const log = await t.state(() => DIAG.slice());
    assert.equal(log.length, 200);
    assert.equal(log[0], '[14:03:07.250] line 1 1 null');
    assert.equal(log[199], '[14:03:07.250] line 200 200 null');
    assert.equal(await t.text('#diag-log'), '(no events yet — hit connect to trace)', 'hidden box untouched');

    await t.page.click('#side-settings');
    assert.equal(await t.text('#diag-log'), log.join('\n'));
    await t.page.clock.runFor(61_500);
    await t.page.evaluate(() => diag('fresh', 'line'));
    const box = await t.page.evaluate(() => {
      const b = document.getElementById('diag-log');
      return { last: b.textContent.split('\n').at(-1), lines: b.textContent.split('\n').length, atEnd: Math.abs(b.scrollTop - (b.scrollHeight - b.clientHeight)) <= 1 };
    });
    assert.deepEqual(box, { last: '[14:04:08.750] fresh line', lines: 200, atEnd: true });

    await t.page.click('#btn-diag-copy');
    const want = (await t.state(() => DIAG.slice())).join('\n');
    await until(async () => (await t.page.evaluate(() => navigator.clipboard.readText())) === want, 'copied log');
  } finally { await t.close(); }
});
