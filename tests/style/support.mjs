// Shared by the stylesheet checks and the screenshot script: a tiny static
// server on 127.0.0.1 that serves the page's files under the same content
// policy the application uses, and a headless Debian chromium.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const UI_DIR = path.join(ROOT, 'ui');
export const FIXTURE = path.join(ROOT, 'tests', 'style', 'fixtures', 'page.html');

export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
  "img-src 'self' data: https://flagcdn.com http://127.0.0.1:8787; " +
  "connect-src 'self' http://127.0.0.1:8787 https://ipwho.is";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// routes: URL path -> file on disk. Anything else is 404, so the page can
// reach only what is listed.
export async function serve(routes) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = routes[url.pathname];
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const headers = {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The real page: index.html, app.js and styles.css from ui/.
export function pageRoutes() {
  return {
    '/': path.join(UI_DIR, 'index.html'),
    '/index.html': path.join(UI_DIR, 'index.html'),
    '/app.js': path.join(UI_DIR, 'app.js'),
    '/styles.css': path.join(UI_DIR, 'styles.css'),
  };
}

// The static fixture with the stylesheet beside it.
export function fixtureRoutes() {
  return {
    '/fixture.html': FIXTURE,
    '/styles.css': path.join(UI_DIR, 'styles.css'),
  };
}

// Headless chromium hides scrollbars unless told otherwise; the screenshots
// want them drawn as the window draws them.
export async function launch({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

// Colour of one screen pixel. A 1x1 PNG holds a single scanline of one pixel,
// which every PNG filter leaves unchanged, so no full decoder is needed.
export async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const len = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(chunks));
  return [raw[1], raw[2], raw[3]];
}
