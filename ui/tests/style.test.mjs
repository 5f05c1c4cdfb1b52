// The look: both colour schemes, the shared and per-view rules, and
// screenshots of Home, Automations and a question window in each scheme
// (left in $VANTREL_TEST_ARTIFACTS).
//
//   node ui/tests/style.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  ARTIFACTS,
  FakeBridge,
  T0,
  askRecord,
  automationsRecord,
  device,
  launchBrowser,
  openFakePage,
  openMainPage,
  pollOnce,
  sendStateRecord,
  setHidden,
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

const SCHEMES = {
  dark: {
    '--bg': '#14121b', '--card': '#1e1b27', '--border': '#322c40', '--soft': '#2c2740', '--text': '#f4f1f9',
    '--muted': '#a79fb8', '--accent': '#7c5cff', '--accent2': '#8b6dff', '--accent-text': '#c3b6ff',
    '--accent-soft': '#2a2145', '--ok': '#7ee0a0', '--err': '#ff8fa3', '--warn': '#fbbf24',
    '--warn-soft': 'rgba(251, 191, 36, .1)', '--dot': '#6f6880',
  },
  light: {
    '--bg': '#f6f4fb', '--card': '#ffffff', '--border': '#e2dcee', '--soft': '#ece7f6', '--text': '#1d1828',
    '--muted': '#6b6380', '--accent': '#7c5cff', '--accent2': '#6a4bf0', '--accent-text': '#5b3fe0',
    '--accent-soft': '#efe9ff', '--ok': '#1f8f4e', '--err': '#c8324f', '--warn': '#a86500',
    '--warn-soft': 'rgba(217, 119, 6, .1)', '--dot': '#b5aec4',
  },
};

/** A colour as the browser computes it, for comparing. */
async function rgb(page, colour) {
  return page.evaluate((c) => {
    const e = document.createElement('i');
    e.style.color = c;
    document.body.append(e);
    const out = getComputedStyle(e).color;
    e.remove();
    return out;
  }, colour);
}

async function style(locator, props) {
  return locator.evaluate((e, ps) => {
    const s = getComputedStyle(e);
    return Object.fromEntries(ps.map((p) => [p, s.getPropertyValue(p)]));
  }, props);
}

const log = [
  { time: T0 / 1000 - 40, automation: 'Morning', kind: 'action', what: 'notify', detail: 'Good morning — the coffee machine is on and the blinds are up', ok: true, message: 'shown', test: false },
  { time: T0 / 1000 - 600, automation: 'Away', kind: 'trigger', what: 'idle', detail: '', ok: true, message: '', test: false },
  { time: T0 / 1000 - 7300, automation: 'Backup', kind: 'action', what: 'run_command', detail: 'rsync -a --delete ~/Documents/ /mnt/backup/documents/', ok: false, message: 'exit code 23', test: true },
];

function signedInBridge() {
  return new FakeBridge({
    status: statusRecord({
      configured: true,
      notifications: 'receiving',
      track: { title: 'A very long song title that goes on and on beyond the card', artist: 'The Band', album: null, art_url: null, duration_ms: null, position_ms: null, playing: true, app: 'Spotify' },
    }),
    send_state: sendStateRecord({
      devices: [device('p1', 'Pixel 8', 'phone'), device('l1', 'Work laptop', 'desktop', { online: false }), device('w1', 'Chrome', 'web')],
      jobs: [{ id: 3, dir: 'up', label: 'holiday.mov to Pixel 8', done: 7340032, total: 20971520, state: 'running', message: '' }],
      received: [
        { id: 'a', kind: 'link', from: 'Pixel 8', title: 'Train times', url: 'https://example.com/t', text: '', path: '', time: 0 },
        { id: 'b', kind: 'file', from: 'your browser', title: 'boarding-pass-with-a-very-long-file-name.pdf', url: '', path: '/home/u/Downloads/b.pdf', text: '', time: 0 },
        { id: 'c', kind: 'text', from: 'Pixel 8', title: '', url: '', path: '', text: 'Remember the milk', time: 0 },
      ],
      save_dir: '/home/user/Downloads/Vantrel/received/from-phone',
    }),
    media_filter: {
      mode: 'allow',
      apps: ['spotify'],
      known: [
        { key: 'spotify', name: 'Spotify', live: true, playing: true },
        { key: 'vlc', name: 'VLC media player', live: true, playing: false },
        { key: 'firefox', name: 'Firefox', live: false, playing: false },
      ],
    },
    automations_state: automationsRecord({
      subscriptions: [{ type: 'idle', params: { minutes: [5, 30] } }, { type: 'app_started', params: { apps: ['Steam'] } }],
      triggers: automationsRecord().triggers.map((t) => (t.type === 'battery_level' || t.type === 'charging' ? { ...t, note: 'This computer has no battery' } : t)),
      run_commands: 'ask',
      approved_commands: ['rsync -a --delete ~/Documents/ /mnt/backup/documents/'],
      log,
      asks: [askRecord({ id: 2, kind: 'permission', title: 'Run this command?', message: 'rsync -a ~/Photos /mnt/backup', choices: ['Allow', "Don't allow"], extra: null })],
    }),
  });
}

describe('colour schemes', () => {
  for (const scheme of ['dark', 'light']) {
    test(`every custom property takes its ${scheme} value`, async () => {
      const bridge = new FakeBridge();
      const { page, close } = await openMainPage(browser, harness, bridge, { colorScheme: scheme });
      const root = await page.evaluate((names) => {
        const s = getComputedStyle(document.documentElement);
        return { scheme: s.colorScheme, props: Object.fromEntries(names.map((n) => [n, s.getPropertyValue(n).trim()])) };
      }, Object.keys(SCHEMES[scheme]));
      assert.equal(root.scheme, scheme);
      for (const [name, value] of Object.entries(SCHEMES[scheme])) {
        assert.equal(await rgb(page, root.props[name]), await rgb(page, value), name);
      }
      const body = await style(page.locator('body'), ['background-color', 'color', 'margin', 'font-family']);
      assert.deepEqual(body, {
        'background-color': await rgb(page, SCHEMES[scheme]['--bg']),
        color: await rgb(page, SCHEMES[scheme]['--text']),
        margin: '0px',
        'font-family': 'system-ui, sans-serif',
      });
      await close();
    });
  }
});

describe('rules', () => {
  test('the connected pill: inline-flex, its green glowing dot pulses for ever over 2 s', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, close } = await openMainPage(browser, harness, bridge);
    // Declared inline-flex; as an item of the flex header it computes to "flex".
    const declared = await page.evaluate(() => {
      const walk = (rules) => {
        for (const r of rules) {
          if (r.selectorText === '.pill') return r.style.display;
          if (r.cssRules) {
            const found = walk(r.cssRules);
            if (found) return found;
          }
        }
        return null;
      };
      return walk([...document.styleSheets].flatMap((s) => [...s.cssRules]));
    });
    assert.equal(declared, 'inline-flex');
    const pill = await style(page.locator('.pill'), ['flex-shrink', 'gap', 'font-size', 'padding', 'border-radius', 'background-color', 'color']);
    assert.deepEqual(pill, {
      'flex-shrink': '0',
      gap: '7px',
      'font-size': '12px',
      padding: '6px 12px',
      'border-radius': '999px',
      'background-color': await rgb(page, '#4ade801f'),
      color: await rgb(page, SCHEMES.dark['--ok']),
    });
    const dot = await style(page.locator('.pill .dot'), ['width', 'height', 'background-color', 'box-shadow', 'animation-name']);
    assert.deepEqual(dot, {
      width: '8px',
      height: '8px',
      'background-color': await rgb(page, '#4ade80'),
      'box-shadow': `${await rgb(page, '#4ade80')} 0px 0px 8px 0px`,
      'animation-name': 'none', // stepped by the script: a CSS animation keeps WebKit drawing every frame
    });
    await close();
  });

  // The pulse in ten steps of 200 ms: to .4 at the half of each 2 s period and back to 1.
  const PULSE = ['1', '0.88', '0.76', '0.64', '0.52', '0.4', '0.52', '0.64', '0.76', '0.88'];
  const pulseNow = (page) =>
    page.evaluate(() => ({ now: performance.now(), opacity: getComputedStyle(document.querySelector('.pill .dot')).opacity }));
  const expectedPulse = (now) => PULSE[Math.floor((((now % 2000) + 2000) % 2000) / 200)];

  test('the connected dot pulses for ever over 2 s, stands still while hidden, is on time again when shown', async () => {
    const bridge = new FakeBridge({ status: statusRecord({ configured: true }) });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    const seen = [];
    for (let i = 0; i < 20; i++) {
      await clock.runFor(200);
      const { now, opacity } = await pulseNow(page);
      assert.equal(opacity, expectedPulse(now), `at ${now} ms`);
      seen.push(opacity);
    }
    assert.deepEqual([...new Set(seen)].sort(), [...new Set(PULSE)].sort(), 'every step of the curve shows');

    // An hour on, it still pulses.
    await clock.fastForward(3_600_000);
    for (let i = 0; i < 10; i++) {
      await clock.runFor(200);
      const { now, opacity } = await pulseNow(page);
      assert.equal(opacity, expectedPulse(now), `an hour on, at ${now} ms`);
    }

    await setHidden(page, true);
    const held = (await pulseNow(page)).opacity;
    for (let i = 0; i < 10; i++) {
      await clock.runFor(200);
      assert.equal((await pulseNow(page)).opacity, held, 'a hidden page leaves the dot alone');
    }
    await clock.runFor(100);
    await setHidden(page, false);
    const shown = await pulseNow(page);
    assert.equal(shown.opacity, expectedPulse(shown.now), 'shown again, the dot is where the period stands');
    await clock.runFor(200);
    const next = await pulseNow(page);
    assert.equal(next.opacity, expectedPulse(next.now));
    await close();
  });

  test('signed out, the dot stays still at full opacity', async () => {
    let configured = true;
    const bridge = new FakeBridge({ status: () => statusRecord({ configured }) });
    const { page, clock, close } = await openMainPage(browser, harness, bridge);
    await clock.runFor(600);
    configured = false;
    await pollOnce(page, clock, bridge);
    await page.locator('.pill:not(.on)').waitFor();
    for (let i = 0; i < 10; i++) {
      await clock.runFor(200);
      const { opacity } = await pulseNow(page);
      assert.equal(opacity, '1');
    }
    assert.equal(await page.locator('.pill .dot').evaluate((d) => d.style.opacity), '');
    await close();
  });

  test('shared rules: err after small, the now-playing eyebrow, disabled buttons', async () => {
    const bridge = signedInBridge();
    const { page, close } = await openMainPage(browser, harness, bridge);
    await page.locator('.np').waitFor();
    assert.deepEqual(await style(page.locator('.np .eyebrow'), ['color', 'font-size', 'font-weight', 'text-transform']), {
      color: await rgb(page, SCHEMES.dark['--muted']),
      'font-size': '12.8px',
      'font-weight': '700',
      'text-transform': 'uppercase',
    });
    const disabled = page.locator('button', { hasText: 'Send text' });
    assert.deepEqual(await style(disabled, ['opacity', 'cursor']), { opacity: '0.6', cursor: 'wait' });
    await page.evaluate(() => {
      const p = document.createElement('p');
      p.className = 'err small';
      p.id = 'probe';
      document.querySelector('main').append(p);
    });
    assert.deepEqual(await style(page.locator('#probe'), ['font-size', 'margin-top']), { 'font-size': '13.6px', 'margin-top': '8px' });
    await close();
  });

  test('long texts stay on one line with an ellipsis; the apps list scrolls past 180px', async () => {
    const bridge = signedInBridge();
    const many = Array.from({ length: 20 }, (_, i) => ({ key: `k${i}`, name: `App ${i}`, live: false, playing: false }));
    bridge.on('media_filter', { mode: 'allow', apps: [], known: many });
    const { page, close } = await openMainPage(browser, harness, bridge);
    for (const sel of ['.track', '.received .clip', '.savedir .path']) {
      const s = await page.locator(sel).first().evaluate((e) => {
        const c = getComputedStyle(e);
        return [c.whiteSpace, c.overflow, c.textOverflow, e.scrollWidth > e.clientWidth];
      });
      assert.deepEqual(s.slice(0, 3), ['nowrap', 'hidden', 'ellipsis'], sel);
    }
    const apps = page.locator('ul.apps');
    const box = await apps.evaluate((e) => [getComputedStyle(e).maxHeight, getComputedStyle(e).overflowY, e.clientHeight, e.scrollHeight > e.clientHeight]);
    assert.deepEqual(box, ['180px', 'auto', 180, true]);
    await close();
  });

  test('the main view\'s rules do not reach the Automations view, and the compact card keeps its own', async () => {
    const bridge = signedInBridge();
    const { page, close } = await openMainPage(browser, harness, bridge);
    await page.locator('[role=tab]', { hasText: 'Automations' }).click();
    const view = page.locator('[data-view=automations]');
    await view.locator('ul.log').waitFor();
    // `what` and `clip`: the Automations view's look, not the received list's.
    assert.deepEqual(await style(view.locator('ul.log .what').first(), ['display', 'flex-direction', 'gap']), {
      display: 'flex',
      'flex-direction': 'column',
      gap: '2px',
    });
    // `dot` in the status badge: 7px, green for ready.
    assert.deepEqual(await style(view.locator('.state .dot'), ['width', 'background-color', 'box-shadow']), {
      width: '7px',
      'background-color': await rgb(page, '#4ade80'),
      'box-shadow': 'none',
    });
    // A main-view rule placed on an element inside the Automations view does nothing there.
    await page.evaluate(() => {
      const v = document.querySelector('[data-view=automations]');
      const t = document.createElement('textarea');
      t.id = 'probe';
      const r = document.createElement('div');
      r.className = 'row tight';
      r.id = 'probe-row';
      v.querySelector('section').append(t, r);
    });
    assert.notEqual((await style(page.locator('#probe'), ['margin-top']))['margin-top'], '10px');
    assert.deepEqual(await style(page.locator('#probe-row'), ['margin-top', 'gap']), { 'margin-top': '12px', gap: '10px' });
    // The questions card and the compact card in its box.
    assert.deepEqual(await style(view.locator('section.questions'), ['display', 'gap', 'background-color']), {
      display: 'flex',
      gap: '12px',
      'background-color': await rgb(page, SCHEMES.dark['--accent-soft']),
    });
    const card = view.locator('.q .ask.compact');
    assert.deepEqual(await style(card, ['display', 'flex-direction', 'gap']), { display: 'flex', 'flex-direction': 'column', gap: '6px' });
    assert.equal((await style(card.locator('.title'), ['font-size']))['font-size'], '14.72px');
    const primary = card.locator('.choices .primary');
    const p = await primary.evaluate((e) => [getComputedStyle(e).marginTop, e.getBoundingClientRect().width < e.parentElement.getBoundingClientRect().width]);
    assert.deepEqual(p, ['0px', true]);
    // The note under a switch is a block in --warn.
    assert.deepEqual(await style(view.locator('.note').first(), ['display', 'color']), { display: 'block', color: await rgb(page, SCHEMES.dark['--warn']) });
    await close();
  });
});

// The web engine draws a check box light whatever the page's scheme (WebKitGTK
// paints a white square on the dark cards): the page draws its own.
describe('check boxes', () => {
  for (const scheme of ['dark', 'light']) {
    test(`check boxes take the ${scheme} scheme's colours, ticked ones the accent colour`, async () => {
      const { page, close } = await openMainPage(browser, harness, new FakeBridge(), { colorScheme: scheme });
      const colours = SCHEMES[scheme];
      const boxes = page.locator('label.toggle input[type=checkbox]');
      // "Scrobble to ListenBrainz" is off, "Show notifications" on.
      const [unticked, ticked] = [boxes.nth(0), boxes.nth(1)];
      assert.equal(await unticked.isChecked(), false);
      assert.equal(await ticked.isChecked(), true);
      const props = ['appearance', 'background-color', 'border-top-color', 'width', 'height'];
      assert.deepEqual(await style(unticked, props), {
        appearance: 'none',
        'background-color': await rgb(page, colours['--bg']),
        'border-top-color': await rgb(page, colours['--muted']),
        width: '16px',
        height: '16px',
      });
      assert.deepEqual(await style(ticked, props), {
        appearance: 'none',
        'background-color': await rgb(page, colours['--accent2']),
        'border-top-color': await rgb(page, colours['--accent2']),
        width: '16px',
        height: '16px',
      });
      assert.match(await ticked.evaluate((e) => getComputedStyle(e).backgroundImage), /^url\("data:image\/svg\+xml/);
      assert.equal(await unticked.evaluate((e) => getComputedStyle(e).backgroundImage), 'none');
      await close();
    });
  }
});

describe('screenshots', () => {
  for (const scheme of ['dark', 'light']) {
    test(`Home, Automations and a question window in the ${scheme} scheme`, async () => {
      const dir = ARTIFACTS || join(process.cwd(), 'test-artifacts');
      mkdirSync(dir, { recursive: true });
      const bridge = signedInBridge();
      const { page, close } = await openMainPage(browser, harness, bridge, { colorScheme: scheme });
      await page.locator('.np').waitFor();
      await page.screenshot({ path: join(dir, `ui-home-${scheme}.png`), fullPage: true, animations: 'disabled' });
      await page.locator('[role=tab]', { hasText: 'Automations' }).click();
      await page.locator('ul.log').waitFor();
      await settle(page);
      await page.screenshot({ path: join(dir, `ui-automations-${scheme}.png`), fullPage: true, animations: 'disabled' });
      await close();

      const askBridge = new FakeBridge({
        ask_get: askRecord({ id: 3, kind: 'ask_number', title: 'How many minutes?', message: 'The timer starts when you answer.\nRound numbers please.', automation: 'Kitchen timer', extra: { placeholder: '', min: 1, max: 120 } }),
      });
      const ask = await openFakePage(browser, harness, askBridge, { hash: '#ask=3', colorScheme: scheme });
      await ask.page.locator('.ask input').waitFor();
      await ask.page.screenshot({ path: join(dir, `ui-question-${scheme}.png`), animations: 'disabled' });
      await ask.close();
    });
  }
});
