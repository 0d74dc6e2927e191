// normalizeServer: which stored addresses survive a restart, and in what form.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PUBLIC_SERVER } from '../src/config.js';
import { keepsStoredServer, normalizeServer } from '../src/server.js';

describe('normalizeServer', () => {
  const cases = [
    // [stored value, expected, why]
    [undefined, PUBLIC_SERVER, 'absent'],
    [null, PUBLIC_SERVER, 'null'],
    ['', PUBLIC_SERVER, 'empty'],
    ['   ', PUBLIC_SERVER, 'white space only'],
    ['/', PUBLIC_SERVER, 'a lone slash is empty once the slash goes'],
    ['https://Todo.Example.COM/Api/', 'https://Todo.Example.COM/Api', 'letter case and path kept, one "/" removed'],
    ['https://todo.example.com/api//', 'https://todo.example.com/api/', 'of two trailing slashes one stays'],
    ['  https://todo.example.com  ', 'https://todo.example.com', 'trimmed'],
    ['https://todo.example.com/x?y=Z', 'https://todo.example.com/x?y=Z', 'query kept as typed'],
    ['http://localhost:3000', PUBLIC_SERVER, 'localhost'],
    ['http://LOCALHOST', PUBLIC_SERVER, 'host compared lower-cased'],
    ['http://127.0.0.1:9000', PUBLIC_SERVER, '127.0.0.1'],
    ['http://10.0.2.2', PUBLIC_SERVER, 'emulator address'],
    ['http://10.1.2.3', PUBLIC_SERVER, 'begins with 10.'],
    ['http://192.168.1.20:80', PUBLIC_SERVER, 'begins with 192.168.'],
    ['https://todo.example.com:8787', PUBLIC_SERVER, 'port 8787 on any host'],
    ['https://todo.example.com:18787', PUBLIC_SERVER, 'port 18787'],
    ['https://todo.example.com:40400/v', PUBLIC_SERVER, 'port 40400'],
    ['http://todo.example.com:80', 'http://todo.example.com:80', 'default port reads as none, text kept'],
    ['https://todo.example.com:443/', 'https://todo.example.com:443', 'default https port'],
    ['https://todo.example.com:8788', 'https://todo.example.com:8788', 'other ports are not local'],
    ['http://100.64.0.1', 'http://100.64.0.1', '100. is not 10.'],
    ['http://vetrio.test:41000', 'http://vetrio.test:41000', 'a name that is not on the local list'],
    ['todo.example.com', PUBLIC_SERVER, 'bare host name does not parse'],
    ['localhost:8787', 'localhost:8787', 'scheme "localhost", path 8787: neither host nor port'],
    ['ftp://files.example.com', 'ftp://files.example.com', 'the scheme is not tested'],
    ['http://', PUBLIC_SERVER, 'does not parse'],
  ];
  for (const [stored, expected, why] of cases) {
    it(`${JSON.stringify(stored)} -> ${expected} (${why})`, () => {
      assert.equal(normalizeServer(stored), expected);
    });
  }
});

describe('keepsStoredServer', () => {
  // Whether a session stored with the address may be used: only when the address itself is kept.
  const cases = [
    ['https://todo.example.com/', true],
    ['  https://Todo.Example.com/app ', true],
    ['http://127.0.0.1:8790', false],
    ['http://192.168.1.20', false],
    ['https://todo.example.com:8787', false],
    ['todo.example.com', false],
    ['', false],
    [undefined, false],
  ];
  for (const [stored, kept] of cases) {
    it(`${JSON.stringify(stored)} ${kept ? 'keeps' : 'replaces'} the address`, () => {
      assert.equal(keepsStoredServer(stored), kept);
    });
  }
});
