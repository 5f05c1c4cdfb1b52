// The question window ("#ask=<id>") and its card, against a scripted bridge
// with a paused clock.
//
//   node ui/tests/question.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  askRecord,
  deferred,
  eventually,
  expectCount,
  expectText,
  fail,
  launchBrowser,
  openFakePage,
  settle,
  startHarness,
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

async function openAsk(ask, answers = {}) {
  const bridge = new FakeBridge({ ask_get: ask, ...answers });
  const opened = await openFakePage(browser, harness, bridge, { hash: `#ask=${ask?.id ?? 9}` });
  await bridge.waitForCall('ask_get');
  await settle(opened.page);
  return { bridge, card: opened.page.locator('main[data-view=ask] > div.ask'), ...opened };
}

const closeCall = (id) => ({ cmd: 'plugin:window|close', args: { label: `ask-${id}` } });

describe('question window', () => {
  test('loads, reloads every 1,500 ms, and closes itself at the first null', async () => {
    const { page, clock, bridge, card, close } = await openAsk(askRecord({ id: 12 }));
    await card.waitFor();
    await clock.runFor(1500);
    await bridge.waitForCall('ask_get', 2);
    bridge.on('ask_get', null);
    await clock.runFor(1500);
    await bridge.waitForCall('plugin:window|close');
    await expectText(page.locator('main > p.muted'), 'This question is over.');
    assert.deepEqual(bridge.calls, [
      { cmd: 'ask_get', args: { id: '12' } },
      { cmd: 'ask_get', args: { id: '12' } },
      { cmd: 'ask_get', args: { id: '12' } },
      closeCall(12),
    ]);
    await close();
  });

  test('an ask over from the start shows so, and the window closes at the next load', async () => {
    const bridge = new FakeBridge({ ask_get: null });
    const { page, clock, close } = await openFakePage(browser, harness, bridge, { hash: '#ask=4' });
    await expectText(page.locator('main > p.muted'), 'This question is over.');
    assert.deepEqual(bridge.names(), ['ask_get']);
    await clock.runFor(1500);
    await bridge.waitForCall('plugin:window|close');
    assert.deepEqual(bridge.calls.at(-1), closeCall(4));
    await close();
  });

  test('a failed first load shows nothing and starts no timer', async () => {
    const bridge = new FakeBridge({ ask_get: () => fail('down') });
    const { page, clock, close } = await openFakePage(browser, harness, bridge, { hash: '#ask=4' });
    await bridge.waitForCall('ask_get');
    await clock.runFor(6000);
    await settle(page);
    assert.deepEqual(bridge.names(), ['ask_get']);
    assert.equal(await page.locator('main').textContent(), '');
    await close();
  });

  test('a failed tick keeps the ask and does not close; a failed close is tried again', async () => {
    let n = 0;
    const { page, clock, bridge, card, close } = await openAsk(askRecord({ id: 3 }), {
      'plugin:window|close': () => fail('not allowed'),
    });
    bridge.on('ask_get', () => (++n === 1 ? fail('busy') : null));
    await clock.runFor(1500);
    await bridge.waitForCall('ask_get', 2);
    await settle(page);
    assert.equal(bridge.of('plugin:window|close').length, 0);
    assert.equal(await card.locator('.title').textContent(), 'Dim the lights?');
    await clock.runFor(1500);
    await bridge.waitForCall('plugin:window|close');
    await clock.runFor(1500);
    await bridge.waitForCall('plugin:window|close', 2);
    await close();
  });
});

describe('question card', () => {
  const heads = [
    { kind: 'permission', eyebrow: 'Allow this?' },
    { kind: 'ask', eyebrow: 'A question for you' },
    { kind: 'ask_text', eyebrow: 'A question for you' },
    { kind: 'ask_number', eyebrow: 'A question for you' },
  ];
  for (const h of heads) {
    test(`the head of a "${h.kind}" question`, async () => {
      const { card, close } = await openAsk(askRecord({ kind: h.kind, message: 'Line one\nLine two', automation: 'Night' }));
      assert.deepEqual(
        await card.locator(':scope > p').evaluateAll((ps) => ps.map((p) => [p.className, p.textContent])),
        [
          ['eyebrow', h.eyebrow],
          ['title', 'Dim the lights?'],
          ['message', 'Line one\nLine two'],
          ['muted tiny', 'From “Night”'],
        ],
      );
      await close();
    });
  }

  test('no message paragraph for an empty message', async () => {
    const { card, close } = await openAsk(askRecord({ message: '' }));
    assert.equal(await card.locator('p.message').count(), 0);
    await close();
  });

  test('choices: the first primary, the rest ghost; a click sends its position and shows "✓ Sent" once taken', async () => {
    const held = deferred();
    const { bridge, card, close } = await openAsk(askRecord({ id: 5, choices: ['Red', 'Green', 'Blue'] }), {
      ask_answer: () => held.promise,
    });
    const buttons = card.locator('div.choices > button');
    assert.deepEqual(await buttons.evaluateAll((bs) => bs.map((b) => [b.className, b.textContent])), [
      ['primary', 'Red'],
      ['ghost', 'Green'],
      ['ghost', 'Blue'],
    ]);
    await buttons.nth(1).click();
    await expectText(card.locator('p.muted.small'), 'Sending…');
    assert.equal(await card.locator('button').count(), 0);
    assert.equal(await card.locator('p.ok').count(), 0);
    assert.deepEqual(bridge.of('ask_answer'), [{ cmd: 'ask_answer', args: { id: '5', choice: 1, text: null, number: null } }]);
    held.resolve(null);
    await expectText(card.locator('p.ok.small'), '✓ Sent');
    assert.equal(await card.locator('button').count(), 0);
    await close();
  });

  test('a permission question with no choices shows no buttons', async () => {
    const { card, close } = await openAsk(askRecord({ kind: 'permission', choices: [], extra: null }));
    assert.equal(await card.locator('button').count(), 0);
    assert.equal(await card.locator('div.choices').count(), 1);
    await close();
  });

  test('text: focus, placeholder, blank refused, sent as typed, Enter submits', async () => {
    const { page, bridge, card, close } = await openAsk(askRecord({ id: 6, kind: 'ask_text', extra: { placeholder: 'Your name', min: null, max: null } }));
    const field = card.locator('form > input[type=text]');
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement?.type), 'text'));
    assert.equal(await field.getAttribute('maxlength'), '1000');
    assert.equal(await field.getAttribute('aria-label'), 'Your answer');
    assert.equal(await field.getAttribute('placeholder'), 'Your name');
    const send = card.locator('form > div.choices > button.primary[type=submit]');
    assert.deepEqual(await card.locator('form > div.choices > button').allTextContents(), ['Send', 'Skip']);
    await field.fill('  ');
    assert.equal(await send.isDisabled(), true);
    await field.press('Enter');
    await settle(page);
    assert.equal(bridge.of('ask_answer').length, 0);
    await field.fill('  Ada ');
    await field.press('Enter');
    await expectText(card.locator('p.ok.small'), '✓ Sent');
    assert.deepEqual(bridge.of('ask_answer')[0].args, { id: '6', choice: null, text: '  Ada ', number: null });
    assert.equal(page.url().endsWith('#ask=6'), true, 'no reload');
    await close();
  });

  for (const extra of [{ placeholder: '', min: null, max: null }, null]) {
    test(`the text placeholder defaults with extra ${JSON.stringify(extra)}`, async () => {
      const { card, close } = await openAsk(askRecord({ kind: 'ask_text', extra }));
      assert.equal(await card.locator('input').getAttribute('placeholder'), 'Type your answer');
      await close();
    });
  }

  const bounds = [
    { extra: { min: 1, max: 10 }, hint: 'From 1 to 10', attrs: ['1', '10'], tries: [['0', false], ['11', false], ['10', true], ['1', true], ['5.5', true]] },
    { extra: { min: 0, max: null }, hint: '0 or more', attrs: ['0', null], tries: [['-0.1', false], ['0', true], ['99999', true]] },
    { extra: { min: null, max: 5 }, hint: 'Up to 5', attrs: [null, '5'], tries: [['5', true], ['6', false], ['-3', true]] },
    { extra: { min: null, max: null }, hint: null, attrs: [null, null], tries: [['', false], ['1e3', true], ['-7', true]] },
    { extra: { min: '1', max: '3' }, hint: null, attrs: [null, null], tries: [['100', true]] },
    { extra: { min: 10, max: 1 }, hint: 'From 10 to 1', attrs: ['10', '1'], tries: [['5', false], ['10', false], ['1', false]] },
    { extra: { min: 0.5, max: 2.5 }, hint: 'From 0.5 to 2.5', attrs: ['0.5', '2.5'], tries: [['0.5', true], ['3', false]] },
  ];
  for (const b of bounds) {
    test(`a number with bounds ${JSON.stringify(b.extra)}`, async () => {
      const { card, close } = await openAsk(askRecord({ kind: 'ask_number', extra: { placeholder: '', ...b.extra } }));
      const field = card.locator('form > input[type=number]');
      assert.equal(await field.getAttribute('step'), 'any');
      assert.equal(await field.getAttribute('placeholder'), 'A number');
      assert.equal(await field.getAttribute('aria-label'), 'Your answer');
      assert.deepEqual([await field.getAttribute('min'), await field.getAttribute('max')], b.attrs);
      const hint = card.locator('form > p.muted.tiny');
      if (b.hint === null) assert.equal(await hint.count(), 0);
      else assert.equal(await hint.textContent(), b.hint);
      const send = card.locator('button', { hasText: 'Send' });
      assert.equal(await send.isDisabled(), true, 'empty');
      for (const [typed, ok] of b.tries) {
        await field.fill(typed);
        assert.equal(await send.isEnabled(), ok, typed);
      }
      await close();
    });
  }

  test('a valid number is sent as a number; an unknown kind asks for a number too', async () => {
    for (const kind of ['ask_number', 'mystery']) {
      const { bridge, card, close } = await openAsk(askRecord({ id: 8, kind, extra: { placeholder: '', min: 1, max: 10 } }));
      await card.locator('input[type=number]').fill('7.25');
      await card.locator('button', { hasText: 'Send' }).click();
      await bridge.waitForCall('ask_answer');
      assert.deepEqual(bridge.of('ask_answer')[0].args, { id: '8', choice: null, text: null, number: 7.25 }, kind);
      await close();
    }
  });

  test('"Skip" sends three nulls in both forms', async () => {
    for (const kind of ['ask_text', 'ask_number']) {
      const { bridge, card, close } = await openAsk(askRecord({ id: 2, kind }));
      await card.locator('button', { hasText: 'Skip' }).click();
      await expectText(card.locator('p.ok.small'), '✓ Sent');
      assert.deepEqual(bridge.of('ask_answer')[0].args, { id: '2', choice: null, text: null, number: null });
      await close();
    }
  });

  test('a refused answer shows its error, never "✓ Sent"; the typed text stays across loads', async () => {
    const { page, clock, bridge, card, close } = await openAsk(askRecord({ id: 2, kind: 'ask_text', title: 'One' }), {
      ask_answer: () => fail('This question is over.'),
    });
    await card.locator('input').fill('draft');
    bridge.on('ask_get', askRecord({ id: 2, kind: 'ask_text', title: 'One, again' }));
    await clock.runFor(1500);
    await expectText(card.locator('.title'), 'One, again');
    assert.equal(await card.locator('input').inputValue(), 'draft');
    await card.locator('button', { hasText: 'Send' }).click();
    await bridge.waitForCall('ask_answer');
    await expectText(card.locator('p.err.small'), 'This question is over.');
    assert.equal(await card.locator('p.ok').count(), 0);
    assert.equal(await card.locator('input').inputValue(), 'draft');
    await clock.runFor(1500);
    await bridge.waitForCall('ask_get', 3);
    await settle(page);
    assert.equal(await card.locator('p.ok').count(), 0);
    assert.equal(await card.locator('input').inputValue(), 'draft');
    await close();
  });

  test('the title, message and source show markup as text', async () => {
    const markup = '<b onmouseover=alert(1)>x</b>';
    const { page, card, close } = await openAsk(askRecord({ title: markup, message: markup, automation: markup, choices: [markup] }));
    assert.equal(await card.locator('.title').textContent(), markup);
    assert.equal(await card.locator('.message').textContent(), markup);
    assert.equal(await card.locator('.muted.tiny').textContent(), `From “${markup}”`);
    assert.equal(await card.locator('button').textContent(), markup);
    assert.equal(await page.locator('main b').count(), 0);
    await close();
  });
});

describe('the question window as a desktop window', () => {
  // The program opens question windows at 400 x 280.
  const WINDOW = { width: 400, height: 280 };
  const longMessage = 'Line one of the message.\nLine two of the message.\nLine three of the message.\nLine four of the message.';

  /** Top and bottom of each element the locators find, and the window's height. */
  async function boxes(page, locators) {
    const out = [];
    for (const l of locators) {
      const b = await l.boundingBox();
      out.push(b === null ? null : [Math.round(b.y), Math.round(b.y + b.height)]);
    }
    return out;
  }

  // [what, the ask, its answer controls, whether its message must scroll to fit]
  for (const [what, ask, controls, scrolls] of [
    [
      'a number question',
      askRecord({ id: 21, kind: 'ask_number', title: 'How many minutes should the timer run?', message: longMessage, extra: { placeholder: '', min: 1, max: 120 } }),
      (card) => [card.locator('input'), card.locator('p.muted.tiny', { hasText: 'From 1 to 120' }), card.locator('button', { hasText: 'Send' }), card.locator('button', { hasText: 'Skip' })],
      true,
    ],
    [
      'a choice',
      askRecord({ id: 22, title: 'Dim the living room lights now?', message: longMessage, choices: ['Dim them', 'Not now'] }),
      (card) => [card.locator('button', { hasText: 'Dim them' }), card.locator('button', { hasText: 'Not now' })],
      false,
    ],
  ]) {
    test(`with a four-line message the answer controls of ${what} stay in the window; the message scrolls`, async () => {
      const { page, card, close } = await openAsk(ask);
      await page.setViewportSize(WINDOW);
      await card.locator('.message').waitFor();
      const shown = await boxes(page, controls(card));
      for (const [i, b] of shown.entries()) {
        assert.ok(b !== null && b[0] >= 0 && b[1] <= WINDOW.height, `control ${i} at ${JSON.stringify(b)} in a window ${WINDOW.height} high`);
      }
      const message = await card.locator('.message').evaluate((e) => [e.scrollHeight > e.clientHeight, getComputedStyle(e).overflowY]);
      assert.deepEqual(message, [scrolls, 'auto']);
      const page_ = await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight);
      assert.equal(page_, true, 'the window itself does not scroll');
      await close();
    });
  }

  test('Escape dismisses the question: the window closes itself', async () => {
    const { page, bridge, card, close } = await openAsk(askRecord({ id: 23, kind: 'ask_text' }));
    await card.locator('input').waitFor();
    await card.locator('input').fill('half typed');
    await page.keyboard.press('Escape');
    await bridge.waitForCall('plugin:window|close');
    assert.deepEqual(bridge.of('plugin:window|close'), [closeCall(23)]);
    assert.equal(bridge.of('ask_answer').length, 0);
    await close();
  });
});
