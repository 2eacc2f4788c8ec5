// The web panel: boards and their states come from the service's event stream only, so what it
// shows is what the boards report; the buttons send commands through the HTTP API.
'use strict';

const CHANNELS = 16;
const HISTORY_MS = 5 * 60 * 1000;
const SILENT_STREAM_MS = 45000;  // the service writes a ping every 15 s; longer silence is a dead link
const TOKEN_KEY = 'vantrel16d.token';
const INVALID_VALUE = 'Введено неверное значение';

// The timeline's layout in CSS pixels: 16 output bands, a gap, 16 input bands, the time axis.
const PLOT = { left: 44, right: 8, top: 6, row: 6, gap: 14, axis: 20 };
PLOT.inputsTop = PLOT.top + CHANNELS * PLOT.row + PLOT.gap;
PLOT.height = PLOT.inputsTop + CHANNELS * PLOT.row + PLOT.axis;

const $ = id => document.getElementById(id);
const boardsEl = $('boards');
const views = new Map();  // board id -> what the page holds for that board
let token = sessionStorage.getItem(TOKEN_KEY) || '';
let retryMs = 2000;

// ---- Messages, connection state, token ----

let toastTimer = 0;
function notify(message) {
  const toast = $('toast');
  toast.textContent = message;
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { toast.hidden = true; }, 6000);
}
$('toast').addEventListener('click', () => { $('toast').hidden = true; });

const LINK_TEXT = {
  connecting: 'Подключение…',
  online: 'На связи',
  offline: 'Нет связи — переподключение…',
  login: 'Нужен токен',
};
function setLink(state) {
  $('link').dataset.state = state;
  $('link').textContent = LINK_TEXT[state];
  document.body.classList.toggle('offline', state !== 'online');
}

let tokenAsked = null;
// Shows the token dialog once, however many requests were refused meanwhile.
function askToken(rejected) {
  tokenAsked ??= new Promise(resolve => {
    const dialog = $('login');
    $('login-why').textContent = rejected ? 'Токен не подошёл. Введите его ещё раз.' : 'Служба просит токен доступа.';
    $('token').value = '';
    $('login-form').onsubmit = event => {
      event.preventDefault();
      token = $('token').value.trim();
      sessionStorage.setItem(TOKEN_KEY, token);
      dialog.close();
      tokenAsked = null;
      resolve();
    };
    dialog.showModal();
  });
  return tokenAsked;
}
// Without a token the panel can do nothing: Escape does not close the dialog.
$('login').addEventListener('cancel', event => event.preventDefault());

function headers(json) {
  const result = {};
  if (token) result.Authorization = `Bearer ${token}`;
  if (json) result['Content-Type'] = 'application/json';
  return result;
}

async function errorText(response) {
  try {
    const body = await response.json();
    if (body?.error?.message) return body.error.message;
  } catch { /* not the service's JSON: say what we know */ }
  return `HTTP ${response.status}`;
}

async function command(view, method, path, body) {
  let response;
  try {
    response = await fetch(`/api/v1/boards/${encodeURIComponent(view.id)}/${path}`, {
      method,
      headers: headers(body !== undefined),
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
    });
  } catch {
    notify('Нет связи со службой');
    return;
  }
  if (response.status === 401) {
    await askToken(token !== '');
    reconnect();
  } else if (!response.ok) {
    notify(`${view.board.name}: ${await errorText(response)}`);
  }
}

// ---- The event stream ----
// EventSource cannot send a token, so the stream is read with fetch and parsed here.

let streamGeneration = 0;
let streamController = null;

function reconnect() {
  streamController?.abort();
  listen();
}

async function listen() {
  const generation = ++streamGeneration;
  const controller = new AbortController();
  streamController = controller;
  let watchdog = 0;
  const alive = () => {
    clearTimeout(watchdog);
    watchdog = setTimeout(() => controller.abort(), SILENT_STREAM_MS);
  };
  let delay = retryMs;
  try {
    alive();
    const response = await fetch('/api/v1/events', { headers: headers(false), cache: 'no-store', signal: controller.signal });
    clearTimeout(watchdog);
    if (response.status === 401) {
      setLink('login');
      await askToken(token !== '');
      delay = 0;
    } else if (!response.ok || !response.body) {
      notify(await errorText(response));
    } else {
      setLink('online');
      await readEvents(response.body, alive);
    }
  } catch {
    // The link broke or was given up: tried again below.
  } finally {
    clearTimeout(watchdog);
  }
  if (generation !== streamGeneration)
    return;  // a newer stream has taken over
  if (delay)
    lost();
  setTimeout(listen, delay);
}

async function readEvents(body, alive) {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  let type = '';
  let data = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done)
      return;
    alive();
    buffer += value;
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (let line of lines) {
      if (line.endsWith('\r'))
        line = line.slice(0, -1);
      if (line === '') {  // a blank line ends an event
        if (data.length)
          dispatch(type || 'message', data.join('\n'));
        type = '';
        data = [];
      } else if (!line.startsWith(':')) {  // a colon first: a comment (the service's pings)
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let text = colon < 0 ? '' : line.slice(colon + 1);
        if (text.startsWith(' '))
          text = text.slice(1);
        if (field === 'event')
          type = text;
        else if (field === 'data')
          data.push(text);
        else if (field === 'retry' && /^\d+$/.test(text))
          retryMs = Number(text);
      }
    }
  }
}

function dispatch(type, text) {
  let payload;
  try {
    payload = JSON.parse(text);
  } catch {
    return;
  }
  if (type === 'boards') {
    showBoards(payload);
  } else if (type === 'state') {
    const view = views.get(payload.id);
    if (view)
      showBoard(view, payload);
  }
}

// While the link is down nothing is known: the timelines say so.
function lost() {
  setLink('offline');
  for (const view of views.values()) {
    record(view, null);
    draw(view);
  }
}

// ---- Boards ----

function showBoards(list) {
  list.forEach((board, index) => {
    let view = views.get(board.id);
    if (!view) {
      view = createBoard(board.id);
      views.set(board.id, view);
    }
    const there = boardsEl.children[index];
    if (there !== view.root)
      boardsEl.insertBefore(view.root, there || null);
    showBoard(view, board);
  });
  const ids = new Set(list.map(board => board.id));
  for (const [id, view] of views) {
    if (!ids.has(id)) {
      view.root.remove();
      views.delete(id);
    }
  }
  $('empty').hidden = list.length > 0;
}

function createBoard(id) {
  const root = $('board-template').content.firstElementChild.cloneNode(true);
  const find = selector => root.querySelector(selector);
  const view = { id, root, board: null, history: [], toggles: [], pulses: [], inputs: [], counts: [], canvas: find('canvas') };
  root.dataset.board = id;
  find('.name').id = `board-${id}`;  // ids are letters, digits, _ and -
  root.setAttribute('aria-labelledby', find('.name').id);

  for (let k = 1; k <= CHANNELS; ++k) {
    const output = $('output-template').content.firstElementChild.cloneNode(true);
    const toggle = output.querySelector('.toggle');
    toggle.dataset.channel = k;
    toggle.querySelector('.number').textContent = k;
    toggle.addEventListener('click', () => {
      const on = view.board.outputs?.[k - 1];
      if (typeof on === 'boolean')
        command(view, 'POST', 'outputs', { [k]: !on });
    });
    const pulse = output.querySelector('.pulse');
    pulse.dataset.channel = k;
    pulse.addEventListener('click', () => {
      command(view, 'POST', `outputs/${k}/pulse`, { ms: Number(find('.pulse-ms').value) });
    });
    find('.outputs .channels').append(output);
    view.toggles.push(toggle);
    view.pulses.push(pulse);

    const input = $('input-template').content.firstElementChild.cloneNode(true);
    input.dataset.channel = k;
    input.querySelector('.number').textContent = k;
    input.querySelector('.lamp').setAttribute('role', 'img');
    const countReset = input.querySelector('.count-reset');
    countReset.addEventListener('click', () => command(view, 'DELETE', `inputs/${k}/count`));
    find('.inputs .channels').append(input);
    view.inputs.push(input);
    view.counts.push(countReset);
  }

  find('.reset').addEventListener('click', () => command(view, 'POST', 'reset'));
  find('.start').addEventListener('click', () => {
    const seconds = timerSeconds(find('.hours').value, find('.minutes').value, find('.seconds').value);
    if (seconds === null)
      notify(INVALID_VALUE);
    else
      command(view, 'POST', 'timer', { seconds });
  });
  find('.stop').addEventListener('click', () => command(view, 'DELETE', 'timer'));

  const canvas = view.canvas;
  canvas.style.height = `${PLOT.height}px`;
  canvas.setAttribute('aria-label', 'История выходов и входов за последние 5 минут');
  // Where the bands are, for whoever reads the picture back.
  canvas.dataset.outputsTop = PLOT.top;
  canvas.dataset.inputsTop = PLOT.inputsTop;
  canvas.dataset.row = PLOT.row;
  new ResizeObserver(() => draw(view)).observe(canvas);
  return view;
}

// As the desktop timer window checks them: hours 0-18, minutes and seconds 0-59, and a period
// the board's 16 bits can hold.
function timerSeconds(hours, minutes, seconds) {
  const parts = [hours, minutes, seconds].map(text => (text.trim() === '' ? 0 : Number(text)));
  const highest = [18, 59, 59];
  if (parts.some((part, i) => !Number.isInteger(part) || part < 0 || part > highest[i]))
    return null;
  const total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return total <= 0xFFFF ? total : null;
}

function clock(seconds) {
  const pad = n => String(n).padStart(2, '0');
  return `${Math.floor(seconds / 3600)}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}`;
}

function stateOf(value) {
  return typeof value !== 'boolean' ? 'unknown' : value ? 'on' : 'off';
}

function setText(element, text) {
  if (element.textContent !== text)
    element.textContent = text;
}

function showBoard(view, board) {
  view.board = board;
  const { root } = view;
  const find = selector => root.querySelector(selector);
  root.classList.toggle('absent', !board.available);
  setText(find('.name'), board.name);
  setText(find('.ident'), board.path ? `${board.id} · ${board.path}` : board.id);

  for (let i = 0; i < CHANNELS; ++i) {
    const name = board.channels.outputs[i];
    const toggle = view.toggles[i];
    const state = stateOf(board.outputs?.[i]);
    toggle.dataset.state = state;
    toggle.setAttribute('aria-pressed', String(state === 'on'));
    toggle.disabled = !board.available || state === 'unknown';
    setText(toggle.querySelector('.label'), name);
    setText(toggle.querySelector('.word'), { on: 'Вкл.', off: 'Выкл.', unknown: '—' }[state]);
    toggle.title = name;
    view.pulses[i].disabled = !board.available;
    view.pulses[i].setAttribute('aria-label', `Импульс: ${i + 1} ${name}`);

    const input = view.inputs[i];
    const inputState = stateOf(board.inputs?.[i]);
    input.dataset.state = inputState;
    input.title = board.channels.inputs[i];
    setText(input.querySelector('.label'), board.channels.inputs[i]);
    input.querySelector('.lamp').setAttribute('aria-label', { on: 'вкл.', off: 'выкл.', unknown: 'неизвестно' }[inputState]);
    // A counter may pass 2^53, where a JSON number stops being exact: shown as near as it can be.
    const count = board.counts?.[i] ?? 0;
    input.dataset.count = String(count);
    setText(input.querySelector('.count'), count.toLocaleString('ru-RU'));
    view.counts[i].setAttribute('aria-label', `Обнулить счётчик: ${i + 1} ${board.channels.inputs[i]}`);
    view.counts[i].title = 'Обнулить счётчик';
  }

  for (const button of root.querySelectorAll('.reset, .start, .stop'))
    button.disabled = !board.available;
  const timer = find('.timer-state');
  timer.classList.toggle('running', board.timer.running);
  setText(timer, board.timer.running ? `Идёт, период ${clock(board.timer.period)}` : 'Остановлен');

  record(view, board);
  draw(view);
}

// ---- Timeline ----

// One sample per change of state; null masks where nothing is known (board away, link down).
function record(view, board) {
  const known = board?.available && typeof board.outputs_mask === 'number';
  const sample = { time: Date.now(), outputs: known ? board.outputs_mask : null, inputs: known ? board.inputs_mask : null };
  const last = view.history.at(-1);
  if (!last || last.outputs !== sample.outputs || last.inputs !== sample.inputs)
    view.history.push(sample);
}

function palette(canvas) {
  const style = getComputedStyle(canvas);
  const value = name => style.getPropertyValue(name).trim();
  return {
    background: value('--plot-background'), grid: value('--plot-grid'), text: value('--plot-text'),
    unknown: value('--plot-unknown'),
    outputs: [value('--plot-output-off'), value('--plot-output-on')],
    inputs: [value('--plot-input-off'), value('--plot-input-on')],
  };
}

function draw(view) {
  const canvas = view.canvas;
  const width = canvas.clientWidth;
  if (!width)
    return;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(PLOT.height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(PLOT.height * ratio);
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  const colors = palette(canvas);
  const now = Date.now();
  const start = now - HISTORY_MS;
  const right = width - PLOT.right;
  const x = time => PLOT.left + Math.round(((time - start) / HISTORY_MS) * (right - PLOT.left));
  canvas.dataset.nowX = right;

  // What happened before the window is forgotten, but for the state it starts with.
  const history = view.history;
  while (history.length > 1 && history[1].time <= start)
    history.shift();

  ctx.fillStyle = colors.background;
  ctx.fillRect(0, 0, width, PLOT.height);

  const bands = (top, mask, [off, on], x0, x1) => {
    for (let k = 0; k < CHANNELS; ++k) {
      ctx.fillStyle = mask === null ? colors.unknown : (mask >> k) & 1 ? on : off;
      ctx.fillRect(x0, top + k * PLOT.row, x1 - x0, PLOT.row - 1);
    }
  };
  // Every state gets a pixel at least, so that a short pulse still shows, and the present
  // state a few, however new.
  let edge = PLOT.left;
  history.forEach((sample, i) => {
    const last = i === history.length - 1;
    let x0 = Math.max(x(Math.max(sample.time, start)), edge);
    const x1 = last ? right : Math.min(Math.max(x(history[i + 1].time), x0 + 1), right);
    if (last)
      x0 = Math.min(x0, right - 3);
    if (x1 <= x0)
      return;
    edge = x1;
    bands(PLOT.top, sample.outputs, colors.outputs, x0, x1);
    bands(PLOT.inputsTop, sample.inputs, colors.inputs, x0, x1);
  });

  // A line and a label each minute, counted back from now.
  const bottom = PLOT.inputsTop + CHANNELS * PLOT.row;
  ctx.font = '11px system-ui, sans-serif';
  ctx.textBaseline = 'top';
  const roomy = (right - PLOT.left) / 5 > 80;  // on a phone "мин" would run into "−4"
  for (let minutes = 5; minutes >= 0; --minutes) {
    const at = x(now - minutes * 60000);
    ctx.fillStyle = colors.grid;
    ctx.fillRect(at, PLOT.top, 1, bottom - PLOT.top);
    ctx.fillStyle = colors.text;
    ctx.textAlign = minutes === 5 ? 'left' : minutes === 0 ? 'right' : 'center';
    ctx.fillText(minutes === 0 ? 'сейчас' : minutes === 5 && roomy ? '−5 мин' : `−${minutes}`, at, bottom + 5);
  }

  // Channel numbers and the group names at the left.
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'right';
  ctx.font = '9px system-ui, sans-serif';
  for (const top of [PLOT.top, PLOT.inputsTop]) {
    for (const k of [1, 8, 16])
      ctx.fillText(String(k), PLOT.left - 4, top + (k - 0.5) * PLOT.row);
  }
  ctx.save();
  ctx.font = '10px system-ui, sans-serif';
  ctx.textAlign = 'center';
  ctx.rotate(-Math.PI / 2);
  ctx.fillText('Выходы', -(PLOT.top + CHANNELS * PLOT.row / 2), 10);
  ctx.fillText('Входы', -(PLOT.inputsTop + CHANNELS * PLOT.row / 2), 10);
  ctx.restore();
}

// The timelines move on with time even when nothing changes.
setInterval(() => views.forEach(draw), 1000);

listen();
