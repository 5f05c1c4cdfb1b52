import type { Config, MediaFilter, SendState, Status } from '../records';
import { text } from '../records';

export interface HomeProps {
  status: Status | null;
  signedIn: boolean;
  config: Config;
  autostart: boolean;
  sendState: SendState | null;
  filter: MediaFilter;
  signingIn: boolean;
  signInMessage: string;
  onSignIn: () => void;
  onSignOut: () => void;
}

/** The Home tab: its sections in their fixed order. */
export function HomeView(props: HomeProps) {
  const track = props.status?.track;
  return (
    <>
      {props.signedIn && track && <NowPlaying track={track} />}
      <Account {...props} />
    </>
  );
}

function NowPlaying({ track }: { track: NonNullable<Status['track']> }) {
  const art = text(track.art_url);
  const app = text(track.app);
  return (
    <section class="np">
      {art !== '' && <img class="art" alt="" src={art} />}
      <div class="np-meta">
        <p class="muted eyebrow small">
          {track.playing === true ? 'Now playing' : 'Paused'}
          {app !== '' && ` · ${app}`}
        </p>
        <p class="track">{text(track.title)}</p>
        <p class="muted">{text(track.artist)}</p>
      </div>
    </section>
  );
}

function Account(props: HomeProps) {
  const apiUrl = text(props.status?.api_url);
  const service = apiUrl !== '' && <p class="muted small service">Service: {apiUrl}</p>;
  if (props.signedIn) {
    const notifications = text(props.status?.notifications);
    return (
      <section>
        <h2>Account</h2>
        <p class="ok">✓ Connected — syncing now-playing to your dashboard.</p>
        <p class="muted small">Sync starts automatically whenever the app runs.</p>
        <p class={notifications !== '' ? `small notif ${notifications}` : 'small notif'}>
          <span class="dot" />
          Notifications: {notifications}
        </p>
        {service}
        <button type="button" class="ghost" onClick={props.onSignOut}>
          Sign out
        </button>
      </section>
    );
  }
  return (
    <section>
      <h2>Account</h2>
      <p class="muted small">Sign in to link this desktop to your Vantrel account.</p>
      {service}
      <button type="button" class="primary" disabled={props.signingIn} onClick={props.onSignIn}>
        {props.signingIn ? 'Waiting for browser…' : 'Sign in with Discord'}
      </button>
      {props.signInMessage !== '' && <p class="err">{props.signInMessage}</p>}
    </section>
  );
}
