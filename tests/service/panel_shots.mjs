// The README's pictures of the web panel: two virtual boards worked through the API for about
// two minutes while a desktop-wide and a phone-wide page watch, so that the timelines have a
// history; then a few outputs are left on and the timer running.
//   node panel_shots.mjs PANEL_URL DIR       (writes DIR/web-panel.png, DIR/web-panel-phone.png)
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const [url, dir] = process.argv.slice(2);

async function api(path, body) {
  const response = await fetch(new URL(`api/v1/boards/${path}`, url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  if (!response.ok)
    throw new Error(`${path}: ${response.status} ${await response.text()}`);
}
const set = (board, channels) => api(`${board}/outputs`, channels);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const pages = [];
for (const viewport of [{ width: 1280, height: 900 }, { width: 390, height: 844 }]) {
  const page = await (await browser.newContext({ viewport, colorScheme: 'light' })).newPage();
  await page.goto(url);
  await page.locator('[data-board="SIM0002"] .toggle[data-state="off"]').first().waitFor();
  pages.push(page);
}

// A pump rig: pumps taking turns, a valve following them, a fan now and then.
for (let step = 0; step < 40; ++step) {
  const first = step % 8 < 4;
  await set('SIM0001', { 1: first, 2: !first, 3: step % 4 === 1 });
  if (step % 10 === 3)
    await api('SIM0001/outputs/4/pulse', { ms: 2500 });
  await set('SIM0002', { [1 + (step % 8)]: step % 3 !== 0, 12: step > 14 && step < 30 });
  await sleep(3000);
}
await set('SIM0001', { 1: true, 2: false, 3: true, 4: true, 9: true });
await set('SIM0002', { 2: true, 7: true, 12: true });
await api('SIM0001/timer', { seconds: 300 });
await sleep(2000);

const [desktop, phone] = pages;
await desktop.screenshot({ path: `${dir}/web-panel.png`, fullPage: true });
// The phone's page down to the end of its first board.
const end = await phone.locator('[data-board="SIM0001"]').boundingBox();
await phone.setViewportSize({ width: 390, height: Math.ceil(end.y + end.height + 8) });
await phone.screenshot({ path: `${dir}/web-panel-phone.png` });
await browser.close();
