// The Automations view against a scripted bridge with a paused clock.
//
//   node ui/tests/automations.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  T0,
  askRecord,
  automationsRecord,
  configRecord,
  eventually,
  expectCount,
  expectText,
  fail,
  launchBrowser,
  openMainPage,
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

/** The main page signed in (or not), with the Automations tab chosen and its first state drawn. */
async function openView(state, answers = {}, signedIn = true) {
  const bridge = new FakeBridge({
    status: statusRecord({ configured: signedIn }),
    automations_state: state,
    ...answers,
  });
  const opened = await openMainPage(browser, harness, bridge);
  bridge.clear();
  await opened.page.locator('[role=tab]', { hasText: 'Automations' }).click();
  await bridge.waitForCall('automations_state');
  await settle(opened.page);
  const view = opened.page.locator('[data-view=automations]');
  return { bridge, view, ...opened };
}

/** One refresh period of the view alone (the frame's own poll comes with it). */
async function refreshOnce(page, clock, bridge) {
  const before = bridge.of('automations_state').length;
  await clock.runFor(2000);
  await bridge.waitForCall('automations_state', before + 2);
  await settle(page);
}

const section = (view, title) => view.locator('section', { has: view.page().locator(':scope > h2, :scope > .head > h2', { hasText: title }) });

describe('lifecycle', () => {
  test('signed out: only the notice, and the state is still read every 2,000 ms', async () => {
    const { page, clock, bridge, view, close } = await openView(automationsRecord({ signed_in: false }), {}, false);
    assert.deepEqual(await view.locator('section > h2').allTextContents(), ['Automations']);
    await refreshOnce(page, clock, bridge);
    await close();
  });

  test('first the state, then the settings for the page address, then a refresh every 2,000 ms', async () => {
    const { page, clock, bridge, close } = await openView(automationsRecord());
    await eventually(() => assert.deepEqual(bridge.names(), ['automations_state', 'get_config']));
    bridge.clear();
    await refreshOnce(page, clock, bridge);
    assert.equal(bridge.of('automations_state').length, 2);
    await close();
  });

  test('a failed first read draws nothing and starts no timer', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    bridge.on('automations_state', () => fail('down'));
    bridge.clear();
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await bridge.waitForCall('automations_state');
    await settle(page);
    bridge.on('automations_state', automationsRecord());
    await clock.runFor(2000);
    await bridge.waitForCall('automations_state', 2);
    await settle(page);
    // Only the frame's poll read it again; the view stays empty.
    assert.deepEqual(bridge.names().filter((n) => n === 'automations_state' || n === 'get_config'), ['automations_state', 'automations_state']);
    assert.equal(await page.locator('[data-view=automations] section').count(), 0);
    await close();
  });

  const addresses = [
    { api_url: 'https://example.org/api/', url: 'https://example.org/app/automations' },
    { api_url: 'https://example.org/api', url: 'https://example.org/app/automations' },
    { api_url: 'https://example.org/API', url: 'https://example.org/API/app/automations' },
    { api_url: 'http://127.0.0.1:8080/v2/api//', url: 'http://127.0.0.1:8080/v2/app/automations' },
    { api_url: null, url: 'https://vantrel.app/app/automations' },
  ];
  for (const a of addresses) {
    test(`the web page for ${a.api_url === null ? 'a failed settings read' : a.api_url}`, async () => {
      const { page, bridge, view, close } = await openView(automationsRecord(), {
        // The main view's own read comes first and must succeed.
        get_config: (() => {
          let n = 0;
          return () => (++n > 1 && a.api_url === null ? fail('no') : configRecord({ api_url: a.api_url ?? 'https://x.example/api' }));
        })(),
      });
      await bridge.waitForCall('get_config');
      await settle(page);
      bridge.clear();
      await view.locator('button.link', { hasText: 'Make or change automations on Vantrel ↗' }).click();
      await bridge.waitForCall('open_link');
      await settle(page);
      assert.deepEqual(bridge.calls, [{ cmd: 'open_link', args: { url: a.url } }]);
      await close();
    });
  }
});

describe('main section', () => {
  const badges = [
    { enabled: true, status: 'ready', error: null, cls: 'state ready', word: 'Ready', errorLine: null },
    { enabled: true, status: 'connecting', error: null, cls: 'state connecting', word: 'Connecting…', errorLine: null },
    { enabled: true, status: 'error', error: 'HTTP 502', cls: 'state error', word: "Can't reach Vantrel right now", errorLine: 'HTTP 502' },
    { enabled: true, status: 'error', error: null, cls: 'state error', word: "Can't reach Vantrel right now", errorLine: null },
    { enabled: true, status: 'off', error: null, cls: 'state off', word: 'Off', errorLine: null },
    { enabled: true, status: 'sleeping', error: null, cls: 'state sleeping', word: '', errorLine: null },
    { enabled: false, status: 'ready', error: 'x', cls: 'state off', word: 'Off', errorLine: null },
  ];
  for (const b of badges) {
    test(`badge for enabled ${b.enabled}, status ${b.status}, error ${b.error}`, async () => {
      const log = [{ time: T0 / 1000, automation: '', kind: 'action', what: 'notify', detail: '', ok: true, message: '', test: false }];
      const { view, close } = await openView(
        automationsRecord({ enabled: b.enabled, status: b.status, error: b.error, log, asks: [askRecord()] }),
      );
      const main = section(view, 'Automations on this computer');
      const badge = main.locator('.head > span.state');
      assert.equal(await badge.getAttribute('class'), b.cls);
      assert.equal(await badge.textContent(), b.word);
      assert.equal(await badge.locator('span.dot').count(), 1);
      assert.equal(await main.locator('p.err.small').count(), b.errorLine ? 1 : 0);
      if (b.errorLine) assert.equal(await main.locator('p.err.small').textContent(), b.errorLine);
      const master = main.locator(':scope > label.toggle');
      assert.equal(
        await master.textContent(),
        " Let my automations use this computer — they can only do what's switched on below",
      );
      assert.equal(await master.locator('input').isChecked(), b.enabled);
      // Off: no "Listening for" and no switch sections; the questions and the activity stay.
      const titles = await view.locator(':scope > section').evaluateAll((ss) =>
        ss.map((s) => s.querySelector('h2').textContent),
      );
      assert.deepEqual(
        titles,
        b.enabled
          ? ['Waiting for your answer', 'Automations on this computer', 'What automations can do here', 'What they can notice', 'Values they can read', 'Run commands', 'Recent activity']
          : ['Waiting for your answer', 'Automations on this computer', 'Recent activity'],
      );
      assert.equal(await main.locator('h3', { hasText: 'Listening for' }).count(), b.enabled ? 1 : 0);
      await close();
    });
  }

  test('the master switch sends its new state, then refreshes; a failure skips the refresh', async () => {
    const { page, bridge, view, close } = await openView(automationsRecord({ enabled: true }));
    await bridge.waitForCall('get_config');
    bridge.clear();
    bridge.on('automations_state', automationsRecord({ enabled: false }));
    await view.locator('label.toggle', { hasText: 'Let my automations' }).locator('input').uncheck();
    await expectText(view.locator('.state'), 'Off');
    assert.deepEqual(bridge.calls.map((c) => [c.cmd, c.args]), [
      ['set_automations', { enabled: false }],
      ['automations_state', {}],
    ]);
    bridge.on('set_automations', () => fail('disk full'));
    bridge.clear();
    await view.locator('label.toggle', { hasText: 'Let my automations' }).locator('input').check();
    await bridge.waitForCall('set_automations');
    await settle(page);
    assert.deepEqual(bridge.names(), ['set_automations']);
    assert.equal(await view.locator('.err').count(), 0);
    await close();
  });

  const sentences = [
    [{ type: 'app_started', params: { apps: ['Steam'] } }, 'Steam opening'],
    [{ type: 'app_closed', params: { apps: ['Steam', 'Discord', 'VLC'] } }, 'Steam, Discord or VLC closing'],
    [{ type: 'app_started', params: { any: true, apps: ['Steam'] } }, 'Any app opening'],
    [{ type: 'app_started', params: null }, 'An app opening'],
    [{ type: 'app_closed', params: { apps: 'Steam' } }, 'An app closing'],
    [{ type: 'idle', params: { minutes: [5, 10, 30] } }, 'You being away 5, 10 or 30 minutes'],
    [{ type: 'idle', params: { minutes: [5] } }, 'You being away 5 minutes'],
    [{ type: 'idle', params: { minutes: [12.5, 1] } }, 'You being away 12.5 or 1 minutes'],
    [{ type: 'idle', params: {} }, 'You being away'],
    [{ type: 'active', params: null }, 'You coming back'],
    [{ type: 'startup', params: null }, 'This computer starting or waking up'],
    [{ type: 'screen', params: null }, 'The screen locking or unlocking'],
    [{ type: 'battery_level', params: { levels: [20, 80] } }, 'The battery passing 20% or 80%'],
    [{ type: 'battery_level', params: { levels: 20 } }, 'The battery level'],
    [{ type: 'charging', params: null }, 'Plugging in or unplugging'],
    [{ type: 'moon_phase', params: null }, 'moon_phase'],
  ];
  test('"Listening for" sentences, in order', async () => {
    const { view, close } = await openView(automationsRecord({ subscriptions: sentences.map((s) => s[0]) }));
    assert.deepEqual(await view.locator('ul.plain > li').allTextContents(), sentences.map((s) => s[1]));
    await close();
  });

  test('nothing subscribed', async () => {
    const { view, close } = await openView(automationsRecord());
    const main = section(view, 'Automations on this computer');
    assert.equal(
      await main.locator('h3 + p.muted.small').textContent(),
      'Nothing yet: none of your automations start from this computer.',
    );
    await close();
  });
});

describe('switches', () => {
  test('rows with labels, descriptions and notes; a trigger with a note is disabled and clear', async () => {
    const state = automationsRecord();
    state.actions[0].note = 'odd note';
    state.actions.push({ type: 'teleport', on: false, note: null });
    state.triggers = state.triggers.map((t) =>
      t.type === 'idle' ? { ...t, note: "This desktop doesn't tell apps about it" } : t,
    );
    const { view, close } = await openView(state);
    const rows = async (title) =>
      section(view, title)
        .locator('ul.switches > li > label')
        .evaluateAll((ls) => ls.map((l) => [l.className, l.textContent, l.querySelector('input').checked, l.querySelector('input').disabled]));

    const actions = await rows('What automations can do here');
    assert.deepEqual(actions.slice(0, 3), [
      ['toggle', " Show a notification — On this computer's screenodd note", true, false],
      ['toggle', ' Open a link — In your browser (web links only)', true, false],
      ['toggle', " Open an app — One that's installed here", true, false],
    ]);
    assert.equal(actions.length, 14);
    assert.deepEqual(actions[13], ['toggle', ' teleport ', false, false]);
    assert.deepEqual(
      actions.map((a) => a[1].split(' — ')[0].trim()),
      ['Show a notification', 'Open a link', 'Open an app', 'Control music and videos', 'Change the volume', 'Copy text', 'Lock the screen', 'Say something out loud', 'Ring this computer', 'Ask you a question', 'Ask you to type an answer', 'Ask you for a number', 'Read values', 'teleport'],
    );

    const triggers = await rows('What they can notice');
    assert.deepEqual(triggers, [
      ['toggle', ' This computer starts or wakes up ', true, false],
      ['toggle', ' An app opens — Only apps your automations name are reported', true, false],
      ['toggle', ' An app closes — Same: only the apps named', true, false],
      ['toggle disabled', " You've been away — No mouse or keyboard for a whileThis desktop doesn't tell apps about it", false, true],
      ['toggle', " You're back — After being away", true, false],
      ['toggle', ' The screen locks or unlocks ', true, false],
      ['toggle', ' The battery gets low or full ', true, false],
      ['toggle', " It's plugged in or unplugged ", true, false],
    ]);
    assert.equal(
      await section(view, 'What they can notice').locator(':scope > p.muted.small').textContent(),
      "Only what an automation asks for is sent to Vantrel, and only while it's switched on here.",
    );
    assert.equal(await view.locator('label.disabled .note.small').textContent(), "This desktop doesn't tell apps about it");

    const values = await rows('Values they can read');
    assert.deepEqual(values, [
      ['toggle', ' The app in front', true, false],
      ['toggle', " How long you've been away", true, false],
      ['toggle', ' The volume', true, false],
      ['toggle', " What's on the clipboard — off unless you turn it on", false, false],
      ['toggle', " This computer's name", true, false],
      ['toggle', ' Its system (Windows, macOS or Linux)', true, false],
      ['toggle', ' Battery level', true, false],
      ['toggle', " Whether it's charging", true, false],
    ]);
    assert.equal(
      await section(view, 'Values they can read').locator(':scope > p.muted.small').textContent(),
      'For things like “if the app in front is…” or putting the volume in a message. Read only when an automation needs it.',
    );
    await close();
  });

  test('each list sends its key prefix and the new state, then refreshes', async () => {
    const { page, bridge, view, close } = await openView(automationsRecord());
    await bridge.waitForCall('get_config');
    const clicks = [
      ['What automations can do here', 'Lock the screen', 'action:lock_screen', false],
      ['What they can notice', "You're back", 'trigger:active', false],
      ['Values they can read', "What's on the clipboard", 'value:clipboard', true],
    ];
    for (const [title, label, key, on] of clicks) {
      bridge.clear();
      await section(view, title).locator('label', { hasText: label }).locator('input').click();
      await bridge.waitForCall('automations_state');
      await settle(page);
      assert.deepEqual(bridge.calls, [
        { cmd: 'set_automation_switch', args: { key, on } },
        { cmd: 'automations_state', args: {} },
      ]);
    }
    await close();
  });
});

describe('run commands', () => {
  test('modes, sentences and the danger mark', async () => {
    for (const [mode, sentence] of [
      ['off', 'Commands are never run.'],
      ['ask', 'A new command asks you here first; the ones you allow are listed below.'],
      ['on', 'Every command your automations send runs straight away. Each one is in the activity list.'],
      ['weird', 'Every command your automations send runs straight away. Each one is in the activity list.'],
    ]) {
      const { view, close } = await openView(automationsRecord({ run_commands: mode, approved_commands: ['ls -la'] }));
      const card = section(view, 'Run commands');
      assert.equal(await card.getAttribute('class'), mode === 'off' ? null : 'danger', mode);
      const seg = card.locator('.seg[role=radiogroup][aria-label="Run commands"] > button[role=radio]');
      assert.deepEqual(await seg.allTextContents(), ['Never', 'Ask me first', 'Always']);
      assert.deepEqual(
        await seg.evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-checked'))),
        ['off', 'ask', 'on'].map((m) => String(m === mode)),
      );
      assert.equal(await card.locator(':scope > p.muted.small').nth(1).textContent(), sentence, mode);
      assert.equal(await card.locator('h3', { hasText: 'Allowed commands' }).count(), mode === 'off' ? 0 : 1, mode);
      await close();
    }
  });

  test('"Always" asks first; the box sends or cancels; any mode closes it', async () => {
    const { page, bridge, view, close } = await openView(automationsRecord({ run_commands: 'ask' }));
    await bridge.waitForCall('get_config');
    const card = section(view, 'Run commands');
    const box = card.locator('.warning[role=alert]');
    const mode = (name) => card.locator('.seg button', { hasText: name }).click();
    const sent = async () => {
      await settle(page);
      return bridge.of('set_run_commands').map((c) => c.args.mode);
    };

    bridge.clear();
    await mode('Always');
    await box.waitFor();
    assert.equal(await box.locator('strong').textContent(), 'Run any command without asking?');
    assert.equal(
      await box.locator('p.small').textContent(),
      'Anyone who can change your Vantrel automations could then run anything on this computer. “Ask me first” is safer: you allow each new command once.',
    );
    assert.deepEqual(await box.locator('.row > button').evaluateAll((bs) => bs.map((b) => [b.className, b.textContent])), [
      ['danger-btn', 'Yes, always run them'],
      ['ghost', 'Cancel'],
    ]);
    assert.deepEqual(await sent(), []);

    await box.locator('button', { hasText: 'Cancel' }).click();
    await expectCount(box, 0);
    assert.deepEqual(await sent(), []);

    await mode('Always');
    await mode('Always');
    await expectCount(box, 0);
    await mode('Always');
    await box.locator('button', { hasText: 'Yes, always run them' }).click();
    await mode('Always');
    await mode('Never');
    await expectCount(box, 0);
    await eventually(async () => assert.deepEqual(await sent(), ['on', 'on', 'off']));
    assert.equal(bridge.of('automations_state').length >= 3, true, 'each change is followed by a refresh');
    await close();
  });

  test('Escape cancels the confirmation, as "Cancel" does', async () => {
    const { page, bridge, view, close } = await openView(automationsRecord({ run_commands: 'ask' }));
    await bridge.waitForCall('get_config');
    const card = section(view, 'Run commands');
    await card.locator('.seg button', { hasText: 'Always' }).click();
    await card.locator('.warning').waitFor();
    await page.keyboard.press('Escape');
    await expectCount(card.locator('.warning'), 0);
    await settle(page);
    assert.equal(bridge.of('set_run_commands').length, 0);
    // Escape with no confirmation open does nothing.
    await page.keyboard.press('Escape');
    await card.locator('.seg button', { hasText: 'Always' }).click();
    await card.locator('.warning').waitFor();
    await close();
  });

  test('"Always" while "on" still asks; the box closes when the tab is left', async () => {
    const { page, bridge, view, close } = await openView(automationsRecord({ run_commands: 'on' }));
    const card = section(view, 'Run commands');
    await card.locator('.seg button', { hasText: 'Always' }).click();
    await card.locator('.warning').waitFor();
    await page.locator('[role=tab]', { hasText: 'Home' }).click();
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await section(page.locator('[data-view=automations]'), 'Run commands').waitFor();
    assert.equal(await page.locator('.warning').count(), 0);
    assert.equal(bridge.of('set_run_commands').length, 0);
    await close();
  });

  test('allowed commands in full with "Remove"', async () => {
    const long = 'powershell -NoProfile -Command "Get-Process | Where-Object { $_.CPU -gt 100 } | Stop-Process"';
    const { page, bridge, view, close } = await openView(automationsRecord({ run_commands: 'ask', approved_commands: ['ls', long] }));
    await bridge.waitForCall('get_config');
    const list = section(view, 'Run commands').locator('ul.cmds > li');
    assert.deepEqual(await list.locator('code').allTextContents(), ['ls', long]);
    bridge.clear();
    await list.nth(1).locator('button.link.small', { hasText: 'Remove' }).click();
    await bridge.waitForCall('automations_state');
    await settle(page);
    assert.deepEqual(bridge.calls, [
      { cmd: 'forget_command', args: { command: long } },
      { cmd: 'automations_state', args: {} },
    ]);
    await close();
  });
});

describe('recent activity', () => {
  const entry = (over) => ({ time: T0 / 1000 - 30, automation: 'Morning', kind: 'action', what: 'notify', detail: '', ok: true, message: '', test: false, ...over });

  test('entries: marks, titles, details, tags and meta lines', async () => {
    const log = [
      entry({ message: 'shown' }),
      entry({ ok: false, message: 'no server', automation: '' }),
      entry({ kind: 'trigger', what: 'idle', ok: false, message: 'refused' }),
      entry({ kind: 'trigger', what: 'app_started', ok: true, message: 'ignored', detail: 'Steam' }),
      entry({ what: 'run_command', detail: 'echo hi && sleep 1', test: true }),
      entry({ what: 'zap', detail: 'a long detail' }),
    ];
    const { view, close } = await openView(automationsRecord({ log }));
    const items = await view.locator('ul.log > li').evaluateAll((lis) =>
      lis.map((li) => {
        const mark = li.querySelector('.mark');
        const what = li.querySelector('.what');
        return {
          mark: [mark.className, mark.getAttribute('aria-label'), mark.textContent],
          title: what.querySelector('p.small').textContent,
          detail: what.children.length === 3 ? [what.children[1].tagName, what.children[1].className, what.children[1].textContent] : null,
          meta: what.lastElementChild.textContent,
          err: what.querySelector('.err-inline')?.textContent ?? null,
        };
      }),
    );
    assert.deepEqual(items, [
      { mark: ['mark', 'worked', '✓'], title: 'Show a notification', detail: null, meta: 'Morning · just now· shown', err: null },
      { mark: ['mark bad', "didn't work", '✕'], title: 'Show a notification', detail: null, meta: 'just now· no server', err: 'no server' },
      { mark: ['mark bad', "didn't work", '↗'], title: "Told Vantrel: You've been away", detail: null, meta: 'Morning · just now· refused', err: 'refused' },
      { mark: ['mark', 'worked', '↗'], title: 'Told Vantrel: An app opens', detail: ['P', 'muted tiny clip', 'Steam'], meta: 'Morning · just now', err: null },
      { mark: ['mark', 'worked', '✓'], title: 'Run a command Test', detail: ['CODE', 'tiny', 'echo hi && sleep 1'], meta: 'Morning · just now', err: null },
      { mark: ['mark', 'worked', '✓'], title: 'zap', detail: ['P', 'muted tiny clip', 'a long detail'], meta: 'Morning · just now', err: null },
    ]);
    assert.equal(await view.locator('ul.log span.tag').textContent(), 'Test');
    await close();
  });

  test('relative times', async () => {
    const now = T0 / 1000;
    const ages = [
      [-100, 'just now'],
      [0, 'just now'],
      [59.4, 'just now'],
      [59.5, '1 min ago'],
      [60, '1 min ago'],
      [3599, '59 min ago'],
      [3600, '1 h ago'],
      [86399, '23 h ago'],
    ];
    const day = [86400, 86400 * 40];
    const log = [...ages.map(([age]) => entry({ time: now - age, automation: '' })), ...day.map((age) => entry({ time: now - age, automation: '' }))];
    const { page, view, close } = await openView(automationsRecord({ log }));
    await view.locator('button', { hasText: 'Show all 10' }).click();
    const metas = await view.locator('ul.log .what > p.muted.tiny').allTextContents();
    const dates = await page.evaluate((times) => times.map((t) => new Date(t * 1000).toLocaleDateString()), day.map((age) => now - age));
    assert.deepEqual(metas, [...ages.map(([, t]) => t), ...dates]);
    await close();
  });

  test('times are worked out again at every refresh', async () => {
    const { page, clock, bridge, view, close } = await openView(automationsRecord({ log: [entry({ time: T0 / 1000 - 59, automation: '' })] }));
    await expectText(view.locator('ul.log .what > p.muted.tiny'), 'just now');
    await refreshOnce(page, clock, bridge);
    await expectText(view.locator('ul.log .what > p.muted.tiny'), '1 min ago');
    await close();
  });

  test('eight shown, "Show all 9" and "Show less"; folded again in a new view', async () => {
    const log = Array.from({ length: 9 }, (_, i) => entry({ detail: `e${i}` }));
    const { page, view, close } = await openView(automationsRecord({ log }));
    const entries = view.locator('ul.log > li');
    assert.equal(await entries.count(), 8);
    await view.locator('button.link.small', { hasText: 'Show all 9' }).click();
    await expectCount(entries, 9);
    await view.locator('button.link.small', { hasText: 'Show less' }).click();
    await expectCount(entries, 8);
    await view.locator('button', { hasText: 'Show all 9' }).click();
    await page.locator('[role=tab]', { hasText: 'Home' }).click();
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    await expectCount(page.locator('[data-view=automations] ul.log > li'), 8);
    await close();
  });

  test('eight entries need no button; "Clear" clears at once; an empty log says so', async () => {
    const log = Array.from({ length: 8 }, () => entry({}));
    const { page, bridge, view, close } = await openView(automationsRecord({ log }));
    await bridge.waitForCall('get_config');
    const activity = section(view, 'Recent activity');
    assert.equal(await activity.locator('button', { hasText: 'Show' }).count(), 0);
    bridge.on('automations_state', automationsRecord({ log: [] }));
    bridge.clear();
    await activity.locator('.head > button.link.small', { hasText: 'Clear' }).click();
    await expectText(
      activity.locator(':scope > p.muted.small'),
      'Nothing yet. What automations do here, and what this computer tells Vantrel, shows up here.',
    );
    assert.deepEqual(bridge.names(), ['clear_automation_log', 'automations_state']);
    assert.equal(await activity.locator('.head button').count(), 0);
    await settle(page);
    await close();
  });
});

describe('questions', () => {
  test('each waiting question in a compact card that keeps its sent notice across refreshes', async () => {
    const asks = [askRecord({ id: 1, title: 'First?' }), askRecord({ id: 2, kind: 'ask_text', title: 'Second?' })];
    const { page, clock, bridge, view, close } = await openView(automationsRecord({ asks }));
    const card = view.locator('section.questions[aria-live=polite]');
    assert.equal(await card.locator(':scope > h2').textContent(), 'Waiting for your answer');
    const boxes = card.locator(':scope > div.q > div.ask.compact');
    assert.deepEqual(await boxes.locator('p.title').allTextContents(), ['First?', 'Second?']);
    assert.equal(await card.locator('p.eyebrow').count(), 0);
    // The compact card takes no focus.
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BUTTON');

    bridge.clear();
    await boxes.nth(0).locator('button', { hasText: 'No' }).click();
    await expectText(boxes.nth(0).locator('p.ok.small'), '✓ Sent');
    assert.deepEqual(bridge.calls[0], { cmd: 'ask_answer', args: { id: '1', choice: 1, text: null, number: null } });
    await refreshOnce(page, clock, bridge);
    assert.equal(await boxes.nth(0).locator('p.ok.small').textContent(), '✓ Sent');
    bridge.on('automations_state', automationsRecord({ asks: [asks[1]] }));
    await refreshOnce(page, clock, bridge);
    await expectCount(boxes, 1);
    assert.equal(await boxes.locator('p.title').textContent(), 'Second?');
    assert.equal(await boxes.locator('p.ok').count(), 0);
    await close();
  });

  test('an answer being typed keeps its focus, caret and text while the view refreshes', async () => {
    const asks = [askRecord({ id: 2, kind: 'ask_text', title: 'Name?' })];
    const { page, clock, bridge, view, close } = await openView(automationsRecord({ asks }));
    const box = view.locator('section.questions div.ask.compact input');
    await box.click();
    await page.keyboard.type('Ada L');
    await page.keyboard.press('ArrowLeft');
    await refreshOnce(page, clock, bridge);
    await refreshOnce(page, clock, bridge);
    assert.deepEqual(
      await box.evaluate((el) => [document.activeElement === el, el.value, el.selectionStart]),
      [true, 'Ada L', 4],
    );
    await close();
  });
});

describe('outside texts', () => {
  test('are shown as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    const log = [{ time: T0 / 1000 - 30, automation: markup, kind: 'action', what: 'run_command', detail: markup, ok: false, message: markup, test: false }];
    const state = automationsRecord({
      run_commands: 'ask',
      approved_commands: [markup],
      log,
      asks: [askRecord({ id: 3, automation: markup, title: markup, choices: [markup] })],
    });
    const { page, errors, view, close } = await openView(state);
    await view.locator('ul.cmds code').waitFor();
    assert.equal(await view.locator('img').count(), 0);
    assert.equal(await view.locator('ul.cmds code').textContent(), markup);
    assert.equal(await view.locator('ul.log code').textContent(), markup);
    assert.equal(await view.locator('ul.log .err-inline').textContent(), markup);
    assert.equal(await view.locator('div.ask.compact p.title').textContent(), markup);
    assert.equal(await view.locator('div.ask.compact div.choices > button').textContent(), markup);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await close();
  });
});
