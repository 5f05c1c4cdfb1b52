// The page's only way to the program: invoke(cmd, args) resolves with the
// command's JSON result or rejects with its error value (a text as a rule).
//
// Inside the program's web view the shell offers the script message handler
// "vantrel", whose reply is {ok, value} or {ok: false, error}. Anywhere else
// (the test harness in a browser) the same call goes to POST /__bridge/invoke.

export type Args = Record<string, unknown>;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

const HANDLER_NAME = 'vantrel';
const HTTP_PATH = '/__bridge/invoke';

/**
 * The id of a question window's address ("#ask=" then decimal digits, a "-"
 * allowed before them, and nothing else) as decimal text without leading
 * zeros, or null. Ids are 64-bit: they stay text, never a JavaScript number.
 */
export function askIdFromHash(hash: string): string | null {
  const m = /^#ask=(-?)0*([0-9]+)$/.exec(hash);
  if (!m) return null;
  return m[2] === '0' ? '0' : m[1] + m[2];
}

/** The label of the window that shows a page with this hash: "ask-<id>" or "main". */
export function labelForHash(hash: string): string {
  const id = askIdFromHash(hash);
  return id === null ? 'main' : 'ask-' + id;
}

// The hash is read once, when the page starts; a later change has no effect.
const ownLabel = labelForHash(window.location.hash);

/** The label of this page's window. */
export function windowLabel(): string {
  return ownLabel;
}

/** An error value as the text the page shows: a text unchanged, anything else described. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

const BAD_ANSWER = "The program's answer could not be read.";

// A JSON string, or a key with the number after it.
const KEYED_NUMBER = /("(?:[^"\\]|\\.)*")(?:(\s*:\s*)(-?[0-9][0-9.eE+-]*))?/g;

/**
 * The program's JSON text with every number under the key "id" written as its
 * decimal text, exactly as sent: ids are 64-bit, beyond what a number holds.
 */
export function idsAsText(json: string): string {
  if (!json.includes('"id"')) return json;
  return json.replace(KEYED_NUMBER, (whole: string, key: string, colon?: string, n?: string) =>
    key === '"id"' && n !== undefined ? `${key}${colon}"${n}"` : whole,
  );
}

function settle(reply: unknown): unknown {
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(idsAsText(reply));
    } catch {
      throw BAD_ANSWER;
    }
  }
  if (typeof reply !== 'object' || reply === null) throw BAD_ANSWER;
  const r = reply as { ok?: unknown; value?: unknown; error?: unknown };
  if (r.ok === true) return r.value === undefined ? null : r.value;
  if (r.ok === false) throw r.error === undefined || r.error === null ? BAD_ANSWER : r.error;
  throw BAD_ANSWER;
}

// The last answer text of each command called without arguments, with the
// value read from it: a poll that brings the same text again gets the same
// value back without reading it anew, and the views see at once that nothing
// changed. Nothing in the page changes a value it was given.
const lastAnswers = new Map<string, { text: string; value: unknown }>();

function settleText(cmd: string, args: Args, text: string): unknown {
  const kept = Object.keys(args).length === 0;
  const last = kept ? lastAnswers.get(cmd) : undefined;
  if (last !== undefined && last.text === text) return last.value;
  const value = settle(text);
  if (kept) lastAnswers.set(cmd, { text, value });
  return value;
}

async function viaHandler(handler: MessageHandler, cmd: string, args: Args): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (e) {
    throw errorText(e);
  }
  return typeof reply === 'string' ? settleText(cmd, args, reply) : settle(reply);
}

async function viaHttp(cmd: string, args: Args): Promise<unknown> {
  let body: string;
  try {
    const res = await fetch(HTTP_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, label: ownLabel }),
    });
    body = await res.text();
  } catch {
    throw "Couldn't reach the program.";
  }
  return settleText(cmd, args, body);
}

/** Calls one command of the program with its named arguments. */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.[HANDLER_NAME];
  const call = handler ? viaHandler(handler, cmd, args) : viaHttp(cmd, args);
  return call as Promise<T>;
}

// The last call of each command made with invokeInTurn, settled or not.
const turns = new Map<string, Promise<unknown>>();

/**
 * Calls a command once the previous call of the same command made this way
 * has been answered, so that changes reach the program in the order they
 * were made whatever the way to it (several HTTP connections keep no order).
 */
export function invokeInTurn<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const call = (turns.get(cmd) ?? Promise.resolve()).then(() => invoke<T>(cmd, args));
  const done = call.then(
    () => {},
    () => {},
  );
  turns.set(cmd, done);
  void done.then(() => {
    if (turns.get(cmd) === done) turns.delete(cmd);
  });
  return call;
}

/** Asks the shell to close this page's own window. */
export function closeWindow(): Promise<unknown> {
  return invoke('plugin:window|close', { label: ownLabel });
}
