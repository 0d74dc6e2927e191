// The page as vetrio-service serves it on its own origin, the web app for the family's phones:
// the service's build marks its copy of index.html with <meta name="vetrio-web-app">. There the
// service's address is the page's own origin (no address field), the session is a cookie that the
// service sets HttpOnly (the page never sees a token, sends none and stores none), and what only
// the desktop client has (its update check) is not shown. Anywhere else the page is the desktop
// client's, as before.

/** True when the page is the web app served by the service on its own origin. */
export function isWebApp() {
  return Boolean(globalThis.document?.querySelector('meta[name="vetrio-web-app"]'));
}

/** The service's address in the web app: the page's own origin. */
export function webAppServer() {
  return String(globalThis.document?.location?.origin ?? '');
}

let cookieSessions = 0;

/**
 * What `state.token` holds in the web app while the service keeps the session in its cookie: a
 * mark that tells one session from the next (answers to an ended session are stale), never sent.
 */
export function cookieSessionMark() {
  cookieSessions += 1;
  return `cookie-session-${cookieSessions}`;
}

/** The headers that carry the session `token`: the bearer token, or none in the web app. */
export function sessionHeaders(token) {
  if (!token || isWebApp()) return {};
  return { Authorization: `Bearer ${token}` };
}

/** `html` on the desktop; nothing in the web app. */
export function desktopOnly(html) {
  return isWebApp() ? '' : html;
}
