// Texts that the views build from the program's values.

import type { Device } from './records';
import { text } from './records';

const KIB = 1024;
const MIB = KIB * KIB;
const GIB = MIB * KIB;

/**
 * Outside text inside a sentence of the page's own, marked as a direction run
 * of its own (first strong isolate … pop directional isolate): a right-to-left
 * name then neither takes the words and numbers after it nor is taken by them.
 */
export function isolate(s: string): string {
  return `\u2068${s}\u2069`;
}

/** One marked run; its text is the captured part. */
export const ISOLATED_RUN = /\u2068([^\u2068\u2069]*)\u2069/;

/** A byte count as "1.5 MB", "2 KB" or "12 bytes" (powers of 1,024, halves up). */
export function sizeText(n: number): string {
  if (n >= GIB) return `${(n / GIB).toFixed(1)} GB`;
  if (n >= MIB) return `${(n / MIB).toFixed(1)} MB`;
  if (n >= KIB) return `${Math.round(n / KIB)} KB`;
  return `${n} bytes`;
}

/** How long ago a Unix time was, as the activity list shows it. */
export function relativeTime(time: number, nowMs: number): string {
  const seconds = Math.max(0, Math.round(nowMs / 1000 - time));
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return new Date(time * 1000).toLocaleDateString();
}

/** "a", "a or b", "a, b or c". */
export function joinOr(items: string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} or ${items[items.length - 1]}`;
}

/** The service's domain, named in the hint shown while no device is listed. */
export const SERVICE_DOMAIN = 'vantrel.app';

/** The web page where automations are made, for the default service. */
export const DEFAULT_AUTOMATIONS_PAGE = `https://${SERVICE_DOMAIN}/app/automations`;

/** The web page where automations are made, for a configured service address. */
export function automationsPage(apiUrl: string): string {
  let base = apiUrl.replace(/\/+$/, '');
  if (base.endsWith('/api')) base = base.slice(0, -'/api'.length);
  return `${base}/app/automations`;
}

/** A device's button label: "Browser" for a browser, else its name. */
export function deviceLabel(d: Device): string {
  return d.kind === 'web' ? 'Browser' : text(d.name);
}

/**
 * What to expect of a device, shown as its tooltip and under the picker;
 * `mark` marks its name (`isolate` where the text is drawn as a sentence).
 */
export function deviceStatusText(d: Device, mark: (name: string) => string = (name) => name): string {
  if (d.kind === 'web') return d.online === true ? 'Browser · open now' : 'Browser · kept on your Send page';
  const name = mark(text(d.name));
  if (d.can_receive !== true) return `${name} · needs the new app`;
  return `${name} · ${d.online === true ? 'online' : 'offline'}`;
}

/** A device that can be rung from the page. */
export function canRing(d: Device): boolean {
  return d.kind === 'phone' || d.kind === 'desktop';
}

const UPDATE_TEXTS: Record<string, string> = {
  checking: 'Checking for updates…',
  up_to_date: 'Up to date',
  downloading: 'Downloading update',
  restarting: 'Restarting to update',
  error: "Couldn't check for updates",
};

/** The footer's update text for an update state and version. */
export function updateText(state: string, version: string): string {
  const base = Object.hasOwn(UPDATE_TEXTS, state) ? UPDATE_TEXTS[state] : '';
  if ((state === 'downloading' || state === 'restarting') && version !== '') return `${base} to v${version}…`;
  return base;
}

/** The hint under a number field: "From 1 to 10", "0 or more", "Up to 5" or "". */
export function boundsHint(lower: number | null, upper: number | null): string {
  if (lower !== null && upper !== null) return `From ${lower} to ${upper}`;
  if (lower !== null) return `${lower} or more`;
  if (upper !== null) return `Up to ${upper}`;
  return '';
}
