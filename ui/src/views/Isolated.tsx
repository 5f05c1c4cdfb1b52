import { ISOLATED_RUN } from '../format';

/** A text whose marked parts (see `isolate`) each stand in a <bdi>, a direction run of their own. */
export function Isolated({ text }: { text: string }) {
  const parts = text.split(ISOLATED_RUN);
  if (parts.length === 1) return <>{text}</>;
  // split() puts each captured part at an odd index.
  return <>{parts.map((part, i) => (i % 2 === 1 ? <bdi key={i}>{part}</bdi> : part))}</>;
}
