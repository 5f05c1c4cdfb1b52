import { useLayoutEffect, useState } from 'preact/hooks';
import { closeWindow, invoke } from '../bridge';
import type { Ask } from '../records';
import { QuestionCard } from './QuestionCard';

export const ASK_POLL_MS = 1500;

/** A question window: loads its ask, then every 1,500 ms; closes itself once the ask is over. */
export function AskView({ id }: { id: string }) {
  const [ask, setAsk] = useState<Ask | null>(null);
  const [loaded, setLoaded] = useState(false);

  useLayoutEffect(() => {
    let gone = false;
    let timer: ReturnType<typeof setInterval> | undefined;

    const load = async (): Promise<Ask | null> => {
      const answer = await invoke<Ask | null>('ask_get', { id });
      const current = answer !== null && typeof answer === 'object' ? answer : null;
      setAsk(current);
      setLoaded(true);
      return current;
    };

    const tick = async () => {
      try {
        if ((await load()) === null) await closeWindow();
      } catch {
        // a later tick tries again
      }
    };

    load().then(
      () => {
        if (!gone) timer = setInterval(() => void tick(), ASK_POLL_MS);
      },
      () => {
        // the first read failed: nothing is shown and no timer starts
      },
    );
    return () => {
      gone = true;
      if (timer !== undefined) clearInterval(timer);
    };
  }, [id]);

  // Escape dismisses the question, as the window's close button does.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      closeWindow().catch(() => {
        // the window stays; Escape can be pressed again
      });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <main data-view="ask">
      {ask ? <QuestionCard ask={ask} /> : loaded && <p class="muted">This question is over.</p>}
    </main>
  );
}
