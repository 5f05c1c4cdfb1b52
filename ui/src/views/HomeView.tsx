import type { Track } from '../records';
import { text } from '../records';
import type { MainState } from './MainView';
import { AppFilter, Preferences } from './Preferences';
import { RingingBanner, SendSection } from './SendSection';

/** The Home tab: its sections in their fixed order. */
export function HomeView({ state }: { state: MainState }) {
  const track = state.status?.track;
  return (
    <>
      {state.signedIn && track && <NowPlaying track={track} />}
      <Account state={state} />
      {state.sendState?.ringing === true && <RingingBanner state={state} />}
      {state.signedIn && state.sendState !== null && <SendSection state={state} sendState={state.sendState} />}
      <Preferences state={state} />
      <AppFilter state={state} />
    </>
  );
}

function NowPlaying({ track }: { track: Track }) {
  const art = text(track.art_url);
  const app = text(track.app);
  return (
    <section class="np">
      {art !== '' && <img class="art" alt="" src={art} />}
      <div class="np-meta">
        <p class="muted eyebrow small">
          {track.playing === true ? 'Now playing' : 'Paused'}
          {app !== '' && (
            <>
              {' · '}
              <bdi>{app}</bdi>
            </>
          )}
        </p>
        <p class="track" dir="auto">
          {text(track.title)}
        </p>
        <p class="muted" dir="auto">
          {text(track.artist)}
        </p>
      </div>
    </section>
  );
}

function Account({ state }: { state: MainState }) {
  if (state.signedIn) {
    const notifications = text(state.status?.notifications);
    return (
      <section>
        <h2>Account</h2>
        <p class="ok">✓ Connected — syncing now-playing to your dashboard.</p>
        <p class="muted small">Sync starts automatically whenever the app runs.</p>
        <p class={notifications !== '' ? `small notif ${notifications}` : 'small notif'}>
          <span class="dot" />
          Notifications: {notifications}
        </p>
        <button type="button" class="ghost" onClick={state.signOut}>
          Sign out
        </button>
      </section>
    );
  }
  return (
    <section>
      <h2>Account</h2>
      <p class="muted small">Sign in to link this desktop to your Vantrel account.</p>
      <button type="button" class="primary" disabled={state.signingIn} onClick={state.signIn}>
        {state.signingIn ? 'Waiting for browser…' : 'Sign in with Discord'}
      </button>
      {state.signInMessage !== '' && <p class="err">{state.signInMessage}</p>}
    </section>
  );
}
