// Shared test support: one Chromium per test file, a fresh context per test,
// and a scripted stand-in for the shell's global invoke object.
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

// How long a wait for the page may take before it counts as never: the
// browser shares the machine with builds and other suites, and a wait that
// is met costs no more for a generous limit.
const WAIT_MS = 15000;

export const T0 = Date.parse('2024-05-01T14:03:07.250Z');
export const API = 'http://127.0.0.1:8787';

const LAUNCH_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];

export async function startSuite() {
  const server = await startServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: LAUNCH_ARGS });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

// The status reports and tunnel checks the page sends on its own (on every
// change of what it shows, every few seconds while connected). They are kept
// apart from `calls`, so a test of the page's work sees that work alone;
// `named()` and `statusCalls` reach them.
export const STATUS_CMDS = new Set(['ui_status', 'vpn_status']);

// Answers invoke calls from the page. A handler is a value (the result), a
// function (args, call) → result, or throws/rejects with the error text.
// `hold(cmd)` parks every call of that command until the test answers it.
// Unless a test says otherwise, vpn_status answers from a fake tunnel that
// an api_connect answered with a profile brings up and a vpn_disconnect or
// api_logout takes down (a connect answered after such a teardown brings
// nothing up, as the backend takes a tunnel of an ended session down again);
// ui_status answers null.
export class FakeShell {
  constructor(handlers = {}) {
    this.all = [];
    this.calls = [];
    this.statusCalls = [];
    this.tunnel = null;
    this.teardowns = 0;
    this.handlers = {
      api_restore: () => { throw 'no saved session'; },
      vpn_status: () => this.tunnelStatus(),
      ui_status: null,
      ...handlers,
    };
    this.busy = 0;
    this.held = new Map();
  }

  tunnelStatus() {
    const t = this.tunnel;
    return t ? { up: true, profile: t.profile, city: t.city, kind: t.kind, since: t.since }
      : { up: false, profile: null, city: null, kind: null, since: null };
  }

  on(cmd, handler) {
    this.held.delete(cmd);
    this.handlers[cmd] = handler;
  }

  hold(cmd) {
    this.held.set(cmd, []);
  }

  // The oldest parked call of cmd, waiting for it if needed.
  async parked(cmd, timeout = WAIT_MS) {
    await until(() => (this.held.get(cmd) || []).length > 0, `a parked ${cmd} call`, timeout);
    return this.held.get(cmd).shift();
  }

  named(cmd) {
    return this.all.filter((c) => c.cmd === cmd);
  }

  cmds() {
    return this.calls.map((c) => c.cmd);
  }

  // What the page told the desktop, in order.
  reports() {
    return this.named('ui_status').map((c) => c.args);
  }

  async handle(cmd, args) {
    const call = { cmd, args };
    this.all.push(call);
    (STATUS_CMDS.has(cmd) ? this.statusCalls : this.calls).push(call);
    if (cmd === 'vpn_disconnect' || cmd === 'api_logout') {
      this.teardowns += 1;
      this.tunnel = null;
    }
    const epoch = this.teardowns;
    const result = await this.answer(cmd, args, call);
    if (cmd === 'api_connect' && result && result.profile && epoch === this.teardowns) {
      this.tunnel = { profile: result.profile, city: args.city, kind: args.kind || 'res', since: null };
    }
    return result;
  }

  async answer(cmd, args, call) {
    if (this.held.has(cmd)) {
      const d = deferred();
      this.held.get(cmd).push({ args, resolve: d.resolve, reject: d.reject });
      return d.promise;
    }
    this.busy += 1;
    try {
      if (!(cmd in this.handlers)) throw `Command ${cmd} not found`;
      const h = this.handlers[cmd];
      return typeof h === 'function' ? await h(args, call) : h;
    } finally {
      this.busy -= 1;
    }
  }
}

export async function until(fn, what = 'condition', timeout = WAIT_MS) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

const INIT = () => {
  const calls = [];
  window.__qvViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__qvViolations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  window.__QV__ = {
    invoke(cmd, args) {
      calls.push(cmd);
      return window.__qvFake(cmd, JSON.stringify(args === undefined ? null : args)).then((text) => {
        const r = JSON.parse(text);
        if ('err' in r) return Promise.reject(r.err);
        return r.ok;
      });
    },
  };
};

// Opens the page in a new context. Options: handlers (see FakeShell),
// storage (page-storage values set before the page's script runs),
// dialogs (function ({type, message, value}) → answer string, true to
// accept, false to dismiss), clock (default true: the page's clock starts
// at T0 and stands still until the test moves it).
export async function openPage(suite, opts = {}) {
  const shell = opts.shell || new FakeShell(opts.handlers);
  const context = await suite.browser.newContext({ viewport: { width: 960, height: 620 } });
  // Arguments and answers cross as JSON text, as they do through the real
  // bridge (and a 512 KB byte list crosses far faster that way).
  await context.exposeBinding('__qvFake', async (_source, cmd, argsJson) => {
    try {
      const ok = await shell.handle(cmd, JSON.parse(argsJson));
      return JSON.stringify({ ok: ok === undefined ? null : ok });
    } catch (e) {
      return JSON.stringify({ err: typeof e === 'string' ? e : String(e && e.message ? e.message : e) });
    }
  });
  if (opts.storage) {
    await context.addInitScript((values) => {
      if (!sessionStorage.getItem('__qvSeeded')) {
        sessionStorage.setItem('__qvSeeded', '1');
        for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
      }
    }, opts.storage);
  }
  await context.addInitScript(INIT);
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', async (d) => {
    const info = { type: d.type(), message: d.message(), value: d.defaultValue() };
    dialogs.push(info);
    const answer = opts.dialogs ? opts.dialogs(info) : true;
    if (answer === false) await d.dismiss();
    else await d.accept(typeof answer === 'string' ? answer : undefined);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (opts.clock !== false) {
    await page.clock.install({ time: T0 - 5000 });
    await page.clock.pauseAt(T0);
  }
  if (opts.beforeGoto) await opts.beforeGoto(page, context);
  await page.goto(suite.server.url);

  const t = {
    page, context, shell, dialogs, errors,
    text: (sel) => page.locator(sel).textContent(),
    cls: (sel) => page.locator(sel).getAttribute('class'),
    visible: (id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id),
    state: (expr) => page.evaluate(expr),
    // Lets every answer that is due reach the page and every continuation run.
    async settle() {
      let seen = -1;
      for (let i = 0; i < 500; i++) {
        await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
        if (shell.busy === 0 && shell.all.length === seen) return;
        seen = shell.all.length;
      }
      throw new Error('page never settled');
    },
    // Moves the page clock on by n whole timer ticks, settling after each.
    async tick(n = 1) {
      for (let i = 0; i < n; i++) {
        await page.clock.runFor(1000);
        await t.settle();
      }
    },
    // The page's own dialog as it stands, or null when none is open.
    dialog: () => page.evaluate(() => {
      const d = document.querySelector('[role=dialog]');
      if (!d) return null;
      const field = d.querySelector('input');
      return {
        title: document.getElementById(d.getAttribute('aria-labelledby')).textContent,
        value: field ? field.value : null,
        buttons: [...d.querySelectorAll('button')].map((b) => b.textContent),
      };
    }),
    // Waits for the page's dialog to open and gives its record.
    openedDialog: (what = 'the dialog') => until(() => t.dialog(), what),
    // Answers the open dialog: a text is typed into its field and confirmed
    // with Enter, true presses its action button (a question that cannot be
    // undone starts with focus on Cancel, so Enter would not do), false
    // cancels with Escape.
    async answerDialog(answer) {
      await t.openedDialog();
      // Marked, so a dialog that opens right after this one is not taken for it.
      await page.evaluate(() => { document.querySelector('[role=dialog]').dataset.answered = '1'; });
      if (typeof answer === 'string') await page.fill('[role=dialog] input', answer);
      if (answer === true) await page.click('[role=dialog] button[type=submit]');
      else await page.keyboard.press(answer === false ? 'Escape' : 'Enter');
      await until(() => page.evaluate(() => !document.querySelector('[role=dialog][data-answered]')), 'the dialog to close');
      await t.settle();
    },
    async violations() {
      return page.evaluate(() => window.__qvViolations.slice());
    },
    // Every test ends here: an uncaught error or rejection in the page fails it.
    async close() {
      await context.close();
      if (errors.length) throw new Error('uncaught in the page: ' + errors.join(' | '));
    },
  };
  await t.settle();
  return t;
}

// A small but realistic service list.
export function sampleLocations() {
  return [
    { city: 'Berlin', kind: 'res', label: 'Germany', flag: 'https://flagcdn.com/w40/de.png' },
    { city: 'Berlin', kind: 'dc', label: 'Germany', flag: 'https://flagcdn.com/w40/de.png', exit_ip: '203.0.113.7' },
    { city: 'Paris', kind: 'res', label: 'France', flag: 'https://flagcdn.com/w40/fr.png' },
    { city: 'Tokyo', label: 'Japan' },
  ];
}

// Handlers for a user whose saved session is restored at start-up.
export function signedIn(extra = {}) {
  return {
    api_restore: 'alice',
    api_me: { display_name: 'Alice', avatar: 'ghost', avatars: ['ghost', 'fox.png'] },
    api_locations: { locations: sampleLocations(), kinds: ['res', 'dc'] },
    api_geo: { ip: '198.51.100.20', city: 'Home', country: 'Nowhere' },
    vpn_disconnect: null,
    api_disconnect_server: null,
    api_logout: null,
    ...extra,
  };
}
