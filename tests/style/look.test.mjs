// The look, checked in a real browser: the dark first paint, location rows
// whose two lines each keep their place, a detail grid without an empty
// slot, and the spinner of a busy control.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, fixtureRoutes, pageRoutes, launch, pixel } from './support.mjs';
import { openRealPage, until, LOCATIONS } from './fake-backend.mjs';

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

const PAGE = 'rgb(22, 20, 28)'; // #16141C
const PAGE_RGB = [22, 20, 28];

// With the stylesheet and the script refused (as if neither had arrived
// yet), the document is already dark: the colour comes with the page itself.
for (const { name, blocked } of [
  { name: 'before the stylesheet or the script has loaded', blocked: ['/styles.css', '/app.js'] },
  { name: 'before the script has run', blocked: ['/app.js'] },
  { name: 'once everything has loaded', blocked: [] },
]) {
  test(`the page is dark from its first paint: ${name}`, async () => {
    const page = await browser.newPage({ viewport: { width: 960, height: 620 } });
    try {
      await page.route('**/*', (route) => {
        const path = new URL(route.request().url()).pathname;
        return blocked.includes(path) ? route.abort() : route.continue();
      });
      await page.goto(`${real.base}/index.html`);
      const got = await page.evaluate(() => ({
        html: getComputedStyle(document.documentElement).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
        scheme: getComputedStyle(document.documentElement).colorScheme,
        scriptRan: typeof S !== 'undefined',
        sheet: getComputedStyle(document.body).overflow === 'hidden', // set by styles.css alone
        // The inline colour comes before the stylesheet link and any script.
        firstInHead: [...document.head.children].find((e) => e.matches('style, link[rel=stylesheet], script')).tagName,
        // Before the script has run no view shows (the sign-in form waits for
        // the restore's answer); even unstyled, no icon outgrows an icon's size.
        views: [...document.querySelectorAll('.view, #progress')].filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id),
        bigIcons: [...document.querySelectorAll('svg')].filter((g) => g.getBoundingClientRect().width > 48).length,
      }));
      assert.deepEqual(got, {
        html: PAGE, body: PAGE, scheme: 'dark', scriptRan: !blocked.includes('/app.js'),
        sheet: !blocked.includes('/styles.css'), firstInHead: 'STYLE',
        views: blocked.includes('/app.js') ? [] : ['view-login'], bigIcons: 0,
      });
      assert.deepEqual(await pixel(page, 480, 600), PAGE_RGB);
      assert.deepEqual(await pixel(page, 2, 2), PAGE_RGB);
    } finally {
      await page.close();
    }
  });
}

test('a very long location name keeps the second line in its place; both lines are cut with an ellipsis', async () => {
  const long = 'The Exceptionally Long-Named Free and Hanseatic City of Somewhere Beyond the Horizon';
  const locations = [
    { ...LOCATIONS[0], label: long, exit_ip: '2001:db8:85a3:0000:0000:8a2e:0370:7334' },
    { ...LOCATIONS[2] },
  ];
  const page = await openRealPage(browser, real.base, { signedIn: true, locations });
  try {
    await until(page, () => document.querySelectorAll('#loc-list .loc').length === 2, null, 'the rows');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#loc-list .loc')].map((row) => {
      const [label, second] = row.querySelectorAll('.meta > *');
      const line = (el) => {
        const cs = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        return {
          oneLine: r.height <= parseFloat(cs.lineHeight) + 1 && cs.whiteSpace === 'nowrap',
          cut: el.scrollWidth > el.clientWidth,
          ellipsis: cs.textOverflow === 'ellipsis' && cs.overflow === 'hidden',
          width: r.width,
          left: r.left,
          top: r.top,
          bottom: r.bottom,
        };
      };
      const rr = row.getBoundingClientRect();
      const meta = row.querySelector('.meta').getBoundingClientRect();
      return { label: line(label), second: line(second), row: { top: rr.top, bottom: rr.bottom }, meta: { left: meta.left, width: meta.width } };
    }));
    const [longRow, shortRow] = rows;
    for (const [name, l] of [['label', longRow.label], ['second line', longRow.second]]) {
      assert.deepEqual([l.oneLine, l.cut, l.ellipsis], [true, true, true], `long row, ${name}: one line, cut, with an ellipsis`);
      // The whole width of the text column, from its left edge.
      assert.equal(l.left, longRow.meta.left, `${name} starts at the column's edge`);
      assert.ok(Math.abs(l.width - longRow.meta.width) < 0.5, `${name} has the whole column`);
    }
    assert.ok(longRow.second.top >= longRow.label.bottom - 0.5, 'the second line sits below the name');
    assert.ok(longRow.second.bottom <= longRow.row.bottom, 'and inside the row');
    assert.ok(longRow.second.width > 150, 'visible, not squeezed away');
    assert.deepEqual([shortRow.label.cut, shortRow.second.cut], [false, false], 'a short row is not cut');
    assert.equal(longRow.row.bottom - longRow.row.top, shortRow.row.bottom - shortRow.row.top, 'rows keep one height');
  } finally {
    await page.context().close();
  }
});

test('detail grid: whatever the cell count, no empty slot shows the hairline colour', async () => {
  const page = await browser.newPage({ viewport: { width: 960, height: 620 } });
  try {
    await page.goto(`${srv.base}/fixture.html`);
    await page.evaluate(() => {
      for (const v of document.querySelectorAll('.view')) v.classList.toggle('hidden', v.id !== 'view-app');
    });
    for (let cells = 3; cells <= 8; cells++) {
      // The class as the script sets it: c3 to c7, seven and more sharing c7.
      const got = await page.evaluate((cells) => {
        const grid = document.getElementById('details');
        grid.className = `details c${Math.min(cells, 7)}`;
        grid.replaceChildren();
        for (let i = 0; i < cells; i++) {
          const cell = document.createElement('div');
          cell.className = 'cell';
          cell.innerHTML = `<div class="k">Key ${i}</div><div class="v">value ${i}</div>`;
          grid.append(cell);
        }
        const g = grid.getBoundingClientRect();
        const inner = { right: g.left + grid.clientLeft + grid.clientWidth, bottom: g.top + grid.clientTop + grid.clientHeight };
        const last = grid.lastElementChild.getBoundingClientRect();
        return { lastRight: inner.right - last.right, lastBottom: inner.bottom - last.bottom, x: inner.right - 3, y: inner.bottom - 3 };
      }, cells);
      assert.ok(Math.abs(got.lastRight) < 0.5 && Math.abs(got.lastBottom) < 0.5, `${cells} cells: the last one reaches the corner (${JSON.stringify(got)})`);
      assert.deepEqual(await pixel(page, got.x, got.y), PAGE_RGB, `${cells} cells: the bottom-right corner is a cell, not the hairline fill`);
    }
  } finally {
    await page.close();
  }
});

test('a busy control shows a turning spinner after its label; the progress hint is a thin bar at the top', async () => {
  const page = await browser.newPage({ viewport: { width: 960, height: 620 } });
  try {
    await page.goto(`${srv.base}/fixture.html`);
    const got = await page.evaluate(() => {
      for (const v of document.querySelectorAll('.view')) v.classList.toggle('hidden', v.id !== 'view-account');
      const btn = document.getElementById('btn-logout');
      const before = btn.getBoundingClientRect().width;
      btn.classList.add('busy');
      btn.disabled = true;
      const after = getComputedStyle(btn, '::after');
      const bar = document.getElementById('progress');
      bar.classList.remove('hidden');
      const r = bar.getBoundingClientRect();
      return {
        spinner: [after.content, after.animationName, after.borderTopStyle],
        grew: btn.getBoundingClientRect().width > before,
        bar: [r.top, r.left, r.width, r.height, getComputedStyle(bar).position],
      };
    });
    assert.deepEqual(got, { spinner: ['""', 'qv-spin', 'solid'], grew: true, bar: [0, 0, 960, 2, 'fixed'] });
  } finally {
    await page.close();
  }
});
