// What the page tests share: Chromium, vantrel-harness (which serves the
// embedded page with its Content-Security-Policy, and the real command
// surface), a scripted bridge in place of the program, and a paused clock.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Generous: the sanitizer run shares the machine with the other tests.
export const LOADED_MACHINE_TIMEOUT = Number(process.env.VANTREL_UI_WAIT_MS) || 90_000;

export const HARNESS = process.argv[2] || process.env.VANTREL_HARNESS;
const CHROMIUM = process.env.VANTREL_CHROMIUM || '/usr/bin/chromium';
export const ARTIFACTS = process.env.VANTREL_TEST_ARTIFACTS || '';

if (!HARNESS) throw new Error('usage: node <test>.mjs <vantrel-harness>');

/** Reads the lines a child prints first, until `done(lines)` is true. */
function firstLines(child, what, done) {
  return new Promise((resolve, reject) => {
    const lines = [];
    const reader = createInterface({ input: child.stdout });
    reader.on('line', (line) => {
      lines.push(line);
      if (done(lines)) resolve(lines);
    });
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code} before it said its address`)));
    child.once('error', reject);
  });
}

/** The port a child says on its first line ("PORT <n>"), and the first `count` lines. */
async function firstLinesWithPort(child, what, count = 1) {
  const lines = await firstLines(child, what, (ls) => ls.length >= count);
  const m = /^PORT (\d+)$/.exec(lines[0]);
  if (!m) throw new Error(`${what} said ${JSON.stringify(lines[0])} instead of PORT <n>`);
  return { port: Number(m[1]), lines };
}

/** Starts the harness on a fresh settings folder, optionally with a settings file and more environment. */
export async function startHarness(settings, env = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vantrel-ui-'));
  const configHome = join(home, 'config');
  mkdirSync(configHome);
  if (settings) {
    mkdirSync(join(configHome, 'vantrel'), { mode: 0o700 });
    writeFileSync(join(configHome, 'vantrel', 'desktop.json'), JSON.stringify(settings), { mode: 0o600 });
  }
  // Every folder of its own: the harness removes what a killed run left there.
  const own = { XDG_CONFIG_HOME: configHome, HOME: home };
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CACHE_HOME', 'cache'], ['XDG_STATE_HOME', 'state'], ['XDG_RUNTIME_DIR', 'run']]) {
    mkdirSync(join(home, sub), { mode: 0o700 });
    own[name] = join(home, sub);
  }
  const child = spawn(HARNESS, [], {
    env: { ...process.env, ...own, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const { port } = await firstLinesWithPort(child, 'the harness');
  const url = `http://127.0.0.1:${port}`;
  return {
    url,
    home,
    settingsFile: join(configHome, 'vantrel', 'desktop.json'),
    /** One bridge call made directly, as the page makes it; answers the reply. */
    async invoke(cmd, args = {}, label = 'main') {
      const res = await fetch(`${url}/__bridge/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args, label }),
      });
      return res.json();
    },
    /** One bridge call that must succeed; answers its value. */
    async call(cmd, args = {}) {
      const reply = await this.invoke(cmd, args);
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

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export async function waitFor(what, cond, timeoutMs = LOADED_MACHINE_TIMEOUT) {
  const end = Date.now() + timeoutMs;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A promise with its resolve and reject at hand. */
export function deferred() {
  let resolve, reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A command's error: an answer handler that throws this makes the call fail with `text`. */
export class Refusal {
  constructor(error) {
    this.error = error;
  }
}

export const fail = (error) => {
  throw new Refusal(error);
};

export const T0 = Date.parse('2026-12-13T12:00:00Z');

// ---------------------------------------------------------------------------
// Records as the program answers them.

export function statusRecord(over = {}) {
  return {
    configured: false,
    api_url: 'https://vantrel.app/api',
    track: null,
    version: '0.6.3',
    update: { state: 'idle', version: null },
    notifications: 'off',
    tray: true,
    ...over,
  };
}

export function configRecord(over = {}) {
  return {
    api_url: 'https://vantrel.app/api',
    access_token: '',
    refresh_token: '',
    scrobble_listenbrainz: false,
    media_mode: 'all',
    media_apps: [],
    seen_apps: [],
    notifications: true,
    notify_cursor: '',
    save_dir: '',
    open_links: false,
    automations: true,
    automations_off: [],
    run_commands: 'off',
    approved_commands: [],
    share_clipboard: false,
    ...over,
  };
}

export function sendStateRecord(over = {}) {
  return {
    signed_in: false,
    devices: [],
    devices_error: null,
    ringing: false,
    jobs: [],
    received: [],
    save_dir: '/home/user/Downloads',
    ...over,
  };
}

export function device(id, name, kind = 'phone', over = {}) {
  return { id, name, kind, online: true, can_receive: true, self: false, ...over };
}

const ACTION_TYPES = ['notify', 'open_url', 'open_app', 'media', 'set_volume', 'clipboard', 'lock_screen', 'speak', 'ring', 'ask', 'ask_text', 'ask_number', 'get_values'];
const TRIGGER_TYPES = ['startup', 'app_started', 'app_closed', 'idle', 'active', 'screen', 'battery_level', 'charging'];
const VALUE_TYPES = ['active_app', 'idle_seconds', 'volume', 'clipboard', 'name', 'os', 'battery', 'charging'];

export function automationsRecord(over = {}) {
  const rows = (types) => types.map((type) => ({ type, on: true, note: null }));
  return {
    signed_in: true,
    enabled: true,
    status: 'ready',
    error: null,
    subscriptions: [],
    actions: rows(ACTION_TYPES),
    triggers: rows(TRIGGER_TYPES),
    values: rows(VALUE_TYPES).map((v) => (v.type === 'clipboard' ? { ...v, on: false } : v)),
    run_commands: 'off',
    approved_commands: [],
    log: [],
    asks: [],
    ...over,
  };
}

export function askRecord(over = {}) {
  return {
    id: 7,
    kind: 'ask',
    automation: 'Evening',
    title: 'Dim the lights?',
    message: '',
    choices: ['Yes', 'No'],
    extra: { placeholder: '', min: null, max: null },
    expires_at: 0,
    ...over,
  };
}

// ---------------------------------------------------------------------------
// The scripted bridge.

/**
 * Stands in for the program behind WebKit's message handler. Each command is
 * answered by its entry in `answers`: a value, or a function of the arguments
 * that returns a value or a promise of one, or throws a Refusal (the command's
 * error). Every call is recorded in order.
 */
export class FakeBridge {
  constructor(answers = {}) {
    this.calls = [];
    this.answers = {
      get_config: configRecord(),
      status: statusRecord(),
      media_filter: { mode: 'all', apps: [], known: [] },
      send_state: sendStateRecord(),
      automations_state: automationsRecord({ signed_in: false }),
      get_autostart: false,
      ...answers,
    };
  }

  /** Sets the answer of one command (see the class comment). */
  on(cmd, answer) {
    this.answers[cmd] = answer;
    return this;
  }

  async attach(context) {
    await context.exposeBinding('__fakeBridge', async (_source, message) => this.#reply(message));
    await context.addInitScript(() => {
      window.webkit = {
        messageHandlers: { vantrel: { postMessage: (message) => window.__fakeBridge(message) } },
      };
    });
  }

  async #reply(message) {
    this.calls.push(message);
    const answer = Object.hasOwn(this.answers, message.cmd) ? this.answers[message.cmd] : null;
    try {
      const value = typeof answer === 'function' ? await answer(message.args, message) : answer;
      return { ok: true, value: value === undefined ? null : value };
    } catch (e) {
      if (e instanceof Refusal) return { ok: false, error: e.error };
      throw e;
    }
  }

  names() {
    return this.calls.map((c) => c.cmd);
  }

  /** The calls of one command, in order. */
  of(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Forgets the calls so far. */
  clear() {
    this.calls.length = 0;
  }

  async waitForCalls(n, what = `${n} calls`) {
    await waitFor(what, () => this.calls.length >= n);
  }

  async waitForCall(cmd, count = 1) {
    await waitFor(`${count} × ${cmd}`, () => this.of(cmd).length >= count);
  }
}

/**
 * A page of the embedded document with the scripted bridge and a paused clock
 * at T0 (timers fire only through `clock.runFor`). Records script errors.
 */
export async function openFakePage(
  browser,
  harness,
  bridge,
  { hash = '', colorScheme = 'dark', userAgent, viewport = { width: 420, height: 560 } } = {},
) {
  const context = await browser.newContext({ colorScheme, userAgent, viewport });
  context.setDefaultTimeout(LOADED_MACHINE_TIMEOUT);
  await bridge.attach(context);
  await context.clock.install({ time: T0 - 1000 });
  await context.clock.pauseAt(T0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // Chromium asks for /favicon.ico by itself; the page has none.
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  await page.goto(`${harness.url}/index.html${hash}`);
  return {
    page,
    errors,
    clock: context.clock,
    close: () => context.close(),
  };
}

/** The main view fully started: reload, autostart read, and the poll's timer set. */
export async function openMainPage(browser, harness, bridge, options) {
  const opened = await openFakePage(browser, harness, bridge, options);
  await bridge.waitForCall('get_autostart');
  await settle(opened.page);
  return opened;
}

/** Lets the page finish what the answers so far started (answers arrive as tasks). */
export async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

/** Runs the clock for one poll period and waits until the tick's calls have been answered. */
export async function pollOnce(page, clock, bridge, cmds = ['status', 'automations_state', 'send_state', 'media_filter']) {
  const before = bridge.calls.length;
  await clock.runFor(2000);
  await waitFor('a poll tick', () => bridge.calls.length >= before + cmds.length);
  await settle(page);
}

/** Hides or shows the page as the web view does when its window is closed to the tray or shown again. */
export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** A section of the Home view by its heading text. */
export function sectionTitled(page, title) {
  return page.locator('section', { has: page.locator(':scope > h2', { hasText: title }) });
}

/** The texts of the elements a locator finds. */
export async function texts(locator) {
  return locator.allTextContents();
}

/** Retries an assertion until it passes (the page answers asynchronously). */
export async function eventually(check, timeoutMs = LOADED_MACHINE_TIMEOUT) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

/** Asserts that a locator's text becomes `expected`. */
export async function expectText(locator, expected) {
  await eventually(async () => assert.equal(await locator.textContent(), expected));
}

/** Asserts that a locator finds `n` elements. */
export async function expectCount(locator, n) {
  await eventually(async () => assert.equal(await locator.count(), n));
}

// ---------------------------------------------------------------------------
// The fake Vantrel service (tools/fake-service), for end-to-end tests.

export const FAKE_SERVICE = process.argv[3] || process.env.VANTREL_FAKE_SERVICE;

/**
 * Starts vantrel-fake-service with these arguments (e.g. ['--demo']). With
 * --demo, `settings` is the settings file that signs a program in to it.
 */
export async function startFakeService(args = []) {
  if (!FAKE_SERVICE) throw new Error('usage: node <test>.mjs <vantrel-harness> <vantrel-fake-service>');
  const demo = args.includes('--demo');
  const child = spawn(FAKE_SERVICE, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const { port, lines } = await firstLinesWithPort(child, 'the fake service', demo ? 2 : 1);
  const url = `http://127.0.0.1:${port}`;
  const settings = demo ? JSON.parse(lines[1].replace(/^SETTINGS /, '')) : null;
  return {
    url,
    settings,
    /** The requests it received so far: {method, path, query, headers: [[name, value]], body}. */
    async requests(path) {
      const all = await (await fetch(`${url}/__fake/requests`)).json();
      return path === undefined ? all : all.filter((r) => r.path === path);
    },
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await gone;
      }
    },
  };
}

/** A recorded request's header, by name without case. */
export function headerOf(request, name) {
  const found = request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase());
  return found ? found[1] : undefined;
}
