// The location list: search, tabs, recents, the stored selection and flags.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openPage, signedIn, sampleLocations, until } from './support/harness.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite.close(); });

const rows = (t) => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc')].map((r) => r.querySelector('.meta').textContent));
const names = (t) => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc .meta b')].map((b) => b.textContent));
const rowTitles = (t) => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .loc')].map((r) => r.title));

async function search(t, q) {
  await t.page.fill('#in-search', q);
}

test('search filters from two characters on: city and label ignore case, the exit address does not', async () => {
  const locations = [
    { city: 'Berlin', kind: 'res', label: 'Germany', exit_ip: '203.0.113.7' },
    { city: 'Paris', kind: 'res', label: 'France' },
    { city: 'Vienna', kind: 'res', label: 'Austria', exit_ip: 'fe80::AB' },
  ];
  const t = await openPage(suite, { handlers: signedIn({ api_locations: { locations } }) });
  try {
    const cases = [
      ['', ['Germany', 'France', 'Austria']],
      ['e', ['Germany', 'France', 'Austria']], // one character filters nothing
      ['zz', []],
      ['BER', ['Germany']], // city, any case
      ['fRan', ['France']], // label, any case
      ['113.7', ['Germany']], // part of an exit address
      ['fe80::ab', []], // query is lowered, the address is not
      ['fe80::', ['Austria']],
      [' pa', []], // not trimmed
    ];
    for (const [q, want] of cases) {
      await search(t, q);
      assert.deepEqual(await names(t), want, `query ${JSON.stringify(q)}`);
      if (!want.length) assert.equal(await t.text('#loc-list'), 'No locations found.');
    }
  } finally { await t.close(); }
});

test('row text and tooltip: kind word only when the service offers more than one kind', async () => {
  const locations = [
    { city: 'Berlin', kind: 'dc', label: 'Germany', exit_ip: '203.0.113.7' },
    { city: 'Tokyo', label: 'Japan' },
  ];
  const one = await openPage(suite, { handlers: signedIn({ api_locations: { locations } }) });
  try {
    assert.deepEqual(await rows(one), ['Germany203.0.113.7 · WireGuard', 'JapanWireGuard']);
    assert.deepEqual(await rowTitles(one), ['Connect to Germany (datacenter)', 'Connect to Japan (residential)']);
  } finally { await one.close(); }
  const two = await openPage(suite, { handlers: signedIn({ api_locations: { locations, kinds: ['res', 'dc'] } }) });
  try {
    assert.deepEqual(await rows(two), ['Germany203.0.113.7 · datacenter · WireGuard', 'Japanresidential · WireGuard']);
  } finally { await two.close(); }
});

test('a row click selects the location, survives a reload, and a vanished location is cleared', async () => {
  const t = await openPage(suite, { handlers: signedIn() });
  try {
    await t.page.locator('#loc-list .loc').nth(1).click(); // Berlin datacenter
    assert.deepEqual(await t.state(() => [localStorage.getItem('qv_city'), localStorage.getItem('qv_kind')]), ['Berlin', 'dc']);
    assert.equal(await t.page.locator('#loc-list .loc.sel').count(), 1);
    assert.equal(await t.text('#cc-title'), 'Germany');
    assert.equal(await t.text('#cc-sub'), '203.0.113.7');

    await t.page.reload();
    await t.settle();
    assert.equal(await t.page.locator('#loc-list .loc').nth(1).getAttribute('class'), 'loc sel');
    assert.equal(await t.text('#cc-title'), 'Germany');

    // Next start the service no longer has it: cleared on screen, kept in storage.
    t.shell.on('api_locations', { locations: [{ city: 'Oslo', kind: 'dc', label: 'Norway' }], kinds: ['dc'] });
    await t.page.reload();
    await t.settle();
    assert.deepEqual(await t.state(() => [S.selected, S.selKind, localStorage.getItem('qv_city'), localStorage.getItem('qv_kind')]),
      [null, 'dc', 'Berlin', 'dc']);
    assert.equal(await t.page.locator('#loc-list .loc.sel').count(), 0);
    assert.equal(await t.text('#cc-title'), 'No location selected');
    assert.equal(await t.text('#cc-sub'), 'Pick a location on the left');
  } finally { await t.close(); }
});

test('a stored bare city means the residential exit', async () => {
  const t = await openPage(suite, { handlers: signedIn(), storage: { qv_city: 'Tokyo' } });
  try {
    assert.equal(await t.text('#loc-list .loc.sel .meta b'), 'Japan');
    assert.equal(await t.text('#cc-sub'), 'Ready to connect');
  } finally { await t.close(); }
});

test('tabs switch the list; recents come newest first and skip what the list lacks', async () => {
  const recents = JSON.stringify(['Paris:res', 'Gone:res', 'Berlin:dc']);
  const t = await openPage(suite, { handlers: signedIn(), storage: { qv_recent: recents } });
  try {
    await t.page.click('.sidetab[data-tab=recents]');
    assert.deepEqual(await names(t), ['France', 'Germany']);
    assert.deepEqual(await t.page.evaluate(() => [...document.querySelectorAll('.sidetab')].map((b) => b.className)),
      ['sidetab', 'sidetab active']);
    await search(t, 'fr');
    assert.equal((await rows(t)).length, 1);
    await search(t, 'japan');
    assert.equal(await t.text('#loc-list'), 'No locations found.');
    await search(t, '');
    await t.page.click('.sidetab[data-tab=locations]');
    assert.equal((await rows(t)).length, 4);
  } finally { await t.close(); }
});

test('a stored recents value that is not a list reads as empty', async () => {
  const t = await openPage(suite, { handlers: signedIn(), storage: { qv_recent: '{"a":1}' } });
  try {
    await t.page.click('.sidetab[data-tab=recents]');
    assert.equal(await t.text('#loc-list'), 'No locations found.');
    assert.deepEqual(t.errors, []);
  } finally { await t.close(); }
});

test('recents keep the last ten connections, newest first, without duplicates', async () => {
  const locations = Array.from({ length: 11 }, (_, i) => ({ city: `C${i}`, kind: i % 2 ? 'dc' : 'res', label: `L${i}` }));
  const t = await openPage(suite, {
    handlers: signedIn({
      api_locations: { locations, kinds: ['res', 'dc'] },
      api_connect: { profile: 'p1', exit_ip: '192.0.2.1' },
    }),
  });
  try {
    await t.page.locator('#loc-list .loc').nth(0).click();
    await t.page.click('#btn-toggle');
    await t.settle();
    // While connected a row click moves the connection (a reconnect), one per location.
    for (let i = 1; i < 11; i++) {
      await t.page.locator('#loc-list .loc').nth(i).click();
      await t.settle();
    }
    const want = Array.from({ length: 10 }, (_, i) => { const n = 10 - i; return `C${n}:${n % 2 ? 'dc' : 'res'}`; });
    assert.deepEqual(await t.state(() => JSON.parse(localStorage.getItem('qv_recent'))), want);
    assert.equal(t.shell.named('api_connect').length, 11);

    // Connecting again to one already listed moves it to the front.
    await t.page.locator('#loc-list .loc').nth(5).click();
    await t.settle();
    const again = await t.state(() => JSON.parse(localStorage.getItem('qv_recent')));
    assert.deepEqual(again, ['C5:dc', ...want.filter((k) => k !== 'C5:dc')]);

    await t.page.click('.sidetab[data-tab=recents]');
    assert.deepEqual(await names(t), ['L5', 'L10', 'L9', 'L8', 'L7', 'L6', 'L4', 'L3', 'L2', 'L1']);
  } finally { await t.close(); }
});

test('"Change server" and a toggle without a selection both bring back the full list', async () => {
  const t = await openPage(suite, { handlers: signedIn({ api_connect: { profile: 'p', exit_ip: '192.0.2.1' } }) });
  try {
    await t.page.click('.sidetab[data-tab=recents]');
    await t.page.click('#btn-toggle');
    assert.equal(await t.state(() => S.tab), 'locations');
    assert.equal(t.shell.named('api_connect').length, 0);
    assert.equal(await t.cls('#conn-err'), 'err hidden');

    await t.page.locator('#loc-list .loc').nth(2).click();
    await t.page.click('#btn-toggle');
    await t.settle();
    await t.page.click('.sidetab[data-tab=recents]');
    assert.equal(await t.visible('btn-change'), true);
    await t.page.click('#btn-change');
    assert.equal((await rows(t)).length, 4);
    assert.equal(await t.cls('.sidetab[data-tab=locations]'), 'sidetab active');
    // A click moved focus into the list: the row shows the ring all the same.
    const ring = () => t.page.evaluate(() => {
      const a = document.activeElement;
      return [a.dataset.key, getComputedStyle(a).outlineStyle];
    });
    assert.deepEqual(await ring(), ['Paris:res', 'solid']);
    await t.page.click('#in-search');
    assert.equal(await t.page.evaluate(() => document.querySelector('.loc.ring')), null, 'only while it has focus');
  } finally { await t.close(); }
});

test('flags: a picture that cannot load becomes the pin, one that loads stays', async () => {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
  const locations = [
    { city: 'A', kind: 'res', label: 'Served', flag: 'https://flagcdn.com/w40/aa.png' },
    { city: 'B', kind: 'res', label: 'Missing', flag: 'https://flagcdn.com/w40/bb.png' },
    { city: 'C', kind: 'res', label: 'Elsewhere', flag: 'https://evil.example/x.png' },
    { city: 'D', kind: 'res', label: 'None' },
  ];
  const t = await openPage(suite, {
    handlers: signedIn({ api_locations: { locations } }),
    beforeGoto: (page) => page.route('https://flagcdn.com/**', (route) =>
      route.request().url().endsWith('aa.png')
        ? route.fulfill({ status: 200, contentType: 'image/png', body: png })
        : route.fulfill({ status: 404, body: '' })),
  });
  try {
    const shape = () => t.page.evaluate(() => [...document.querySelectorAll('#loc-list .flagwrap')]
      .map((f) => (f.querySelector('img.flag') ? 'img' : f.querySelector('svg.ic') ? 'pin' : '?')));
    await until(async () => JSON.stringify(await shape()) === '["img","pin","pin","pin"]', 'flags settled');
    // The card shows the same substitute for a broken flag.
    await t.page.locator('#loc-list .loc').nth(1).click();
    await until(() => t.page.locator('#cc-flag svg.ic').count(), 'card pin');
    await t.page.locator('#loc-list .loc').nth(0).click();
    await until(() => t.page.locator('#cc-flag img.cc-flagimg').count(), 'card flag image');
    assert.equal(await t.page.locator('#cc-flag img').getAttribute('src'), 'https://flagcdn.com/w40/aa.png');
  } finally { await t.close(); }
});
