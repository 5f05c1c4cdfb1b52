// The connected dot's `pulse`: over each 2-second period its opacity goes to .4
// at the half and back to 1, without end. The script sets the opacity at the
// start of each step instead of running a CSS animation: WebKit services a
// running animation, even a stepped or paused one that a script moves, at the
// display's rate, which draws the page 60 times a second for a dot that changes
// a few times. While the page is hidden the dot is left alone.

export const PULSE_PERIOD_MS = 2000;
export const PULSE_STEPS = 10;
/** [point of the period, opacity], the curve between them straight. */
export const PULSE_KEYFRAMES: ReadonlyArray<readonly [number, number]> = [
  [0, 1],
  [0.5, 0.4],
  [1, 1],
];
const STEP_MS = PULSE_PERIOD_MS / PULSE_STEPS;

const mod = (a: number, b: number) => ((a % b) + b) % b;

/** The dot's opacity at `now` (ms): the curve's value at the start of the step holding `now`. */
export function pulseOpacity(now: number): number {
  const at = (Math.floor(mod(now, PULSE_PERIOD_MS) / STEP_MS) * STEP_MS) / PULSE_PERIOD_MS;
  let i = 1;
  while (i < PULSE_KEYFRAMES.length - 1 && PULSE_KEYFRAMES[i][0] <= at) i++;
  const [x0, y0] = PULSE_KEYFRAMES[i - 1];
  const [x1, y1] = PULSE_KEYFRAMES[i];
  return Math.round((y0 + ((y1 - y0) * (at - x0)) / (x1 - x0)) * 1000) / 1000;
}

/** Pulses `dot` while the page is shown, until the returned function is called. */
export function drivePulse(dot: HTMLElement): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const now = performance.now();
    dot.style.opacity = String(pulseOpacity(now));
    timer = setTimeout(step, STEP_MS - mod(now, STEP_MS));
  };
  const follow = () => {
    clearTimeout(timer);
    timer = undefined;
    if (!document.hidden) step();
  };
  document.addEventListener('visibilitychange', follow);
  follow();
  return () => {
    document.removeEventListener('visibilitychange', follow);
    clearTimeout(timer);
    dot.style.opacity = '';
  };
}
