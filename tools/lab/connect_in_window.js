// Drives the real page the way a user would, for the lab: signs in through
// the form, picks the first location, presses Connect, waits until the
// banner reads Protected with the exit measured through the tunnel, marks
// that moment for the driver (a screenshot, a look at the tunnel), waits
// HOLD_MS, presses Disconnect and waits for Unprotected. Run as the body of
// an async function in the test build of the program (QV_TEST_SCRIPT); the
// driver may prepend `const HOLD_MS = …;` and `const WAIT_MS = …;` (how long
// to wait for the exit) and reads the returned record.
//
// With `const DROP_WAIT_MS = …;` the driver takes the tunnel away itself
// after the mark: instead of waiting HOLD_MS the page waits (that long at
// the most) for the banner to leave Protected, and the record's `drop` says
// what the banner said from then on and when (the wall clock's
// milliseconds, as the driver's) and what the page showed once settled;
// Disconnect follows where the page offers it, once the driver has done
// its part and set `window.qvLabDriverDone` (through QV_TEST_EVAL_STDIN).
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const $ = (id) => document.getElementById(id);
const until = async (what, test, ms) => {
  const end = Date.now() + ms;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (banner: ' + $('banner-title').textContent + ')');
    await sleep(100);
  }
};
const mark = (name) => window.webkit.messageHandlers.qvtest.postMessage('mark:' + name);
const cell = (label) => {
  for (const c of document.querySelectorAll('#details > *')) {
    if (c.firstChild && c.firstChild.textContent === label) return c.lastChild.textContent;
  }
  return null;
};
const record = { steps: [] };
const exitShown = () => /^\d+\.\d+\.\d+\.\d+$/.test($('cc-sub').textContent) && $('cc-sub').textContent;
const step = (name) => record.steps.push(name + ' @' + $('banner-title').textContent);

await until('the sign-in view', () => !$('view-login').classList.contains('hidden'), 15000);
$('in-user').value = 'demo';
$('in-pass').value = 'demo';
$('btn-login').click();
const row = await until('the location list', () => document.querySelector('#loc-list .loc'), 15000);
step('signed in');
record.location = row.querySelector('.meta b').textContent;
row.click();
await until('the selection', () => $('cc-title').textContent === record.location, 5000);
$('btn-toggle').click();
await until('Connecting', () => $('banner-title').textContent === 'Connecting', 5000);
step('pressed Connect');
const measured = () => $('banner-title').textContent === 'Protected' && exitShown();
const gaveUp = () => $('banner-title').textContent === 'Unprotected' && !$('conn-err').classList.contains('hidden');
try {
  await until('Protected with the exit known, or the page giving up', () => measured() || gaveUp(),
    typeof WAIT_MS === 'number' ? WAIT_MS : 90000);
} catch (e) {
  record.error = String(e.message || e);
}
if (!measured()) {
  record.error = record.error || 'no exit came up';
  record.banner = $('banner-title').textContent;
  record.exitLine = $('cc-sub').textContent;
  record.connError = $('conn-err').textContent;
  record.measuredNow = await window.__QV__.invoke('api_geo').then((g) => g.ip, (e) => 'failed: ' + e);
  return record;
}
record.protected = {
  banner: $('banner-title').textContent,
  vpnIp: cell('VPN IP'),
  location: cell('Location'),
  country: cell('Country'),
  exitLine: $('cc-sub').textContent,
  button: $('btn-toggle').textContent,
};
// Where the traffic leaves, asked through the tunnel as the page asks it.
record.measured = await window.__QV__.invoke('api_geo').then(
  (g) => ({ ip: g.ip, city: g.city, country: g.country }), (e) => ({ error: String(e) }));
if (typeof DROP_WAIT_MS === 'number') {
  // Every title the banner takes, with the moment it took it: noted as it
  // changes, not at the next look.
  const titles = [[Date.now(), $('banner-title').textContent]];
  const watch = new MutationObserver(() => {
    const title = $('banner-title').textContent;
    if (titles[titles.length - 1][1] !== title) titles.push([Date.now(), title]);
  });
  watch.observe($('banner-title'), { childList: true, characterData: true, subtree: true });
  mark('protected');
  try {
    await until('the banner to leave Protected', () => titles.length > 1, DROP_WAIT_MS);
    await until('the page to settle', () => !S.working, 30000);
  } catch (e) {
    record.error = String(e.message || e);
  }
  watch.disconnect();
  // The blocked state's Disconnect, or the button's where it still says so.
  const off = $('btn-unblock') || ($('btn-toggle').textContent === 'Disconnect' ? $('btn-toggle') : null);
  record.drop = {
    titles, banner: $('banner-title').textContent, sub: $('banner-sub').textContent,
    error: $('conn-err').classList.contains('hidden') ? '' : $('conn-err').textContent,
    button: $('btn-toggle').textContent, offersDisconnect: Boolean($('btn-unblock')),
  };
  if (!off) return record;
  await until('the driver to be done', () => window.qvLabDriverDone, 120000);
  off.click();
} else {
  mark('protected');
  await sleep(typeof HOLD_MS === 'number' ? HOLD_MS : 0);
  $('btn-toggle').click();
}
await until('Unprotected again', () => $('banner-title').textContent === 'Unprotected' && !S.working, 30000);
step('pressed Disconnect');
record.after = { banner: $('banner-title').textContent, button: $('btn-toggle').textContent };
return record;
