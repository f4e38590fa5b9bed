// Writes the README screenshots of the real page (ui/index.html, app.js,
// styles.css) at the window's size, 960 x 620, with Debian's chromium, and
// one of the page's own dialog (dialog.png, the display-name edit).
// The shell's global object is replaced by a fake backend that answers every
// command with believable data, so each view and connection state can be
// reached by clicking through the page as a user would.
//
//   node scripts/screenshots.mjs [output-dir]     (default: docs/screenshots)
import fs from 'node:fs';
import path from 'node:path';
import { serve, pageRoutes, launch, ROOT, UI_DIR } from '../tests/style/support.mjs';
import { openRealPage, until, VIEWPORT } from '../tests/style/fake-backend.mjs';

const OUT = path.resolve(process.argv[2] || path.join(ROOT, 'docs', 'screenshots'));

for (const f of ['index.html', 'app.js', 'styles.css']) {
  if (!fs.existsSync(path.join(UI_DIR, f))) {
    console.error(`screenshots: ui/${f} is missing`);
    process.exit(1);
  }
}

// ---------------------------------------------------------------- driving the page

async function newPage(browser, base, opts) {
  // Frozen time: the diagnostics time stamps and the elapsed time read the same on every run.
  const page = await openRealPage(browser, base, { ...opts, clock: new Date('2026-03-14T09:41:00Z') });
  // Paused, time moves only when the script says so.
  await page.clock.pauseAt(new Date('2026-03-14T09:41:02Z'));
  page.on('pageerror', (e) => { console.error('screenshots: page error:', e.message); process.exitCode = 1; });
  return page;
}

async function visible(page, id) {
  await until(page, (id) => {
    const el = document.getElementById(id);
    return !!el && !el.classList.contains('hidden');
  }, id, `#${id}`);
}

const hasClass = (page, id, cls) => until(page, ([id, cls]) => document.getElementById(id).classList.contains(cls), [id, cls], `#${id}.${cls}`);

// Lets transitions end and every image in view finish loading.
async function settle(page) {
  await page.evaluate(async () => {
    // Lazy images load only once in view; wait for those that are.
    const inView = (img) => {
      const r = img.getBoundingClientRect();
      return r.width > 0 && r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
    };
    await Promise.all([...document.images].filter(inView).map((img) => (img.complete ? null
      : new Promise((r) => { img.addEventListener('load', r); img.addEventListener('error', r); }))));
    await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})));
  });
  await page.waitForTimeout(450);
  await page.mouse.move(VIEWPORT.width - 1, VIEWPORT.height - 1);
}

async function shot(page, name) {
  await settle(page);
  const file = path.join(OUT, name);
  await page.screenshot({ path: file });
  console.log(`screenshots: wrote ${path.relative(ROOT, file)}`);
}

async function main() {
  fs.mkdirSync(OUT, { recursive: true });
  const srv = await serve(pageRoutes());
  const browser = await launch({ scrollbars: true });
  try {
    // Signed out: the sign-in view, with a user name typed in.
    const login = await newPage(browser, srv.base, { signedIn: false });
    await visible(login, 'view-login');
    await login.fill('#in-user', 'mira');
    await login.fill('#in-pass', 'correct horse');
    await login.evaluate(() => document.activeElement.blur());
    await shot(login, 'signin.png');
    await login.context().close();

    // Signed in with Berlin selected from the last session.
    const page = await newPage(browser, srv.base, {
      signedIn: true,
      storage: { qv_city: 'Berlin', qv_kind: 'res', qv_recent: JSON.stringify(['Berlin:res', 'Paris:res', 'Zurich:dc']) },
    });
    await visible(page, 'view-app');
    await until(page, () => document.querySelector('#details .cell .v')?.textContent !== '—', null, 'the real IP');
    // The restored sign-in leaves keyboard focus on Connect; the picture shows the page at rest.
    await page.evaluate(() => document.activeElement.blur());
    await shot(page, 'main-unprotected.png');

    await page.click('#btn-toggle');
    await hasClass(page, 'banner', 'connecting');
    await shot(page, 'main-connecting.png');

    // The Protected view is not drawn here: scripts/run takes it from the
    // real window, connected through the lab's real WireGuard exit.
    await page.evaluate(() => window.__qvReleaseConnect());
    await hasClass(page, 'banner', 'protected');

    await page.click('#side-settings');
    await visible(page, 'view-settings');
    await shot(page, 'settings.png');

    await page.click('#row-account');
    await visible(page, 'view-account');
    await shot(page, 'account.png');

    // The page's own dialog, here the one that edits the display name.
    await page.click('#btn-edit-name');
    await until(page, () => !!document.querySelector('[role=dialog] input'), null, 'the display-name dialog');
    await shot(page, 'dialog.png');
    await page.keyboard.press('Escape');
    await page.context().close();
  } finally {
    await browser.close();
    await srv.close();
  }
}

await main();
