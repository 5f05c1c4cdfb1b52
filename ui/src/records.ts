// The records that the program's commands answer, with the fields the page reads.
// Every record arrives with all its fields; an optional one without a value is null.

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

export interface SendState {
  devices: unknown[];
  devices_error: string | null;
  ringing: boolean;
  jobs: unknown[];
  received: unknown[];
  save_dir: string;
  [key: string]: unknown;
}

export interface AutomationsState {
  asks: unknown[];
  [key: string]: unknown;
}

export interface Ask {
  id: number;
  kind: string;
  automation: string;
  title: string;
  message: string;
  choices: string[];
  [key: string]: unknown;
}

/** A value that should be a text, as a text (anything else gives ""). */
export function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '';
}
