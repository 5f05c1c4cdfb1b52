import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Args } from '../bridge';
import { invoke, invokeInTurn } from '../bridge';
import {
  ACTION_LABELS,
  labelOf,
  RUN_MODES,
  runModeSentence,
  STATUS_WORDS,
  subscriptionSentence,
  TRIGGER_LABELS,
  VALUE_LABELS,
} from '../automationTexts';
import type { Label } from '../automationTexts';
import { automationsPage, DEFAULT_AUTOMATIONS_PAGE, relativeTime } from '../format';
import type { Ask, AutomationsState, Config, LogEntry, Subscription, SwitchItem } from '../records';
import { list, num, records, text } from '../records';
import { Isolated } from './Isolated';
import { QuestionCard } from './QuestionCard';
import { Note, Toggle } from './Toggle';

export const AUTOMATIONS_REFRESH_MS = 2000;
const LOG_FOLDED = 8;

/** Runs one change command in turn, then a refresh; a failed change skips the refresh. */
type Change = (cmd: string, args?: Args) => void;

/** The Automations tab: created when chosen, discarded when left. */
export function AutomationsView({ signedIn }: { signedIn: boolean }) {
  const [state, setState] = useState<AutomationsState | null>(null);
  // When the state was last read: the activity's times are worked out afresh
  // at every refresh, also when the answer is the same as before.
  const [readAt, setReadAt] = useState(0);
  const [pageAddress, setPageAddress] = useState(DEFAULT_AUTOMATIONS_PAGE);
  const [confirming, setConfirming] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const alive = useRef(true);

  const refresh = async () => {
    const answer = await invoke<AutomationsState>('automations_state');
    if (!alive.current) return;
    setState(answer);
    setReadAt(Date.now());
  };

  useLayoutEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const start = async () => {
      try {
        await refresh();
      } catch {
        return; // no state and no timer until the view is made again
      }
      try {
        const config = await invoke<Config>('get_config');
        if (alive.current) setPageAddress(automationsPage(text(config?.api_url)));
      } catch {
        // the default address stays
      }
      if (alive.current) timer = setInterval(() => void refresh().catch(() => {}), AUTOMATIONS_REFRESH_MS);
    };
    void start();
    return () => {
      alive.current = false;
      if (timer !== undefined) clearInterval(timer);
    };
  }, []);

  const change: Change = (cmd, args = {}) => {
    invokeInTurn(cmd, args).then(
      () => refresh().catch(() => {}),
      () => {
        // nothing shown; the timer's next refresh brings the program's state
      },
    );
  };

  if (!signedIn) {
    return (
      <div data-view="automations">
        <section>
          <h2>Automations</h2>
          <p class="muted small">
            Sign in on the Home tab first. Then your Vantrel automations can show notifications here, open apps,
            notice when you're away and more.
          </p>
        </section>
      </div>
    );
  }
  if (state === null) return <div data-view="automations" />;

  const enabled = state.enabled === true;
  const status = text(state.status);
  const word = enabled ? status : 'off';
  const asks = records<Ask>(state.asks);
  const error = text(state.error);
  const subscriptions = records<Subscription>(state.subscriptions);

  return (
    <div data-view="automations">
      {asks.length > 0 && (
        <section class="questions" aria-live="polite">
          <h2>Waiting for your answer</h2>
          {asks.map((ask) => (
            <div class="q" key={ask.id}>
              <QuestionCard ask={ask} compact />
            </div>
          ))}
        </section>
      )}

      <section>
        <div class="head">
          <h2>Automations on this computer</h2>
          <span class={word !== '' ? `state ${word}` : 'state'}>
            <span class="dot" />
            {enabled ? (Object.hasOwn(STATUS_WORDS, status) ? STATUS_WORDS[status] : '') : 'Off'}
          </span>
        </div>
        <Toggle checked={enabled} onChange={(on) => change('set_automations', { enabled: on })}>
          Let my automations use this computer<Note>— they can only do what's switched on below</Note>
        </Toggle>
        {enabled && status === 'error' && error !== '' && <p class="err small">{error}</p>}
        {enabled && (
          <>
            <h3>Listening for</h3>
            {subscriptions.length > 0 ? (
              <ul class="plain">
                {subscriptions.map((s, i) => (
                  <li key={i}>
                    <Isolated text={subscriptionSentence(text(s.type), s.params)} />
                  </li>
                ))}
              </ul>
            ) : (
              <p class="muted small">Nothing yet: none of your automations start from this computer.</p>
            )}
            <p class="small">
              <button type="button" class="link" onClick={() => void invoke('open_link', { url: pageAddress }).catch(() => {})}>
                Make or change automations on Vantrel ↗
              </button>
            </p>
          </>
        )}
      </section>

      {enabled && (
        <>
          <section>
            <h2>What automations can do here</h2>
            <Switches items={records(state.actions)} prefix="action:" labels={ACTION_LABELS} change={change} />
          </section>
          <section>
            <h2>What they can notice</h2>
            <p class="muted small">
              Only what an automation asks for is sent to Vantrel, and only while it's switched on here.
            </p>
            <Switches items={records(state.triggers)} prefix="trigger:" labels={TRIGGER_LABELS} change={change} />
          </section>
          <section>
            <h2>Values they can read</h2>
            <p class="muted small">
              For things like “if the app in front is…” or putting the volume in a message. Read only when an
              automation needs it.
            </p>
            <Switches items={records(state.values)} prefix="value:" labels={VALUE_LABELS} change={change} />
          </section>
          <RunCommands
            mode={text(state.run_commands)}
            approved={list<string>(state.approved_commands)}
            confirming={confirming}
            setConfirming={setConfirming}
            change={change}
          />
        </>
      )}

      <Activity
        log={records<LogEntry>(state.log)}
        now={readAt}
        showAll={showAll}
        setShowAll={setShowAll}
        change={change}
      />
    </div>
  );
}

function Switches(props: { items: SwitchItem[]; prefix: string; labels: Record<string, Label>; change: Change }) {
  const isTrigger = props.prefix === 'trigger:';
  const isValue = props.prefix === 'value:';
  return (
    <ul class="switches">
      {props.items.map((item) => {
        const type = text(item.type);
        const { label, description } = labelOf(props.labels, type);
        // Only a trigger's note disables its switch; values show no note.
        const note = isValue ? '' : text(item.note);
        const locked = isTrigger && note !== '';
        return (
          <li key={type}>
            <Toggle
              class={locked ? 'toggle disabled' : 'toggle'}
              checked={item.on === true && !locked}
              disabled={locked}
              onChange={(on) => props.change('set_automation_switch', { key: props.prefix + type, on })}
            >
              {label}
              {isValue ? (
                type === 'clipboard' && <Note>— off unless you turn it on</Note>
              ) : (
                <>
                  {' '}
                  {description !== undefined && <span class="muted small">— {description}</span>}
                  {note !== '' && <span class="note small">{note}</span>}
                </>
              )}
            </Toggle>
          </li>
        );
      })}
    </ul>
  );
}

function RunCommands(props: {
  mode: string;
  approved: string[];
  confirming: boolean;
  setConfirming: (on: boolean) => void;
  change: Change;
}) {
  const choose = (mode: string) => {
    if (mode === 'on' && !props.confirming) {
      props.setConfirming(true);
      return;
    }
    props.setConfirming(false);
    props.change('set_run_commands', { mode });
  };
  // Escape cancels the confirmation, as "Cancel" does.
  const { confirming, setConfirming } = props;
  useLayoutEffect(() => {
    if (!confirming) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      setConfirming(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [confirming, setConfirming]);
  return (
    <section class={props.mode !== 'off' ? 'danger' : undefined}>
      <h2>Run commands</h2>
      <p class="muted small">
        Automations can run a command on this computer (like a script or a program with options). Only turn this on
        if you know what the commands do: a command can do anything you can.
      </p>
      <div class="seg" role="radiogroup" aria-label="Run commands">
        {RUN_MODES.map((m) => (
          <button
            type="button"
            role="radio"
            key={m.mode}
            class={m.mode === props.mode ? 'on' : undefined}
            aria-checked={m.mode === props.mode ? 'true' : 'false'}
            onClick={() => choose(m.mode)}
          >
            {m.button}
          </button>
        ))}
      </div>
      {props.confirming && (
        <div class="warning" role="alert">
          <strong>Run any command without asking?</strong>
          <p class="small">
            Anyone who can change your Vantrel automations could then run anything on this computer. “Ask me first” is
            safer: you allow each new command once.
          </p>
          <div class="row">
            <button type="button" class="danger-btn" onClick={() => choose('on')}>
              Yes, always run them
            </button>
            <button type="button" class="ghost" onClick={() => props.setConfirming(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      <p class="muted small">{runModeSentence(props.mode)}</p>
      {props.mode !== 'off' && props.approved.length > 0 && (
        <>
          <h3>Allowed commands</h3>
          <ul class="cmds">
            {props.approved.map((command, i) => (
              <li key={i}>
                <code dir="auto">{text(command)}</code>
                <button
                  type="button"
                  class="link small"
                  onClick={() => props.change('forget_command', { command: text(command) })}
                >
                  Remove
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

function Activity(props: {
  log: LogEntry[];
  now: number;
  showAll: boolean;
  setShowAll: (on: boolean) => void;
  change: Change;
}) {
  const { log, now } = props;
  const shown = props.showAll ? log : log.slice(0, LOG_FOLDED);
  return (
    <section>
      <div class="head">
        <h2>Recent activity</h2>
        {log.length > 0 && (
          <button type="button" class="link small" onClick={() => props.change('clear_automation_log')}>
            Clear
          </button>
        )}
      </div>
      {log.length === 0 ? (
        <p class="muted small">
          Nothing yet. What automations do here, and what this computer tells Vantrel, shows up here.
        </p>
      ) : (
        <ul class="log">
          {shown.map((entry, i) => (
            <LogLine key={i} entry={entry} now={now} />
          ))}
        </ul>
      )}
      {log.length > LOG_FOLDED && (
        <button type="button" class="link small" onClick={() => props.setShowAll(!props.showAll)}>
          {props.showAll ? 'Show less' : `Show all ${log.length}`}
        </button>
      )}
    </section>
  );
}

function LogLine({ entry, now }: { entry: LogEntry; now: number }) {
  const ok = entry.ok === true;
  const kind = text(entry.kind);
  const what = text(entry.what);
  const detail = text(entry.detail);
  const automation = text(entry.automation);
  const message = text(entry.message);
  const trigger = kind === 'trigger';
  const title = trigger
    ? `Told Vantrel: ${labelOf(TRIGGER_LABELS, what).label}`
    : what === 'run_command'
      ? 'Run a command'
      : labelOf(ACTION_LABELS, what).label;
  return (
    <li>
      <span class={ok ? 'mark' : 'mark bad'} aria-label={ok ? 'worked' : "didn't work"}>
        {trigger ? '↗' : ok ? '✓' : '✕'}
      </span>
      <div class="what">
        <p class="small">
          {title}
          {entry.test === true && (
            <>
              {' '}
              <span class="tag">Test</span>
            </>
          )}
        </p>
        {detail !== '' &&
          (what === 'run_command' ? (
            <code class="tiny" dir="auto">
              {detail}
            </code>
          ) : (
            <p class="muted tiny clip" dir="auto">
              {detail}
            </p>
          ))}
        <p class="muted tiny">
          {automation !== '' && (
            <>
              <bdi>{automation}</bdi>
              {' · '}
            </>
          )}
          {relativeTime(num(entry.time), now)}
          {!ok && message !== '' ? (
            <>
              · <bdi class="err-inline">{message}</bdi>
            </>
          ) : (
            message !== '' &&
            kind === 'action' && (
              <>
                · <bdi>{message}</bdi>
              </>
            )
          )}
        </p>
      </div>
    </li>
  );
}
