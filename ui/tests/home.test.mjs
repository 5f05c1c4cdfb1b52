// Home: now playing, Account, Preferences, "Which apps to share" and the
// version footer, against a scripted bridge with a paused clock.
//
//   node ui/tests/home.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FakeBridge,
  Refusal,
  configRecord,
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
  settle,
  startHarness,
  statusRecord,
} from './support.mjs';

const RELOAD = ['get_config', 'status', 'media_filter', 'send_state'];

let harness, browser;
before(async () => {
  harness = await startHarness();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.stop();
});

const signedIn = (over = {}) => statusRecord({ configured: true, notifications: 'receiving', ...over });

function track(over = {}) {
  return {
    title: 'Song',
    artist: 'Band',
    album: null,
    art_url: null,
    duration_ms: null,
    position_ms: null,
    playing: true,
    app: 'Spotify',
    ...over,
  };
}

describe('now playing', () => {
  const cases = [
    { what: 'playing with an app', track: track(), lines: ['Now playing · Spotify', 'Song', 'Band'], img: null },
    { what: 'paused, no app', track: track({ playing: false, app: '' }), lines: ['Paused', 'Song', 'Band'], img: null },
    { what: 'no artist', track: track({ artist: null }), lines: ['Now playing · Spotify', 'Song', ''], img: null },
    {
      what: 'with art',
      track: track({ art_url: 'https://img.example/a.png' }),
      lines: ['Now playing · Spotify', 'Song', 'Band'],
      img: 'https://img.example/a.png',
    },
  ];
  for (const c of cases) {
    test(`the card: ${c.what}`, async () => {
      const bridge = new FakeBridge({ status: signedIn({ track: c.track }) });
      const { page, close } = await openMainPage(browser, harness, bridge);
      const card = page.locator('main > section.np');
      await card.waitFor();
      assert.deepEqual(
        await card.locator('.np-meta > p').evaluateAll((ps) => ps.map((p) => [p.className, p.textContent])),
        [
          ['muted eyebrow small', c.lines[0]],
          ['track', c.lines[1]],
          ['muted', c.lines[2]],
        ],
      );
      const img = card.locator('img.art');
      if (c.img === null) assert.equal(await img.count(), 0);
      else {
        assert.equal(await img.getAttribute('src'), c.img);
        assert.equal(await img.getAttribute('alt'), '');
      }
      // The card comes first in the Home view.
      assert.equal(await page.locator('main > section').first().getAttribute('class'), 'np');
      await close();
    });
  }

  test('no card while signed out, even with a track', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ track: track() }) });
    const { page, close } = await openMainPage(browser, harness, bridge);
    await page.locator('footer.ver').waitFor();
    assert.equal(await page.locator('section.np').count(), 0);
    await close();
  });
});

describe('Account', () => {
  for (const notifications of ['receiving', 'reconnecting', 'off']) {
    test(`signed in: the notification line carries "${notifications}"`, async () => {
      const bridge = new FakeBridge({ status: signedIn({ notifications }) });
      const { page, close } = await openMainPage(browser, harness, bridge);
      const account = sectionTitled(page, 'Account');
      await account.locator('p.ok').waitFor();
      assert.deepEqual(
        await account.locator(':scope > *').evaluateAll((es) => es.map((e) => [e.tagName, e.className, e.textContent])),
        [
          ['H2', '', 'Account'],
          ['P', 'ok', '✓ Connected — syncing now-playing to your dashboard.'],
          ['P', 'muted small', 'Sync starts automatically whenever the app runs.'],
          ['P', `small notif ${notifications}`, `Notifications: ${notifications}`],
          ['BUTTON', 'ghost', 'Sign out'],
        ],
      );
      assert.equal(await account.locator('p.notif > span.dot:first-child').count(), 1);
      await close();
    });
  }

  test('signing in: the button waits, then the reload shows the signed-in account', async () => {
    const answer = deferred();
    const bridge = new FakeBridge({ sign_in: () => answer.promise });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const account = sectionTitled(page, 'Account');
    const button = account.locator('button.primary');
    assert.equal(await button.textContent(), 'Sign in with Discord');
    await button.click();
    await expectText(button, 'Waiting for browser…');
    assert.equal(await button.isDisabled(), true);

    bridge.on('status', signedIn());
    bridge.clear();
    answer.resolve(null);
    await account.locator('button.ghost', { hasText: 'Sign out' }).waitFor();
    await eventually(() => assert.deepEqual(bridge.names(), RELOAD));
    await close();
  });

  const failures = [
    { what: 'sign_in fails', signIn: () => fail('sign-in timed out'), reload: null, message: 'sign-in timed out' },
    {
      what: 'the reload after it fails',
      signIn: null,
      reload: () => fail('settings unreadable'),
      message: 'settings unreadable',
    },
  ];
  for (const f of failures) {
    test(`sign-in message when ${f.what}; emptied by the next try`, async () => {
      const bridge = new FakeBridge();
      const { page, close } = await openMainPage(browser, harness, bridge);
      if (f.signIn) bridge.on('sign_in', f.signIn);
      if (f.reload) bridge.on('get_config', f.reload);
      const account = sectionTitled(page, 'Account');
      await account.locator('button.primary').click();
      await expectText(account.locator('p.err'), f.message);
      assert.equal(await account.locator('button.primary').textContent(), 'Sign in with Discord');
      assert.equal(await account.locator('button.primary').isEnabled(), true);

      const again = deferred();
      bridge.on('sign_in', () => again.promise);
      await account.locator('button.primary').click();
      await expectCount(account.locator('p.err'), 0);
      again.resolve(null);
      await close();
    });
  }

  test('a poll that brings the sign-in before sign_in returns shows the account at once', async () => {
    const answer = deferred();
    const bridge = new FakeBridge({ sign_in: () => answer.promise });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    await sectionTitled(page, 'Account').locator('button.primary').click();
    bridge.on('status', signedIn());
    await pollOnce(page, clock, bridge);
    await sectionTitled(page, 'Account').locator('p.ok').waitFor();
    answer.resolve(null);
    await close();
  });

  test('sign out reloads; a failed sign_out does not', async () => {
    const bridge = new FakeBridge({ status: signedIn() });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const account = sectionTitled(page, 'Account');
    bridge.on('sign_out', () => fail('disk full'));
    bridge.clear();
    await account.locator('button.ghost').click();
    await bridge.waitForCall('sign_out');
    await settle(page);
    assert.deepEqual(bridge.names(), ['sign_out']);
    assert.equal(await account.locator('p.err').count(), 0);

    bridge.on('sign_out', null).on('status', statusRecord());
    bridge.clear();
    await account.locator('button.ghost').click();
    await account.locator('button.primary').waitFor();
    await eventually(() => assert.deepEqual(bridge.names(), ['sign_out', ...RELOAD]));
    await close();
  });
});

describe('Preferences', () => {
  test('the toggles, the save-folder row between them, and the save row', async () => {
    const bridge = new FakeBridge({ get_autostart: true, get_config: configRecord({ open_links: true }) });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const prefs = sectionTitled(page, 'Preferences');
    const rows = await prefs.locator(':scope > *').evaluateAll((es) =>
      es.map((e) => [e.tagName, e.className, e.textContent, e.querySelector('input')?.checked ?? null]),
    );
    assert.deepEqual(rows, [
      ['H2', '', 'Preferences', null],
      ['LABEL', 'toggle', ' Scrobble to ListenBrainz', false],
      ['LABEL', 'toggle', ' Show notifications — the ones you send yourself through Vantrel', true],
      [
        'LABEL',
        'toggle',
        ' Open links straight away — links from your other devices open in your browser instead of showing a notification',
        true,
      ],
      ['DIV', 'savedir', 'Save received files to/home/user/DownloadsChange…', null],
      ['LABEL', 'toggle', ' Start on boot — launch in the background at login', true],
      ['DIV', 'row', 'Save ', null],
    ]);
    assert.deepEqual(
      await prefs.locator('label.toggle > span > span.muted.small').allTextContents(),
      [
        '— the ones you send yourself through Vantrel',
        '— links from your other devices open in your browser instead of showing a notification',
        '— launch in the background at login',
      ],
    );
    await close();
  });

  test('Save is disabled until the settings have loaded', async () => {
    const held = deferred();
    const bridge = new FakeBridge({ get_config: () => held.promise });
    const { page, close } = await openFakePage(browser, harness, bridge);
    await bridge.waitForCall('get_config');
    const save = sectionTitled(page, 'Preferences').locator('button', { hasText: 'Save' });
    assert.equal(await save.isDisabled(), true);
    held.resolve(configRecord());
    await eventually(async () => assert.equal(await save.isEnabled(), true));
    await close();
  });

  test('Save sends the loaded record with the changed toggles, then start at login, then "Saved."', async () => {
    const loaded = configRecord({ access_token: 'tok', media_mode: 'deny', save_dir: '/data' });
    const setConfig = deferred();
    const bridge = new FakeBridge({ get_config: loaded, set_config: () => setConfig.promise });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const prefs = sectionTitled(page, 'Preferences');
    await prefs.locator('label', { hasText: 'Scrobble' }).locator('input').check();
    await prefs.locator('label', { hasText: 'Show notifications' }).locator('input').uncheck();
    await prefs.locator('label', { hasText: 'Start on boot' }).locator('input').check();
    bridge.clear();
    await prefs.locator('button', { hasText: 'Save' }).click();
    const message = prefs.locator('.row > span.muted.small');
    await expectText(message, 'Saving…');
    assert.equal(await prefs.locator('button', { hasText: 'Save' }).isEnabled(), true);
    setConfig.resolve(null);
    await expectText(message, 'Saved.');
    assert.deepEqual(bridge.calls, [
      { cmd: 'set_config', args: { config: { ...loaded, scrobble_listenbrainz: true, notifications: false } } },
      { cmd: 'set_autostart', args: { enabled: true } },
    ]);

    // Unchanged, both are sent again.
    bridge.clear();
    await prefs.locator('button', { hasText: 'Save' }).click();
    await bridge.waitForCall('set_autostart');
    assert.deepEqual(bridge.names(), ['set_config', 'set_autostart']);
    await close();
  });

  const saveFailures = [
    { what: 'set_config', answers: { set_config: () => fail('Permission denied') }, calls: ['set_config'] },
    {
      what: 'set_autostart',
      answers: { set_autostart: () => fail("Couldn't write the autostart entry") },
      calls: ['set_config', 'set_autostart'],
    },
  ];
  for (const f of saveFailures) {
    test(`a failing ${f.what} shows its error after "Save"`, async () => {
      const bridge = new FakeBridge(f.answers);
      const { page, close } = await openMainPage(browser, harness, bridge);
      const prefs = sectionTitled(page, 'Preferences');
      bridge.clear();
      await prefs.locator('button', { hasText: 'Save' }).click();
      const error = Object.values(f.answers)[0];
      let text;
      try {
        error();
      } catch (e) {
        text = e.error;
      }
      await expectText(prefs.locator('.row > span.muted.small'), text);
      assert.deepEqual(bridge.names(), f.calls);
      await close();
    });
  }

  test('a reload replaces changed toggles but not "Start on boot"', async () => {
    const bridge = new FakeBridge({ status: signedIn() });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const prefs = sectionTitled(page, 'Preferences');
    await prefs.locator('label', { hasText: 'Scrobble' }).locator('input').check();
    await prefs.locator('label', { hasText: 'Start on boot' }).locator('input').check();
    bridge.on('status', statusRecord());
    await sectionTitled(page, 'Account').locator('button.ghost').click();
    await sectionTitled(page, 'Account').locator('button.primary').waitFor();
    await eventually(async () =>
      assert.equal(await prefs.locator('label', { hasText: 'Scrobble' }).locator('input').isChecked(), false),
    );
    assert.equal(await prefs.locator('label', { hasText: 'Start on boot' }).locator('input').isChecked(), true);
    await close();
  });
});

describe('Which apps to share', () => {
  const spotify = { key: 'spotify', name: 'Spotify', live: true, playing: true };
  const vlc = { key: 'vlc', name: 'VLC', live: true, playing: false };
  const old = { key: 'old', name: 'Old Player', live: false, playing: false };
  const cases = [
    { mode: 'all', known: [spotify], list: null, note: null },
    {
      mode: 'allow',
      known: [spotify, vlc, old],
      list: ['Spotify playing now', 'VLC open', 'Old Player'],
      note: 'Only ticked apps are shared. ',
    },
    {
      mode: 'deny',
      known: [],
      list: [],
      note: "Ticked apps are never shared. Apps appear here once they've played something.",
    },
    {
      mode: 'allow',
      known: [old],
      list: ['Old Player'],
      note: "Only ticked apps are shared. Apps appear here once they've played something.",
    },
  ];
  for (const c of cases) {
    test(`mode ${c.mode} with ${c.known.length} known apps`, async () => {
      const bridge = new FakeBridge({ media_filter: { mode: c.mode, apps: ['vlc'], known: c.known } });
      const { page, close } = await openMainPage(browser, harness, bridge);
      const section = sectionTitled(page, 'Which apps to share');
      const seg = section.locator('.seg[role=radiogroup][aria-label="Which apps"]');
      assert.deepEqual(await seg.locator('button[role=radio]').allTextContents(), ['All apps', 'Only these', 'All but these']);
      const checked = await seg
        .locator('button')
        .evaluateAll((bs) => bs.map((b) => [b.getAttribute('aria-checked'), b.className]));
      const at = { all: 0, allow: 1, deny: 2 }[c.mode];
      assert.deepEqual(checked, [0, 1, 2].map((i) => (i === at ? ['true', 'on'] : ['false', ''])));
      assert.equal(
        await section.locator('p.muted.small').first().textContent(),
        "Choose which apps can show what you're playing on Vantrel.",
      );
      if (c.list === null) {
        assert.equal(await section.locator('ul.apps').count(), 0);
        assert.equal(await section.locator('p.muted.small').count(), 1);
      } else if (c.list.length === 0) {
        assert.equal(await section.locator('ul.apps').count(), 0);
        assert.deepEqual(await section.locator('p.muted.small').allTextContents(), [
          "Choose which apps can show what you're playing on Vantrel.",
          "Play something in an app and it'll show up here.",
          c.note,
        ]);
      } else {
        assert.deepEqual(await section.locator('ul.apps > li label > span').allTextContents(), c.list);
        const ticks = await section.locator('ul.apps input[type=checkbox]').evaluateAll((is) => is.map((i) => i.checked));
        assert.deepEqual(ticks, c.known.map((k) => k.key === 'vlc'));
        assert.equal(await section.locator('ul.apps span.live').count(), c.known.filter((k) => k.playing).length);
        assert.equal(await section.locator(':scope > p.muted.small').last().textContent(), c.note);
      }
      await close();
    });
  }

  test('mode clicks and ticks send the whole filter at once, also for the chosen mode', async () => {
    const bridge = new FakeBridge({
      media_filter: { mode: 'all', apps: ['old'], known: [spotify, vlc, old] },
      set_media_filter: () => fail('not saved'),
    });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const section = sectionTitled(page, 'Which apps to share');
    bridge.clear();
    await section.locator('button', { hasText: 'All apps' }).click();
    await section.locator('button', { hasText: 'Only these' }).click();
    await section.locator('label', { hasText: 'VLC' }).locator('input').check();
    await section.locator('label', { hasText: 'Spotify' }).locator('input').check();
    await section.locator('label', { hasText: 'Old Player' }).locator('input').uncheck();
    await section.locator('button', { hasText: 'All but these' }).click();
    await bridge.waitForCalls(6);
    assert.deepEqual(
      bridge.calls.map((c) => [c.cmd, c.args]),
      [
        ['set_media_filter', { mode: 'all', apps: ['old'] }],
        ['set_media_filter', { mode: 'allow', apps: ['old'] }],
        ['set_media_filter', { mode: 'allow', apps: ['old', 'vlc'] }],
        ['set_media_filter', { mode: 'allow', apps: ['old', 'vlc', 'spotify'] }],
        ['set_media_filter', { mode: 'allow', apps: ['vlc', 'spotify'] }],
        ['set_media_filter', { mode: 'deny', apps: ['vlc', 'spotify'] }],
      ],
    );
    // The failures show nothing and the choice stays.
    assert.equal(await section.locator('[aria-checked=true]').textContent(), 'All but these');
    assert.equal(await section.locator('.err').count(), 0);
    await close();
  });

  test('a choice made while the filter is being read stays, with the apps the read brings', async () => {
    const read = deferred();
    const bridge = new FakeBridge({ media_filter: () => read.promise });
    const { page, close } = await openFakePage(browser, harness, bridge);
    const section = sectionTitled(page, 'Which apps to share');
    await bridge.waitForCall('media_filter');
    await section.locator('button', { hasText: 'All but these' }).click();
    read.resolve({ mode: 'allow', apps: ['old'], known: [spotify, vlc] });
    await bridge.waitForCall('get_autostart');
    await settle(page);
    assert.equal(await section.locator('[aria-checked=true]').textContent(), 'All but these');
    assert.deepEqual(await section.locator('ul.apps > li label > span').allTextContents(), ['Spotify playing now', 'VLC open']);
    assert.deepEqual(bridge.of('set_media_filter').map((c) => c.args), [{ mode: 'deny', apps: [] }]);
    await close();
  });

  test('an edit made while the one before is unanswered follows it, also when that one fails', async () => {
    const first = deferred();
    const bridge = new FakeBridge({
      media_filter: { mode: 'all', apps: [], known: [spotify, vlc] },
      set_media_filter: async () => {
        if (bridge.of('set_media_filter').length === 1) await first.promise;
      },
    });
    const { page, close } = await openMainPage(browser, harness, bridge);
    const section = sectionTitled(page, 'Which apps to share');
    bridge.clear();
    await section.locator('button', { hasText: 'All but these' }).click();
    await bridge.waitForCall('set_media_filter');
    await section.locator('label', { hasText: 'VLC' }).locator('input').check();
    // A call made after the tick reaches the bridge after anything the tick sent.
    await page.evaluate(() => window.__fakeBridge({ cmd: 'mark', args: {} }));
    assert.deepEqual(bridge.names(), ['set_media_filter', 'mark']);
    first.reject(new Refusal('not saved'));
    await bridge.waitForCall('set_media_filter', 2);
    assert.deepEqual(
      bridge.of('set_media_filter').map((c) => c.args),
      [
        { mode: 'deny', apps: [] },
        { mode: 'deny', apps: ['vlc'] },
      ],
    );
    await close();
  });

  for (const [ua, shown] of [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
  ]) {
    test(`the Mac remark ${shown ? 'shows' : 'does not show'} for "${ua.slice(13, 30)}…"`, async () => {
      const bridge = new FakeBridge({ media_filter: { mode: 'all', apps: [], known: [] } });
      const { page, close } = await openMainPage(browser, harness, bridge, { userAgent: ua });
      const section = sectionTitled(page, 'Which apps to share');
      const remark = section.locator('p', { hasText: 'On a Mac, Vantrel can see Spotify and Apple Music.' });
      for (const mode of ['All apps', 'Only these', 'All but these']) {
        await section.locator('button', { hasText: mode }).click();
        assert.equal(await remark.count(), shown ? 1 : 0, mode);
        if (shown) assert.equal(await section.locator(':scope > p').last().textContent(), await remark.textContent());
      }
      await close();
    });
  }
});

describe('version footer', () => {
  const cases = [
    { update: { state: 'idle', version: null }, text: 'Version 0.6.3', check: true },
    { update: { state: 'checking', version: null }, text: 'Version 0.6.3 · Checking for updates…', check: false },
    { update: { state: 'up_to_date', version: null }, text: 'Version 0.6.3 · Up to date', check: true },
    { update: { state: 'downloading', version: '0.7.0' }, text: 'Version 0.6.3 · Downloading update to v0.7.0…', check: false },
    { update: { state: 'downloading', version: null }, text: 'Version 0.6.3 · Downloading update', check: false },
    { update: { state: 'restarting', version: '0.7.0' }, text: 'Version 0.6.3 · Restarting to update to v0.7.0…', check: false },
    { update: { state: 'error', version: null }, text: "Version 0.6.3 · Couldn't check for updates", check: true },
    { update: { state: 'sideways', version: '1' }, text: 'Version 0.6.3', check: true },
    { update: null, text: 'Version 0.6.3', check: true },
  ];
  test('the update text and "Check now" for each update state', async () => {
    const bridge = new FakeBridge();
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    for (const c of cases) {
      bridge.on('status', statusRecord({ update: c.update }));
      await pollOnce(page, clock, bridge);
      const what = JSON.stringify(c.update);
      await expectText(page.locator('footer.ver > span.muted.small'), c.text);
      assert.equal(await page.locator('footer.ver > button.link.small').count(), c.check ? 1 : 0, what);
    }
    await close();
  });

  test('"Check now" asks for a check, then reads the status', async () => {
    const bridge = new FakeBridge();
    const { page, close } = await openMainPage(browser, harness, bridge);
    bridge.on('status', statusRecord({ update: { state: 'checking', version: null } }));
    bridge.clear();
    await page.locator('footer.ver button', { hasText: 'Check now' }).click();
    await expectText(page.locator('footer.ver > span'), 'Version 0.6.3 · Checking for updates…');
    assert.deepEqual(bridge.names(), ['check_updates', 'status']);
    await close();
  });
});

describe('send state in Preferences', () => {
  test('no save-folder row until a send state is known', async () => {
    const held = deferred();
    const bridge = new FakeBridge({ send_state: () => held.promise });
    const { page, close } = await openFakePage(browser, harness, bridge);
    await bridge.waitForCall('send_state');
    await settle(page);
    assert.equal(await page.locator('.savedir').count(), 0);
    held.resolve(sendStateRecord());
    await page.locator('.savedir').waitFor();
    await close();
  });
});
