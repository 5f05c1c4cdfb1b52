import { invoke } from '../bridge';
import { updateText } from '../format';
import type { Status } from '../records';
import { text } from '../records';

const BUSY_STATES = ['checking', 'downloading', 'restarting'];

/** The version line with the update state and "Check now". */
export function VersionFooter({ status, onStatus }: { status: Status; onStatus: (s: Status) => void }) {
  const state = text(status.update?.state);
  const update = updateText(state, text(status.update?.version));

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
        <button type="button" class="link small" onClick={() => void checkNow()}>
          Check now
        </button>
      )}
    </footer>
  );
}
