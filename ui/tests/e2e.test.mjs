// The embedded page in Chromium against vantrel-harness (the real command
// surface) signed in to the fake Vantrel service with its demo data: a text
// sent from Home reaches the service, and a question answered in its window
// reaches the service as the action's result.
//
//   node ui/tests/e2e.test.mjs <vantrel-harness> <vantrel-fake-service>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LOADED_MACHINE_TIMEOUT,
  expectText,
  headerOf,
  launchBrowser,
  sectionTitled,
  startFakeService,
  startHarness,
  waitFor,
} from './support.mjs';

let browser, service, harness;

before(async () => {
  browser = await launchBrowser();
  service = await startFakeService(['--demo']);
  harness = await startHarness(service.settings);
});

after(async () => {
  await browser?.close();
  await harness?.stop();
  await service?.stop();
});

/** A page that records every bridge call and its answer, and every script error. */
async function openPage(hash = '') {
  const context = await browser.newContext();
  context.setDefaultTimeout(LOADED_MACHINE_TIMEOUT);
  const page = await context.newPage();
  const answered = [];
  const errors = [];
  page.on('response', async (res) => {
    if (!res.url().endsWith('/__bridge/invoke')) return;
    const call = JSON.parse(res.request().postData());
    // A poll's answer can still be in flight when the test closes its page.
    let reply;
    try {
      reply = await res.json();
    } catch (e) {
      if (page.isClosed()) return;
      throw e;
    }
    answered.push({ ...call, reply });
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  await page.goto(`${harness.url}/index.html${hash}`);
  return { page, answered, errors, close: () => context.close() };
}

describe('signed in to the fake service', () => {
  test('a text sent from Home reaches the chosen device through the service', async () => {
    const { page, errors, close } = await openPage();
    const section = sectionTitled(page, 'Send to your devices');
    const devices = section.locator('.devices[role=radiogroup] button[role=radio]');
    await waitFor('the demo devices', async () => (await devices.count()) >= 3);
    const names = await devices.allTextContents();
    for (const name of ['Pixel 8', 'Work laptop', 'Kitchen tablet']) assert.ok(names.includes(name), names.join());

    await devices.filter({ hasText: 'Kitchen tablet' }).click();
    await section.locator('textarea').fill('  Dinner at 7 — bring <b>bread</b>  ');
    await section.locator('button', { hasText: 'Send text' }).click();
    await expectText(section.locator('p.small.ok'), '✓ Sent to Kitchen tablet');
    assert.equal(await section.locator('textarea').inputValue(), '');

    const posts = (await service.requests('/transfers')).filter((r) => r.method === 'POST');
    assert.equal(posts.length, 1, JSON.stringify(posts));
    assert.deepEqual(JSON.parse(posts[0].body), {
      kind: 'text',
      to: ['demo-tablet'],
      text: 'Dinner at 7 — bring <b>bread</b>',
    });
    assert.equal(headerOf(posts[0], 'Authorization'), `Bearer ${service.settings.access_token}`);
    assert.deepEqual(errors, []);
    await close();
  });

  test('a question answered in its window reaches the service, and the window closes itself', async () => {
    // The engine lists the service's open questions once it has connected.
    await waitFor('the demo question', async () => {
      const reply = await harness.invoke('ask_get', { id: 101 }, 'ask-101');
      return reply.ok && reply.value !== null;
    });

    const { page, answered, errors, close } = await openPage('#ask=101');
    const card = page.locator('main[data-view=ask] > div.ask');
    await expectText(card.locator('.title'), 'Dim the living room lights?');
    const choices = card.locator('div.choices > button');
    assert.deepEqual(await choices.allTextContents(), ['Dim them', 'Not now']);
    // "✓ Sent" shows only until the next read finds the question over, which
    // a loaded machine may not let the test see: the service's side is checked.
    await choices.nth(1).click();

    // The demo's pushed notification reports its own result beside it.
    const results = async () =>
      (await service.requests('/automations/device/result')).map((r) => JSON.parse(r.body)).filter((b) => b.id === 101);
    await waitFor('the result at the service', async () => (await results()).length > 0);
    assert.equal((await results()).length, 1);
    assert.deepEqual((await results())[0], {
      id: 101,
      ok: true,
      message: 'Tapped “Not now”',
      outputs: { choice: 'Not now', index: 1 },
    });

    // The next read finds the question over, and the page closes its own window.
    await waitFor('the close', () => answered.some((c) => c.cmd === 'plugin:window|close'));
    const closing = answered.find((c) => c.cmd === 'plugin:window|close');
    assert.deepEqual(closing.args, { label: 'ask-101' });
    assert.equal(closing.label, 'ask-101');
    assert.equal(closing.reply.ok, true, JSON.stringify(closing.reply));
    await expectText(page.locator('main > p.muted'), 'This question is over.');
    const answers = answered.filter((c) => c.cmd === 'ask_answer');
    assert.equal(answers.length, 1);
    assert.equal(answers[0].args.choice, 1);
    assert.deepEqual(errors, []);
    await close();

    const ask = await harness.invoke('ask_get', { id: 101 }, 'ask-101');
    assert.deepEqual(ask, { ok: true, value: null });
  });

  // Ids are signed 64-bit numbers: 2^53 + 1 and 2^63 - 1 do not fit a
  // JavaScript number, and a negative one once opened the main view instead.
  test('questions with ids beyond what a JavaScript number holds, and a negative id, are answered exactly', async () => {
    const BIG = '9007199254740993';
    const MAX = '9223372036854775807';
    const NEG = '-3';
    // The page is sent as text, so that the ids reach the service's client exact.
    const action = (id, type, params) =>
      `{"event":"action","id":${id},"automation":{"name":"Exact"},"action":{"type":"${type}","params":${JSON.stringify(params)}}}`;
    const events = [
      action(BIG, 'ask', { title: 'Big id?', choices: ['Yes', 'No'] }),
      action(MAX, 'ask', { title: 'Largest id?', choices: ['Left', 'Right'] }),
      action(NEG, 'ask_text', { title: 'Negative id?' }),
    ];
    const pushed = await fetch(`${service.url}/__fake/notifications`, {
      method: 'POST',
      body: `{"events":[${events.join(',')}],"next":"exact-1"}`,
    });
    assert.equal(pushed.status, 204);
    for (const id of [BIG, MAX, NEG]) {
      await waitFor(`the question ${id}`, async () => {
        const reply = await harness.invoke('ask_get', { id }, `ask-${id}`);
        return reply.ok && reply.value !== null;
      });
    }

    // 2^53 + 1 in its own window, by a choice.
    const big = await openPage(`#ask=${BIG}`);
    const bigCard = big.page.locator('main[data-view=ask] > div.ask');
    await expectText(bigCard.locator('.title'), 'Big id?');
    await bigCard.locator('div.choices > button', { hasText: 'No' }).click();

    // 2^63 - 1 in the Automations view's compact card.
    const main = await openPage();
    await main.page.locator('.tabs button', { hasText: 'Automations' }).click();
    const maxCard = main.page.locator('.q', { hasText: 'Largest id?' });
    await maxCard.locator('div.choices > button', { hasText: 'Right' }).click();
    // "✓ Sent" stays only until the next poll drops the answered question; a
    // refused answer keeps the card with its buttons and the refusal.
    await waitFor('the answer to the largest id taken', async () =>
      (await maxCard.locator('p.ok').count()) > 0 || (await maxCard.count()) === 0);

    // -3 in its own window, by a typed answer.
    const neg = await openPage(`#ask=${NEG}`);
    const negCard = neg.page.locator('main[data-view=ask] > div.ask');
    await expectText(negCard.locator('.title'), 'Negative id?');
    await negCard.locator('input[type=text]').fill('minus three');
    await negCard.locator('input[type=text]').press('Enter');

    // The service's client reads the result's raw text: each id arrives digit for digit.
    const resultOf = async (id) => {
      const bodies = (await service.requests('/automations/device/result')).map((r) => r.body);
      return bodies.filter((b) => new RegExp(`"id":\\s*${id}[,}]`).test(b));
    };
    for (const [id, says] of [
      [BIG, 'Tapped “No”'],
      [MAX, 'Tapped “Right”'],
      [NEG, 'minus three'],
    ]) {
      await waitFor(`the result of ${id} at the service`, async () => (await resultOf(id)).length > 0);
      const bodies = await resultOf(id);
      assert.equal(bodies.length, 1, bodies.join());
      assert.ok(bodies[0].includes(says), bodies[0]);
    }
    for (const [opened, id] of [
      [big, BIG],
      [main, MAX],
      [neg, NEG],
    ]) {
      // The result can reach the service before the page has read its reply.
      await waitFor(`the reply to the answer of ${id}`, () =>
        opened.answered.some((c) => c.cmd === 'ask_answer'),
      );
      const answers = opened.answered.filter((c) => c.cmd === 'ask_answer');
      assert.equal(answers.length, 1);
      assert.equal(answers[0].args.id, id);
      assert.equal(answers[0].reply.ok, true, JSON.stringify(answers[0].reply));
      assert.deepEqual(opened.errors, []);
    }
    assert.deepEqual(
      neg.answered.filter((c) => c.cmd === 'ask_get').map((c) => [c.args.id, c.label]).slice(0, 1),
      [[NEG, 'ask--3']],
    );
    for (const opened of [big, main, neg]) await opened.close();
  });
});
