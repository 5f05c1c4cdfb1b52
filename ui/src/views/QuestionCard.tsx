import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { boundsHint } from '../format';
import type { Ask } from '../records';
import { idText, list, text } from '../records';

interface Answer {
  choice?: number;
  text?: string;
  number?: number;
}

function bound(v: unknown): number | null {
  return typeof v === 'number' ? v : null;
}

/** One question with its answer controls; full in a question window, compact in the Automations view. */
export function QuestionCard({ ask, compact = false }: { ask: Ask; compact?: boolean }) {
  const [typed, setTyped] = useState('');
  const [typedNumber, setTypedNumber] = useState<number | null>(null);
  // "✓ Sent" only once the program took the answer; a refusal shows its text
  // and the controls come back.
  const [sending, setSending] = useState<'no' | 'sending' | 'sent'>('no');
  const [refused, setRefused] = useState('');

  const kind = text(ask.kind);
  const message = text(ask.message);
  const extra = ask.extra !== null && typeof ask.extra === 'object' ? ask.extra : {};

  const answer = (a: Answer) => {
    if (sending !== 'no') return;
    setSending('sending');
    setRefused('');
    invoke('ask_answer', {
      id: idText(ask.id),
      choice: a.choice ?? null,
      text: a.text ?? null,
      number: a.number ?? null,
    }).then(
      () => setSending('sent'),
      (e) => {
        setRefused(errorText(e));
        setSending('no');
      },
    );
  };

  let area;
  if (sending === 'sent') {
    area = <p class="ok small">✓ Sent</p>;
  } else if (sending === 'sending') {
    area = <p class="muted small">Sending…</p>;
  } else if (kind === 'ask' || kind === 'permission') {
    area = (
      <div class="choices">
        {list<unknown>(ask.choices).map((choice, i) => (
          <button
            type="button"
            key={i}
            class={i === 0 ? 'primary' : 'ghost'}
            dir="auto"
            onClick={() => answer({ choice: i })}
          >
            {text(choice)}
          </button>
        ))}
      </div>
    );
  } else if (kind === 'ask_text') {
    const placeholder = text(extra.placeholder);
    const ready = typed.trim() !== '';
    area = (
      <AnswerForm compact={compact} ready={ready} onSend={() => answer({ text: typed })} onSkip={() => answer({})}>
        {(focusRef) => (
          <input
            ref={focusRef}
            type="text"
            dir="auto"
            maxLength={1000}
            aria-label="Your answer"
            placeholder={placeholder !== '' ? placeholder : 'Type your answer'}
            value={typed}
            onInput={(e) => setTyped(e.currentTarget.value)}
          />
        )}
      </AnswerForm>
    );
  } else {
    const lower = bound(extra.min);
    const upper = bound(extra.max);
    const hint = boundsHint(lower, upper);
    const valid =
      typedNumber !== null &&
      Number.isFinite(typedNumber) &&
      (lower === null || typedNumber >= lower) &&
      (upper === null || typedNumber <= upper);
    area = (
      <AnswerForm
        compact={compact}
        ready={valid}
        onSend={() => answer({ number: typedNumber as number })}
        onSkip={() => answer({})}
        hint={hint}
      >
        {(focusRef) => (
          <input
            ref={focusRef}
            type="number"
            step="any"
            placeholder="A number"
            aria-label="Your answer"
            min={lower ?? undefined}
            max={upper ?? undefined}
            onInput={(e) => {
              const n = e.currentTarget.valueAsNumber;
              setTypedNumber(Number.isNaN(n) ? null : n);
            }}
          />
        )}
      </AnswerForm>
    );
  }

  return (
    <div class={compact ? 'ask compact' : 'ask'}>
      {!compact && <p class="eyebrow">{kind === 'permission' ? 'Allow this?' : 'A question for you'}</p>}
      <p class="title" dir="auto">
        {text(ask.title)}
      </p>
      {message !== '' && (
        <p class="message" dir="auto">
          {message}
        </p>
      )}
      <p class="muted tiny">
        From “<bdi>{text(ask.automation)}</bdi>”
      </p>
      {refused !== '' && (
        <p class="err small" dir="auto">
          {refused}
        </p>
      )}
      {area}
    </div>
  );
}

type FocusRef = { current: HTMLInputElement | null };

function AnswerForm(props: {
  compact: boolean;
  ready: boolean;
  hint?: string;
  onSend: () => void;
  onSkip: () => void;
  children: (focusRef: FocusRef) => preact.JSX.Element;
}) {
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    // The window's own field takes the focus unless something else has it.
    const active = document.activeElement;
    if (!props.compact && (active === null || active === document.body)) field.current?.focus();
  }, []);
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (props.ready) props.onSend();
      }}
    >
      {props.children(field)}
      {props.hint && <p class="muted tiny">{props.hint}</p>}
      <div class="choices">
        <button type="submit" class="primary" disabled={!props.ready}>
          Send
        </button>
        <button type="button" class="ghost" onClick={props.onSkip}>
          Skip
        </button>
      </div>
    </form>
  );
}
