import type { ComponentChildren } from 'preact';

export interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  class?: string;
  children: ComponentChildren;
}

/** A label of class "toggle": a check box, a space and its text element. */
export function Toggle(props: ToggleProps) {
  return (
    <label class={props.class ?? 'toggle'}>
      <input
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />{' '}
      <span>{props.children}</span>
    </label>
  );
}

/** The note after a toggle's text: a space, then the note in "muted small". */
export function Note({ children }: { children: ComponentChildren }) {
  return (
    <>
      {' '}
      <span class="muted small">{children}</span>
    </>
  );
}
