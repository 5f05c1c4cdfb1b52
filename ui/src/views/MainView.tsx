import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import type { AutomationsState, Config, MediaFilter, SendState, Status } from '../records';
import { HomeView } from './HomeView';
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

function knownOf(f: MediaFilter | null): MediaFilter['known'] {
  return Array.isArray(f?.known) ? f.known : [];
}

/** The main window: header, tabs, the Home or Automations view and the footer. */
export function MainView() {
  const [tab, setTab] = useState<Tab>('home');
  const [status, setStatus] = useState<Status | null>(null);
  const [waiting, setWaiting] = useState(0);
  const [config, setConfig] = useState<Config>(INITIAL_CONFIG);
  const [autostart, setAutostart] = useState(false);
  const [sendState, setSendState] = useState<SendState | null>(null);
  const [filter, setFilter] = useState<MediaFilter>(INITIAL_FILTER);
  const [signingIn, setSigningIn] = useState(false);
  const [signInMessage, setSignInMessage] = useState('');

  // Each read waits for the one before; a failure stops the rest and rejects.
  const reload = useCallback(async () => {
    setConfig(await invoke<Config>('get_config'));
    setStatus(await invoke<Status>('status'));
    setFilter(await invoke<MediaFilter>('media_filter'));
    setSendState(await invoke<SendState>('send_state'));
  }, []);

  useEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setInterval> | undefined;

    // A failing step ends the tick; the values from earlier answers stay.
    const tick = async () => {
      try {
        setStatus(await invoke<Status>('status'));
        const automations = await invoke<AutomationsState | null>('automations_state');
        setWaiting(Array.isArray(automations?.asks) ? automations.asks.length : 0);
        setSendState(await invoke<SendState>('send_state'));
        const latest = await invoke<MediaFilter | null>('media_filter');
        setFilter((f) => ({ ...f, known: knownOf(latest) }));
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
  }, [reload]);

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

  return (
    <main>
      <header class="hero">
        <div>
          <p class="eyebrow">Vantrel</p>
          <h1>Desktop companion</h1>
        </div>
        <span class={signedIn ? 'pill on' : 'pill'}>
          <span class="dot" />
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

      {tab === 'home' ? (
        <HomeView
          status={status}
          signedIn={signedIn}
          config={config}
          autostart={autostart}
          sendState={sendState}
          filter={filter}
          signingIn={signingIn}
          signInMessage={signInMessage}
          onSignIn={signIn}
          onSignOut={signOut}
        />
      ) : (
        <AutomationsView signedIn={signedIn} />
      )}

      <p class="muted small foot">Closing this window minimizes to the tray — Quit from the tray icon to exit.</p>
      {status !== null && <VersionFooter status={status} onStatus={setStatus} />}
    </main>
  );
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
