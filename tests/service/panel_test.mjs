// The web panel in Chromium against a running vantrel16d with one virtual board (its inputs wired
// back to its outputs), used as a person would: by the buttons' names, waiting for what the
// board reports.
//   node panel_test.mjs PANEL_URL TOKEN_PANEL_URL     PANEL_TOKEN: the second service's token
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [panelUrl, tokenPanelUrl] = process.argv.slice(2);
const BOARD = '[data-board="SIM0001"]';

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    // As root Chromium needs --no-sandbox (Playwright passes it); the rest keeps it off the
    // network, which this machine does not have.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(() => browser?.close());

// Every console error, uncaught exception, failed request and error answer of a page.
function watch(page, expected = () => false) {
  const problems = [];
  page.on('console', message => {
    if (message.type() === 'error' && !expected(message.location().url, message.text()))
      problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', error => problems.push(`exception: ${error.message}`));
  page.on('requestfailed', request => problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on('response', response => {
    if (response.status() >= 400 && !expected(response.url(), String(response.status())))
      problems.push(`${response.status()}: ${response.url()}`);
  });
  return problems;
}

// Which bands of the timeline are lit: at its right edge (now), and anywhere in the window.
// Runs in the page; with `want`, whether the timeline shows that.
function readTimeline({ id, want }) {
  const canvas = document.querySelector(`[data-board="${id}"] canvas`);
  const ratio = canvas.width / canvas.clientWidth;
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const lit = (top, k, x, on) => {
    const y = Math.floor((Number(top) + (k - 0.5) * Number(canvas.dataset.row)) * ratio);
    const [r, g] = pixels.subarray((y * canvas.width + x) * 4);
    return on(r, g);
  };
  const lime = (r, g) => g > 200 && r < 150;
  const red = (r, g) => r > 200 && g < 120;
  const nowX = Math.floor((Number(canvas.dataset.nowX) - 1) * ratio);
  const seen = { now: { outputs: 0, inputs: 0 }, ever: { outputs: 0, inputs: 0 } };
  for (let k = 1; k <= 16; ++k) {
    for (const [group, top, on] of [['outputs', canvas.dataset.outputsTop, lime], ['inputs', canvas.dataset.inputsTop, red]]) {
      if (lit(top, k, nowX, on))
        seen.now[group] |= 1 << (k - 1);
      for (let x = 0; x <= nowX; ++x) {
        if (lit(top, k, x, on)) {
          seen.ever[group] |= 1 << (k - 1);
          break;
        }
      }
    }
  }
  if (!want)
    return seen;
  return Object.entries(want).every(([when, groups]) =>
    Object.entries(groups).every(([group, mask]) => seen[when][group] === mask));
}

async function waitForTimeline(page, id, want) {
  try {
    await page.waitForFunction(readTimeline, { id, want }, { timeout: 15000 });
  } catch (error) {
    const seen = await page.evaluate(readTimeline, { id });
    assert.fail(`timeline of ${id}: wanted ${JSON.stringify(want)}, shows ${JSON.stringify(seen)} (${error.message})`);
  }
}

async function openPanel() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  return context.newPage();
}

test('the panel switches outputs, follows inputs and draws them on the timeline', async () => {
  const page = await openPanel();
  const problems = watch(page);
  await page.goto(panelUrl);
  const board = page.locator(BOARD);
  // A known state: the board's first status report has reached the page.
  await board.locator('.toggle[data-channel="16"][data-state="off"]').waitFor();
  assert.equal(await page.locator('#login').isVisible(), false, 'no token is asked for when none is needed');
  await waitForTimeline(page, 'SIM0001', { now: { outputs: 0, inputs: 0 } });

  // Output 5 is named in the service's configuration.
  await board.getByRole('button', { name: '5 Насос', exact: true, pressed: false }).click();
  await board.locator('.toggle[data-channel="5"][aria-pressed="true"]').waitFor();
  await board.locator('.inputs li[data-channel="5"][data-state="on"]').waitFor();
  await waitForTimeline(page, 'SIM0001', { now: { outputs: 0x10, inputs: 0x10 } });

  await board.getByRole('button', { name: '5 Насос', exact: true, pressed: true }).click();
  await board.locator('.inputs li[data-channel="5"][data-state="off"]').waitFor();
  await board.locator('.toggle[data-channel="5"][aria-pressed="false"]').waitFor();
  // Off now, and the time it was on is still there.
  await waitForTimeline(page, 'SIM0001', { now: { outputs: 0, inputs: 0 }, ever: { outputs: 0x10, inputs: 0x10 } });

  assert.deepEqual(problems, []);
  await page.context().close();
});

test('pulse, reset and the timer reach the board, and a refusal is shown', async () => {
  const page = await openPanel();
  const problems = watch(page);
  await page.goto(panelUrl);
  const board = page.locator(BOARD);
  await board.locator('.toggle[data-channel="3"][data-state="off"]').waitFor();

  // The pulse is shorter than a glance: every state the toggle shows is kept.
  await page.evaluate(selector => {
    const toggle = document.querySelector(`${selector} .toggle[data-channel="3"]`);
    window.seenStates = [toggle.dataset.state];
    new MutationObserver(() => window.seenStates.push(toggle.dataset.state))
      .observe(toggle, { attributes: true, attributeFilter: ['data-state'] });
  }, BOARD);
  await board.getByLabel('Импульс, мс').fill('300');
  await board.getByRole('button', { name: 'Импульс: 3 Выход 3', exact: true }).click();
  await page.waitForFunction(() => window.seenStates.includes('on') && window.seenStates.at(-1) === 'off');

  for (const k of [1, 2]) {
    await board.getByRole('button', { name: `${k} Выход ${k}`, exact: true }).click();
    await board.locator(`.toggle[data-channel="${k}"][data-state="on"]`).waitFor();
  }
  await board.getByRole('button', { name: 'Сброс' }).click();
  await board.locator('.toggle[data-channel="1"][data-state="off"]').waitFor();
  await board.locator('.toggle[data-channel="2"][data-state="off"]').waitFor();

  await board.getByLabel('Часы').fill('0');
  await board.getByLabel('Мин.').fill('1');
  await board.getByLabel('Сек.').fill('30');
  await board.getByRole('button', { name: 'Старт' }).click();
  await board.locator('.timer-state', { hasText: 'Идёт, период 0:01:30' }).waitFor();
  await board.getByRole('button', { name: 'Стоп' }).click();
  await board.locator('.timer-state', { hasText: 'Остановлен' }).waitFor();
  assert.deepEqual(problems, []);

  // The service's own words for a pulse it will not run.
  await board.getByLabel('Импульс, мс').fill('0');
  await board.getByRole('button', { name: 'Импульс: 3 Выход 3', exact: true }).click();
  await page.locator('#toast', { hasText: '1-3600000' }).waitFor();
  await page.context().close();
});

test('each input counts its rises beside its lamp, and a counter resets alone', async () => {
  const page = await openPanel();
  const problems = watch(page);
  await page.goto(panelUrl);
  const board = page.locator(BOARD);
  // Input 7 follows output 7, which no other test touches.
  const input = state => board.locator(`.inputs li[data-channel="7"]${state}`);
  await input('[data-state="off"][data-count="0"]').waitFor();
  const output7 = board.getByRole('button', { name: '7 Выход 7', exact: true });
  await output7.click();
  await input('[data-state="on"][data-count="1"]').waitFor();
  assert.equal(await input('').locator('.count').textContent(), '1');
  await output7.click();
  await input('[data-state="off"][data-count="1"]').waitFor();
  await output7.click();
  await input('[data-state="on"][data-count="2"]').waitFor();

  await board.getByRole('button', { name: 'Обнулить счётчик: 7 Вход 7', exact: true }).click();
  await input('[data-state="on"][data-count="0"]').waitFor();
  await output7.click();
  await input('[data-state="off"][data-count="0"]').waitFor();
  assert.deepEqual(problems, []);
  await page.context().close();
});

test('with a token the panel asks for it, asks again when it is wrong, and keeps it for the session', async () => {
  const page = await openPanel();
  const problems = watch(page, (url, text) => text.includes('401'));
  await page.goto(tokenPanelUrl);
  const dialog = page.getByRole('dialog', { name: 'Вход' });
  await dialog.waitFor();
  await dialog.getByLabel('Токен').fill('not-the-token');
  await dialog.getByRole('button', { name: 'Войти' }).click();
  await dialog.getByText('Токен не подошёл').waitFor();
  await dialog.getByLabel('Токен').fill(process.env.PANEL_TOKEN);
  await dialog.getByRole('button', { name: 'Войти' }).click();

  const board = page.locator(BOARD);
  await board.getByRole('button', { name: '5 Выход 5', exact: true, pressed: false }).click();
  await board.locator('.inputs li[data-channel="5"][data-state="on"]').waitFor();
  assert.deepEqual(problems, []);

  // Loaded again, the board comes without asking: only the kept token can have brought it.
  await page.reload();
  await board.locator('.toggle[data-channel="5"][data-state="on"]').waitFor();
  assert.equal(await dialog.isVisible(), false);
  await page.context().close();
});

test('an unplugged board is greyed out and comes back live', async () => {
  const page = await openPanel();
  await page.goto(panelUrl);
  const board = page.locator(BOARD);
  await board.locator('.toggle[data-channel="1"][data-state="off"]').waitFor();
  // The service's virtual boards: SIGUSR1 unplugs the last one, the next plugs it back.
  process.kill(Number(process.env.PANEL_SERVICE_PID), 'SIGUSR1');
  await page.locator(`${BOARD}.absent`).waitFor();
  await board.getByText('Отключена').waitFor();
  assert.equal(await board.getByRole('button', { name: '1 Выход 1', exact: true }).isDisabled(), true);
  process.kill(Number(process.env.PANEL_SERVICE_PID), 'SIGUSR1');
  await page.locator(`${BOARD}:not(.absent)`).waitFor();
  await board.getByRole('button', { name: '1 Выход 1', exact: true }).click();
  await board.locator('.inputs li[data-channel="1"][data-state="on"]').waitFor();
  await page.context().close();
});
