// The records that the program's commands answer, with the fields the page reads.
// Every record arrives with all its fields; an optional one without a value is null.
// The page still reads every field defensively: a missing or mistyped field
// shows as empty rather than breaking the view.

export interface Track {
  title: string;
  artist: string | null;
  art_url: string | null;
  playing: boolean;
  app: string;
}

export interface UpdateStatus {
  state: string;
  version: string | null;
}

export interface Status {
  configured: boolean;
  api_url: string;
  track: Track | null;
  version: string;
  update: UpdateStatus | null;
  notifications: string;
  /** Whether a tray icon is there to bring a closed window back; absent: as if it were. */
  tray?: boolean;
}

export interface Config {
  api_url: string;
  access_token: string;
  refresh_token: string;
  scrobble_listenbrainz: boolean;
  notifications: boolean;
  open_links: boolean;
  save_dir: string;
  [key: string]: unknown;
}

export interface KnownApp {
  key: string;
  name: string;
  live: boolean;
  playing: boolean;
}

export interface MediaFilter {
  mode: string;
  apps: string[];
  known: KnownApp[];
}

export interface Device {
  id: string;
  name: string;
  kind: string;
  online: boolean;
  can_receive: boolean;
}

export interface TransferJob {
  id: string;
  dir: string;
  label: string;
  done: number;
  total: number;
  state: string;
  message: string;
}

export interface ReceivedItem {
  id: string;
  kind: string;
  from: string;
  title: string;
  text: string;
  url: string;
  path: string;
}

export interface SendState {
  devices: Device[];
  devices_error: string | null;
  ringing: boolean;
  jobs: TransferJob[];
  received: ReceivedItem[];
  save_dir: string;
}

export interface SwitchItem {
  type: string;
  on: boolean;
  note: string | null;
}

export interface Subscription {
  type: string;
  params: unknown;
}

export interface LogEntry {
  time: number;
  automation: string;
  kind: string;
  what: string;
  detail: string;
  ok: boolean;
  message: string;
  test: boolean;
}

export interface Ask {
  id: string;
  kind: string;
  automation: string;
  title: string;
  message: string;
  choices: string[];
  extra: { placeholder?: unknown; min?: unknown; max?: unknown } | null;
}

export interface AutomationsState {
  enabled: boolean;
  status: string;
  error: string | null;
  subscriptions: Subscription[];
  actions: SwitchItem[];
  triggers: SwitchItem[];
  values: SwitchItem[];
  run_commands: string;
  approved_commands: string[];
  log: LogEntry[];
  asks: Ask[];
}

/** A value that should be a text, as a text (anything else gives ""). */
export function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}

/** A value that should be a list, as a list (anything else gives an empty one). */
export function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

/** A value that should be a record, as one (anything else gives null). */
export function record<T>(v: unknown): T | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as T) : null;
}

/** A value that should be a list of records, as one: entries that are no record are left out. */
export function records<T>(v: unknown): T[] {
  return list<unknown>(v).filter((e) => record(e) !== null) as T[];
}

/**
 * An id as its decimal text: the bridge hands ids over as text; a number (from
 * a caller that parsed the answer itself) is written out when it is exact.
 */
export function idText(v: unknown): string {
  if (typeof v === 'string') return v;
  return typeof v === 'number' && Number.isSafeInteger(v) ? String(v) : '';
}

/** A value that should be a number, as one (anything else gives 0). */
export function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}
