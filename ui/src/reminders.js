// Reminders and the tray on the desktop: the page hands the host the list of reminders its items
// make (set_reminders), again whenever that list changes (an edit here, a change arriving live from
// the service), and acts on what the user chose in a notification (a "vetrio-host" event: complete
// the item, or show it). The host keeps the time, so reminders come while the window is hidden.
// Also the account view's card for the settings 提醒, 关闭窗口时保留在托盘 and 开机时启动.

import { openTodo, toggle } from './actions.js';
import { now } from './clock.js';
import { hostBridge, invoke } from './host.js';
import { escapeHtml } from './html.js';
import { formatTime, hasTime, isOpen } from './queries.js';
import { render } from './render.js';
import { state } from './state.js';
import { readReminderLead, storeReminderLead } from './store.js';

const UTF8 = new TextEncoder();

/** The choices of the account view, in its order: minutes before the item's time, or "off". */
export const LEAD_CHOICES = [
  ['0', '准时'], ['5', '提前 5 分钟'], ['10', '提前 10 分钟'], ['30', '提前 30 分钟'], ['off', '不提醒'],
];
const MINUTE = 60_000;
// Reminders older than this are not handed over: the host shows missed ones only from its last run.
const PAST_WINDOW_MS = 7 * 24 * 60 * MINUTE;
// The host's bounds (host/reminders.h), and what one call may carry (the bridge's 64 KiB).
const MAX_REMINDERS = 2000;
const MAX_TITLE_CHARS = 300;
const MAX_BODY_CHARS = 60;
const MAX_ID_CHARS = 64;
const MAX_ARGS_BYTES = 60_000;

let lastSent = null;
const tray = { available: false, keep: false, startAtLogin: false, known: false, fault: '' };

/** The reminder choice in force: one of LEAD_CHOICES' keys ("0", 准时, when none is stored). */
export function reminderLead() {
  const stored = readReminderLead();
  return LEAD_CHOICES.some(([key]) => key === stored) ? stored : '0';
}

// Control characters (but tab and line break) are no text for a notification.
function plainText(text, limit) {
  return String(text ?? '').replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, ' ').slice(0, limit);
}

/**
 * The reminders `todos` make under `lead` at `current`: one for each open item with a time, `lead`
 * minutes before it, from a week back on, soonest first, as many as the host takes in one call.
 * Each is { id, at (UTC ms), title (the content), body (the time as the list words it, and the place) }.
 */
export function reminderList(todos, lead, current = now()) {
  if (lead === 'off') return [];
  const before = Number(lead) * MINUTE;
  const due = [];
  for (const todo of todos) {
    if (!todo || !isOpen(todo) || !hasTime(todo.timeMillis) || typeof todo.id !== 'string') continue;
    if (!todo.id || todo.id.length > MAX_ID_CHARS || !String(todo.content ?? '').trim()) continue;
    const at = Math.round(todo.timeMillis) - before;
    if (at >= current - PAST_WINDOW_MS) due.push({ todo, at });
  }
  due.sort((a, b) => a.at - b.at);
  // Worded only as far as one call carries: a long list is mostly past that.
  const fitted = [];
  let bytes = 20;
  for (const { todo, at } of due.slice(0, MAX_REMINDERS)) {
    const when = formatTime(todo.timeMillis, at);
    const place = todo.location ? ` · ${todo.location}` : '';
    const reminder = {
      id: todo.id, at, title: plainText(todo.content, MAX_TITLE_CHARS), body: plainText(when + place, MAX_BODY_CHARS),
    };
    bytes += UTF8.encode(JSON.stringify(reminder)).length + 1;
    if (bytes > MAX_ARGS_BYTES) break;
    fitted.push(reminder);
  }
  return fitted;
}

/**
 * Hands the host the reminders of the signed-in account's items, when they differ from what it
 * has (nothing signed out). Without the desktop host it does nothing. Runs after every draw.
 */
export function syncReminders() {
  if (!hostBridge()) return;
  const list = state.token ? reminderList(state.todos, reminderLead()) : [];
  const text = JSON.stringify(list);
  if (text === lastSent) return;
  lastSent = text;
  invoke('set_reminders', { reminders: list }).catch(() => {
    lastSent = null; // try again at the next draw
  });
}

function takeTray(answer) {
  if (answer && typeof answer.available === 'boolean') tray.available = answer.available;
  if (answer && typeof answer.keep === 'boolean') tray.keep = answer.keep;
  if (answer && typeof answer.startAtLogin === 'boolean') tray.startAtLogin = answer.startAtLogin;
  tray.known = true;
}

// Asks the host and redraws the card; a setting the host could not keep says why, and the
// card shows what is in force.
async function askTray(command, args) {
  let fault = '';
  try {
    takeTray(JSON.parse(await invoke(command, args)));
  } catch (error) {
    // Without a tray on this host the other commands just fail; this one was the user's choice.
    if (command === 'start_at_login') {
      fault = `没能更改开机时启动：${String(error?.message ?? error).replace(/^start_at_login: /, '')}`;
      try {
        takeTray(JSON.parse(await invoke('tray_state', {})));
      } catch {
        // the state stays as last known
      }
    }
  }
  tray.fault = fault;
  if (state.view === 'account') render();
}

/** What the host says a notification or the tray asked for. */
function onHostEvent(event) {
  const detail = event.detail || {};
  if (detail.type === 'complete-item' && typeof detail.id === 'string') {
    toggle(detail.id, true);
  } else if (detail.type === 'show-item' && typeof detail.id === 'string') {
    if (state.todos.some((todo) => todo.id === detail.id)) openTodo(detail.id);
  } else if (detail.type === 'tray') {
    askTray('tray_state', {});
  }
}

/** Starts listening to the host (once, at start); no-op in a plain browser. */
export function startReminders() {
  if (!hostBridge()) return;
  window.addEventListener('vetrio-host', onHostEvent);
  askTray('tray_state', {});
}

/** The account view's card of the two settings: only with the desktop host. */
export function reminderCard() {
  if (!hostBridge()) return '';
  const lead = reminderLead();
  const options = LEAD_CHOICES.map(([key, label]) =>
    `<option value="${key}"${key === lead ? ' selected' : ''}>${label}</option>`).join('');
  const keep = tray.available && tray.keep ? ' checked' : '';
  const disabled = tray.available ? '' : ' disabled';
  const trayNote = tray.known && !tray.available ? '<p class="quiet">没有找到系统托盘：关闭窗口即退出。</p>' : '';
  const atLogin = tray.startAtLogin ? ' checked' : '';
  const fault = tray.fault ? `<p class="error" role="alert">${escapeHtml(tray.fault)}</p>` : '';
  return `<div class="card reminders">
<strong>提醒与托盘</strong>
<label class="field"><span>到时提醒</span><select id="reminder-lead">${options}</select></label>
<label class="check"><input id="keep-in-tray" type="checkbox"${keep}${disabled}> 关闭窗口时保留在托盘</label>
${trayNote}
<label class="check"><input id="start-at-login" type="checkbox"${atLogin}> 开机时启动</label>
${fault}
</div>`;
}

/** The card's handlers (the account view's bindings). */
export const reminderBindings = [
  ['#reminder-lead', 'change', (event) => {
    storeReminderLead(event.target.value);
    syncReminders();
  }],
  ['#keep-in-tray', 'change', (event) => askTray('keep_in_tray', { keep: event.target.checked })],
  ['#start-at-login', 'change', (event) => askTray('start_at_login', { start: event.target.checked })],
];
