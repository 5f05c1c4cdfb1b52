// Outside texts in their place: a right-to-left name keeps to its own
// direction run, and a long word wraps instead of widening the window.
//
//   node ui/tests/outside_text.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  T0,
  askRecord,
  automationsRecord,
  device,
  launchBrowser,
  openFakePage,
  openMainPage,
  sendStateRecord,
  settle,
  startHarness,
  statusRecord,
} from './support.mjs';

let harness, browser;
before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

/** Every character of an element's text with its box on screen, in text order. */
async function characterBoxes(locator) {
  return locator.evaluate((root) => {
    const out = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const b = range.getBoundingClientRect();
        out.push({ c: node.data[i], left: b.left, right: b.right, top: Math.round(b.top) });
      }
    }
    return out;
  });
}

/**
 * Checks that `outside`, found in the element's text, is shown as one run in
 * a left-to-right line: everything before it stands to its left, everything
 * after it to its right, and none of its characters among them.
 */
async function assertOwnRun(locator, outside) {
  const boxes = await characterBoxes(locator);
  const whole = boxes.map((b) => b.c).join('');
  const at = whole.indexOf(outside);
  assert.ok(at >= 0, `${JSON.stringify(outside)} in ${JSON.stringify(whole)}`);
  const visible = (list) => list.filter((b) => b.c.trim() !== '' && b.right > b.left);
  const before = visible(boxes.slice(0, at));
  const inside = visible(boxes.slice(at, at + outside.length));
  const after = visible(boxes.slice(at + outside.length));
  assert.equal(new Set(boxes.filter((b) => b.right > b.left).map((b) => b.top)).size, 1, `one line: ${whole}`);
  const left = Math.min(...inside.map((b) => b.left));
  const right = Math.max(...inside.map((b) => b.right));
  for (const b of before) assert.ok(b.right <= left + 0.5, `"${b.c}" before the run stands left of it in ${JSON.stringify(whole)}`);
  for (const b of after) assert.ok(b.left >= right - 0.5, `"${b.c}" after the run stands right of it in ${JSON.stringify(whole)}`);
}

describe('right-to-left texts', () => {
  // "Ahmed's phone 2": digits after it once joined its run, and so did the
  // numbers of the text that follows ("1 · 2 هاتف أحمد min ago").
  const RTL = 'هاتف أحمد 2';

  test('a right-to-left device name stays in one run wherever it is shown', async () => {
    const bridge = new FakeBridge({
      status: statusRecord({ configured: true }),
      send_state: sendStateRecord({
        devices: [device('r1', RTL, 'phone')],
        jobs: [{ id: 4, dir: 'up', label: `photo.jpg to ${RTL}`, done: 1572864, total: 3145728, state: 'running', message: '' }],
        received: [{ id: 'x', kind: 'text', from: RTL, title: '', url: '', path: '', text: 'hello', time: 0 }],
      }),
      automations_state: automationsRecord({
        log: [{ time: T0 / 1000 - 90, automation: RTL, kind: 'action', what: 'notify', detail: '', ok: true, message: '', test: false }],
      }),
    });
    const { page, errors, close } = await openMainPage(browser, harness, bridge);
    await page.locator('.job').waitFor();
    await assertOwnRun(page.locator('.devices + p.muted.small'), RTL);
    await assertOwnRun(page.locator('.job > p.small'), `photo.jpg to ${RTL}`);
    await assertOwnRun(page.locator('.received p.muted.tiny'), RTL);

    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    const meta = page.locator('ul.log .what > p.muted.tiny');
    await meta.waitFor();
    assert.equal(await meta.textContent(), `${RTL} · 1 min ago`);
    await assertOwnRun(meta, RTL);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a right-to-left app name in a sentence stays in its run', async () => {
    const bridge = new FakeBridge({
      status: statusRecord({ configured: true }),
      automations_state: automationsRecord({
        subscriptions: [{ type: 'app_started', params: { apps: [RTL, '7 Days to Die', 'Steam'] } }],
      }),
    });
    const { page, close } = await openMainPage(browser, harness, bridge);
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    const sentence = page.locator('ul.plain > li');
    await sentence.waitFor();
    assert.equal(await sentence.textContent(), `${RTL}, 7 Days to Die or Steam opening`);
    await assertOwnRun(sentence, RTL);
    await close();
  });
});

describe('long words', () => {
  const word = (c) => c.repeat(300);

  /** Elements that reach past the window's right edge, and how wide the page is. */
  async function tooWide(page) {
    return page.evaluate(() => {
      const width = document.documentElement.clientWidth;
      const wide = [...document.querySelectorAll('body *')]
        .filter((e) => e.getBoundingClientRect().right > width + 0.5)
        .map((e) => `${e.tagName.toLowerCase()}.${e.className} ${Math.round(e.getBoundingClientRect().right)}`);
      return { wide, scrollWidth: document.scrollingElement.scrollWidth, width };
    });
  }

  async function assertFits(page, where) {
    const { wide, scrollWidth, width } = await tooWide(page);
    assert.deepEqual(wide, [], `${where}: elements wider than the window`);
    assert.ok(scrollWidth <= width, `${where}: the page is ${scrollWidth} px wide in a window of ${width}`);
  }

  test('no element is wider than the main window with 300-character words in every outside text', async () => {
    const bridge = new FakeBridge({
      status: statusRecord({
        configured: true,
        track: { title: word('t'), artist: word('a'), album: null, art_url: null, duration_ms: null, position_ms: null, playing: true, app: word('p') },
      }),
      send_state: sendStateRecord({
        devices: [device('d1', word('d')), device('d2', 'Pixel')],
        jobs: [
          { id: 1, dir: 'up', label: word('l'), done: 10, total: 100, state: 'running', message: '' },
          { id: 2, dir: 'down', label: word('m'), done: 0, total: 0, state: 'failed', message: word('e') },
        ],
        received: [{ id: 'r', kind: 'text', from: word('f'), title: '', url: '', path: '', text: word('x'), time: 0 }],
        save_dir: `/home/${word('h')}`,
      }),
      media_filter: { mode: 'allow', apps: [], known: [{ key: 'k', name: word('k'), live: true, playing: true }] },
      automations_state: automationsRecord({
        status: 'error',
        error: word('c'),
        subscriptions: [{ type: 'app_started', params: { apps: [word('s')] } }],
        run_commands: 'ask',
        approved_commands: [word('r')],
        log: [
          { time: T0 / 1000 - 90, automation: word('n'), kind: 'action', what: 'notify', detail: word('i'), ok: false, message: word('g'), test: true },
        ],
        asks: [askRecord({ id: 1, title: word('q'), message: word('y'), automation: word('w'), choices: [word('o'), 'No'] })],
      }),
    });
    const { page, errors, close } = await openMainPage(browser, harness, bridge);
    await page.locator('.job').first().waitFor();
    await settle(page);
    await assertFits(page, 'Home');
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await page.locator('ul.log').waitFor();
    await settle(page);
    await assertFits(page, 'Automations');
    assert.deepEqual(errors, []);
    await close();
  });

  test('a question window of 400 px holds a question with 300-character words', async () => {
    const ask = askRecord({ id: 5, title: word('q'), message: word('y'), automation: word('w'), choices: [word('o'), 'No'] });
    const { page, close } = await openFakePage(browser, harness, new FakeBridge({ ask_get: ask }), { hash: '#ask=5' });
    await page.setViewportSize({ width: 400, height: 280 });
    await page.locator('.ask .title').waitFor();
    await settle(page);
    await assertFits(page, 'question window');
    await close();
  });
});
