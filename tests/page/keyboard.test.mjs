// The page driven from the keyboard alone: sign-in, the location list,
// Connect, settings and account; where focus goes across repaints; and the
// focus ring on every control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, until } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const CONNECTED = { profile: 'p', exit_ip: '192.0.2.44', exit_geo: { city: 'Paris', country: 'France' } };

// Where focus is: an id, a row's selection key, an avatar choice, or the tag.
const focused = (t) => t.page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  if (a.id) return a.id;
  if (a.classList.contains('loc')) return 'row:' + a.dataset.key;
  if (a.dataset.pick) return a.dataset.pick;
  return a.tagName.toLowerCase() + (a.className ? '.' + a.className.replace(/ /g, '.') : '');
});

const press = async (t, ...keys) => {
  for (const k of keys) await t.page.keyboard.press(k);
  await t.settle();
};

const visibleView = (t) => t.page.evaluate(() => ['view-login', 'view-app', 'view-settings', 'view-account']
  .find((v) => !document.getElementById(v).classList.contains('hidden')));

const signedOutAtStart = (extra = {}) => ({ ...signedIn({ api_login: 'alice', api_connect: CONNECTED, ...extra }), api_restore: () => { throw 'no saved session'; } });

test('sign in, connect and disconnect with the keyboard alone', async () => {
  const t = await openPage(suite, { handlers: signedOutAtStart(), storage: { qv_city: 'Paris', qv_kind: 'res' } });
  try {
    assert.equal(await focused(t), 'in-user', 'the user name field has focus at start');
    await t.page.keyboard.type('alice');
    await press(t, 'Tab');
    assert.equal(await focused(t), 'in-pass');
    await t.page.keyboard.type('s3cret');
    await press(t, 'Enter');
    assert.deepEqual(t.shell.named('api_login')[0].args.username, 'alice');
    assert.equal(await visibleView(t), 'view-app');
    // A location is selected: the obvious next step is Connect.
    assert.equal(await focused(t), 'btn-toggle');

    await press(t, 'Enter');
    assert.equal(await t.text('#banner-title'), 'Protected');
    assert.deepEqual(t.shell.named('api_connect')[0].args, { city: 'Paris', kind: 'res' });
    assert.equal(await focused(t), 'btn-toggle', 'focus came back to the toggle once it was enabled again');
    assert.equal(await t.text('#btn-toggle'), 'Disconnect');

    await press(t, ' ');
    assert.equal(await t.text('#banner-title'), 'Unprotected');
    assert.equal(await focused(t), 'btn-toggle');
  } finally { await t.close(); }
});

test('pick a location with the arrows and Enter; focus stays on the row through every rebuild', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: CONNECTED }) });
  try {
    // Nothing selected: after the start focus waits in the search field.
    assert.equal(await focused(t), 'in-search');
    const steps = [
      ['ArrowDown', 'row:Berlin:res'],
      // With a modifier the keys belong to the browser or the desktop, not the list.
      ['Alt+ArrowDown', 'row:Berlin:res'],
      ['Control+End', 'row:Berlin:res'],
      ['ArrowDown', 'row:Berlin:dc'],
      ['ArrowDown', 'row:Paris:res'],
      ['End', 'row:Tokyo:res'],
      ['ArrowDown', 'row:Tokyo:res'], // the last row stays
      ['Home', 'row:Berlin:res'],
      ['ArrowUp', 'in-search'], // above the first row: back to the search
      ['ArrowDown', 'row:Berlin:res'],
      ['ArrowDown', 'row:Berlin:dc'],
      ['ArrowDown', 'row:Paris:res'],
    ];
    const tabStops = () => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc')]
      .filter((r) => r.tabIndex === 0).map((r) => 'row:' + r.dataset.key));
    for (const [key, want] of steps) {
      await press(t, key);
      assert.equal(await focused(t), want, `after ${key}`);
      // One row at a time is in the tab order: the one the user is on (or was last).
      if (want.startsWith('row:')) assert.deepEqual(await tabStops(), [want], `tab stops after ${key}`);
      else assert.equal((await tabStops()).length, 1, `tab stops after ${key}`);
    }
    assert.equal(await t.state(() => S.selected), null, 'moving selects nothing');
    await press(t, 'Enter');
    assert.deepEqual(await t.state(() => [S.selected, S.selKind, localStorage.getItem('qv_city')]), ['Paris', 'res', 'Paris']);
    assert.equal(await focused(t), 'row:Paris:res', 'the rebuilt list keeps focus on the same row');
    // One row at a time is in the tab order: the one the user is on.
    assert.deepEqual(await t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc')].map((r) => r.tabIndex)), [-1, -1, 0, -1]);

    // From the row, Tab reaches the toggle past the account and settings buttons.
    const order = [];
    for (let i = 0; i < 3; i++) { await press(t, 'Tab'); order.push(await focused(t)); }
    assert.deepEqual(order, ['side-account', 'side-settings', 'btn-toggle']);
    await press(t, 'Enter');
    assert.equal(await t.text('#banner-title'), 'Protected');

    // Connected, Space on another row reconnects; the refreshes rebuild the
    // list several times and focus stays on that row.
    await press(t, 'Shift+Tab', 'Shift+Tab', 'Shift+Tab');
    assert.equal(await focused(t), 'row:Paris:res');
    await press(t, 'ArrowDown', ' ');
    assert.deepEqual(t.shell.named('api_connect').at(-1).args, { city: 'Tokyo', kind: 'res' });
    assert.equal(await t.text('#banner-title'), 'Protected');
    assert.equal(await focused(t), 'row:Tokyo:res');
    await t.tick(3);
    assert.equal(await focused(t), 'row:Tokyo:res');
  } finally { await t.close(); }
});

test('the search field: Enter picks the first row, ArrowDown enters the list, Escape clears', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    const rows = () => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc .meta b')].map((b) => b.textContent));
    await t.page.keyboard.type('fr');
    assert.deepEqual(await rows(), ['France']);
    // An Enter that ends an input method's composition is the input method's.
    await t.page.evaluate(() => document.getElementById('in-search').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })));
    await t.settle();
    assert.deepEqual(await t.state(() => S.selected), null, 'nothing picked while composing');
    assert.equal(await focused(t), 'in-search');
    await press(t, 'Enter');
    assert.deepEqual(await t.state(() => [S.selected, S.selKind]), ['Paris', 'res']);
    assert.equal(await focused(t), 'row:Paris:res');
    assert.equal(await t.text('#cc-title'), 'France');

    await press(t, 'ArrowUp');
    assert.equal(await focused(t), 'in-search');
    await press(t, 'Escape');
    assert.equal(await t.page.inputValue('#in-search'), '');
    assert.deepEqual(await rows(), ['Germany', 'Germany', 'France', 'Japan']);
    assert.equal(await focused(t), 'in-search');

    await t.page.keyboard.type('zz');
    await press(t, 'Enter');
    assert.deepEqual(await t.state(() => [S.selected, S.selKind]), ['Paris', 'res'], 'no row: Enter picks nothing');
    await press(t, 'ArrowDown');
    assert.equal(await focused(t), 'in-search');
    await press(t, 'Escape', 'ArrowDown');
    assert.equal(await focused(t), 'row:Berlin:res');
  } finally { await t.close(); }
});

for (const { name, answer, title, label } of [
  { name: 'a failed Connect', answer: () => { throw 'no exits available'; }, title: 'Unprotected', label: 'Connect' },
  { name: 'a Connect answered without a tunnel', answer: { exit_ip: '192.0.2.1' }, title: 'Unprotected', label: 'Connect' },
  { name: 'a Connect that succeeds', answer: CONNECTED, title: 'Protected', label: 'Disconnect' },
]) {
  test(`focus is back on the toggle once it is enabled again after ${name}`, async () => {
    const t = await openPage(suite, { handlers: signedIn({ api_connect: answer }), storage: { qv_city: 'Tokyo' } });
    try {
      assert.equal(await focused(t), 'btn-toggle');
      t.shell.hold('api_connect');
      await press(t, 'Enter');
      const call = await t.shell.parked('api_connect');
      assert.equal(await t.state(() => document.getElementById('btn-toggle').disabled), true);
      assert.notEqual(await t.page.evaluate(() => document.activeElement.disabled), true, 'focus is never on a disabled control');
      if (typeof answer === 'function') call.reject('no exits available');
      else call.resolve(answer);
      await t.settle();
      assert.deepEqual([await t.text('#banner-title'), await t.text('#btn-toggle'), await focused(t)], [title, label, 'btn-toggle']);
    } finally { await t.close(); }
  });
}

test('Connect with nothing selected opens the full list and moves focus into it', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    await t.page.click('.sidetab[data-tab=recents]');
    await t.page.focus('#btn-toggle');
    await press(t, 'Enter');
    assert.equal(await t.state(() => S.tab), 'locations');
    assert.equal(await focused(t), 'row:Berlin:res');
    assert.deepEqual(t.shell.named('api_connect'), []);
  } finally { await t.close(); }
});

test('focus the user moved elsewhere while Connect ran is left there', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: () => { throw 'no exits available'; } }), storage: { qv_city: 'Tokyo' } });
  try {
    t.shell.hold('api_connect');
    await press(t, 'Enter');
    const call = await t.shell.parked('api_connect');
    await t.page.focus('#in-search');
    call.reject('no exits available');
    await t.settle();
    assert.equal(await focused(t), 'in-search');
  } finally { await t.close(); }
});

test('settings and account with the keyboard: focus moves in, and back to where the user came from', async () => {
  const t = await openPage(suite, { handlers: signedIn(), storage: { qv_city: 'Paris' } });
  try {
    assert.equal(await focused(t), 'btn-toggle');
    const steps = [
      [['Shift+Tab'], 'view-app', 'side-settings'],
      [['Enter'], 'view-settings', 'btn-back-settings'],
      [['Tab'], 'view-settings', 'row-account'],
      [['Enter'], 'view-account', 'btn-back-account'],
      [['Enter'], 'view-settings', 'row-account'],
      [['Shift+Tab', 'Enter'], 'view-app', 'side-settings'],
      [['Shift+Tab', 'Enter'], 'view-account', 'btn-back-account'], // the name in the sidebar opens the account
      [['Tab'], 'view-account', 'btn-edit-name'],
    ];
    for (const [keys, view, where] of steps) {
      await press(t, ...keys);
      assert.deepEqual([await visibleView(t), await focused(t)], [view, where], `after ${keys.join(' ')}`);
    }
  } finally { await t.close(); }
});

test('avatar choices with the keyboard: Enter picks and keeps focus, the upload opens the file field', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_set_avatar: null }) });
  try {
    await t.page.click('#side-account');
    await t.page.focus('#avatar-picks .pick[title="fox.png"]');
    await press(t, 'Enter');
    assert.deepEqual(t.shell.named('api_set_avatar')[0].args, { avatar: 'fox.png' });
    assert.equal(await t.cls('#avatar-picks .pick[title="fox.png"]'), 'pick sel');
    assert.equal(await focused(t), 'pick:fox.png', 'the rebuilt choices keep focus on the one picked');
    await press(t, 'Tab');
    assert.equal(await focused(t), 'upload');
    // Enter and Space on the upload control open its file field, as a click does.
    await t.page.evaluate(() => {
      window.__opened = [];
      HTMLInputElement.prototype.click = function () { window.__opened.push(this.type); };
    });
    await press(t, 'Enter');
    await press(t, ' ');
    assert.deepEqual(await t.state(() => window.__opened), ['file', 'file']);
  } finally { await t.close(); }
});

test('after a sign-out the user name field has focus again', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    await t.page.click('#side-account');
    await t.page.focus('#btn-logout');
    await press(t, 'Enter');
    assert.equal(await visibleView(t), 'view-login');
    assert.equal(await focused(t), 'in-user');
  } finally { await t.close(); }
});

// Walks the Tab order of what shows, from the top, and gives each stop with
// its ring: drawn on the control (the search field's box for the search
// field), and which boxes that clip their content would cut it.
async function tabWalk(t, limit = 40) {
  const seen = [];
  // Starts at the top of the document: a blur alone would leave the start
  // point where focus was.
  await t.page.evaluate(() => {
    const mark = document.createElement('div');
    mark.id = 'walk-start';
    mark.tabIndex = -1;
    document.body.prepend(mark);
    mark.focus();
  });
  for (let i = 0; i < limit; i++) {
    await t.page.keyboard.press('Tab');
    const stop = await t.page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const host = el.id === 'in-search' ? el.closest('.searchbox') : el;
      const cs = getComputedStyle(host);
      const off = parseFloat(cs.outlineOffset);
      const w = parseFloat(cs.outlineWidth);
      const r = host.getBoundingClientRect();
      const ring = { l: r.left - off - w, t: r.top - off - w, r: r.right + off + w, b: r.bottom + off + w };
      const clippedBy = [];
      for (let p = host.parentElement; p; p = p.parentElement) {
        const pc = getComputedStyle(p);
        if (pc.overflowX === 'visible' && pc.overflowY === 'visible') continue;
        const pr = p.getBoundingClientRect();
        const inner = { l: pr.left + p.clientLeft, t: pr.top + p.clientTop,
          r: pr.left + p.clientLeft + p.clientWidth, b: pr.top + p.clientTop + p.clientHeight };
        if (ring.l < inner.l - 0.5 || ring.r > inner.r + 0.5 || ring.t < inner.t - 0.5 || ring.b > inner.b + 0.5) {
          clippedBy.push(p.id || p.className || p.tagName);
        }
      }
      const name = el.id || (el.dataset.key ? 'row:' + el.dataset.key : el.dataset.pick || el.className);
      return { name, visible: el.matches(':focus-visible'), style: cs.outlineStyle, color: cs.outlineColor, width: w, clippedBy };
    });
    if (!stop || (seen.length && stop.name === seen[0].name)) break;
    seen.push(stop);
  }
  await t.page.evaluate(() => document.getElementById('walk-start').remove());
  return seen;
}

const ACCENT = 'rgb(138, 110, 255)';

for (const { view, open, stops, storage } of [
  { view: 'sign-in', open: async () => {}, stops: ['in-user', 'in-pass', 'btn-login'] },
  { view: 'main', open: async () => {}, storage: { qv_city: 'Paris' },
    stops: ['in-search', 'sidetab active', 'sidetab', 'row:Paris:res', 'side-account', 'side-settings', 'btn-toggle'] },
  { view: 'main, connected', storage: { qv_city: 'Paris' }, open: async (t) => { await t.page.click('#btn-toggle'); await t.settle(); },
    stops: ['in-search', 'sidetab active', 'sidetab', 'row:Paris:res', 'side-account', 'side-settings', 'btn-toggle', 'btn-change'] },
  { view: 'settings', open: (t) => t.page.click('#side-settings'), stops: ['btn-back-settings', 'row-account', 'btn-diag-copy'] },
  { view: 'account', open: (t) => t.page.click('#side-account'),
    stops: ['btn-back-account', 'btn-edit-name', 'pick:ghost', 'pick:fox.png', 'upload', 'btn-logout'] },
]) {
  test(`every control of the ${view} view shows the accent ring, unclipped, under keyboard focus`, async () => {
    const handlers = signedIn({ api_connect: CONNECTED });
    if (view === 'sign-in') handlers.api_restore = () => { throw 'no saved session'; };
    const t = await openPage(suite, { handlers, storage });
    try {
      await open(t);
      const walk = await tabWalk(t);
      assert.deepEqual(walk.map((s) => s.name), stops);
      for (const s of walk) {
        assert.deepEqual([s.visible, s.style, s.color, s.width >= 2, s.clippedBy], [true, 'solid', ACCENT, true, []], `ring of ${s.name}`);
      }
    } finally { await t.close(); }
  });
}

test('a focused row deep in a scrolled list keeps its whole ring', async () => {
  const locations = Array.from({ length: 30 }, (_, i) => ({ city: `C${i}`, kind: 'res', label: `Place ${i}` }));
  const t = await openPage(suite, { handlers: signedIn({ api_locations: { locations } }) });
  try {
    await t.page.focus('#in-search');
    await press(t, 'ArrowDown', 'End');
    assert.equal(await focused(t), 'row:C29:res');
    const box = await t.page.evaluate(() => {
      const list = document.getElementById('loc-list').getBoundingClientRect();
      const row = document.activeElement.getBoundingClientRect();
      const cs = getComputedStyle(document.activeElement);
      return { inside: row.top >= list.top && row.bottom <= list.bottom, offset: parseFloat(cs.outlineOffset), width: parseFloat(cs.outlineWidth) };
    });
    assert.deepEqual(box, { inside: true, offset: -2, width: 2 }, 'scrolled into view, the ring drawn inside the row');
  } finally { await t.close(); }
});

test('nothing takes focus that is not a control, and no focused control is ever hidden', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    assert.deepEqual(await t.page.evaluate(() => [...document.querySelectorAll('[tabindex]')]
      .filter((e) => e.tabIndex >= 0 && !e.matches('button, input, .loc, label.upload')).map((e) => e.outerHTML.slice(0, 40))), []);
    await until(async () => (await focused(t)) !== 'body', 'a focused control');
  } finally { await t.close(); }
});
