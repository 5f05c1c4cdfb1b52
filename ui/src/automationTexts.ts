// The Automations view's labels and sentences for the engine's names.

import { isolate, joinOr } from './format';

export interface Label {
  label: string;
  description?: string;
}

export const ACTION_LABELS: Record<string, Label> = {
  notify: { label: 'Show a notification', description: "On this computer's screen" },
  open_url: { label: 'Open a link', description: 'In your browser (web links only)' },
  open_app: { label: 'Open an app', description: "One that's installed here" },
  media: { label: 'Control music and videos', description: 'Play, pause, next and previous' },
  set_volume: { label: 'Change the volume', description: 'Set a level, mute or unmute' },
  clipboard: { label: 'Copy text', description: 'Put text on the clipboard' },
  lock_screen: { label: 'Lock the screen', description: 'Like pressing lock yourself' },
  speak: { label: 'Say something out loud', description: "With the computer's voice" },
  ring: { label: 'Ring this computer', description: 'A loud alarm until you stop it' },
  ask: { label: 'Ask you a question', description: 'With buttons to pick from' },
  ask_text: { label: 'Ask you to type an answer', description: 'In a small window' },
  ask_number: { label: 'Ask you for a number', description: 'In a small window' },
  get_values: { label: 'Read values', description: 'Only the ones ticked below' },
};

export const TRIGGER_LABELS: Record<string, Label> = {
  startup: { label: 'This computer starts or wakes up' },
  app_started: { label: 'An app opens', description: 'Only apps your automations name are reported' },
  app_closed: { label: 'An app closes', description: 'Same: only the apps named' },
  idle: { label: "You've been away", description: 'No mouse or keyboard for a while' },
  active: { label: "You're back", description: 'After being away' },
  screen: { label: 'The screen locks or unlocks' },
  battery_level: { label: 'The battery gets low or full' },
  charging: { label: "It's plugged in or unplugged" },
};

export const VALUE_LABELS: Record<string, Label> = {
  active_app: { label: 'The app in front' },
  idle_seconds: { label: "How long you've been away" },
  volume: { label: 'The volume' },
  name: { label: "This computer's name" },
  os: { label: 'Its system (Windows, macOS or Linux)' },
  battery: { label: 'Battery level' },
  charging: { label: "Whether it's charging" },
  clipboard: { label: "What's on the clipboard" },
};

/** The entry of a label table for a name, or the name itself. */
export function labelOf(table: Record<string, Label>, type: string): Label {
  return Object.hasOwn(table, type) ? table[type] : { label: type };
}

export const STATUS_WORDS: Record<string, string> = {
  off: 'Off',
  connecting: 'Connecting…',
  ready: 'Ready',
  error: "Can't reach Vantrel right now",
};

export const RUN_MODES: { mode: string; button: string; sentence: string }[] = [
  { mode: 'off', button: 'Never', sentence: 'Commands are never run.' },
  {
    mode: 'ask',
    button: 'Ask me first',
    sentence: 'A new command asks you here first; the ones you allow are listed below.',
  },
  {
    mode: 'on',
    button: 'Always',
    sentence: 'Every command your automations send runs straight away. Each one is in the activity list.',
  },
];

/** The sentence under the run-command buttons; an unknown mode reads as "Always". */
export function runModeSentence(mode: string): string {
  return (RUN_MODES.find((m) => m.mode === mode) ?? RUN_MODES[2]).sentence;
}

function param(params: unknown, key: string): unknown {
  if (params === null || typeof params !== 'object' || Array.isArray(params)) return undefined;
  return (params as Record<string, unknown>)[key];
}

/** The elements of a list parameter as texts; absent when it is not a non-empty list. */
function listParam(params: unknown, key: string): string[] | null {
  const v = param(params, key);
  if (!Array.isArray(v) || v.length === 0) return null;
  return v.map((item) => isolate(valueText(item)));
}

/** A value written as the page's script writes it (5, 12.5, text). */
function valueText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v !== null && typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

/** What one subscription listens for, as a sentence. */
export function subscriptionSentence(type: string, params: unknown): string {
  switch (type) {
    case 'app_started':
    case 'app_closed': {
      const verb = type === 'app_started' ? 'opening' : 'closing';
      if (param(params, 'any') === true) return `Any app ${verb}`;
      const apps = listParam(params, 'apps');
      if (apps) return `${joinOr(apps)} ${verb}`;
      return `An app ${verb}`;
    }
    case 'idle': {
      const minutes = listParam(params, 'minutes');
      return minutes ? `You being away ${joinOr(minutes)} minutes` : 'You being away';
    }
    case 'active':
      return 'You coming back';
    case 'startup':
      return 'This computer starting or waking up';
    case 'screen':
      return 'The screen locking or unlocking';
    case 'battery_level': {
      const levels = listParam(params, 'levels');
      return levels ? `The battery passing ${joinOr(levels.map((l) => `${l}%`))}` : 'The battery level';
    }
    case 'charging':
      return 'Plugging in or unplugging';
    default:
      return type;
  }
}
