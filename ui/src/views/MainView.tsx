import type { ComponentChildren } from 'preact';
import type { Dispatch, StateUpdater } from 'preact/hooks';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { drivePulse } from '../pulse';
import type { AutomationsState, Config, MediaFilter, SendState, Status } from '../records';
import { record, records } from '../records';
import { HomeView } from './HomeView';
import type { SendWork } from './SendSection';
import { INITIAL_SEND_WORK } from './SendSection';
import { AutomationsView } from './AutomationsView';
import { VersionFooter } from './VersionFooter';

export const POLL_INTERVAL_MS = 2000;

type Tab = 'home' | 'automations';

const INITIAL_CONFIG: Config = {
  api_url: '',
  access_token: '',
  refresh_token: '',
  scrobble_listenbrainz: false,
  notifications: true,
  open_links: false,
  save_dir: '',
};

const INITIAL_FILTER: MediaFilter = { mode: 'all', apps: [], known: [] };

export type Platform = 'macos' | 'other';

/** Everything the main view holds for its sections, and what they may do with it. */
export interface MainState {
  status: Status | null;
  signedIn: boolean;
  config: Config;
  configLoaded: boolean;
  autostart: boolean;
  sendState: SendState | null;
  filter: MediaFilter;
  platform: Platform;
  signingIn: boolean;
  signInMessage: string;
  prefsMessage: string;
  send: SendWork;
  setConfig: Dispatch<StateUpdater<Config>>;
  setAutostart: (on: boolean) => void;
  /** Applies a change to the filter copy at once and returns the new copy. */
  editFilter: (change: (f: MediaFilter) => MediaFilter) => MediaFilter;
  setStatus: (s: Status) => void;
  setSendState: (s: SendState) => void;
  setPrefsMessage: (m: string) => void;
  updateSend: Dispatch<StateUpdater<SendWork>>;
  signIn: () => void;
  signOut: () => void;
}

/** The earlier record when the new answer holds the same values, so that nothing is drawn again. */
export function same<T>(earlier: T, answer: T): T {
  if (earlier === answer) return earlier;
  return JSON.stringify(earlier) === JSON.stringify(answer) ? earlier : answer;
}

/** The main window: header, tabs, the Home or Automations view and the footer. */
export function MainView() {
  const [tab, setTab] = useState<Tab>('home');
  const [status, setStatus] = useState<Status | null>(null);
  const [waiting, setWaiting] = useState(0);
  const [config, setConfig] = useState<Config>(INITIAL_CONFIG);
  const [configLoaded, setConfigLoaded] = useState(false);
  const [autostart, setAutostart] = useState(false);
  const [sendState, setSendState] = useState<SendState | null>(null);
  const [filter, setFilter] = useState<MediaFilter>(INITIAL_FILTER);
  // The latest filter copy, so that quick edits and poll answers build on each other.
  const filterRef = useRef<MediaFilter>(INITIAL_FILTER);
  const editFilter = useCallback((change: (f: MediaFilter) => MediaFilter) => {
    filterRef.current = change(filterRef.current);
    setFilter(filterRef.current);
    return filterRef.current;
  }, []);
  const [signingIn, setSigningIn] = useState(false);
  const [signInMessage, setSignInMessage] = useState('');
  const [prefsMessage, setPrefsMessage] = useState('');
  const [send, setSend] = useState<SendWork>(INITIAL_SEND_WORK);
  const platform = useRef<Platform>(navigator.userAgent.includes('Mac') ? 'macos' : 'other').current;

  // Each read waits for the one before; a failure stops the rest and rejects.
  const reload = useCallback(async () => {
    setConfig(record<Config>(await invoke('get_config')) ?? INITIAL_CONFIG);
    setConfigLoaded(true);
    setStatus(record<Status>(await invoke('status')));
    const asked = filterRef.current;
    const loaded = record<MediaFilter>(await invoke('media_filter')) ?? INITIAL_FILTER;
    // An edit made while the read was under way is newer than its answer: only the apps seen are taken.
    editFilter((f) => (f === asked ? loaded : { ...f, known: records<MediaFilter['known'][number]>(loaded.known) }));
    setSendState(record<SendState>(await invoke('send_state')));
  }, [editFilter]);

  // Starts right after the first render, not after a painted frame: a hidden window paints none.
  useLayoutEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setInterval> | undefined;

    // A failing step ends the tick; the values from earlier answers stay.
    const tick = async () => {
      try {
        const status = record<Status>(await invoke('status'));
        setStatus((s) => same(s, status));
        const automations = await invoke<AutomationsState | null>('automations_state');
        setWaiting(records(automations?.asks).length);
        const sendState = record<SendState>(await invoke('send_state'));
        setSendState((s) => same(s, sendState));
        const latest = await invoke<MediaFilter | null>('media_filter');
        editFilter((f) => {
          const known = records<MediaFilter['known'][number]>(latest?.known);
          return same(f.known, known) === f.known ? f : { ...f, known };
        });
      } catch {
        // nothing is shown; the next tick runs on schedule
      }
    };

    const start = async () => {
      try {
        await reload();
      } catch {
        return; // a failed start-up read leaves the poll unstarted
      }
      try {
        setAutostart((await invoke<boolean>('get_autostart')) === true);
      } catch {
        // the flag stays false
      }
      if (!gone) timer = setInterval(() => void tick(), POLL_INTERVAL_MS);
    };
    void start();

    return () => {
      gone = true;
      if (timer !== undefined) clearInterval(timer);
    };
  }, [reload, editFilter]);

  const signedIn = status !== null && status.configured === true;

  const signIn = async () => {
    setSigningIn(true);
    setSignInMessage('');
    try {
      await invoke('sign_in');
      await reload();
    } catch (e) {
      setSignInMessage(errorText(e));
    }
    setSigningIn(false);
  };

  const signOut = async () => {
    try {
      await invoke('sign_out');
    } catch {
      return; // the next poll's status tells what holds
    }
    try {
      await reload();
    } catch {
      // the poll brings the state
    }
  };

  const state: MainState = {
    status,
    signedIn,
    config,
    configLoaded,
    autostart,
    sendState,
    filter,
    platform,
    signingIn,
    signInMessage,
    prefsMessage,
    send,
    setConfig,
    setAutostart,
    editFilter,
    setStatus,
    setSendState,
    setPrefsMessage,
    updateSend: setSend,
    signIn: () => void signIn(),
    signOut: () => void signOut(),
  };

  return (
    <main data-view="main">
      <header class="hero">
        <div>
          <p class="eyebrow">Vantrel</p>
          <h1>Desktop companion</h1>
        </div>
        <span class={signedIn ? 'pill on' : 'pill'}>
          <PillDot pulsing={signedIn} />
          {signedIn ? 'Connected' : 'Signed out'}
        </span>
      </header>

      <div class="seg tabs" role="tablist" aria-label="Sections">
        <TabButton label="Home" chosen={tab === 'home'} onChoose={() => setTab('home')} />
        <TabButton label="Automations" chosen={tab === 'automations'} onChoose={() => setTab('automations')}>
          {waiting > 0 && (
            <>
              {' '}
              <span class="badge" aria-label={`${waiting} waiting`}>
                {waiting}
              </span>
            </>
          )}
        </TabButton>
      </div>

      {tab === 'home' ? <HomeView state={state} /> : <AutomationsView signedIn={signedIn} />}

      <p class="muted small foot">
        {status?.tray === false
          ? 'Closing this window quits Vantrel.'
          : 'Closing this window minimizes to the tray — Quit from the tray icon to exit.'}
      </p>
      {status !== null && <VersionFooter status={status} onStatus={setStatus} />}
    </main>
  );
}

function PillDot({ pulsing }: { pulsing: boolean }) {
  const dot = useRef<HTMLSpanElement>(null);
  useEffect(() => (pulsing && dot.current ? drivePulse(dot.current) : undefined), [pulsing]);
  return <span class="dot" ref={dot} />;
}

function TabButton(props: { label: string; chosen: boolean; onChoose: () => void; children?: ComponentChildren }) {
  return (
    <button
      type="button"
      role="tab"
      class={props.chosen ? 'on' : undefined}
      aria-selected={props.chosen ? 'true' : 'false'}
      onClick={() => {
        if (!props.chosen) props.onChoose();
      }}
    >
      {props.label}
      {props.children}
    </button>
  );
}
