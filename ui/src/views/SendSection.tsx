import { useLayoutEffect, useRef } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { canRing, deviceLabel, deviceStatusText, isolate, SERVICE_DOMAIN, sizeText } from '../format';
import type { Args } from '../bridge';
import type { Device, ReceivedItem, SendState, TransferJob } from '../records';
import { Isolated } from './Isolated';
import { num, records, text } from '../records';
import type { MainState } from './MainView';

/** The send section's working state, held by the main view. */
export interface SendWork {
  chosenId: string;
  text: string;
  result: { ok: boolean; text: string } | null;
  sending: boolean;
  rungId: string | null;
}

export const INITIAL_SEND_WORK: SendWork = { chosenId: '', text: '', result: null, sending: false, rungId: null };

async function readSendState(state: MainState) {
  try {
    state.setSendState(await invoke<SendState>('send_state'));
  } catch {
    // the next poll brings it
  }
}

/** "This computer is ringing" with "Stop". */
export function RingingBanner({ state }: { state: MainState }) {
  const stop = async () => {
    try {
      await invoke('stop_ringing');
    } catch {
      return;
    }
    await readSendState(state);
  };
  return (
    <section class="ringing">
      <p>
        <b>This computer is ringing</b>
      </p>
      <button type="button" class="primary" onClick={() => void stop()}>
        Stop
      </button>
    </section>
  );
}

/** "Send to your devices": picker, text box, send buttons, result, transfers, received. */
export function SendSection({ state, sendState }: { state: MainState; sendState: SendState }) {
  const work = state.send;
  const devices = records<Device>(sendState.devices);
  const chosen = devices.find((d) => d.id === work.chosenId) ?? devices[0] ?? null;
  const devicesError = text(sendState.devices_error);
  const resultLine = useBroughtIntoView(work.result);

  // One action of the send buttons: the command, its result line, then a fresh send state.
  const act = async (cmd: string, args: Args, onSuccess?: () => void) => {
    state.updateSend((w) => ({ ...w, sending: true, result: null }));
    let result: SendWork['result'] = null;
    try {
      const answer = await invoke(cmd, args);
      onSuccess?.();
      if (typeof answer === 'string' && answer !== '') result = { ok: true, text: answer };
    } catch (e) {
      result = { ok: false, text: errorText(e) };
    }
    state.updateSend((w) => ({ ...w, result, sending: false }));
    await readSendState(state);
  };

  const sendText = (device: Device) =>
    act('send_text', { to: device.id, text: work.text }, () => state.updateSend((w) => ({ ...w, text: '' })));

  const ring = (device: Device) => {
    const stop = work.rungId === device.id;
    return act('ring_device', { to: device.id, stop }, () =>
      state.updateSend((w) => ({ ...w, rungId: stop ? null : device.id })),
    );
  };

  return (
    <section>
      <h2>Send to your devices</h2>
      {chosen !== null ? (
        <>
          <div class="devices" role="radiogroup" aria-label="Send to">
            {devices.map((d) => (
              <button
                type="button"
                role="radio"
                key={d.id}
                class={d === chosen ? 'on' : undefined}
                aria-checked={d === chosen ? 'true' : 'false'}
                title={deviceStatusText(d)}
                onClick={() => state.updateSend((w) => ({ ...w, chosenId: d.id }))}
              >
                <span class={d.online === true ? 'dot online' : 'dot'} />
                <bdi>{deviceLabel(d)}</bdi>
              </button>
            ))}
          </div>
          <p class="muted small">
            <Isolated text={deviceStatusText(chosen, isolate)} />
          </p>
          <textarea
            rows={2}
            placeholder="Type or paste a link or some text"
            value={work.text}
            onInput={(e) => {
              const value = e.currentTarget.value;
              state.updateSend((w) => ({ ...w, text: value }));
            }}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey)) return;
              if (work.text.trim() === '') return;
              e.preventDefault();
              void sendText(chosen);
            }}
          />
          <div class="actions">
            <button
              type="button"
              class="ghost"
              disabled={work.sending || work.text.trim() === ''}
              onClick={() => void sendText(chosen)}
            >
              Send text
            </button>
            <button
              type="button"
              class="ghost"
              disabled={work.sending}
              onClick={() => void act('send_clipboard_to', { to: chosen.id })}
            >
              Send clipboard
            </button>
            <button
              type="button"
              class="ghost"
              disabled={work.sending}
              onClick={() => void act('send_files_to', { to: chosen.id })}
            >
              Send a file…
            </button>
            {canRing(chosen) && (
              <button type="button" class="ghost" disabled={work.sending} onClick={() => void ring(chosen)}>
                {work.rungId === chosen.id ? 'Stop ringing' : 'Ring'}
              </button>
            )}
          </div>
        </>
      ) : devicesError !== '' ? (
        <p class="err">{devicesError}</p>
      ) : (
        <p class="muted small">
          Sign in to Vantrel on your phone (or open {SERVICE_DOMAIN}) to send things there.
        </p>
      )}
      {work.result !== null && (
        <p ref={resultLine} class={work.result.ok ? 'small ok' : 'small err'}>
          {work.result.ok ? `✓ ${work.result.text}` : work.result.text}
        </p>
      )}
      <Transfers jobs={records<TransferJob>(sendState.jobs)} />
      <Received items={records<ReceivedItem>(sendState.received)} />
    </section>
  );
}

/** A ref whose element is scrolled into the window whenever `value` changes after the first drawing. */
function useBroughtIntoView<T>(value: T) {
  const element = useRef<HTMLParagraphElement>(null);
  const drawn = useRef(false);
  useLayoutEffect(() => {
    if (drawn.current) element.current?.scrollIntoView({ block: 'nearest' });
    drawn.current = true;
  }, [value]);
  return element;
}

function Transfers({ jobs }: { jobs: TransferJob[] }) {
  // A finished download shows among the received items instead.
  const shown = jobs.filter((j) => !(j.state === 'done' && j.dir !== 'up'));
  return (
    <>
      {shown.map((j) => (
        <Job key={j.id} job={j} />
      ))}
    </>
  );
}

function Job({ job }: { job: TransferJob }) {
  const running = job.state === 'running';
  const done = job.state === 'done';
  const total = num(job.total);
  const waiting = job.state === 'waiting';
  const verb = job.dir === 'up' ? (done ? 'Sent' : 'Sending') : waiting ? 'Waiting to receive' : 'Receiving';
  return (
    <div class="job">
      <p class="small">
        <span class="muted">{verb}</span> <bdi>{text(job.label)}</bdi>
        {running && total !== 0 && (
          <>
            {' '}
            <span class="muted">
              · {sizeText(num(job.done))} of {sizeText(total)}
            </span>
          </>
        )}
        {done && (
          <>
            {' '}
            <span class="ok">✓</span>
          </>
        )}
      </p>
      {running &&
        (total !== 0 ? <progress key="known" max={total} value={num(job.done)} /> : <progress key="unknown" max={1} />)}
      {job.state === 'failed' && (
        <p class="err small" dir="auto">
          {text(job.message)}
        </p>
      )}
    </div>
  );
}

const KIND_ICONS: Record<string, string> = { link: '🔗', file: '📄', text: '📝', clipboard: '📋' };

function Received({ items }: { items: ReceivedItem[] }) {
  if (items.length === 0) return null;
  return (
    <>
      <h3>Recently received</h3>
      <ul class="received">
        {items.map((item) => (
          <ReceivedEntry key={item.id} item={item} />
        ))}
      </ul>
    </>
  );
}

// These buttons show nothing on success or failure.
const quietly = (cmd: string, args: Args) => () => void invoke(cmd, args).catch(() => {});

function ReceivedEntry({ item }: { item: ReceivedItem }) {
  const kind = text(item.kind);
  const icon = Object.hasOwn(KIND_ICONS, kind) ? KIND_ICONS[kind] : '•';
  let main = text(item.text);
  let buttons: { label: string; onClick: () => void }[] = [
    { label: 'Copy', onClick: quietly('copy_received', { text: text(item.text) }) },
  ];
  if (kind === 'link') {
    main = text(item.title) !== '' ? text(item.title) : text(item.url);
    buttons = [
      { label: 'Open', onClick: quietly('open_link', { url: text(item.url) }) },
      { label: 'Copy', onClick: quietly('copy_received', { text: text(item.url) }) },
    ];
  } else if (kind === 'file') {
    main = text(item.title);
    buttons = [
      { label: 'Open', onClick: quietly('open_received', { path: text(item.path), folder: false }) },
      { label: 'Folder', onClick: quietly('open_received', { path: text(item.path), folder: true }) },
    ];
  }
  return (
    <li>
      <span class="kind" aria-hidden="true">
        {icon}
      </span>
      <div class="what">
        <p class="small clip" dir="auto">
          {main}
        </p>
        <p class="muted tiny">
          from <bdi>{text(item.from)}</bdi>
        </p>
      </div>
      {buttons.map((b) => (
        <button type="button" class="link small" key={b.label} onClick={b.onClick}>
          {b.label}
        </button>
      ))}
    </li>
  );
}

/** "Save received files to" with the folder, "Change…" and "Use Downloads". */
export function SaveDirRow({ state, sendState }: { state: MainState; sendState: SendState }) {
  const folder = text(sendState.save_dir);
  const change = async () => {
    let answer: unknown;
    try {
      answer = await invoke('pick_save_dir');
    } catch {
      return;
    }
    if (typeof answer !== 'string' || answer === '') return;
    const picked = answer;
    // The folder is stored already; the copy follows so that "Use Downloads" shows.
    state.setConfig((c) => ({ ...c, save_dir: picked }));
    await readSendState(state);
  };
  const useDownloads = async () => {
    try {
      await invoke('reset_save_dir');
    } catch {
      return;
    }
    state.setConfig((c) => ({ ...c, save_dir: '' }));
    await readSendState(state);
  };
  return (
    <div class="savedir">
      <span class="small">Save received files to</span>
      <span class="muted small path" dir="auto" title={folder}>
        {folder}
      </span>
      <span class="row tight">
        <button type="button" class="link small" onClick={() => void change()}>
          Change…
        </button>
        {text(state.config.save_dir) !== '' && (
          <button type="button" class="link small" onClick={() => void useDownloads()}>
            Use Downloads
          </button>
        )}
      </span>
    </div>
  );
}
