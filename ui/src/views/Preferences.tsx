import { errorText, invoke, invokeInTurn } from '../bridge';
import type { KnownApp } from '../records';
import { list, records, text } from '../records';
import type { MainState } from './MainView';
import { SaveDirRow } from './SendSection';
import { Note, Toggle } from './Toggle';

/** "Preferences": three settings and start at login, written by one "Save". */
export function Preferences({ state }: { state: MainState }) {
  const { config } = state;
  const setField = (key: 'scrobble_listenbrainz' | 'notifications' | 'open_links') => (on: boolean) =>
    state.setConfig((c) => ({ ...c, [key]: on }));

  const save = async () => {
    state.setPrefsMessage('Saving…');
    try {
      await invoke('set_config', { config });
      await invoke('set_autostart', { enabled: state.autostart });
      state.setPrefsMessage('Saved.');
    } catch (e) {
      state.setPrefsMessage(errorText(e));
    }
  };

  return (
    <section>
      <h2>Preferences</h2>
      <Toggle checked={config.scrobble_listenbrainz === true} onChange={setField('scrobble_listenbrainz')}>
        Scrobble to ListenBrainz
      </Toggle>
      <Toggle checked={config.notifications === true} onChange={setField('notifications')}>
        Show notifications<Note>— the ones you send yourself through Vantrel</Note>
      </Toggle>
      <Toggle checked={config.open_links === true} onChange={setField('open_links')}>
        Open links straight away
        <Note>— links from your other devices open in your browser instead of showing a notification</Note>
      </Toggle>
      {state.sendState !== null && <SaveDirRow state={state} sendState={state.sendState} />}
      <Toggle checked={state.autostart} onChange={state.setAutostart}>
        Start on boot<Note>— launch in the background at login</Note>
      </Toggle>
      <div class="row">
        {/* Saving the initial record would store an empty service address: wait for the loaded one. */}
        <button type="button" class="ghost" disabled={!state.configLoaded} onClick={() => void save()}>
          Save
        </button>{' '}
        <span class="muted small">{state.prefsMessage}</span>
      </div>
    </section>
  );
}

const MODES: { mode: string; label: string }[] = [
  { mode: 'all', label: 'All apps' },
  { mode: 'allow', label: 'Only these' },
  { mode: 'deny', label: 'All but these' },
];

/** "Which apps to share": the media app filter. */
export function AppFilter({ state }: { state: MainState }) {
  const { filter } = state;
  const mode = text(filter.mode);
  const apps = list<string>(filter.apps);
  const known = records<KnownApp>(filter.known);

  // Each change is sent in turn; a failure shows nothing and the copy keeps the choice.
  const edit = (change: (mode: string, apps: string[]) => { mode: string; apps: string[] }) => {
    const next = state.editFilter((f) => ({ ...f, ...change(text(f.mode), list<string>(f.apps)) }));
    invokeInTurn('set_media_filter', { mode: next.mode, apps: next.apps }).catch(() => {});
  };
  const tick = (key: string, on: boolean) =>
    edit((m, a) => ({ mode: m, apps: on ? [...a, key] : a.filter((k) => k !== key) }));

  return (
    <section>
      <h2>Which apps to share</h2>
      <p class="muted small">Choose which apps can show what you're playing on Vantrel.</p>
      <div class="seg" role="radiogroup" aria-label="Which apps">
        {MODES.map((m) => (
          <button
            type="button"
            role="radio"
            key={m.mode}
            class={m.mode === mode ? 'on' : undefined}
            aria-checked={m.mode === mode ? 'true' : 'false'}
            onClick={() => edit((_, a) => ({ mode: m.mode, apps: a }))}
          >
            {m.label}
          </button>
        ))}
      </div>
      {mode !== 'all' && (
        <>
          {known.length > 0 ? (
            <ul class="apps">
              {known.map((app) => (
                <li key={text(app.key)}>
                  <Toggle checked={apps.includes(text(app.key))} onChange={(on) => tick(text(app.key), on)}>
                    <bdi>{text(app.name)}</bdi>
                    {app.playing === true ? (
                      <>
                        {' '}
                        <span class="live">playing now</span>
                      </>
                    ) : (
                      app.live === true && <Note>open</Note>
                    )}
                  </Toggle>
                </li>
              ))}
            </ul>
          ) : (
            <p class="muted small">Play something in an app and it'll show up here.</p>
          )}
          <p class="muted small">
            {mode === 'allow' ? 'Only ticked apps are shared.' : 'Ticked apps are never shared.'}{' '}
            {!known.some((a) => a.live === true) && "Apps appear here once they've played something."}
          </p>
        </>
      )}
      {state.platform === 'macos' && (
        <p class="muted small">On a Mac, Vantrel can see Spotify and Apple Music.</p>
      )}
    </section>
  );
}
