// The embedded page in Chromium against vantrel-harness (the real command
// surface over loopback HTTP).
//
//   node ui/tests/main_page.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { LOADED_MACHINE_TIMEOUT, launchBrowser, startHarness, waitFor } from './support.mjs';

const POLL = ['status', 'automations_state', 'send_state', 'media_filter'];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

/** A new page that records every bridge call and every script error. */
async function openPage(harness, hash = '', initScript) {
  const context = await browser.newContext();
  context.setDefaultTimeout(LOADED_MACHINE_TIMEOUT);
  const page = await context.newPage();
  const calls = [];
  const errors = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/__bridge/invoke')) calls.push(JSON.parse(req.postData()));
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // Chromium asks for /favicon.ico by itself; the page has none.
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${harness.url}/index.html${hash}`);
  return { page, calls, errors, close: () => context.close() };
}

describe('signed out', () => {
  let harness;
  before(async () => {
    harness = await startHarness();
  });
  after(async () => {
    await harness?.stop();
  });

  test('the document holds only its head elements and the #app element', async () => {
    const res = await fetch(`${harness.url}/index.html`);
    assert.match(res.headers.get('content-type'), /^text\/html/);
    const html = await res.text();
    assert.ok(html.startsWith('<!DOCTYPE html>'), html.slice(0, 40));

    const { page, close } = await openPage(harness);
    const doc = await page.evaluate((text) => {
      const d = new DOMParser().parseFromString(text, 'text/html');
      const describe = (e) => ({
        tag: e.tagName.toLowerCase(),
        attrs: Object.fromEntries([...e.attributes].map((a) => [a.name, a.value])),
        text: e.textContent,
        children: e.children.length,
      });
      return {
        standards: d.compatMode === 'CSS1Compat',
        html: Object.fromEntries([...d.documentElement.attributes].map((a) => [a.name, a.value])),
        head: [...d.head.children].map(describe),
        body: [...d.body.children].map(describe),
      };
    }, html);
    await close();

    assert.equal(doc.standards, true);
    assert.deepEqual(doc.html, { lang: 'en' });
    assert.equal(doc.head.length, 5, JSON.stringify(doc.head));
    const [charset, viewport, title, script, link] = doc.head;
    assert.deepEqual(charset, { tag: 'meta', attrs: { charset: 'utf-8' }, text: '', children: 0 });
    assert.deepEqual(viewport.attrs, { name: 'viewport', content: 'width=device-width, initial-scale=1' });
    assert.deepEqual([title.tag, title.text], ['title', 'Vantrel Desktop']);
    assert.equal(script.tag, 'script');
    assert.equal(script.text, '', 'no inline script');
    assert.deepEqual(Object.keys(script.attrs).sort(), ['crossorigin', 'src', 'type']);
    assert.equal(script.attrs.type, 'module');
    assert.equal(script.attrs.crossorigin, '');
    assert.match(script.attrs.src, /^\/assets\/index-[A-Za-z0-9]{8}\.js$/);
    assert.equal(link.tag, 'link');
    assert.deepEqual(Object.keys(link.attrs).sort(), ['crossorigin', 'href', 'rel']);
    assert.equal(link.attrs.rel, 'stylesheet');
    assert.match(link.attrs.href, /^\/assets\/index-[A-Za-z0-9]{8}\.css$/);
    assert.deepEqual(doc.body, [{ tag: 'div', attrs: { id: 'app' }, text: '', children: 0 }]);

    for (const [path, type] of [
      [script.attrs.src, /^text\/javascript/],
      [link.attrs.href, /^text\/css/],
    ]) {
      const r = await fetch(harness.url + path);
      assert.equal(r.status, 200, path);
      assert.match(r.headers.get('content-type'), type, path);
    }
  });

  test('the main view shows the signed-out status and the version', async () => {
    const status = await harness.call('status');
    assert.equal(status.configured, false);

    const { page, errors, close } = await openPage(harness);
    await page.locator('footer.ver').waitFor();

    assert.equal(await page.locator('header.hero h1').textContent(), 'Desktop companion');
    assert.equal(await page.locator('header.hero p.eyebrow').textContent(), 'Vantrel');
    const pill = page.locator('header.hero .pill');
    assert.equal(await pill.textContent(), 'Signed out');
    assert.equal(await pill.getAttribute('class'), 'pill');

    const tabs = page.locator('[role=tablist][aria-label=Sections].seg.tabs [role=tab]');
    assert.deepEqual(await tabs.allTextContents(), ['Home', 'Automations']);
    assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'true');
    assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'false');
    assert.equal(await page.locator('.badge').count(), 0);

    assert.equal(await page.locator('section.np').count(), 0);
    const account = page.locator('section', { has: page.locator('h2', { hasText: 'Account' }) });
    assert.equal(
      await account.locator('p.muted.small').first().textContent(),
      'Sign in to link this desktop to your Vantrel account.',
    );
    const signIn = account.locator('button.primary');
    assert.equal(await signIn.textContent(), 'Sign in with Discord');
    assert.equal(await signIn.isEnabled(), true);

    assert.equal(await page.locator('footer.ver span.muted.small').textContent(), `Version ${status.version}`);
    assert.equal(await page.locator('footer.ver button.link.small').textContent(), 'Check now');
    assert.equal(
      await page.locator('p.muted.small.foot').textContent(),
      'Closing this window minimizes to the tray — Quit from the tray icon to exit.',
    );
    // Also catches anything the served Content-Security-Policy blocks.
    assert.deepEqual(errors, []);
    await close();
  });

  test('start-up reads come first and in order, then the poll keeps coming', async () => {
    const { calls, close } = await openPage(harness);
    const lastOfTick = POLL[POLL.length - 1];
    await waitFor('three whole poll ticks', () => calls.slice(5).filter((c) => c.cmd === lastOfTick).length >= 3);
    await close();

    assert.deepEqual(
      calls.slice(0, 5).map((c) => c.cmd),
      ['get_config', 'status', 'media_filter', 'send_state', 'get_autostart'],
    );
    // Each tick reads in order, but a slow tick may still run when the next
    // one starts: at every point, each poll read has come at most as often as
    // the one before it in the tick.
    const seen = new Map(POLL.map((cmd) => [cmd, 0]));
    for (const { cmd } of calls.slice(5)) {
      assert.ok(seen.has(cmd), `${cmd} is not a poll read`);
      seen.set(cmd, seen.get(cmd) + 1);
      for (let i = 1; i < POLL.length; i++)
        assert.ok(seen.get(POLL[i]) <= seen.get(POLL[i - 1]), `${POLL[i]} before its ${POLL[i - 1]}`);
    }
    for (const c of calls) {
      assert.deepEqual(c.args, {}, c.cmd);
      assert.equal(c.label, 'main', c.cmd);
    }
  });

  test('the Automations tab is chosen by its button and Home comes back', async () => {
    const { page, close } = await openPage(harness);
    const tabs = page.locator('[role=tab]');
    await tabs.nth(1).click();
    assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true');
    assert.equal(await tabs.nth(1).getAttribute('class'), 'on');
    assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'false');
    assert.equal(await page.locator('section', { hasText: 'Account' }).count(), 0);
    await tabs.nth(0).click();
    await page.locator('section h2', { hasText: 'Account' }).waitFor();
    await close();
  });

  // Only "#ask=" with digits (a "-" allowed before them) and nothing else opens a question view.
  for (const hash of ['#ask=', '#ask=12x', '#ask=-', '#ask=+3', '#ask=--3', '#ask=12#x', '#ASK=1', '#x']) {
    test(`the address ${hash} starts the main view`, async () => {
      const { page, calls, close } = await openPage(harness, hash);
      await page.locator('h1', { hasText: 'Desktop companion' }).waitFor();
      await waitFor('the first read', () => calls.length > 0);
      assert.equal(calls[0].cmd, 'get_config');
      assert.equal(calls[0].label, 'main');
      await close();
    });
  }

  test('a question window reads its ask and closes itself once it is over', async () => {
    const { page, calls, close } = await openPage(harness, '#ask=007');
    await page.locator('main p.muted', { hasText: 'This question is over.' }).waitFor();
    await waitFor('the close', () => calls.some((c) => c.cmd === 'plugin:window|close'));
    assert.equal(await page.locator('h1').count(), 0);
    await close();

    // Leading zeros are allowed: the id is 7 and the window is "ask-7".
    // The first read shows the ask is over; the close comes from the timer's read.
    assert.deepEqual(calls.slice(0, 3), [
      { cmd: 'ask_get', args: { id: '7' }, label: 'ask-7' },
      { cmd: 'ask_get', args: { id: '7' }, label: 'ask-7' },
      { cmd: 'plugin:window|close', args: { label: 'ask-7' }, label: 'ask-7' },
    ]);
  });

  // Inside the program the page talks to WebKit's message handler "vantrel";
  // here that handler relays to the harness, so the replies are real ones.
  test('the page uses the "vantrel" message handler when it is there', async () => {
    const relay = () => {
      window.__sent = [];
      window.webkit = {
        messageHandlers: {
          vantrel: {
            postMessage(message) {
              window.__sent.push(message);
              return fetch('/__bridge/invoke?relay', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ ...message, label: 'main' }),
              }).then((r) => r.json());
            },
          },
        },
      };
    };
    const context = await browser.newContext();
    context.setDefaultTimeout(LOADED_MACHINE_TIMEOUT);
    const page = await context.newPage();
    const direct = [];
    page.on('request', (req) => {
      if (req.url().endsWith('/__bridge/invoke')) direct.push(req.postData());
    });
    await page.addInitScript(relay);
    await page.goto(`${harness.url}/index.html`);
    await page.locator('footer.ver').waitFor();
    const status = await harness.call('status');
    assert.equal(await page.locator('footer.ver span.muted.small').textContent(), `Version ${status.version}`);

    // The reload's five reads go out one after another; the footer shows after the second.
    await page.waitForFunction(() => window.__sent.length >= 5);
    const sent = await page.evaluate(() => window.__sent);
    assert.deepEqual(sent.slice(0, 5), [
      { cmd: 'get_config', args: {} },
      { cmd: 'status', args: {} },
      { cmd: 'media_filter', args: {} },
      { cmd: 'send_state', args: {} },
      { cmd: 'get_autostart', args: {} },
    ]);
    assert.deepEqual(direct, [], 'no call bypasses the handler');
    await context.close();
  });
});

describe('signed in', () => {
  let harness;
  before(async () => {
    harness = await startHarness({
      api_url: 'http://127.0.0.1:9/api',
      access_token: 'token-1',
      refresh_token: 'refresh-1',
    });
  });
  after(async () => {
    await harness?.stop();
  });

  test('the header and Account show the connection from the settings', async () => {
    const status = await harness.call('status');
    assert.equal(status.configured, true);

    const { page, errors, close } = await openPage(harness);
    const pill = page.locator('header.hero .pill');
    await page.locator('header.hero .pill.on').waitFor();
    assert.equal(await pill.textContent(), 'Connected');

    const account = page.locator('section', { has: page.locator('h2', { hasText: 'Account' }) });
    assert.equal(
      await account.locator('p.ok').textContent(),
      '✓ Connected — syncing now-playing to your dashboard.',
    );
    const notif = account.locator('p.notif');
    // The long-poll runs meanwhile (against a closed port), so the state may move on;
    // the line's class and text always name the same state.
    const [cls, line] = await notif.evaluate((p) => [p.className, p.textContent]);
    const state = line.replace('Notifications: ', '');
    assert.ok(['receiving', 'reconnecting', 'off'].includes(state), line);
    assert.equal(cls, `small notif ${state}`);
    assert.equal(await account.locator('p', { hasText: 'Service' }).count(), 0);
    assert.equal(await account.locator('button.ghost').textContent(), 'Sign out');
    assert.equal(await account.locator('button.primary').count(), 0);
    // No media session is chosen: no now playing card.
    assert.equal(status.track, null);
    assert.equal(await page.locator('section.np').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });
});

// The page's edits reach the real settings and come back from them.
describe('settings through the page', () => {
  let harness;
  before(async () => {
    harness = await startHarness({
      api_url: 'http://127.0.0.1:9/api',
      access_token: 'token-1',
      refresh_token: 'refresh-1',
      seen_apps: [
        { key: 'spotify', name: 'Spotify' },
        { key: 'vlc', name: 'VLC' },
      ],
    });
  });
  after(async () => {
    await harness?.stop();
  });

  test('"Save" stores the toggles and start at login; a new page shows them', async () => {
    const { page, errors, close } = await openPage(harness);
    const prefs = page.locator('section', { has: page.locator('h2', { hasText: 'Preferences' }) });
    const save = prefs.locator('button', { hasText: 'Save' });
    await page.locator('footer.ver').waitFor();
    await prefs.locator('label', { hasText: 'Scrobble' }).locator('input').check();
    await prefs.locator('label', { hasText: 'Open links' }).locator('input').check();
    await prefs.locator('label', { hasText: 'Show notifications' }).locator('input').uncheck();
    await prefs.locator('label', { hasText: 'Start on boot' }).locator('input').check();
    await save.click();
    await prefs.locator('.row span', { hasText: 'Saved.' }).waitFor();
    assert.deepEqual(errors, []);
    await close();

    const stored = await harness.call('get_config');
    assert.equal(stored.scrobble_listenbrainz, true);
    assert.equal(stored.open_links, true);
    assert.equal(stored.notifications, false);
    // The rest is untouched.
    assert.equal(stored.api_url, 'http://127.0.0.1:9/api');
    assert.equal(stored.access_token, 'token-1');
    assert.equal(await harness.call('get_autostart'), true);
    const onDisk = JSON.parse(readFileSync(harness.settingsFile, 'utf8'));
    assert.equal(onDisk.open_links, true);

    const again = await openPage(harness);
    const prefs2 = again.page.locator('section', { has: again.page.locator('h2', { hasText: 'Preferences' }) });
    await again.page.locator('footer.ver').waitFor();
    const checked = async (label) => prefs2.locator('label', { hasText: label }).locator('input').isChecked();
    await waitFor('the start-at-login read', async () => await checked('Start on boot'));
    assert.deepEqual(
      [await checked('Scrobble'), await checked('Show notifications'), await checked('Open links'), await checked('Start on boot')],
      [true, false, true, true],
    );
    await again.close();
  });

  test('the app filter: a mode and ticks reach the program and come back', async () => {
    const { page, close } = await openPage(harness);
    const apps = page.locator('section', { has: page.locator('h2', { hasText: 'Which apps to share' }) });
    await page.locator('footer.ver').waitFor();
    await apps.locator('[role=radio]', { hasText: 'All but these' }).click();
    await apps.locator('label', { hasText: 'VLC' }).locator('input').check();
    await waitFor('the filter', async () => {
      const f = await harness.call('media_filter');
      return f.mode === 'deny' && f.apps.join() === 'vlc';
    });
    await apps.locator('label', { hasText: 'Spotify' }).locator('input').check();
    await apps.locator('label', { hasText: 'VLC' }).locator('input').uncheck();
    await waitFor('the second filter', async () => (await harness.call('media_filter')).apps.join() === 'spotify');
    await close();

    const again = await openPage(harness);
    const apps2 = again.page.locator('section', { has: again.page.locator('h2', { hasText: 'Which apps to share' }) });
    await apps2.locator('[aria-checked=true]', { hasText: 'All but these' }).waitFor();
    assert.deepEqual(
      await apps2.locator('ul.apps input').evaluateAll((is) => is.map((i) => i.checked)),
      [true, false],
    );
    assert.deepEqual(await apps2.locator('ul.apps label > span').allTextContents(), ['Spotify', 'VLC']);
    await again.close();
  });
});
