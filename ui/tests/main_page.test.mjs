// The embedded page in Chromium against vantrel-harness (the real command
// surface over loopback HTTP).
//
//   node ui/tests/main_page.test.mjs <path to vantrel-harness>

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Generous: the sanitizer run shares the machine with the other tests.
const LOADED_MACHINE_TIMEOUT = 90_000;

const HARNESS = process.argv[2] || process.env.VANTREL_HARNESS;
const CHROMIUM = process.env.VANTREL_CHROMIUM || '/usr/bin/chromium';
const POLL = ['status', 'automations_state', 'send_state', 'media_filter'];

if (!HARNESS) throw new Error('usage: node main_page.test.mjs <vantrel-harness>');

/** Starts the harness on a fresh settings folder, optionally with a settings file. */
async function startHarness(settings) {
  const home = mkdtempSync(join(tmpdir(), 'vantrel-ui-'));
  const configHome = join(home, 'config');
  mkdirSync(configHome);
  if (settings) {
    mkdirSync(join(configHome, 'vantrel'), { mode: 0o700 });
    writeFileSync(join(configHome, 'vantrel', 'desktop.json'), JSON.stringify(settings), { mode: 0o600 });
  }
  const child = spawn(HARNESS, [], {
    env: { ...process.env, XDG_CONFIG_HOME: configHome, HOME: home },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
      else reject(new Error(`harness said ${JSON.stringify(line)} instead of PORT <n>`));
    });
    child.once('exit', (code) => reject(new Error(`harness exited with ${code} before its port`)));
    child.once('error', reject);
  });
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    /** One bridge call made directly, as the page makes it. */
    async call(cmd, args = {}) {
      const res = await fetch(`${url}/__bridge/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args, label: 'main' }),
      });
      const reply = await res.json();
      assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
      return reply.value;
    },
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await gone;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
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

async function waitFor(what, cond, timeoutMs = LOADED_MACHINE_TIMEOUT) {
  const end = Date.now() + timeoutMs;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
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
    await waitFor('three poll ticks', () => calls.length >= 5 + 3 * POLL.length);
    await close();

    assert.deepEqual(
      calls.slice(0, 5).map((c) => c.cmd),
      ['get_config', 'status', 'media_filter', 'send_state', 'get_autostart'],
    );
    const ticks = calls.slice(5, 5 + 3 * POLL.length).map((c) => c.cmd);
    assert.deepEqual(ticks, [...POLL, ...POLL, ...POLL]);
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

  // Only "#ask=" with digits and nothing else opens a question view.
  for (const hash of ['#ask=', '#ask=12x', '#ask=-3', '#ask=12#x', '#ASK=1', '#x']) {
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
      { cmd: 'ask_get', args: { id: 7 }, label: 'ask-7' },
      { cmd: 'ask_get', args: { id: 7 }, label: 'ask-7' },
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
    assert.equal(await notif.getAttribute('class'), `small notif ${status.notifications}`);
    assert.equal(await notif.textContent(), `Notifications: ${status.notifications}`);
    assert.equal(await account.locator('p.service').textContent(), 'Service: http://127.0.0.1:9/api');
    assert.equal(await account.locator('button.ghost').textContent(), 'Sign out');
    assert.equal(await account.locator('button.primary').count(), 0);
    // No media session is chosen: no now playing card.
    assert.equal(status.track, null);
    assert.equal(await page.locator('section.np').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });
});
