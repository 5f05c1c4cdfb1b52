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
});
