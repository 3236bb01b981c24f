// htmx in the real browser against the real service: a button that fetches the device list
// with the API key and swaps the reply in, and proof that outside requests never leave.
import { scriptArgs, servePage, htmxTag, run, check } from './lib.mjs';

const { origin, apiKey, expectText } = scriptArgs();

await run(async ({ context, page, blocked }) => {
  const htmx = await htmxTag(context, origin);
  await servePage(context, `${origin}/__test/page`, `<!doctype html><html><head>${htmx}</head>
<body hx-headers='{"X-API-Key": "${apiKey}"}'>
  <img src="http://example.invalid/tracker.png">
  <button id="go" hx-get="/api/devices" hx-target="#out" hx-swap="innerHTML">load</button>
  <pre id="out"></pre>
</body></html>`);
  await page.goto(`${origin}/__test/page`);
  await page.click('#go');
  await page.waitForFunction((t) => document.querySelector('#out').textContent.includes(t), expectText, { timeout: 10000 });
  check(blocked.some((u) => u.startsWith('http://example.invalid/')), `outside request not seen as blocked: ${blocked}`);
});
