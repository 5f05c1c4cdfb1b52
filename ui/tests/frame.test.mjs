// The page's start, its reload and poll, and the main window's frame, against
// a scripted bridge with a paused clock.
//
//   node ui/tests/frame.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  automationsRecord,
  askRecord,
  deferred,
  eventually,
  expectCount,
  expectText,
  fail,
  launchBrowser,
  openFakePage,
  openMainPage,
  pollOnce,
  sectionTitled,
  sendStateRecord,
  device,
  setHidden,
  settle,
  startHarness,
  statusRecord,
} from './support.mjs';

const RELOAD = ['get_config', 'status', 'media_filter', 'send_state'];
const POLL = ['status', 'automations_state', 'send_state', 'media_filter'];

let harness, browser;
before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

describe('start-up and poll', () => {
  test('reload, then the start-at-login read, then four reads every 2,000 ms and nothing before', async () => {
    const bridge = new FakeBridge();
    const { page, clock, errors, close } = await openMainPage(browser, harness, bridge);
    assert.deepEqual(bridge.names(), [...RELOAD, 'get_autostart']);
    for (const c of bridge.calls) assert.deepEqual(c.args, {}, c.cmd);

    await clock.runFor(1999);
    await settle(page);
    assert.equal(bridge.calls.length, 5, 'no tick before 2,000 ms');
    for (let i = 0; i < 3; i++) await pollOnce(page, clock, bridge);
    assert.deepEqual(bridge.names().slice(5), [...POLL, ...POLL, ...POLL]);
    assert.deepEqual(errors, []);
    await close();
  });

  // A failed step ends its tick; the next tick runs whole.
  for (const failing of POLL) {
    test(`a tick whose ${failing} fails makes none of the later reads and keeps earlier values`, async () => {
      const bridge = new FakeBridge({
        status: statusRecord({ configured: true }),
        send_state: sendStateRecord({ devices: [device('d1', 'Pixel')] }),
      });
      const { page, clock, close } = await openMainPage(browser, harness, bridge);
      let failures = 1;
      const real = bridge.answers[failing];
      bridge.on(failing, () => (failures-- > 0 ? fail('down') : real));
      bridge.clear();
      await clock.runFor(2000);
      await bridge.waitForCall(failing);
      await settle(page);
      assert.deepEqual(bridge.names(), POLL.slice(0, POLL.indexOf(failing) + 1));
      // What the reload brought is still shown.
      await expectText(page.locator('.pill'), 'Connected');
      await expectCount(page.locator('.devices [role=radio]'), 1);

      bridge.clear();
      await pollOnce(page, clock, bridge);
      assert.deepEqual(bridge.names(), POLL);
      await close();
    });
  }

  for (const failing of RELOAD) {
    test(`a failed ${failing} at start stops the start-up: no later read, no poll`, async () => {
      const bridge = new FakeBridge({ [failing]: () => fail('nope') });
      const { page, clock, close } = await openFakePage(browser, harness, bridge);
      await bridge.waitForCall(failing);
      await settle(page);
      await clock.runFor(6000);
      await settle(page);
      assert.deepEqual(bridge.names(), RELOAD.slice(0, RELOAD.indexOf(failing) + 1));
      await close();
    });
  }

  test('a failing start-at-login read leaves the box clear and the poll starts', async () => {
    const bridge = new FakeBridge({ get_autostart: () => fail('no autostart here') });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    await pollOnce(page, clock, bridge);
    assert.deepEqual(bridge.names().slice(5), POLL);
    const startOnBoot = page.locator('label.toggle', { hasText: 'Start on boot' }).locator('input');
    assert.equal(await startOnBoot.isChecked(), false);
    await close();
  });

  test('ticks overlap: a slow tick does not hold back the next, and the last answer decides', async () => {
    const slow = deferred();
    let n = 0;
    const bridge = new FakeBridge();
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    bridge.on('status', () => (++n === 1 ? slow.promise : statusRecord({ configured: true })));
    bridge.clear();
    await clock.runFor(2000);
    await bridge.waitForCall('status');
    await pollOnce(page, clock, bridge);
    await expectText(page.locator('.pill'), 'Connected');
    // The first tick's late answer arrives last and is stored.
    slow.resolve(statusRecord({ configured: false }));
    await expectText(page.locator('.pill'), 'Signed out');
    await close();
  });
  test('answers of the wrong shape are left out, and the page goes on drawing', async () => {
    const bridge = new FakeBridge({
      get_config: null,
      media_filter: { mode: 'allow', apps: [], known: [null, 7] },
      status: statusRecord({ configured: true }),
      send_state: sendStateRecord({ devices: [null, 'x', device('p', 'Pixel')], jobs: [null], received: [null] }),
      automations_state: automationsRecord({ asks: [null, askRecord({ id: 1 })] }),
    });
    const { page, clock, errors, close } = await openMainPage(browser, harness, bridge);
    await pollOnce(page, clock, bridge);
    await expectText(page.locator('.pill'), 'Connected');
    await expectText(page.locator('.badge'), '1');
    await expectCount(sectionTitled(page, 'Send to your devices').locator('button[role=radio]'), 1);

    bridge.on('status', statusRecord({ configured: false }));
    bridge.on('send_state', null);
    await pollOnce(page, clock, bridge);
    await expectText(page.locator('.pill'), 'Signed out');
    assert.deepEqual(errors, []);
    await close();
  });
  test('hidden, the four reads go on every 2,000 ms in order; what they bring is drawn once shown', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, clock, errors, close } = await openMainPage(browser, harness, bridge);
    await pollOnce(page, clock, bridge);
    await expectText(page.locator('.pill'), 'Connected');

    await setHidden(page, true);
    bridge.on('status', statusRecord({ configured: false }));
    bridge.on('automations_state', automationsRecord({ asks: [askRecord({ id: 1 }), askRecord({ id: 2 })] }));
    bridge.clear();
    for (let i = 0; i < 3; i++) await pollOnce(page, clock, bridge);
    assert.deepEqual(bridge.names(), [...POLL, ...POLL, ...POLL]);
    assert.equal(await page.locator('.pill').textContent(), 'Connected', 'a hidden page is not drawn again');
    assert.equal(await page.locator('.badge').count(), 0);

    await setHidden(page, false);
    await expectText(page.locator('.pill'), 'Signed out');
    await expectText(page.locator('.badge'), '2');
    bridge.clear();
    await pollOnce(page, clock, bridge);
    assert.deepEqual(bridge.names(), POLL);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('page start', () => {
  // Only "#ask=" with digits (a "-" allowed before them) and nothing else opens a question view.
  for (const hash of ['#ask=', '#ask=12x', '#ask=-', '#ask=+3', '#ask=--3', '#ask=12#x', '#ASK=1', '#x']) {
    test(`the address ${hash} starts the main view`, async () => {
      const bridge = new FakeBridge();
      const { page, close } = await openMainPage(browser, harness, bridge, { hash });
      assert.equal(bridge.calls[0].cmd, 'get_config');
      await page.locator('h1', { hasText: 'Desktop companion' }).waitFor();
      await close();
    });
  }

  test('#ask=007 starts the question view for the question 7', async () => {
    const bridge = new FakeBridge({ ask_get: askRecord({ id: 7 }) });
    const { page, close } = await openFakePage(browser, harness, bridge, { hash: '#ask=007' });
    await page.locator('.ask .title', { hasText: 'Dim the lights?' }).waitFor();
    assert.deepEqual(bridge.calls, [{ cmd: 'ask_get', args: { id: '7' } }]);
    assert.equal(await page.locator('h1').count(), 0);
    await close();
  });

  // The engine's ids are signed 64-bit numbers: a negative one has its window too.
  test('#ask=-007 starts the question view for the question -7, in the window "ask--7"', async () => {
    const bridge = new FakeBridge({ ask_get: askRecord({ id: -7 }) });
    const { page, clock, close } = await openFakePage(browser, harness, bridge, { hash: '#ask=-007' });
    await page.locator('.ask .title', { hasText: 'Dim the lights?' }).waitFor();
    assert.deepEqual(bridge.calls, [{ cmd: 'ask_get', args: { id: '-7' } }]);
    assert.equal(await page.locator('h1').count(), 0);
    bridge.on('ask_get', null);
    await clock.runFor(1500);
    await bridge.waitForCall('plugin:window|close');
    assert.deepEqual(bridge.calls.at(-1), { cmd: 'plugin:window|close', args: { label: 'ask--7' } });
    await close();
  });

  test('a later change of the hash changes nothing', async () => {
    const bridge = new FakeBridge({ ask_get: askRecord() });
    const { page, close } = await openMainPage(browser, harness, bridge);
    await page.evaluate(() => {
      window.location.hash = '#ask=7';
    });
    await settle(page);
    assert.equal(bridge.of('ask_get').length, 0);
    assert.equal(await page.locator('h1').count(), 1);
    await close();
  });
});

describe('frame', () => {
  test('before the first status: "Signed out", no footer, and the Automations tab signed out', async () => {
    const held = deferred();
    const bridge = new FakeBridge({ status: () => held.promise });
    const { page, close } = await openFakePage(browser, harness, bridge);
    await bridge.waitForCall('status');
    await settle(page);
    const pill = page.locator('header.hero .pill');
    assert.equal(await pill.textContent(), 'Signed out');
    assert.equal(await pill.getAttribute('class'), 'pill');
    assert.equal(await pill.locator('span.dot').count(), 1);
    assert.equal(await page.locator('footer.ver').count(), 0);
    // Of the Home view only the sections always shown.
    assert.deepEqual(await page.locator('main > section > h2').allTextContents(), [
      'Account',
      'Preferences',
      'Which apps to share',
    ]);
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await expectText(page.locator('main section h2'), 'Automations');
    assert.equal(
      await page.locator('main section p.muted.small').textContent(),
      "Sign in on the Home tab first. Then your Vantrel automations can show notifications here, open apps, notice when you're away and more.",
    );
    held.resolve(statusRecord());
    await close();
  });

  test('header, tabs, hint and footer in document order', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, close } = await openMainPage(browser, harness, bridge);
    assert.equal(await page.locator('header.hero > div > p.eyebrow').textContent(), 'Vantrel');
    assert.equal(await page.locator('header.hero > div > h1').textContent(), 'Desktop companion');
    const pill = page.locator('header.hero > .pill');
    assert.equal(await pill.getAttribute('class'), 'pill on');
    assert.equal(await pill.textContent(), 'Connected');

    const tablist = page.locator('main > [role=tablist]');
    assert.equal(await tablist.getAttribute('class'), 'seg tabs');
    assert.equal(await tablist.getAttribute('aria-label'), 'Sections');
    const tabs = tablist.locator('button[role=tab]');
    assert.deepEqual(await tabs.allTextContents(), ['Home', 'Automations']);
    assert.equal(await tabs.nth(0).getAttribute('class'), 'on');
    assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'true');
    assert.equal(await tabs.nth(1).getAttribute('class'), null);
    assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'false');

    // The hint and the footer close the main element, in this order.
    const tail = await page.evaluate(() =>
      [...document.querySelector('main').children].slice(-2).map((e) => [e.tagName, e.className, e.textContent]),
    );
    assert.deepEqual(tail, [
      ['P', 'muted small foot', 'Closing this window minimizes to the tray — Quit from the tray icon to exit.'],
      ['FOOTER', 'ver', 'Version 0.6.3Check now'],
    ]);
    await close();
  });

  // Without a tray icon, closing the window quits: the hint says so, and
  // follows a tray host that comes and goes.
  test('the closing hint follows whether a tray icon is shown', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ tray: false }) });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    const hint = page.locator('main > p.muted.small.foot');
    await expectText(hint, 'Closing this window quits Vantrel.');
    bridge.on('status', statusRecord({ tray: true }));
    await pollOnce(page, clock, bridge);
    await expectText(hint, 'Closing this window minimizes to the tray — Quit from the tray icon to exit.');
    bridge.on('status', statusRecord({ tray: false }));
    await pollOnce(page, clock, bridge);
    await expectText(hint, 'Closing this window quits Vantrel.');
    await close();
  });

  // The main window cannot be made smaller than this (src/shell/shell.cpp):
  // there, no word is broken in two and nothing is wider than the window.
  test('at the main window\'s smallest size every view still reads', async () => {
    const MIN = { width: 360, height: 400 };
    const bridge = new FakeBridge({
      status: statusRecord({
        configured: true,
        notifications: 'receiving',
        track: { title: 'A song', artist: 'A band', album: null, art_url: null, duration_ms: 1000, position_ms: null, playing: true, app: 'spotify' },
      }),
      send_state: sendStateRecord({
        signed_in: true,
        devices: [device('p1', 'Pixel'), device('l1', 'Laptop in the kitchen', 'desktop', { online: false }), device('w1', 'Chrome', 'web')],
      }),
      automations_state: automationsRecord({ asks: [askRecord({ id: 1 })] }),
    });
    const { page, close } = await openMainPage(browser, harness, bridge, { viewport: MIN });
    const unreadable = () =>
      page.evaluate(() => {
        const broken = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          for (const m of n.textContent.matchAll(/[^\s\-\u2013\u2014/·]+/g)) {
            const r = document.createRange();
            r.setStart(n, m.index);
            r.setEnd(n, m.index + m[0].length);
            const lines = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
            if (lines.size > 1) broken.push(m[0]);
          }
        }
        return { broken, wider: document.documentElement.scrollWidth > window.innerWidth };
      });
    assert.deepEqual(await unreadable(), { broken: [], wider: false }, 'Home');
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await page.locator('main section h2', { hasText: 'Automations' }).first().waitFor();
    await settle(page);
    assert.deepEqual(await unreadable(), { broken: [], wider: false }, 'Automations');
    await close();
  });

  test('the badge shows the waiting count with its label, and none at 0', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    const automationsTab = page.locator('[role=tab]').nth(1);
    assert.equal(await automationsTab.locator('.badge').count(), 0);

    bridge.on('automations_state', automationsRecord({ asks: [askRecord({ id: 1 }), askRecord({ id: 2 }), askRecord({ id: 3 })] }));
    await pollOnce(page, clock, bridge);
    const badge = automationsTab.locator('span.badge');
    await expectText(badge, '3');
    assert.equal(await badge.getAttribute('aria-label'), '3 waiting');
    assert.equal(await automationsTab.textContent(), 'Automations 3');

    bridge.on('automations_state', automationsRecord({ asks: [] }));
    await pollOnce(page, clock, bridge);
    await expectCount(automationsTab.locator('.badge'), 0);
    assert.equal(await automationsTab.textContent(), 'Automations');
    await close();
  });

  test('tabs: a click on the chosen tab changes nothing; leaving Automations stops its timer', async () => {
    const bridge = new FakeBridge({
      status: statusRecord({ configured: true }),
      automations_state: automationsRecord(),
    });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    const [home, automations] = [page.locator('[role=tab]').nth(0), page.locator('[role=tab]').nth(1)];
    await home.click();
    assert.equal(await home.getAttribute('aria-selected'), 'true');

    bridge.clear();
    await automations.click();
    await page.locator('h2', { hasText: 'Automations on this computer' }).waitFor();
    assert.deepEqual(bridge.names(), ['automations_state', 'get_config']);
    assert.equal(await automations.getAttribute('aria-selected'), 'true');
    assert.equal(await sectionTitled(page, 'Account').count(), 0);
    // The view's refresh and the frame's poll both read the automations state.
    await pollOnce(page, clock, bridge, ['automations_state', ...POLL]);

    await home.click();
    await sectionTitled(page, 'Account').waitFor();
    bridge.clear();
    await pollOnce(page, clock, bridge);
    await clock.runFor(100);
    await settle(page);
    assert.deepEqual(bridge.names(), POLL, 'only the frame polls once the view is gone');
    await close();
  });

  test('text typed on Home survives a visit to Automations, and the poll keeps focus, caret and text', async () => {
    const bridge = new FakeBridge({
      status: statusRecord({ configured: true }),
      send_state: sendStateRecord({ devices: [device('d1', 'Pixel')] }),
    });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    const box = page.locator('textarea');
    await box.click();
    await page.keyboard.type('hello there');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    for (let i = 0; i < 2; i++) {
      bridge.on('send_state', sendStateRecord({ devices: [device('d1', `Pixel ${i}`)] }));
      await pollOnce(page, clock, bridge);
      await expectText(page.locator('.devices [role=radio]'), `Pixel ${i}`);
    }
    const kept = await page.evaluate(() => {
      const t = document.querySelector('textarea');
      return { focused: document.activeElement === t, value: t.value, caret: t.selectionStart };
    });
    assert.deepEqual(kept, { focused: true, value: 'hello there', caret: 9 });
    await page.keyboard.type('!');
    assert.equal(await box.inputValue(), 'hello the!re');

    await page.locator('[role=tab]').nth(1).click();
    await page.locator('[role=tab]').nth(0).click();
    assert.equal(await page.locator('textarea').inputValue(), 'hello the!re');
    await close();
  });

  test('the filter mode chosen by the user stays while the poll brings the known apps', async () => {
    const bridge = new FakeBridge({ media_filter: { mode: 'all', apps: [], known: [] } });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    await page.locator('[role=radio]', { hasText: 'Only these' }).click();
    bridge.on('media_filter', {
      mode: 'deny',
      apps: ['x'],
      known: [{ key: 'spotify', name: 'Spotify', live: true, playing: false }],
    });
    await pollOnce(page, clock, bridge);
    await expectText(page.locator('ul.apps li label > span'), 'Spotify open');
    const chosen = page.locator('[aria-label="Which apps"] [aria-checked=true]');
    assert.equal(await chosen.textContent(), 'Only these');
    assert.equal(await page.locator('ul.apps input').isChecked(), false, 'the ticks are the user\'s');
    await close();
  });

  test('outside texts are shown as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const bridge = new FakeBridge({
      status: statusRecord({
        configured: true,
        notifications: 'receiving',
        version: markup,
        track: { title: markup, artist: markup, album: null, art_url: null, duration_ms: null, position_ms: null, playing: true, app: markup },
      }),
      send_state: sendStateRecord({
        devices: [device('d1', markup)],
        jobs: [{ id: 1, dir: 'up', label: markup, done: 0, total: 0, state: 'failed', message: markup }],
        received: [{ id: 'r', kind: 'text', from: markup, title: markup, text: markup, url: '', path: '', time: 0 }],
        save_dir: markup,
      }),
      media_filter: { mode: 'allow', apps: [], known: [{ key: 'k', name: markup, live: false, playing: false }] },
    });
    const { page, errors, close } = await openMainPage(browser, harness, bridge);
    await page.locator('.track').waitFor();
    assert.equal(await page.locator('main img').count(), 0);
    assert.equal(await page.locator('.track').textContent(), markup);
    assert.equal(await page.locator('.devices [role=radio]').textContent(), markup);
    assert.equal(await page.locator('.job .err').textContent(), markup);
    assert.equal(await page.locator('.received .clip').textContent(), markup);
    assert.equal(await page.locator('.savedir .path').textContent(), markup);
    assert.equal(await page.locator('ul.apps label').textContent(), ` ${markup}`);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await close();
  });
});
