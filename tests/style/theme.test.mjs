// What a user would notice if the stylesheet broke, checked in a real
// browser: on the page itself where its script can reach the state, and on a
// fixture of its markup (tests/style/fixtures/page.html) where the check
// needs states the script only reaches slowly (disabled buttons, every
// detail-grid size, both card widths).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, fixtureRoutes, pageRoutes, launch, pixel } from './support.mjs';
import { openRealPage, until } from './fake-backend.mjs';

let srv;
let real;
let browser;

before(async () => {
  srv = await serve(fixtureRoutes());
  real = await serve(pageRoutes());
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await srv?.close();
  await real?.close();
});

async function openFixture(viewport = { width: 960, height: 620 }) {
  const page = await browser.newPage({ viewport });
  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  page.on('response', (r) => { if (r.status() >= 400) failed.push(r.url()); });
  await page.goto(`${srv.base}/fixture.html`);
  assert.deepEqual(failed, [], 'every file of the fixture loads');
  // The stylesheet really applied (not an unstyled page passing by luck).
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
  return page;
}

async function showView(page, id) {
  await page.evaluate((id) => {
    for (const v of document.querySelectorAll('.view')) v.classList.toggle('hidden', v.id !== id);
  }, id);
}

// Reads a computed property once every transition on the element has ended.
async function settled(page, selector, prop) {
  return page.$eval(selector, async (el, prop) => {
    await Promise.all(el.getAnimations().map((a) => a.finished));
    return getComputedStyle(el)[prop];
  }, prop);
}

const RED = 'rgb(247, 96, 123)';
const GREEN = 'rgb(44, 255, 204)';
const WHITE = 'rgb(255, 255, 255)';

// The real page, painted by its own script against a stand-in backend:
// Unprotected after sign-in, Connecting while the connect is outstanding,
// Protected once it answers.
test('status banner and wash take the colours of each state on the real page', async () => {
  const page = await openRealPage(browser, real.base, { signedIn: true, storage: { qv_city: 'Berlin', qv_kind: 'res' } });
  await until(page, () => !document.getElementById('view-app').classList.contains('hidden'), null, 'the main view');
  const expect = async (cls, title, icon, wash) => {
    await until(page, (cls) => document.getElementById('banner').classList.contains(cls), cls, cls);
    assert.equal(await settled(page, '#banner-title', 'color'), title, `${cls}: title`);
    assert.equal(await settled(page, '#banner-ic', 'color'), icon, `${cls}: icon`);
    const image = await settled(page, '#status-gradient', 'backgroundImage');
    assert.ok(image.startsWith(`linear-gradient(${wash}`), `${cls}: wash starts at its colour, got ${image}`);
  };
  await expect('unprotected', RED, WHITE, 'rgba(247, 96, 123, 0.5)');
  await page.click('#btn-toggle');
  // Disconnecting shares the connecting class, so this covers it too.
  await expect('connecting', RED, WHITE, 'rgba(255, 255, 255, 0.5)');
  await page.evaluate(() => window.__qvReleaseConnect());
  await expect('protected', GREEN, GREEN, 'rgba(44, 255, 204, 0.5)');
  // The wash lies behind the card: a button inside the wash's height shows
  // its own fill, untinted by the green above it.
  await page.mouse.move(950, 610);
  await settled(page, '#btn-toggle', 'backgroundColor');
  const btn = await page.locator('#btn-toggle').boundingBox();
  assert.ok(btn.y + btn.height < 332, 'the button lies within the wash');
  assert.deepEqual(await pixel(page, btn.x + 4, btn.y + btn.height / 2), [74, 70, 88]);
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('at the smallest window the addresses in the detail grid never wrap', async () => {
  const page = await openRealPage(browser, real.base, {
    signedIn: true, storage: { qv_city: 'Berlin', qv_kind: 'res' }, viewport: { width: 860, height: 600 },
  });
  await until(page, () => !document.getElementById('view-app').classList.contains('hidden'), null, 'the main view');
  await page.click('#btn-toggle');
  await page.evaluate(() => window.__qvReleaseConnect());
  await until(page, () => document.getElementById('banner').classList.contains('protected'), null, 'Protected');
  // The widest IPv4 address there is, and the grid at its most crowded.
  await page.evaluate(() => {
    S.exitIp = '255.255.255.255';
    S.exitGeo = { city: 'Frankfurt am Main', region: 'Hesse', country: 'Germany', org: 'Deutsche Telekom AG' };
    paintMain();
  });
  const got = await page.evaluate(() => {
    const v = [...document.querySelectorAll('#details .cell')].find((c) => c.querySelector('.k').textContent === 'VPN IP')
      .querySelector('.v');
    const r = document.createRange();
    r.selectNodeContents(v);
    return { cls: document.getElementById('details').className, text: v.textContent, lines: r.getClientRects().length,
      fits: v.scrollWidth <= v.clientWidth };
  });
  assert.deepEqual(got, { cls: 'details c7', text: '255.255.255.255', lines: 1, fits: true });
  assert.deepEqual(page.pageErrors, []);
  await page.context().close();
});

test('pointer states: a selected row keeps its fill, disruptive buttons tint only on hover and press', async () => {
  const page = await openFixture();
  const cases = [
    { view: 'view-app', sel: '.loc.sel', rest: 'rgba(255, 255, 255, 0.05)', hover: 'rgba(255, 255, 255, 0.05)', press: 'rgba(255, 255, 255, 0.05)' },
    { view: 'view-app', sel: '.loc:not(.sel)', rest: 'rgba(0, 0, 0, 0)', hover: 'rgba(255, 255, 255, 0.1)', press: 'rgba(255, 255, 255, 0.2)' },
    { view: 'view-app', sel: '#btn-toggle', rest: 'rgb(109, 74, 255)', hover: 'rgb(124, 92, 255)', press: 'rgb(138, 110, 255)' },
    { view: 'view-account', sel: '#btn-logout', rest: 'rgb(74, 70, 88)', hover: 'rgb(153, 91, 112)', press: 'rgb(164, 102, 122)' },
    // A disabled button ignores the pointer entirely.
    { view: 'view-app', sel: '#btn-toggle', disabled: true, rest: 'rgba(255, 255, 255, 0.05)', hover: 'rgba(255, 255, 255, 0.05)', press: 'rgba(255, 255, 255, 0.05)' },
  ];
  for (const c of cases) {
    await showView(page, c.view);
    await page.$eval(c.sel, (el, d) => { if ('disabled' in el) el.disabled = d; }, !!c.disabled);
    const name = `${c.sel}${c.disabled ? ' (disabled)' : ''}`;
    await page.mouse.move(2, 610);
    assert.equal(await settled(page, c.sel, 'backgroundColor'), c.rest, `${name} at rest`);
    const box = await page.locator(c.sel).first().boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await settled(page, c.sel, 'backgroundColor'), c.hover, `${name} under the pointer`);
    await page.mouse.down();
    assert.equal(await settled(page, c.sel, 'backgroundColor'), c.press, `${name} pressed`);
    await page.mouse.up();
  }
  await page.close();
});

test('card buttons sit in two equal columns from 1000px on and stack below', async () => {
  for (const width of [860, 999, 1000, 1280]) {
    const page = await openFixture({ width, height: 620 });
    await showView(page, 'view-app');
    await page.evaluate(() => document.getElementById('btn-change').classList.remove('hidden'));
    const a = await page.locator('#btn-toggle').boundingBox();
    const b = await page.locator('#btn-change').boundingBox();
    if (width >= 1000) {
      assert.equal(a.y, b.y, `${width}px: side by side`);
      assert.ok(b.x >= a.x + a.width + 12, `${width}px: 12px apart at least`);
      assert.ok(Math.abs(a.width - b.width) < 0.5, `${width}px: equal widths`);
    } else {
      assert.equal(a.x, b.x, `${width}px: one column`);
      assert.ok(b.y >= a.y + a.height + 12, `${width}px: stacked`);
    }
    assert.ok(a.width >= 180 && b.width >= 180, `${width}px: each at least 180px wide`);
    await page.close();
  }
});

test('detail grid: c3 to c5 in three columns, c6 and c7 in four', async () => {
  const page = await openFixture();
  await showView(page, 'view-app');
  const cases = [[3, 'c3', 3], [5, 'c5', 3], [6, 'c6', 4], [7, 'c7', 4], [8, 'c7', 4]];
  for (const [cells, cls, columns] of cases) {
    const got = await page.evaluate(([cells, cls]) => {
      const grid = document.getElementById('details');
      grid.className = `details ${cls}`;
      grid.replaceChildren();
      for (let i = 0; i < cells; i++) {
        const cell = document.createElement('div');
        cell.className = 'cell';
        cell.innerHTML = `<div class="k">Key ${i}</div><div class="v">value ${i}</div>`;
        grid.append(cell);
      }
      const tops = [...grid.children].map((c) => c.getBoundingClientRect().top);
      return tops.filter((t) => t === tops[0]).length;
    }, [cells, cls]);
    assert.equal(got, columns, `${cells} cells as ${cls}`);
  }
  // Hairlines: neighbouring cells are exactly 1px apart, and the grid line shows through.
  const gap = await page.evaluate(() => {
    const [a, b] = document.querySelectorAll('#details .cell');
    return b.getBoundingClientRect().left - a.getBoundingClientRect().right;
  });
  assert.equal(gap, 1);
  assert.equal(await settled(page, '#details', 'backgroundColor'), 'rgba(255, 255, 255, 0.1)');
  await page.close();
});

test('an empty error line keeps its 16px, so a message does not move the sign-in button', async () => {
  const page = await openFixture();
  const measure = () => page.evaluate(() => ({
    err: document.getElementById('login-err').getBoundingClientRect().height,
    btn: document.getElementById('btn-login').getBoundingClientRect().top,
  }));
  const empty = await measure();
  assert.equal(empty.err, 16);
  await page.evaluate(() => { document.getElementById('login-err').textContent = 'invalid username or password'; });
  const shown = await measure();
  assert.equal(shown.err, 16);
  assert.equal(shown.btn, empty.btn);
  assert.equal(await settled(page, '#login-err', 'color'), RED);
  await page.close();
});

test('text is unselectable except in input fields and the diagnostics box', async () => {
  const page = await openFixture();
  async function drag(selector) {
    await page.evaluate(() => getSelection().removeAllRanges());
    const box = await page.locator(selector).first().boundingBox();
    // Start inside the text itself, past any padding.
    const y = box.y + Math.min(box.height / 2, 16);
    const inset = Math.min(12, box.width / 4);
    await page.mouse.move(box.x + inset, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - inset, y, { steps: 8 });
    await page.mouse.up();
    return page.evaluate(() => {
      const el = document.activeElement;
      if (el && el.tagName === 'INPUT') return el.value.slice(el.selectionStart, el.selectionEnd);
      return getSelection().toString();
    });
  }
  const cases = [
    { view: 'view-login', sel: '.login-sub', selectable: false },
    { view: 'view-login', sel: '#in-user', selectable: true },
    { view: 'view-app', sel: '#cc-title', selectable: false },
    { view: 'view-app', sel: '.loc.sel .meta', selectable: false },
    { view: 'view-app', sel: '#details .cell:first-child .v', selectable: false },
    { view: 'view-settings', sel: '.kv .v', selectable: false },
    { view: 'view-settings', sel: '#diag-log', selectable: true },
  ];
  for (const c of cases) {
    await showView(page, c.view);
    const text = await drag(c.sel);
    if (c.selectable) assert.ok(text.length > 0, `${c.sel} can be selected`);
    else assert.equal(text, '', `${c.sel} cannot be selected`);
  }
  await page.close();
});

test('the hidden class wins over every display rule', async () => {
  const leaks = () => {
    const out = [];
    for (const el of document.body.querySelectorAll('*')) {
      const had = el.classList.contains('hidden');
      el.classList.add('hidden');
      const display = getComputedStyle(el).display;
      if (display !== 'none') out.push(`${el.tagName.toLowerCase()}#${el.id}.${[...el.classList].join('.')}: ${display}`);
      if (!had) el.classList.remove('hidden');
    }
    return out;
  };
  for (const width of [960, 1280]) {
    const page = await openFixture({ width, height: 620 });
    assert.deepEqual(await page.evaluate(leaks), [], `fixture at ${width}px`);
    await page.close();
  }
  // The real page once its script has built rows, cells, tags and avatar picks.
  const page = await openRealPage(browser, real.base, { signedIn: true, storage: { qv_city: 'Berlin', qv_kind: 'res' } });
  await until(page, () => document.querySelectorAll('.loc').length > 0 && document.querySelectorAll('.pick').length > 0, null, 'rows and picks');
  await page.click('#btn-toggle');
  await page.evaluate(() => window.__qvReleaseConnect());
  await until(page, () => document.getElementById('details').classList.contains('c7'), null, 'the connected grid');
  assert.deepEqual(await page.evaluate(leaks), [], 'real page');
  await page.context().close();
});
