// A reader of the text/event-stream format, fed the stream's text in whatever pieces it arrives.
// Lines end in LF, CRLF or CR (a CR at the end of one piece and an LF at the start of the next are
// one line end); a line starting with ":" is a comment; a blank line dispatches the event built
// so far. Pure: no timers, no network.

/** The longest line kept, in characters; the service's lines are far shorter. */
export const LINE_LIMIT = 1 << 20;

/**
 * A parser that calls `onEvent({ type, data, id })` for each complete event: `type` is the
 * "event" field ("message" without one), `data` the "data" lines joined by "\n", `id` the last
 * "id" seen on the stream so far ("" before any). An event without data lines is not dispatched,
 * as browsers do. Returns { push(text), end() }: push feeds the next piece; end drops an event
 * left incomplete when the stream closes.
 */
export function sseParser(onEvent) {
  let rest = ''; // the text after the last line end seen
  let skipLf = false; // the last piece ended in CR: an LF at the start of the next belongs to it
  let type = '';
  let data = [];
  let lastId = '';
  let overlong = false; // within a line longer than LINE_LIMIT, whose start was dropped

  function field(line) {
    if (line.startsWith(':')) return; // a comment (keepalive)
    const colon = line.indexOf(':');
    const name = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (name === 'event') type = value;
    else if (name === 'data') data.push(value);
    else if (name === 'id' && !value.includes('\0')) lastId = value;
    // "retry" and unknown fields are ignored: the page keeps its own back-off.
  }

  function dispatch() {
    if (data.length) onEvent({ type: type || 'message', data: data.join('\n'), id: lastId });
    type = '';
    data = [];
  }

  function line(text) {
    if (text === '') dispatch();
    else field(text);
  }

  return {
    push(piece) {
      let text = String(piece);
      if (skipLf && text.startsWith('\n')) text = text.slice(1);
      skipLf = false;
      text = rest + text;
      let start = 0;
      for (let i = 0; i < text.length; i += 1) {
        const c = text.charCodeAt(i);
        if (c !== 10 && c !== 13) continue;
        if (overlong) overlong = false; // the end of a dropped line: its remainder goes too
        else line(text.slice(start, i));
        if (c === 13) {
          if (i + 1 === text.length) skipLf = true;
          else if (text.charCodeAt(i + 1) === 10) i += 1;
        }
        start = i + 1;
      }
      rest = text.slice(start);
      // A line that never ends is no event this page could use: it is dropped, not kept growing.
      if (rest.length > LINE_LIMIT) {
        rest = '';
        overlong = true;
      }
    },
    end() {
      rest = '';
      overlong = false;
      type = '';
      data = [];
    },
  };
}
