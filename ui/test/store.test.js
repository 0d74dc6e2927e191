// The local store: the eight session keys, sealed secrets, and saves that overlap.

import assert from 'node:assert/strict';
import { beforeEach, describe, it } from 'node:test';
import { PUBLIC_SERVER } from '../src/config.js';
import { initialState, state } from '../src/state.js';
import { isClipRemembered, loadStored, rememberClip, saveSession, savesSettled } from '../src/store.js';
import { installBridge, installPage, memoryStorage, sealFake, settle } from './page-env.js';

const ORDER = [
  'vetrio.server', 'vetrio.token', 'vetrio.user', 'vetrio.userId',
  'vetrio.display', 'vetrio.aiUrl', 'vetrio.aiModel', 'vetrio.aiKey',
];

function signedInState() {
  Object.assign(state, {
    server: 'https://todo.example.com/',
    token: 'tok-123',
    username: 'amy',
    userId: 'u7',
    displayName: '艾米',
    ai: { baseUrl: 'https://models.example/v1', model: 'm-2', apiKey: 'key-456' },
  });
}

describe('saveSession', () => {
  let storage;
  beforeEach(() => {
    storage = memoryStorage();
    installPage({ storage });
  });

  it('writes the eight keys in order, the secrets sealed', async () => {
    installBridge();
    signedInState();
    await saveSession();
    assert.deepEqual(storage.writes, [
      ['vetrio.server', 'https://todo.example.com'],
      ['vetrio.token', sealFake('tok-123')],
      ['vetrio.user', 'amy'],
      ['vetrio.userId', 'u7'],
      ['vetrio.display', '艾米'],
      ['vetrio.aiUrl', 'https://models.example/v1'],
      ['vetrio.aiModel', 'm-2'],
      ['vetrio.aiKey', sealFake('key-456')],
    ]);
  });

  it('stores an ai record without fields as empty texts, and never touches vetrio.clip', async () => {
    installBridge();
    signedInState();
    state.ai = {};
    await rememberClip('4:abcd');
    storage.writes.length = 0;
    await saveSession();
    assert.deepEqual(storage.writes.map(([key]) => key), ORDER);
    assert.equal(storage.getItem('vetrio.aiUrl'), '');
    assert.equal(storage.getItem('vetrio.aiModel'), '');
    assert.equal(storage.getItem('vetrio.aiKey'), '');
    assert.equal(await isClipRemembered('4:abcd'), true);
  });

  for (const [name, setup] of [
    ['without a bridge', () => {}],
    ['when protection fails', () => installBridge({ protect: async () => { throw new Error('no keyring'); } })],
    ['when the bridge answers something unsealed', () => installBridge({ protect: async (value) => value })],
  ]) {
    it(`stores "" for the secrets ${name}, never the clear text, and keeps them in memory`, async () => {
      setup();
      signedInState();
      await saveSession();
      assert.deepEqual(storage.writes.map(([key]) => key), ORDER);
      assert.equal(storage.getItem('vetrio.token'), '');
      assert.equal(storage.getItem('vetrio.aiKey'), '');
      assert.equal(storage.getItem('vetrio.user'), 'amy');
      for (const [, value] of storage.writes) {
        assert.ok(!value.includes('tok-123') && !value.includes('key-456'), value);
      }
      assert.equal(state.token, 'tok-123');
      assert.equal(state.ai.apiKey, 'key-456');
    });
  }

  it('takes the values when called: a change during the host call is not written by that save', async () => {
    installBridge();
    signedInState();
    const saving = saveSession();
    state.username = 'changed-later';
    await saving;
    assert.equal(storage.getItem('vetrio.user'), 'amy');
  });

  it('never lets an older, slower save overwrite a newer one', async () => {
    let releaseOld;
    const bridge = installBridge({
      protect: (value) =>
        value === 'old-token' ? new Promise((resolve) => { releaseOld = () => resolve(sealFake(value)); }) : Promise.resolve(sealFake(value)),
    });
    signedInState();
    state.token = 'old-token';
    const older = saveSession();
    state.token = 'new-token';
    state.username = 'bob';
    const newer = saveSession();
    await newer;
    assert.equal(storage.getItem('vetrio.token'), sealFake('new-token'));
    releaseOld();
    await older;
    await savesSettled();
    assert.equal(storage.getItem('vetrio.token'), sealFake('new-token'));
    assert.equal(storage.getItem('vetrio.user'), 'bob');
    assert.ok(bridge.calls.some(([, args]) => args.value === 'old-token'));
  });

  it('an empty secret needs no host call', async () => {
    const bridge = installBridge();
    signedInState();
    state.token = '';
    state.ai.apiKey = '';
    await saveSession();
    assert.deepEqual(bridge.calls, []);
    assert.equal(storage.getItem('vetrio.token'), '');
  });
});

describe('loadStored', () => {
  function load(entries, bridge) {
    installPage({ storage: memoryStorage(entries) });
    if (bridge) installBridge(bridge === true ? {} : bridge);
    return loadStored();
  }

  it('an empty store starts signed out with the defaults', async () => {
    const fresh = initialState(await load({}, true));
    assert.equal(fresh.server, PUBLIC_SERVER);
    assert.equal(fresh.token, '');
    assert.deepEqual(fresh.ai, { baseUrl: 'https://api.x.ai/v1', model: 'grok-4.7', apiKey: '' });
  });

  it('reads every key by the names initialState takes', async () => {
    const stored = await load({
      'vetrio.server': 'https://todo.example.com/',
      'vetrio.token': sealFake('tok'),
      'vetrio.user': 'amy',
      'vetrio.userId': 'u1',
      'vetrio.display': '艾米',
      'vetrio.aiUrl': 'https://m.example',
      'vetrio.aiModel': 'mm',
      'vetrio.aiKey': sealFake('k'),
      'vetrio.clip': '4:abcd',
    }, true);
    assert.deepEqual({ ...stored }, {
      server: 'https://todo.example.com/', token: 'tok', user: 'amy', userId: 'u1',
      display: '艾米', aiUrl: 'https://m.example', aiModel: 'mm', aiKey: 'k',
    });
  });

  const secretCases = [
    // [stored token, bridge, expected token, why]
    [sealFake('tok'), true, 'tok', 'sealed value turned back'],
    ['plain-legacy', true, 'plain-legacy', 'a plain value from an earlier install is used'],
    ['plain-legacy', false, 'plain-legacy', 'plain value, no bridge'],
    [sealFake('tok'), false, '', 'sealed value without a bridge counts as absent'],
    ['vetrio-sealed:AAAA', true, '', 'sealed value the host cannot turn back counts as absent'],
    [sealFake('tok'), { unprotect: async () => 42 }, '', 'a non-text answer counts as absent'],
    ['', true, '', 'empty stays empty'],
  ];
  for (const [stored, bridge, expected, why] of secretCases) {
    it(`token ${JSON.stringify(stored)} -> ${JSON.stringify(expected)}: ${why}`, async () => {
      const values = await load({ 'vetrio.token': stored, 'vetrio.aiKey': stored }, bridge);
      assert.equal(values.token, expected);
      assert.equal(values.aiKey, expected);
    });
  }

  it('round trip: a saved session loads back; a legacy plain value is sealed at the next save', async () => {
    const storage = memoryStorage({ 'vetrio.server': 'https://todo.example.com', 'vetrio.token': 'legacy-token', 'vetrio.user': 'amy' });
    installPage({ storage });
    const bridge = installBridge();
    Object.assign(state, initialState(await loadStored()));
    assert.equal(state.token, 'legacy-token');
    await saveSession();
    assert.equal(storage.getItem('vetrio.token'), sealFake('legacy-token'));
    assert.ok(bridge.calls.some(([command, args]) => command === 'protect_secret' && args.value === 'legacy-token'));
    const again = initialState(await loadStored());
    assert.equal(again.token, 'legacy-token');
    assert.equal(again.username, 'amy');
  });

  it('a store that throws reads as empty and refuses writes quietly', async () => {
    const broken = {
      getItem() { throw new Error('denied'); },
      setItem() { throw new Error('denied'); },
    };
    installPage({ storage: broken });
    assert.deepEqual(initialState(await loadStored()).token, '');
    await saveSession();
    await settle();
    await rememberClip('4:abcd');
    assert.equal(await isClipRemembered('4:abcd'), false);
  });
});
