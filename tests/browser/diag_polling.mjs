// The diagnostics polling cycle in a real browser: the operator's form starts a ping, the
// progress fragment polls diagcheck, each still-running answer replaces it while the device
// reports "Requested", and the done fragment loads the device detail into #modal-container.
import { scriptArgs, servePage, htmxTag, run, check } from './lib.mjs';

const { origin, apiKey, deviceId, target } = scriptArgs();

await run(async ({ context, page, blocked }) => {
  const htmx = await htmxTag(context, origin);
  await servePage(context, `${origin}/__test/diag`, `<!doctype html><html><head>${htmx}</head>
<body hx-headers='{"X-API-Key": "${apiKey}"}'>
  <form id="ping" hx-post="/api/devices/diagping?id=${encodeURIComponent(deviceId)}" hx-target="#diag" hx-swap="innerHTML">
    <input name="target_ip" value="${target}"><button id="go">Ping</button>
  </form>
  <div id="diag"></div>
  <div id="modal-container"></div>
</body></html>`);
  await page.goto(`${origin}/__test/diag`);

  // Every text the diagnostics area shows, in order, with the poll URL of its element.
  await page.evaluate(() => {
    window.seen = [];
    const area = document.querySelector('#diag');
    const note = () => {
      const el = area.firstElementChild;
      const entry = { text: area.textContent.trim(), get: el ? el.getAttribute('hx-get') : null };
      const last = window.seen[window.seen.length - 1];
      if (entry.text && (!last || last.text !== entry.text || last.get !== entry.get)) window.seen.push(entry);
    };
    new MutationObserver(note).observe(area, { childList: true, subtree: true, characterData: true });
  });
  await page.click('#go');
  await page.waitForFunction(() => document.querySelector('#modal-container').textContent.includes('_PingState'),
    null, { timeout: 40000 });

  const seen = await page.evaluate(() => window.seen);
  const texts = seen.map((s) => s.text);
  const poll = `/api/devices/diagcheck?id=${encodeURIComponent(deviceId)}`;
  check(texts[0] === `Menguji PING ke ${target}... (Refresh 4s)`, `progress first: ${JSON.stringify(texts)}`);
  check(seen[0].get === poll, `progress polls diagcheck: ${seen[0].get}`);
  const running = seen.filter((s) => s.text === 'Aksi berjalan: Ping[Requested] DL[None]. Mengecek status...');
  check(running.length >= 1, `a still-running swap while the device reports Requested: ${JSON.stringify(texts)}`);
  check(running.every((s) => s.get === poll), 'still-running fragments poll diagcheck');
  check(texts[texts.length - 1] === 'Selesai! Memuat hasil...', `done last: ${JSON.stringify(texts)}`);
  check(texts.indexOf('Selesai! Memuat hasil...') > texts.indexOf(running[0].text), 'done after running');
  // Only the outer swaps happened in #diag: one fragment at a time, never nested.
  check(await page.evaluate(() => document.querySelectorAll('#diag div').length) === 1, 'one fragment in #diag');

  const detail = JSON.parse(await page.evaluate(() => document.querySelector('#modal-container').textContent));
  check(detail.success === true, 'detail loaded');
  const payload = JSON.stringify(detail);
  check(payload.includes('"_PingState":"Complete"') && payload.includes(`"_PingHost":"${target}"`),
    `detail shows the finished ping: ${payload.slice(0, 300)}`);
  check(blocked.length === 0, `outside requests: ${blocked}`);
});
