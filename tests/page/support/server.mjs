// A tiny static server for the page: serves ui/ on 127.0.0.1 with the same
// content types and content policy the program's shell uses.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
  "img-src 'self' data: https://flagcdn.com http://127.0.0.1:8787; " +
  "connect-src 'self' http://127.0.0.1:8787 https://ipwho.is";

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const FILES = ['index.html', 'app.js', 'styles.css'];

export function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    if (!FILES.includes(name)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    let body;
    try {
      body = fs.readFileSync(path.join(UI_DIR, name));
    } catch {
      // styles.css may not exist yet in a fresh tree; the page must work without it.
      body = Buffer.alloc(0);
    }
    const headers = {
      'Content-Type': TYPES[path.extname(name)] + '; charset=utf-8',
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    };
    if (name === 'index.html') headers['Content-Security-Policy'] = CSP;
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
