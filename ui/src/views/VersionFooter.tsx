import { invoke } from '../bridge';
import type { Status } from '../records';
import { text } from '../records';

const UPDATE_TEXTS: Record<string, string> = {
  checking: 'Checking for updates…',
  up_to_date: 'Up to date',
  downloading: 'Downloading update',
  restarting: 'Restarting to update',
  error: "Couldn't check for updates",
};

const BUSY_STATES = ['checking', 'downloading', 'restarting'];

/** The footer's update text for an update state and version. */
export function updateText(state: string, version: string | null): string {
  const base = Object.hasOwn(UPDATE_TEXTS, state) ? UPDATE_TEXTS[state] : '';
  if ((state === 'downloading' || state === 'restarting') && version) return `${base} to v${version}…`;
  return base;
}

/** The version line with the update state and "Check now". */
export function VersionFooter({ status, onStatus }: { status: Status; onStatus: (s: Status) => void }) {
  const state = text(status.update?.state);
  const update = updateText(state, text(status.update?.version) || null);

  const checkNow = async () => {
    try {
      await invoke('check_updates');
      onStatus(await invoke<Status>('status'));
    } catch {
      // the poll keeps the footer current
    }
  };

  return (
    <footer class="ver">
      <span class="muted small">
        Version {text(status.version)}
        {update !== '' && ` · ${update}`}
      </span>
      {!BUSY_STATES.includes(state) && (
        <button type="button" class="link small" onClick={checkNow}>
          Check now
        </button>
      )}
    </footer>
  );
}
