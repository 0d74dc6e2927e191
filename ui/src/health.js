// The service health probe: one timed GET of "/api/health" whose outcome becomes the health line.

import { now } from './clock.js';
import { render } from './render.js';
import { state } from './state.js';

/** The probe gives up after this long; the limit covers the answer's body as well. */
const PROBE_LIMIT_MS = 8000;

/** What an address without http:// or https:// is told. */
export const SCHEME_MESSAGE = '地址需要以 http:// 或 https:// 开头';

/** True when `address` begins with http:// or https://, letter case ignored. */
export function hasWebScheme(address) {
  return /^https?:\/\//i.test(String(address ?? '').trim());
}

/** The sign-in view's address field when it is shown and holds text, else the service address. */
export function currentServerInput() {
  const field = globalThis.document?.querySelector('input[name="server"]');
  return field && field.value ? field.value : state.server;
}

export { healthClass } from './health-class.js';

function probeTarget(url) {
  let target = String((url ? url : currentServerInput()) ?? '').trim();
  if (target.endsWith('/')) target = target.slice(0, -1);
  return target;
}

function verdict(ok, lines) {
  return { ok, text: lines.join('\n') };
}

// Reads the body as JSON within the probe's time limit; anything unreadable counts as no body.
async function readBody(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

async function judgeAnswer(response, target, started) {
  const elapsed = `耗时 ${Math.floor(now() - started)} 毫秒`;
  const body = await readBody(response);
  if (response.status < 200 || response.status > 299) {
    return verdict(false, ['服务端工作异常', `地址 ${target}`, `已连通，但返回 HTTP ${response.status}`, elapsed]);
  }
  if (!body || body.ok !== true) {
    return verdict(false, ['服务端工作异常', `地址 ${target}`, '已连通，但不是正常的理迅服务', elapsed]);
  }
  const model = body.modelConfigured ? '模型已配置' : '模型密钥未配置，不影响登录和同步';
  return verdict(true, ['服务端工作正常', `地址 ${target}`, model, elapsed]);
}

/**
 * Probes `url` (or, when it is empty, the address from currentServerInput()) and shows the verdict
 * in `state.health`/`state.healthOk`. Renders when it starts and when the verdict is in; never
 * rejects. Runs may overlap: each has its own timer, and the last to finish writes the verdict.
 */
export async function probeServer(url) {
  const target = probeTarget(url);
  state.health = '正在探活…';
  state.healthOk = null;
  state.healthTarget = target;
  render();

  if (!hasWebScheme(target)) {
    state.healthOk = false;
    state.health = `服务端工作异常\n${SCHEME_MESSAGE}`;
    render();
    return;
  }

  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, PROBE_LIMIT_MS);
  const started = now();
  let result;
  try {
    const response = await fetch(`${target}/api/health`, {
      method: 'GET',
      headers: { Accept: 'application/json' },
      signal: controller.signal,
    });
    result = await judgeAnswer(response, target, started);
  } catch {
    const reason = timedOut ? '连接超时，服务没有在时限内响应' : '无法连接';
    result = verdict(false, ['服务端工作异常', `地址 ${target}`, reason]);
  } finally {
    clearTimeout(timer);
  }
  state.healthOk = result.ok;
  state.health = result.text;
  state.healthTarget = target;
  render();
}

/**
 * Forgets a verdict about another address than `server` once the client has worked with `server`
 * (a sign-in or a load succeeded there), so the health line does not keep telling of an address
 * the user has left. A probe still running is left to finish. Draws nothing.
 */
export function forgetOtherVerdict(server) {
  if (!state.health || state.healthOk === null) return;
  if (probeTarget(server) === state.healthTarget) return;
  state.health = '';
  state.healthOk = null;
  state.healthTarget = '';
}
