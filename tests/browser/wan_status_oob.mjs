// The WAN tab's form edit in a real browser: the streamed status elements replace the page's
// status element out of band, and a hostile status_id comes back as an id, never as markup.
import { scriptArgs, servePage, htmxTag, run, check } from './lib.mjs';

const { origin, apiKey, deviceId } = scriptArgs();
const hostile = 'st"><img src=x onerror="window.__pwned=1">';
const attr = (s) => s.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');
const changeURL = (statusId) =>
  `/api/devices/changewan?id=${encodeURIComponent(deviceId)}&status_id=${encodeURIComponent(statusId)}`;

await run(async ({ context, page }) => {
  const htmx = await htmxTag(context, origin);
  await servePage(context, `${origin}/__test/wan`, `<!doctype html><html><head>${htmx}</head>
<body hx-headers='{"X-API-Key": "${apiKey}"}'>
  <div id="wan-status" class="keep">idle</div>
  <div id="${attr(hostile)}">idle</div>
  <form id="edit" hx-post="${attr(changeURL('wan-status'))}" hx-target="#sink" hx-swap="innerHTML">
    <input name="wan_index" value="1"><input name="connection_index" value="1">
    <input name="new_username" value="alice"><button id="save">save</button>
  </form>
  <form id="bad" hx-post="${attr(changeURL(hostile))}" hx-target="#sink" hx-swap="innerHTML">
    <button id="save-bad">save</button>
  </form>
  <div id="sink"></div>
</body></html>`);
  await page.goto(`${origin}/__test/wan`);

  await page.click('#save');
  const done = "✅ Tugas masuk antrean latar belakang. Cek 'Refresh WAN' sebentar lagi.";
  await page.waitForFunction((t) => document.getElementById('wan-status')?.textContent === t, done, { timeout: 10000 });
  const statusEls = await page.evaluate(() => document.querySelectorAll('#wan-status').length);
  check(statusEls === 1, `expected one status element, found ${statusEls}`);
  // Swapped out of band: the element itself was replaced (htmx keeps the old attributes for its
  // settle delay, so wait for that), and only the script stayed in the target.
  await page.waitForFunction(() => !document.getElementById('wan-status').classList.contains('keep'), null, { timeout: 5000 });
  check(await page.evaluate(() => document.getElementById('sink').textContent.trim() === ''), 'status text landed in the target');

  await page.click('#save-bad');
  await page.waitForFunction((id) => document.getElementById(id)?.textContent === '❌ Error: Missing path/index parameters',
    hostile, { timeout: 10000 });
  check(await page.evaluate(() => window.__pwned === undefined), 'hostile status_id ran a script');
  check(await page.evaluate(() => document.querySelectorAll('img').length === 0), 'hostile status_id became markup');
});
