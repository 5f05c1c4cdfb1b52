// Home: the ringing banner, "Send to your devices" and the save-folder row,
// against a scripted bridge with a paused clock.
//
//   node ui/tests/send.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  configRecord,
  deferred,
  device,
  eventually,
  expectCount,
  expectText,
  fail,
  launchBrowser,
  openMainPage,
  pollOnce,
  sectionTitled,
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

const signedIn = statusRecord({ configured: true });
const pixel = device('p1', 'Pixel', 'phone');
const laptop = device('l1', 'Laptop', 'desktop', { online: false });
const tablet = device('t1', 'Tablet', 'tablet', { can_receive: false });
const browserDevice = device('w1', 'Chrome', 'web');

/** The main page signed in with a send state. */
async function open(sendState, answers = {}) {
  const bridge = new FakeBridge({ status: signedIn, send_state: sendStateRecord(sendState), ...answers });
  const opened = await openMainPage(browser, harness, bridge);
  return { bridge, ...opened, section: sectionTitled(opened.page, 'Send to your devices') };
}

describe('what shows', () => {
  const cases = [
    { what: 'signed out, ringing', status: statusRecord(), send: { ringing: true }, ringing: true, section: null, savedir: true },
    {
      what: 'devices listed (an error is not shown beside them)',
      status: signedIn,
      send: { devices: [pixel], devices_error: 'Could not list devices' },
      ringing: false,
      section: 'picker',
      savedir: true,
    },
    {
      what: 'no devices, an error',
      status: signedIn,
      send: { devices_error: 'Could not list devices' },
      ringing: false,
      section: 'error',
      savedir: true,
    },
    { what: 'no devices, no error', status: signedIn, send: {}, ringing: false, section: 'hint', savedir: true },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const bridge = new FakeBridge({ status: c.status, send_state: sendStateRecord(c.send) });
      const { page, close } = await openMainPage(browser, harness, bridge);
      const section = sectionTitled(page, 'Send to your devices');
      assert.equal(await page.locator('section.ringing').count(), c.ringing ? 1 : 0);
      assert.equal(await page.locator('.savedir').count(), c.savedir ? 1 : 0);
      if (c.section === null) {
        assert.equal(await section.count(), 0);
      } else {
        const second = section.locator(':scope > :nth-child(2)');
        if (c.section === 'picker') assert.equal(await second.getAttribute('class'), 'devices');
        if (c.section === 'error') {
          assert.equal(await second.getAttribute('class'), 'err');
          assert.equal(await second.textContent(), 'Could not list devices');
        }
        if (c.section === 'hint') {
          assert.equal(await second.getAttribute('class'), 'muted small');
          assert.equal(await second.textContent(), 'Sign in to Vantrel on your phone (or open vantrel.app) to send things there.');
        }
        assert.equal(await section.locator('.err', { hasText: 'Could not list devices' }).count(), c.section === 'error' ? 1 : 0);
      }
      // Sections in their order: Account, ringing banner, send, Preferences.
      const order = await page.locator('main > section').evaluateAll((ss) =>
        ss.map((s) => (s.classList.contains('ringing') ? 'ringing' : s.querySelector('h2')?.textContent)),
      );
      const expected = ['Account', ...(c.ringing ? ['ringing'] : []), ...(c.section ? ['Send to your devices'] : []), 'Preferences', 'Which apps to share'];
      assert.deepEqual(order, expected);
      await close();
    });
  }

  test('"Stop" stops the ring, then reads the send state; the banner goes with it', async () => {
    const { page, bridge, close } = await open({ ringing: true });
    const banner = page.locator('section.ringing');
    assert.equal(await banner.locator('p > b').textContent(), 'This computer is ringing');
    bridge.on('send_state', sendStateRecord({ ringing: false }));
    bridge.clear();
    await banner.locator('button.primary', { hasText: 'Stop' }).click();
    await expectCount(page.locator('section.ringing'), 0);
    assert.deepEqual(bridge.names(), ['stop_ringing', 'send_state']);
    await close();
  });
});

describe('device picker', () => {
  test('every device in order, the first chosen, labels, dots and status texts', async () => {
    const { section, close } = await open({ devices: [pixel, laptop, tablet, browserDevice, device('w2', 'Old', 'web', { online: false })] });
    const group = section.locator('.devices[role=radiogroup][aria-label="Send to"]');
    const buttons = await group.locator('button[role=radio]').evaluateAll((bs) =>
      bs.map((b) => [b.textContent, b.title, b.getAttribute('aria-checked'), b.className, b.querySelector('span').className, b.disabled]),
    );
    assert.deepEqual(buttons, [
      ['Pixel', 'Pixel · online', 'true', 'on', 'dot online', false],
      ['Laptop', 'Laptop · offline', 'false', '', 'dot', false],
      ['Tablet', 'Tablet · needs the new app', 'false', '', 'dot online', false],
      ['Browser', 'Browser · open now', 'false', '', 'dot online', false],
      ['Browser', 'Browser · kept on your Send page', 'false', '', 'dot', false],
    ]);
    assert.equal(await section.locator(':scope > p.muted.small').first().textContent(), 'Pixel · online');
    await close();
  });

  test('a click chooses; when the chosen device leaves, the first is chosen, and it comes back', async () => {
    const { page, clock, bridge, section, close } = await open({ devices: [pixel, laptop] });
    await section.locator('[role=radio]', { hasText: 'Laptop' }).click();
    assert.equal(await section.locator('[aria-checked=true]').textContent(), 'Laptop');
    assert.equal(await section.locator(':scope > p.muted.small').first().textContent(), 'Laptop · offline');

    bridge.on('send_state', sendStateRecord({ devices: [pixel] }));
    await pollOnce(page, clock, bridge);
    await expectText(section.locator('[aria-checked=true]'), 'Pixel');
    bridge.on('send_state', sendStateRecord({ devices: [pixel, laptop] }));
    await pollOnce(page, clock, bridge);
    await expectText(section.locator('[aria-checked=true]'), 'Laptop');
    await close();
  });

  // A name that wraps takes its room from the text, never from the online dot.
  test('a long device name wraps beside a dot of full size', async () => {
    const long = device('x1', 'The computer in the upstairs study by the window that looks over the garden', 'desktop');
    const { section, close } = await open({ devices: [pixel, long] });
    const button = section.locator('[role=radio]', { hasText: 'upstairs' });
    const sizes = await button.evaluate((b) => {
      const dot = b.querySelector('.dot').getBoundingClientRect();
      const text = document.createRange();
      text.selectNodeContents(b.querySelector('bdi'));
      const name = new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size;
      return { width: dot.width, height: dot.height, lines: name };
    });
    assert.ok(sizes.lines > 1, `the name wraps (${sizes.lines} line)`);
    assert.deepEqual({ width: sizes.width, height: sizes.height }, { width: 7, height: 7 });
    await close();
  });

  for (const [d, ring] of [[pixel, true], [laptop, true], [tablet, false], [browserDevice, false]]) {
    test(`a ${d.kind} ${ring ? 'has' : 'has no'} ring button`, async () => {
      const { section, close } = await open({ devices: [d] });
      const labels = await section.locator('.actions > button.ghost').allTextContents();
      assert.deepEqual(labels, ['Send text', 'Send clipboard', 'Send a file…', ...(ring ? ['Ring'] : [])]);
      await close();
    });
  }
});

describe('send buttons', () => {
  test('"Send text" is disabled for blank text, sends it untrimmed, empties the box and shows the answer', async () => {
    const answer = deferred();
    const { page, bridge, section, close } = await open({ devices: [pixel] }, { send_text: () => answer.promise });
    const sendText = section.locator('button', { hasText: 'Send text' });
    const box = section.locator('textarea');
    assert.equal(await box.getAttribute('placeholder'), 'Type or paste a link or some text');
    assert.equal(await box.getAttribute('rows'), '2');
    assert.equal(await sendText.isDisabled(), true);
    await box.fill('   ');
    assert.equal(await sendText.isDisabled(), true);
    await box.press('Control+Enter');
    await box.fill('  hi there ');
    bridge.clear();
    await sendText.click();
    // While it runs every send button is disabled; the box is not.
    await eventually(async () =>
      assert.deepEqual(
        await section.locator('.actions > button').evaluateAll((bs) => bs.map((b) => b.disabled)),
        [true, true, true, true],
      ),
    );
    assert.equal(await box.isEditable(), true);
    answer.resolve('Sent to Pixel');
    await expectText(section.locator('p.small.ok'), '✓ Sent to Pixel');
    assert.equal(await box.inputValue(), '');
    await eventually(() => assert.deepEqual(bridge.names(), ['send_text', 'send_state']));
    assert.deepEqual(bridge.calls[0].args, { to: 'p1', text: '  hi there ' });
    await close();
  });

  test('a failed send keeps the text and shows the error without a check mark', async () => {
    const { bridge, section, close } = await open(
      { devices: [pixel] },
      { send_text: () => fail("Couldn't reach Vantrel. Check your connection and try again.") },
    );
    const box = section.locator('textarea');
    await box.fill('keep me');
    bridge.clear();
    await box.press('Control+Enter');
    const line = section.locator('p.small.err');
    await expectText(line, "Couldn't reach Vantrel. Check your connection and try again.");
    assert.equal(await line.getAttribute('class'), 'small err');
    assert.equal(await box.inputValue(), 'keep me');
    await eventually(() => assert.deepEqual(bridge.names(), ['send_text', 'send_state']));
    await close();
  });

  // At 420 x 560 with something playing the text box ends near the window's
  // bottom edge, and the line under the buttons below it.
  test('after Ctrl+Enter the result line is brought into the window', async () => {
    const track = { title: 'Song', artist: 'Band', album: null, art_url: null, duration_ms: null, position_ms: null, playing: true, app: 'Spotify' };
    const { page, section, close } = await open(
      { devices: [pixel, laptop, tablet, browserDevice] },
      { status: statusRecord({ configured: true, track }), send_text: 'Sent to Pixel' },
    );
    await page.locator('.np').waitFor();
    const box = section.locator('textarea');
    await box.fill('see you at 7');
    // The box at the window's bottom edge, as after typing into it there.
    await box.evaluate((e) => e.scrollIntoView({ block: 'end' }));
    await box.press('Control+Enter');
    const line = section.locator('p.small.ok');
    await expectText(line, '✓ Sent to Pixel');
    await eventually(async () => {
      const [top, bottom, height] = await line.evaluate((e) => {
        const r = e.getBoundingClientRect();
        return [r.top, r.bottom, innerHeight];
      });
      assert.ok(top >= 0 && bottom <= height, `the line at ${top}..${bottom} in a window ${height} high`);
    });
    await close();
  });

  test('Ctrl+Enter with blank text sends nothing; Meta+Enter sends', async () => {
    const { page, bridge, section, close } = await open({ devices: [pixel] }, { send_text: 'Sent to Pixel' });
    const box = section.locator('textarea');
    await box.fill('  ');
    bridge.clear();
    await box.press('Control+Enter');
    await box.press('Meta+Enter');
    await settle(page);
    assert.deepEqual(bridge.names(), []);
    await box.fill('x');
    await box.press('Meta+Enter');
    await bridge.waitForCall('send_text');
    await close();
  });

  const others = [
    { button: 'Send clipboard', cmd: 'send_clipboard_to', answer: 'Sent your clipboard to Pixel', line: '✓ Sent your clipboard to Pixel' },
    { button: 'Send clipboard', cmd: 'send_clipboard_to', answer: () => fail('Your clipboard is empty (or isn\'t text).'), line: "Your clipboard is empty (or isn't text)." },
    { button: 'Send a file…', cmd: 'send_files_to', answer: null, line: null },
    { button: 'Send a file…', cmd: 'send_files_to', answer: () => fail('No picker'), line: 'No picker' },
  ];
  for (const o of others) {
    test(`"${o.button}" answered ${typeof o.answer === 'function' ? 'with an error' : JSON.stringify(o.answer)}`, async () => {
      const { page, bridge, section, close } = await open({ devices: [pixel] }, { [o.cmd]: o.answer });
      // A result from before goes when the next action starts.
      bridge.on('send_text', 'Sent to Pixel');
      await section.locator('textarea').fill('x');
      await section.locator('button', { hasText: 'Send text' }).click();
      await expectText(section.locator('p.small.ok'), '✓ Sent to Pixel');
      bridge.clear();
      await section.locator('button', { hasText: o.button }).click();
      await eventually(() => assert.deepEqual(bridge.names(), [o.cmd, 'send_state']));
      assert.deepEqual(bridge.calls[0].args, { to: 'p1' });
      await settle(page);
      const lines = section.locator(':scope > p.small:not(.muted)');
      if (o.line === null) assert.equal(await lines.count(), 0);
      else await expectText(lines, o.line);
      await close();
    });
  }

  test('the result line stays through polls and a sign-out and back', async () => {
    const { page, clock, bridge, section, close } = await open({ devices: [pixel] }, { send_clipboard_to: 'Sent your clipboard to Pixel' });
    await section.locator('button', { hasText: 'Send clipboard' }).click();
    await expectText(section.locator('p.small.ok'), '✓ Sent your clipboard to Pixel');
    bridge.on('status', statusRecord());
    await pollOnce(page, clock, bridge);
    await expectCount(section, 0);
    bridge.on('status', signedIn);
    await pollOnce(page, clock, bridge);
    await expectText(section.locator('p.small.ok'), '✓ Sent your clipboard to Pixel');
    await close();
  });

  test('ringing: "Ring", then "Stop ringing"; a second device takes over; a failure changes nothing', async () => {
    const { bridge, section, close } = await open(
      { devices: [pixel, laptop] },
      { ring_device: (args) => (args.stop ? 'Stopped ringing ' : 'Ringing ') + (args.to === 'p1' ? 'Pixel' : 'Laptop') },
    );
    const ring = section.locator('.actions > button').nth(3);
    const choose = (name) => section.locator('.devices [role=radio]', { hasText: name }).click();
    const steps = [
      { choose: 'Pixel', reads: 'Ring', sends: { to: 'p1', stop: false }, line: '✓ Ringing Pixel', after: 'Stop ringing' },
      { choose: 'Laptop', reads: 'Ring', sends: { to: 'l1', stop: false }, line: '✓ Ringing Laptop', after: 'Stop ringing' },
      { choose: 'Pixel', reads: 'Ring', sends: { to: 'p1', stop: false }, line: '✓ Ringing Pixel', after: 'Stop ringing' },
      { choose: 'Pixel', reads: 'Stop ringing', sends: { to: 'p1', stop: true }, line: '✓ Stopped ringing Pixel', after: 'Ring' },
    ];
    for (const s of steps) {
      await choose(s.choose);
      assert.equal(await ring.textContent(), s.reads);
      bridge.clear();
      await ring.click();
      await expectText(section.locator('p.small.ok'), s.line);
      assert.deepEqual(bridge.calls[0], { cmd: 'ring_device', args: s.sends });
      assert.equal(await ring.textContent(), s.after);
    }
    bridge.on('ring_device', () => fail('Something went wrong (error 500). Try again.'));
    await ring.click();
    await expectText(section.locator('p.small.err'), 'Something went wrong (error 500). Try again.');
    assert.equal(await ring.textContent(), 'Ring');
    await close();
  });
});

describe('transfers', () => {
  const job = (id, over) => ({ id, dir: 'up', label: 'a.zip to Pixel', done: 0, total: 0, state: 'running', message: '', ...over });
  test('each state of uploads and downloads', async () => {
    const { section, close } = await open({
      devices: [pixel],
      jobs: [
        job(1, { done: 512, total: 0 }),
        job(2, { done: 1572864, total: 12582912 }),
        job(3, { state: 'done', done: 10, total: 10 }),
        job(4, { state: 'failed', message: 'That file is too big.', done: 5, total: 10 }),
        job(5, { dir: 'down', label: 'b.pdf from Pixel', done: 1024, total: 2048 }),
        job(6, { dir: 'down', label: 'c.pdf from Pixel', state: 'done', done: 1, total: 1 }),
        job(7, { dir: 'down', label: 'd.pdf from Pixel', state: 'failed', message: 'The download stopped.' }),
      ],
    });
    const blocks = await section.locator('div.job').evaluateAll((js) =>
      js.map((j) => {
        const bar = j.querySelector('progress');
        return {
          line: j.querySelector('p.small').textContent,
          verb: j.querySelector('p.small > span.muted').textContent,
          bar: bar ? [bar.max, bar.hasAttribute('value') ? bar.value : null] : null,
          error: j.querySelector('p.err.small')?.textContent ?? null,
          check: j.querySelector('span.ok')?.textContent ?? null,
        };
      }),
    );
    assert.deepEqual(blocks, [
      { line: 'Sending a.zip to Pixel', verb: 'Sending', bar: [1, null], error: null, check: null },
      { line: 'Sending a.zip to Pixel · 1.5 MB of 12.0 MB', verb: 'Sending', bar: [12582912, 1572864], error: null, check: null },
      { line: 'Sent a.zip to Pixel ✓', verb: 'Sent', bar: null, error: null, check: '✓' },
      { line: 'Sending a.zip to Pixel', verb: 'Sending', bar: null, error: 'That file is too big.', check: null },
      { line: 'Receiving b.pdf from Pixel · 1 KB of 2 KB', verb: 'Receiving', bar: [2048, 1024], error: null, check: null },
      { line: 'Receiving d.pdf from Pixel', verb: 'Receiving', bar: null, error: 'The download stopped.', check: null },
    ]);
    await close();
  });

  test('size texts', async () => {
    const sizes = [
      [0, '0 bytes'],
      [1, '1 bytes'],
      [1023, '1023 bytes'],
      [1024, '1 KB'],
      [1536, '2 KB'],
      [1048575, '1024 KB'],
      [1048576, '1.0 MB'],
      [1310720, '1.3 MB'],
      [1073741823, '1024.0 MB'],
      [1073741824, '1.0 GB'],
      [1610612736, '1.5 GB'],
    ];
    const { section, close } = await open({
      devices: [pixel],
      jobs: sizes.map(([n], i) => job(i + 1, { done: n, total: 1073741824 * 4 })),
    });
    const shown = await section.locator('div.job p.small > span.muted:nth-of-type(2)').allTextContents();
    assert.deepEqual(shown, sizes.map(([, t]) => `· ${t} of 4.0 GB`));
    await close();
  });

  test('a job updates in place as the poll brings its progress', async () => {
    const { page, clock, bridge, section, close } = await open({ devices: [pixel], jobs: [job(1, { total: 0 })] });
    const bar = section.locator('div.job progress');
    await page.evaluate(() => {
      window.__job = document.querySelector('div.job');
    });
    bridge.on('send_state', sendStateRecord({ devices: [pixel], jobs: [job(1, { done: 50, total: 100 })] }));
    await pollOnce(page, clock, bridge);
    await eventually(async () => assert.equal(await bar.getAttribute('value'), '50'));
    assert.equal(await page.evaluate(() => window.__job === document.querySelector('div.job')), true);
    await close();
  });
});

describe('received', () => {
  const item = (id, kind, over = {}) => ({ id, kind, from: 'Pixel', title: '', text: '', url: '', path: '', time: 0, ...over });
  const cases = [
    { item: item('1', 'link', { title: 'Docs', url: 'https://ex.com/d' }), icon: '🔗', main: 'Docs', buttons: [['Open', 'open_link', { url: 'https://ex.com/d' }], ['Copy', 'copy_received', { text: 'https://ex.com/d' }]] },
    { item: item('2', 'link', { url: 'https://ex.com/e' }), icon: '🔗', main: 'https://ex.com/e', buttons: [['Open', 'open_link', { url: 'https://ex.com/e' }], ['Copy', 'copy_received', { text: 'https://ex.com/e' }]] },
    { item: item('3', 'file', { title: 'a.pdf', path: '/d/a.pdf' }), icon: '📄', main: 'a.pdf', buttons: [['Open', 'open_received', { path: '/d/a.pdf', folder: false }], ['Folder', 'open_received', { path: '/d/a.pdf', folder: true }]] },
    { item: item('4', 'text', { text: 'hello' }), icon: '📝', main: 'hello', buttons: [['Copy', 'copy_received', { text: 'hello' }]] },
    { item: item('5', 'clipboard', { text: 'clip' }), icon: '📋', main: 'clip', buttons: [['Copy', 'copy_received', { text: 'clip' }]] },
    { item: item('6', 'weird', { text: 'odd' }), icon: '•', main: 'odd', buttons: [['Copy', 'copy_received', { text: 'odd' }]] },
  ];
  test('each kind: icon, main text, second line and buttons with their calls', async () => {
    const { page, bridge, section, close } = await open(
      { devices: [], received: cases.map((c) => c.item) },
      { open_link: () => fail('no browser'), copy_received: () => fail('no clipboard') },
    );
    assert.equal(await section.locator('h3').textContent(), 'Recently received');
    const entries = section.locator('ul.received > li');
    assert.equal(await entries.count(), cases.length);
    for (const [i, c] of cases.entries()) {
      const entry = entries.nth(i);
      assert.equal(await entry.locator('span.kind[aria-hidden=true]').textContent(), c.icon);
      assert.equal(await entry.locator('.what > p.small.clip').textContent(), c.main);
      assert.equal(await entry.locator('.what > p.muted.tiny').textContent(), 'from Pixel');
      const buttons = entry.locator(':scope > button.link.small');
      assert.deepEqual(await buttons.allTextContents(), c.buttons.map((b) => b[0]));
      for (const [j, [, cmd, args]] of c.buttons.entries()) {
        bridge.clear();
        await buttons.nth(j).click();
        await bridge.waitForCalls(1);
        await settle(page);
        assert.deepEqual(bridge.calls, [{ cmd, args }], `${c.item.kind} ${j}`);
      }
    }
    assert.equal(await section.locator('p.err, p.ok').count(), 0, 'their failures show nothing');
    await close();
  });

  test('no heading and no list while nothing was received', async () => {
    const { section, close } = await open({ devices: [pixel] });
    assert.equal(await section.locator('h3').count(), 0);
    assert.equal(await section.locator('ul.received').count(), 0);
    await close();
  });
});

describe('save folder', () => {
  test('the folder with its title; "Change…" cancelled reads nothing, chosen reads the send state', async () => {
    const picked = deferred();
    const { page, bridge, close } = await open({}, { pick_save_dir: null });
    const row = page.locator('.savedir');
    assert.equal(await row.locator('span.small').first().textContent(), 'Save received files to');
    const path = row.locator('span.muted.small.path');
    assert.equal(await path.textContent(), '/home/user/Downloads');
    assert.equal(await path.getAttribute('title'), '/home/user/Downloads');
    assert.deepEqual(await row.locator('span.row.tight > button.link.small').allTextContents(), ['Change…']);

    bridge.clear();
    await row.locator('button', { hasText: 'Change…' }).click();
    await bridge.waitForCall('pick_save_dir');
    await settle(page);
    assert.deepEqual(bridge.names(), ['pick_save_dir']);

    bridge.on('pick_save_dir', () => picked.promise);
    bridge.on('send_state', sendStateRecord({ save_dir: '/media/inbox' }));
    bridge.clear();
    await row.locator('button', { hasText: 'Change…' }).click();
    picked.resolve('/media/inbox');
    await expectText(path, '/media/inbox');
    assert.deepEqual(bridge.names(), ['pick_save_dir', 'send_state']);
    await expectCount(row.locator('button', { hasText: 'Use Downloads' }), 1);
    await close();
  });

  test('"Use Downloads" shows for a chosen folder and resets it', async () => {
    const { page, bridge, close } = await open(
      { save_dir: '/media/inbox' },
      { get_config: configRecord({ save_dir: '/media/inbox' }), reset_save_dir: '/home/user/Downloads' },
    );
    const row = page.locator('.savedir');
    bridge.on('send_state', sendStateRecord());
    bridge.clear();
    await row.locator('button', { hasText: 'Use Downloads' }).click();
    await expectText(row.locator('.path'), '/home/user/Downloads');
    assert.deepEqual(bridge.names(), ['reset_save_dir', 'send_state']);
    await expectCount(row.locator('button', { hasText: 'Use Downloads' }), 0);
    await close();
  });

  test('a failing "Use Downloads" reads nothing more', async () => {
    const { page, bridge, close } = await open({}, { get_config: configRecord({ save_dir: '/x' }), reset_save_dir: () => fail('disk') });
    bridge.clear();
    await page.locator('.savedir button', { hasText: 'Use Downloads' }).click();
    await bridge.waitForCall('reset_save_dir');
    await settle(page);
    assert.deepEqual(bridge.names(), ['reset_save_dir']);
    await close();
  });
});
