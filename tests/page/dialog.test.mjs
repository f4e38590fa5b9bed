// The page's own modal dialog, which stands in for the browser's prompt,
// confirm and alert: its roles, where focus goes, and its keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, until, API } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const serveAvatars = (page) => page.route(`${API}/avatars/**`, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));

// Where focus is, named as the dialog's parts or by id.
const focused = (t) => t.page.evaluate(() => {
  const a = document.activeElement;
  const d = document.querySelector('[role=dialog]');
  if (d && d.contains(a)) return a.tagName === 'INPUT' ? 'dialog:field' : 'dialog:' + a.textContent;
  return a && a !== document.body ? a.id || a.className : 'body';
});

const anatomy = (t) => t.page.evaluate(() => {
  const d = document.querySelector('[role=dialog]');
  const title = document.getElementById(d.getAttribute('aria-labelledby'));
  const field = d.querySelector('input');
  return {
    modal: d.getAttribute('aria-modal'),
    title: title && d.contains(title) ? title.textContent : null,
    fieldLabel: field ? field.getAttribute('aria-labelledby') === title.id : null,
    selected: field ? [field.selectionStart, field.selectionEnd, field.value.length] : null,
    inert: ['view-login', 'view-app', 'view-settings', 'view-account'].map((v) => document.getElementById(v).inert),
    background: getComputedStyle(d).backgroundColor,
    centred: (() => {
      const r = d.getBoundingClientRect();
      return Math.abs(r.left + r.width / 2 - innerWidth / 2) < 1 && Math.abs(r.top + r.height / 2 - innerHeight / 2) < 1;
    })(),
  };
});

const press = async (t, ...keys) => {
  for (const k of keys) await t.page.keyboard.press(k);
  await t.settle();
};

test('the display-name dialog: labelled, modal, focus in the field with its text selected, trapped, Escape and Enter', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_set_name: (a) => ({ display_name: a.displayName }) }) });
  try {
    await t.page.click('#side-account');
    await t.page.focus('#btn-edit-name');
    await press(t, 'Enter');
    await t.openedDialog();
    assert.deepEqual(await anatomy(t), {
      modal: 'true', title: 'display name', fieldLabel: true, selected: [0, 5, 5],
      inert: [true, true, true, true], background: 'rgb(41, 39, 51)', centred: true,
    });
    assert.equal(await focused(t), 'dialog:field');

    // Tab and Shift+Tab go round the dialog's own controls only.
    const round = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await press(t, key);
      round.push(await focused(t));
    }
    assert.deepEqual(round, ['dialog:Cancel', 'dialog:Save', 'dialog:field', 'dialog:Save', 'dialog:Cancel', 'dialog:field']);
    // Neither script nor pointer takes focus behind it.
    await t.page.evaluate(() => document.getElementById('btn-logout').focus());
    assert.equal(await focused(t), 'dialog:field');
    await t.page.mouse.click(5, 5);
    assert.equal(await focused(t), 'dialog:field');
    assert.equal(t.shell.named('api_logout').length, 0);

    // Escape cancels: nothing sent, focus back on the opener, the page live again.
    await press(t, 'Escape');
    assert.equal(await t.dialog(), null);
    assert.equal(await focused(t), 'btn-edit-name');
    assert.deepEqual(await t.page.evaluate(() => ['view-app', 'view-account'].map((v) => document.getElementById(v).inert)), [false, false]);

    // Typing replaces the selected text; Enter confirms and saves.
    await press(t, 'Enter');
    await t.openedDialog();
    await t.page.keyboard.type('Zed');
    await press(t, 'Enter');
    assert.deepEqual(t.shell.named('api_set_name').map((c) => c.args), [{ displayName: 'Zed' }]);
    assert.equal(await t.text('#a-display'), 'Zed');
    assert.equal(await focused(t), 'btn-edit-name', 'focus back on the opener once it is enabled again');

    // Enter on the focused Cancel button is that button's own action.
    await press(t, 'Enter');
    await t.openedDialog();
    await press(t, 'Tab', 'Enter');
    assert.equal(await t.dialog(), null);
    assert.equal(t.shell.named('api_set_name').length, 1);

    // A click on Cancel cancels as well; on Save confirms.
    await press(t, 'Enter');
    await t.openedDialog();
    await t.page.click('[role=dialog] button:has-text("Cancel")');
    assert.equal(await t.dialog(), null);
    await t.page.click('#btn-edit-name');
    await t.page.fill('[role=dialog] input', 'Ann');
    await t.page.click('[role=dialog] button:has-text("Save")');
    await t.settle();
    assert.deepEqual(t.shell.named('api_set_name').at(-1).args, { displayName: 'Ann' });
    assert.deepEqual(t.dialogs, [], 'no browser dialog');
  } finally { await t.close(); }
});

for (const { name, open, title, buttons, first, keys, sends, returnsTo } of [
  {
    name: 'a confirmation that cannot be undone (remove the upload): focus on Cancel, Enter keeps it',
    open: (t) => t.page.click('#avatar-picks button.mini'),
    title: 'remove your uploaded picture?', buttons: ['Cancel', 'Remove'], first: 'dialog:Cancel', keys: ['Enter'], sends: 0, returnsTo: 'remove my upload',
  },
  {
    name: 'the same confirmation: Tab to its action, Enter removes',
    open: (t) => t.page.click('#avatar-picks button.mini'),
    title: 'remove your uploaded picture?', buttons: ['Cancel', 'Remove'], first: 'dialog:Cancel', keys: ['Tab', 'Enter'], sends: 1, returnsTo: 'ghost',
  },
  {
    name: 'a confirmation cancelled with Escape',
    open: (t) => t.page.click('#avatar-picks button.mini'),
    title: 'remove your uploaded picture?', buttons: ['Cancel', 'Remove'], first: 'dialog:Cancel', keys: ['Escape'], sends: 0, returnsTo: 'remove my upload',
  },
  {
    name: 'a message (a refused pick): OK takes focus, Enter closes',
    open: (t) => t.page.click('#avatar-picks .pick[title="ghost"]'),
    title: 'unknown avatar', buttons: ['OK'], first: 'dialog:OK', keys: ['Enter'], sends: 0, returnsTo: 'ghost',
  },
  {
    name: 'a message closed with Escape',
    open: (t) => t.page.click('#avatar-picks .pick[title="ghost"]'),
    title: 'unknown avatar', buttons: ['OK'], first: 'dialog:OK', keys: ['Escape'], sends: 0, returnsTo: 'ghost',
  },
]) {
  test(`${name}; focus returns to the control that opened it`, async () => {
    const t = await openPage(suite, {
      handlers: signedIn({
        api_me: { display_name: 'Alice', avatar: 'u-1.png', avatars: ['ghost', 'fox.png', 'u-1.png'] },
        api_set_avatar: () => { throw 'unknown avatar'; },
        api_delete_avatar: { avatars: ['ghost', 'fox.png'] },
      }),
      beforeGoto: serveAvatars,
    });
    try {
      await t.page.click('#side-account');
      await open(t);
      assert.deepEqual(await t.openedDialog(), { title, value: null, buttons });
      assert.equal(await focused(t), first);
      await press(t, ...keys);
      assert.equal(await t.dialog(), null);
      assert.equal(t.shell.named('api_delete_avatar').length, sends);
      // Back on the control that opened it (the refused pick, the remove
      // button), or, when that one is gone (the removed upload), on the
      // current avatar.
      const back = await t.page.evaluate(() => {
        const a = document.activeElement;
        return a.title || a.textContent;
      });
      assert.equal(back, returnsTo);
    } finally { await t.close(); }
  });
}

test('dialogs asked for while one is open wait their turn', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    const answers = t.page.evaluate(() => Promise.all([tell('first'), askYes('second?', 'Yes'), askText('third', 'x')]));
    assert.equal((await t.openedDialog()).title, 'first');
    await t.answerDialog(true);
    assert.equal((await t.openedDialog()).title, 'second?');
    await t.answerDialog(false);
    assert.deepEqual(await t.openedDialog(), { title: 'third', value: 'x', buttons: ['Cancel', 'Save'] });
    await t.answerDialog('y');
    assert.deepEqual(await answers, [true, null, 'y']);
    assert.equal(await t.page.locator('.modal-scrim').count(), 0);
    assert.equal(await t.page.evaluate(() => document.body.lastElementChild.tagName), 'SCRIPT', 'nothing left behind');
  } finally { await t.close(); }
});

test('the page never calls the browser\'s own dialogs', async () => {
  const t = await openPage(suite, {
    handlers: signedIn({ api_set_name: () => { throw 'too long'; }, api_set_avatar: () => { throw 'nope'; } }),
    beforeGoto: serveAvatars,
  });
  try {
    await t.page.evaluate(() => {
      window.__native = [];
      for (const name of ['alert', 'confirm', 'prompt']) window[name] = (...a) => { window.__native.push([name, ...a]); return null; };
    });
    await t.page.click('#side-account');
    await t.page.click('#btn-edit-name');
    await t.answerDialog('New');
    await t.answerDialog(true);
    await t.page.click('#avatar-picks .pick[title="fox.png"]');
    await t.answerDialog(true);
    await t.page.setInputFiles('#avatar-picks input[type=file]', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(512 * 1024 + 1) });
    await t.answerDialog(true);
    await until(async () => (await t.dialog()) === null, 'all closed');
    assert.deepEqual(await t.page.evaluate(() => window.__native), []);
    assert.deepEqual(t.dialogs, []);
  } finally { await t.close(); }
});
