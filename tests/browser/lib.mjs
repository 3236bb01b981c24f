// Shared pieces of the browser tests: headless Chromium from the distribution, driven by
// playwright-core, with every request that leaves the loopback interface refused, so a page
// that still needs the internet fails here as it would on an operator's closed network.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);

// The JSON the C++ side handed over (RunBrowserScript's `args`).
export function scriptArgs() {
  return JSON.parse(readFileSync(process.argv[2], 'utf8'));
}

function isLoopback(hostname) {
  return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]' || hostname === '::1';
}

// Starts the browser. `blocked` collects every outside URL the page tried to reach.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.ACSGATE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  const context = await browser.newContext();
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'data:' || isLoopback(url.hostname)) return route.continue();
    blocked.push(url.href);
    return route.abort('blockedbyclient');
  });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  page.on('pageerror', (err) => consoleErrors.push(String(err)));
  return { browser, context, page, blocked, consoleErrors };
}

// Answers `url` with `html` without a server behind it: the page then lives on the origin of
// the service under test, so its htmx requests are same-origin and reach the real server.
export async function servePage(context, url, html) {
  await context.route(url, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }));
}

// Serves htmx 2 (from node_modules) at <origin>/__test/htmx.js and returns the script tag.
export async function htmxTag(context, origin) {
  const file = require.resolve('htmx.org/dist/htmx.min.js');
  const body = readFileSync(file);
  await context.route(`${origin}/__test/htmx.js`,
    (route) => route.fulfill({ status: 200, contentType: 'application/javascript', body }));
  return `<script src="${origin}/__test/htmx.js"></script>`;
}

export function check(cond, message) {
  if (!cond) throw new Error(`check failed: ${message}`);
}

// Runs `body` with a fresh browser, closes it, and sets the exit status: 0 on success, 1 with
// the error (and the page's console errors) printed otherwise.
export async function run(body) {
  let env;
  try {
    env = await launch();
    await body(env);
    console.log('ok');
  } catch (err) {
    console.error(err && err.stack ? err.stack : String(err));
    if (env && env.consoleErrors.length) console.error('page console errors:\n' + env.consoleErrors.join('\n'));
    process.exitCode = 1;
  } finally {
    if (env) await env.browser.close().catch(() => {});
  }
}
