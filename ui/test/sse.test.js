// The event-stream reader: events however the text is cut into pieces, the three line ends,
// comments, multi-line data, the last id, and lines that never end.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { LINE_LIMIT, sseParser } from '../src/sse.js';

function read(pieces) {
  const events = [];
  const parser = sseParser((event) => events.push(event));
  for (const piece of pieces) parser.push(piece);
  return events;
}

// Every way of cutting `text` in two, and in single characters.
function cuts(text) {
  const ways = [[text], [...text]];
  for (let i = 1; i < text.length; i += 1) ways.push([text.slice(0, i), text.slice(i)]);
  return ways;
}

describe('sseParser', () => {
  const stream = 'id: 7\nevent: change\ndata: {"version":7}\n\n: keepalive\n\nid: 8\r\nevent: change\r\ndata: {"version":8}\r\n\r\n';
  const expected = [
    { type: 'change', data: '{"version":7}', id: '7' },
    { type: 'change', data: '{"version":8}', id: '8' },
  ];

  it('reads the same events however the stream is cut, a CRLF split across pieces included', () => {
    for (const pieces of cuts(stream)) assert.deepEqual(read(pieces), expected, JSON.stringify(pieces));
  });

  it('takes LF, CRLF and a lone CR as line ends', () => {
    for (const end of ['\n', '\r\n', '\r']) {
      const text = `event: change${end}data: a${end}${end}data: b${end}${end}`;
      for (const pieces of cuts(text)) {
        assert.deepEqual(read(pieces), [
          { type: 'change', data: 'a', id: '' },
          { type: 'message', data: 'b', id: '' },
        ], JSON.stringify(pieces));
      }
    }
  });

  it('joins data lines with line breaks and keeps what follows one space after the colon', () => {
    assert.deepEqual(read(['data: one\ndata:two\ndata:  three\ndata\n\n']), [{ type: 'message', data: 'one\ntwo\n three\n', id: '' }]);
  });

  it('dispatches nothing for comments, events without data, or an event the stream ends inside', () => {
    const events = [];
    const parser = sseParser((event) => events.push(event));
    parser.push(': keepalive\n\n:\n\nevent: change\n\nretry: 10\nunknown: x\n\nid: 3\ndata: half');
    parser.end();
    parser.push('\n\n'); // a fresh start after end(): nothing left of the half event
    assert.deepEqual(events, []);
  });

  it('keeps the last id for later events; an id with a NUL is ignored', () => {
    assert.deepEqual(read(['id: 5\ndata: a\n\ndata: b\n\nid: 6\u0000\ndata: c\n\nid\ndata: d\n\n']).map((e) => e.id), ['5', '5', '5', '']);
  });

  it('drops a line longer than the limit, whole, and reads on after it', () => {
    const events = [];
    const parser = sseParser((event) => events.push(event));
    const long = 'x'.repeat(LINE_LIMIT);
    parser.push(`data: ${long}`);
    parser.push(long); // still the same line, whose start was dropped
    parser.push('\ndata: after\n\n');
    assert.deepEqual(events, [{ type: 'message', data: 'after', id: '' }]);
  });
});
