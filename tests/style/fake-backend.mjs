// A stand-in for the window shell's backend, for driving the real page in a
// browser: believable locations, identity and addresses, and a connect whose
// answer waits until the caller releases it (to show the Connecting state).

export const SERVICE = 'http://127.0.0.1:8787';
export const VIEWPORT = { width: 960, height: 620 };

// ---------------------------------------------------------------- data

export const LOCATIONS = [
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

export const EXIT = {
  ip: '203.0.113.58',
  geo: { city: 'Berlin', region: 'Land Berlin', country: 'Germany', org: 'Deutsche Telekom AG' },
};
export const REAL = { ip: '192.0.2.131', city: 'Leipzig', region: 'Saxony', country: 'Germany', connection: { isp: 'Vodafone GmbH' } };

export const ME = {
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

export function flagSvg(cc) {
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

export function avatarSvg(name) {
  const palette = { 'fox.png': ['#FF8A3D', '#FFD9B8'], 'owl.png': ['#3D7BFF', '#C9DAFF'], 'wave.png': ['#2CB5A0', '#C2F2EA'], 'u-mira.png': ['#C2478F', '#FFD1EA'] };
  const [bg, fg] = palette[name] || ['#555', '#DDD'];
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64"><rect width="64" height="64" fill="${bg}"/>` +
    `<circle cx="32" cy="26" r="12" fill="${fg}"/><path d="M10 64c2-14 12-22 22-22s20 8 22 22z" fill="${fg}"/></svg>`;
}

// ---------------------------------------------------------------- fake backend (runs in the page)

export function installFakeBackend({ signedIn, locations, exit, real, me }) {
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
              state.since = Date.now();
              resolve({ profile: 'qv-berlin-res', exit_ip: exit.ip, exit_geo: exit.geo });
            };
          });
        case 'vpn_disconnect':
        case 'api_disconnect_server':
          state.connected = false;
          return later(null);
        case 'vpn_status': return later(state.connected
          ? { up: true, profile: 'qv-berlin-res', city: 'Berlin', kind: 'res', since: state.since }
          : { up: false, profile: null, city: null, kind: null, since: null });
        case 'ui_status': return later(null);
        default: return later({});
      }
    },
  };
}

// Opens index.html signed in or out, with page storage preset, flags and
// avatars answered locally, and, when asked, the page's clock frozen and
// another list of locations.
export async function openRealPage(browser, base, { signedIn, storage, clock, viewport = VIEWPORT, locations = LOCATIONS }) {
  const ctx = await browser.newContext({ viewport, deviceScaleFactor: 1, colorScheme: 'dark' });
  const page = await ctx.newPage();
  page.pageErrors = [];
  page.on('pageerror', (e) => page.pageErrors.push(e.message));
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
  await page.addInitScript(installFakeBackend, { signedIn, locations, exit: EXIT, real: REAL, me: ME });
  if (clock) await page.clock.install({ time: clock });
  await page.goto(`${base}/index.html`);
  return page;
}


// Polls from this side: the page's own timers and animation frames run on
// the frozen clock, so waiting inside the page would never end.
export async function until(page, fn, arg, what) {
  const deadline = Date.now() + 15000;
  while (!(await page.evaluate(fn, arg))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
