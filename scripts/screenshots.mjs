// Writes the README screenshots of the real page (ui/index.html, app.js,
// styles.css) at the window's size, 960 x 620, with Debian's chromium.
// The shell's global object is replaced by a fake backend that answers every
// command with believable data, so each view and connection state can be
// reached by clicking through the page as a user would.
//
//   node scripts/screenshots.mjs [output-dir]     (default: docs/screenshots)
import fs from 'node:fs';
import path from 'node:path';
import { serve, pageRoutes, launch, ROOT, UI_DIR } from '../tests/style/support.mjs';

const OUT = path.resolve(process.argv[2] || path.join(ROOT, 'docs', 'screenshots'));
const VIEWPORT = { width: 960, height: 620 };
const SERVICE = 'http://127.0.0.1:8787';

for (const f of ['index.html', 'app.js', 'styles.css']) {
  if (!fs.existsSync(path.join(UI_DIR, f))) {
    console.error(`screenshots: ui/${f} is missing`);
    process.exit(1);
  }
}

// ---------------------------------------------------------------- data

const LOCATIONS = [
  ['Amsterdam', 'res', 'Amsterdam', 'nl'],
  ['Amsterdam', 'dc', 'Amsterdam', 'nl'],
  ['Berlin', 'res', 'Berlin', 'de'],
  ['Frankfurt', 'dc', 'Frankfurt', 'de'],
  ['Paris', 'res', 'Paris', 'fr'],
  ['Rome', 'res', 'Rome', 'it'],
  ['Stockholm', 'res', 'Stockholm', 'se'],
  ['Helsinki', 'dc', 'Helsinki', 'fi'],
  ['Vienna', 'res', 'Vienna', 'at'],
  ['Warsaw', 'res', 'Warsaw', 'pl'],
  ['Zurich', 'dc', 'Zurich', 'ch'],
  ['Brussels', 'res', 'Brussels', 'be'],
  ['Dublin', 'res', 'Dublin', 'ie'],
  ['Tokyo', 'dc', 'Tokyo', 'jp'],
].map(([city, kind, label, cc]) => ({ city, kind, label, flag: `https://flagcdn.com/w80/${cc}.png` }));

// A few locations already carry a known exit, as the service reports them.
LOCATIONS[0].exit_ip = '198.51.100.14';
LOCATIONS[4].exit_ip = '198.51.100.77';
LOCATIONS[4].exit_stale = true;

const EXIT = {
  ip: '203.0.113.58',
  geo: { city: 'Berlin', region: 'Land Berlin', country: 'Germany', org: 'Deutsche Telekom AG' },
};
const REAL = { ip: '192.0.2.131', city: 'Leipzig', region: 'Saxony', country: 'Germany', connection: { isp: 'Vodafone GmbH' } };

const ME = {
  display_name: 'Mira Kovač',
  avatar: 'u-mira.png',
  avatars: ['ghost', 'fox.png', 'owl.png', 'wave.png', 'u-mira.png'],
};

// Flags drawn as small SVGs in place of the flag host's pictures.
const FLAGS = {
  nl: ['h', '#AE1C28', '#FFFFFF', '#21468B'],
  de: ['h', '#000000', '#DD0000', '#FFCE00'],
  fr: ['v', '#002654', '#FFFFFF', '#ED2939'],
  it: ['v', '#009246', '#FFFFFF', '#CE2B37'],
  at: ['h', '#ED2939', '#FFFFFF', '#ED2939'],
  be: ['v', '#000000', '#FDDA24', '#EF3340'],
  ie: ['v', '#169B62', '#FFFFFF', '#FF883E'],
  pl: ['h', '#FFFFFF', '#DC143C'],
};

function flagSvg(cc) {
  const head = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 40" width="60" height="40" preserveAspectRatio="none">';
  const spec = FLAGS[cc];
  if (spec) {
    const [dir, ...cols] = spec;
    const n = cols.length;
    const bands = cols.map((c, i) => (dir === 'h'
      ? `<rect x="0" y="${(40 / n) * i}" width="60" height="${40 / n + 0.5}" fill="${c}"/>`
      : `<rect x="${(60 / n) * i}" y="0" width="${60 / n + 0.5}" height="40" fill="${c}"/>`));
    return head + bands.join('') + '</svg>';
  }
  const cross = (bg, fg) => `${head}<rect width="60" height="40" fill="${bg}"/><rect x="18" width="8" height="40" fill="${fg}"/><rect y="16" width="60" height="8" fill="${fg}"/></svg>`;
  if (cc === 'se') return cross('#006AA7', '#FECC00');
  if (cc === 'fi') return cross('#FFFFFF', '#002F6C');
  if (cc === 'ch') return `${head}<rect width="60" height="40" fill="#DA291C"/><rect x="26" y="8" width="8" height="24" fill="#FFF"/><rect x="18" y="16" width="24" height="8" fill="#FFF"/></svg>`;
  if (cc === 'jp') return `${head}<rect width="60" height="40" fill="#FFFFFF"/><circle cx="30" cy="20" r="12" fill="#BC002D"/></svg>`;
  return `${head}<rect width="60" height="40" fill="#888"/></svg>`;
}

function avatarSvg(name) {
  const palette = { 'fox.png': ['#FF8A3D', '#FFD9B8'], 'owl.png': ['#3D7BFF', '#C9DAFF'], 'wave.png': ['#2CB5A0', '#C2F2EA'], 'u-mira.png': ['#C2478F', '#FFD1EA'] };
  const [bg, fg] = palette[name] || ['#555', '#DDD'];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64"><rect width="64" height="64" fill="${bg}"/>` +
    `<circle cx="32" cy="26" r="12" fill="${fg}"/><path d="M10 64c2-14 12-22 22-22s20 8 22 22z" fill="${fg}"/></svg>`;
}

// ---------------------------------------------------------------- fake backend (runs in the page)

function installFakeBackend({ signedIn, locations, exit, real, me }) {
  const state = { connected: false };
  let releaseConnect = null;
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const later = (v) => new Promise((resolve) => Promise.resolve().then(() => resolve(copy(v))));
  const listNow = () => locations.map((l) => {
    if (!state.connected || !(l.city === 'Berlin' && l.kind === 'res')) return l;
    return { ...l, exit_ip: exit.ip, exit_geo: exit.geo, exit_stale: false, connected: true };
  });
  // The connect answer waits until the script releases it, so the
  // Connecting state can be photographed.
  window.__qvReleaseConnect = () => releaseConnect && releaseConnect();
  window.__QV__ = {
    invoke(cmd, args) {
      switch (cmd) {
        case 'api_restore': return signedIn ? later('mira') : Promise.reject('no saved session');
        case 'api_login': return later(String(args.username || 'mira'));
        case 'api_me': return later(me);
        case 'api_locations': return later({ kinds: ['res', 'dc'], locations: listNow() });
        case 'api_geo': return later(state.connected
          ? { ip: exit.ip, city: exit.geo.city, region: exit.geo.region, country: exit.geo.country, connection: { isp: exit.geo.org } }
          : real);
        case 'api_connect':
          return new Promise((resolve) => {
            releaseConnect = () => {
              state.connected = true;
              resolve({ profile: 'qv-berlin-res', exit_ip: exit.ip, exit_geo: exit.geo });
            };
          });
        case 'vpn_disconnect':
        case 'api_disconnect_server':
          state.connected = false;
          return later(null);
        default: return later({});
      }
    },
  };
}

// ---------------------------------------------------------------- driving the page

async function newPage(browser, base, { signedIn, storage }) {
  const ctx = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1, colorScheme: 'dark' });
  const page = await ctx.newPage();
  page.on('crash', () => console.error('screenshots: page crashed'));
  page.on('pageerror', (e) => { console.error('screenshots: page error:', e.message); process.exitCode = 1; });
  await page.route('https://flagcdn.com/**', (route) => {
    const cc = new URL(route.request().url()).pathname.split('/').pop().replace(/\..*$/, '');
    route.fulfill({ status: 200, contentType: 'image/svg+xml', body: flagSvg(cc) });
  });
  await page.route(`${SERVICE}/avatars/**`, (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    route.fulfill({ status: 200, contentType: 'image/svg+xml', body: avatarSvg(name) });
  });
  await page.addInitScript(({ storage }) => {
    for (const [k, v] of Object.entries(storage || {})) localStorage.setItem(k, v);
  }, { storage });
  await page.addInitScript(installFakeBackend, { signedIn, locations: LOCATIONS, exit: EXIT, real: REAL, me: ME });
  // Frozen time: the diagnostics time stamps and the elapsed time read the same on every run.
  await page.clock.install({ time: new Date('2026-03-14T09:41:00Z') });
  await page.goto(`${base}/index.html`);
  return page;
}

// Polls from this side: the page's own timers and animation frames run on
// the frozen clock, so waiting inside the page would never end.
async function until(page, fn, arg, what) {
  const deadline = Date.now() + 15000;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > deadline) throw new Error(`screenshots: timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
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
  const browser = await launch();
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
    await shot(page, 'main-unprotected.png');

    await page.click('#btn-toggle');
    await hasClass(page, 'banner', 'connecting');
    await shot(page, 'main-connecting.png');

    await page.evaluate(() => window.__qvReleaseConnect());
    await hasClass(page, 'banner', 'protected');
    // Twelve minutes and a bit into the connection.
    await page.clock.runFor(12 * 60 * 1000 + 34 * 1000);
    await shot(page, 'main-protected.png');

    await page.click('#side-settings');
    await visible(page, 'view-settings');
    await shot(page, 'settings.png');

    await page.click('#row-account');
    await visible(page, 'view-account');
    await shot(page, 'account.png');
    await page.context().close();
  } finally {
    await browser.close();
    await srv.close();
  }
}

await main();
