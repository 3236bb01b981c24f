// The documentation page in a real browser with the outside network closed: the viewer's
// files come from the service itself, every operation renders, the server list shows the
// address the page was loaded from, and "Try it out" reaches this service.
import { scriptArgs, run, check } from './lib.mjs';

const { origin, operations, username, password } = scriptArgs();

await run(async ({ page, blocked }) => {
  await page.goto(`${origin}/swagger/`);
  await page.waitForSelector('.opblock', { timeout: 30000 });

  const rendered = await page.locator('.opblock').count();
  check(rendered === operations, `${rendered} operations rendered, want ${operations}`);
  const servers = (await page.locator('.servers select option').allTextContents()).map((s) => s.trim());
  check(servers.length === 1 && servers[0].startsWith(origin), `server list ${JSON.stringify(servers)}, want ${origin}`);
  check(!(await page.content()).includes('localhost:8080'), 'the development server URL is still on the page');
  check(await page.locator('.topbar').evaluateAll((els) => els.every((e) => getComputedStyle(e).display === 'none')),
    'the top bar is shown');

  // Try the login operation through the viewer: the request goes to the rewritten server.
  const login = page.locator('#operations-Authentication-LoginSubmit');
  await login.locator('.opblock-summary').click();
  await login.locator('.try-out__btn').click();
  await login.locator('textarea.body-param__text').fill(JSON.stringify({ username, password }));
  await login.locator('.execute').click();
  const status = login.locator('.live-responses-table tbody .response-col_status');
  await status.first().waitFor({ timeout: 15000 });
  const code = (await status.first().textContent()).trim();
  check(code === '200', `login through the viewer answered ${code}`);
  const url = (await login.locator('.request-url pre').textContent()).trim();
  check(url === `${origin}/api/auth/login`, `request went to ${url}`);
  check(page.url().endsWith('#/Authentication/LoginSubmit'), `deep link ${page.url()}`);

  check(blocked.length === 0, `the page tried to leave the machine: ${blocked.join(', ')}`);
});
