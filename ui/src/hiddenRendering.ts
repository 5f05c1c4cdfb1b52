import { options } from 'preact';

// While the page is hidden (its window closed to the tray) the views are not
// drawn again: the state keeps every answer, and what it holds is drawn once
// when the page is shown again. Timers and calls go on as they are.
export function holdRenderingWhileHidden(): void {
  let held: (() => void) | null = null;
  options.debounceRendering = (flush) => {
    if (document.hidden) {
      held = flush;
      return;
    }
    void Promise.resolve().then(flush);
  };
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || held === null) return;
    const flush = held;
    held = null;
    flush();
  });
}
