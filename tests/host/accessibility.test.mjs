// The list as screen readers and the keyboard meet it in the real window: the accessibility tree
// that WebKitGTK gives over AT-SPI (read by tests/host/atspi_tree.py) names each card's checkbox
// and delete button after its item, and real key presses (xdotool, through the X server) focus a
// card, open it, move between cards and close it.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startFakeService } from '../../ui/e2e/fake-service.mjs';
import {
  accessibilityTree, executeScript, findWindow, screenshot, signIn, start, stop, waitFor, xdotool,
} from './driver.mjs';

/** The nodes of the tree with `role` (and `name`, when given). */
const nodes = (tree, role, name) => tree.filter((node) => node.role === role && (name === undefined || node.name === name));

// Where the keyboard focus is in the page: the focused card's content, and what in it has the focus.
const FOCUS = `
  const active = document.activeElement;
  const card = active && active.closest('article[data-open]');
  if (!card) return active ? active.tagName + '#' + active.id : null;
  const what = active === card ? 'card' : active.matches('[data-done]') ? 'box' : active.matches('[data-delete]') ? 'delete' : active.tagName;
  return card.querySelector('h3').textContent + ' ' + what + (card.classList.contains('open') ? ' open' : '');`;

describe('the list for screen readers and the keyboard', () => {
  let host;
  let service;
  let window;
  before(async () => {
    service = await startFakeService({ port: 0 });
    service.seed({ username: 'amy', todos: [
      { content: '交水电费', createdAt: 3, note: '营业厅六点关门' },
      { content: '整理书架', createdAt: 2 },
      { content: '买牛奶', createdAt: 1, completedAt: 1000 },
    ] });
    host = await start();
    await signIn(host, service.url);
    await waitFor(() => executeScript(host, 'return document.querySelectorAll(".list article.todo").length === 2'),
      { what: 'the two open items' });
    window = await findWindow();
    await xdotool('windowfocus', '--sync', window);
  });
  after(async () => {
    if (host) await stop(host);
    await service?.close();
  });

  const focus = () => executeScript(host, FOCUS);
  const key = async (name, expected) => {
    await xdotool('key', '--window', window, name);
    await waitFor(async () => (await focus()) === expected, { what: `${expected} after ${name}` });
  };

  it('names each card, its checkbox and its delete button after the item', async () => {
    const tree = await waitFor(async () => {
      const found = await accessibilityTree();
      return nodes(found, 'check box', '完成：交水电费').length ? found : null;
    }, { what: 'the cards in the accessibility tree', timeoutMs: 20_000 });
    for (const name of ['完成：交水电费', '完成：整理书架']) {
      assert.equal(nodes(tree, 'check box', name).length, 1, name);
    }
    for (const name of ['删除：交水电费', '删除：整理书架']) {
      assert.equal(nodes(tree, 'push button', name).length, 1, name);
    }
    assert.deepEqual(nodes(tree, 'push button', '×'), [], 'no button is named by its sign');
    const card = nodes(tree, 'article', '交水电费')[0];
    assert.ok(card, 'the card is an article named after its item');
    assert.ok(card.states.includes('focusable'), card.states.join());

    // A completed item's checkbox reopens it.
    await executeScript(host, 'document.querySelector(\'[data-filter="done"]\').click(); return true');
    const done = await waitFor(async () => {
      const found = await accessibilityTree();
      return nodes(found, 'check box', '重新打开：买牛奶').length ? found : null;
    }, { what: 'the completed item in the tree' });
    const box = nodes(done, 'check box', '重新打开：买牛奶')[0];
    assert.ok(box.states.includes('checked'), box.states.join());
    assert.equal(nodes(done, 'push button', '删除：买牛奶').length, 1);
    await executeScript(host, 'document.querySelector(\'[data-filter="open"]\').click(); return true');
    await waitFor(() => executeScript(host, 'return document.querySelectorAll(".list article.todo").length === 2'),
      { what: 'the open items again' });
  });

  it('a card focused from the keyboard opens with Enter, ArrowDown moves on, Space closes', async () => {
    const [first, second] = await executeScript(host,
      'return [...document.querySelectorAll(".list article.todo h3")].map((h) => h.textContent)');
    await key('slash', 'INPUT#search');
    await key('Tab', `${first} card`);
    await key('Return', `${first} card open`);
    // WebKitGTK gives aria-expanded to AT-SPI only for widget roles (a button, a row, a tree item),
    // not for an article: the tree shows the focused card and what opening it added.
    await waitFor(async () => {
      const found = await accessibilityTree();
      const card = nodes(found, 'article', first)[0];
      return card?.states.includes('focused') && nodes(found, 'push button', '编辑').length === 1;
    }, { what: 'the focused, opened card in the accessibility tree' });
    assert.equal(await executeScript(host, 'return document.activeElement.getAttribute("aria-expanded")'), 'true');
    const dir = process.env.VETRIO_HOST_SCREENSHOT_DIR;
    if (dir) writeFileSync(join(dir, 'keyboard-open-card.png'), await screenshot(host));

    await key('Down', `${second} card`);
    await key('Down', `${second} card`); // the last card: the focus stays
    await key('Up', `${first} card open`);
    await key('space', `${first} card`);
    assert.equal(await executeScript(host, 'return document.querySelector(".todo.open")'), null);
    assert.equal(await executeScript(host, 'return document.activeElement.getAttribute("aria-expanded")'), 'false');
    // From the card's own checkbox the arrows move on too.
    await key('Tab', `${first} box`);
    await key('Down', `${second} card`);
  });
});
