// One frame for every dialog of the page: the overlay with its Escape rule, the dialog box (a form
// when it submits), its faces, the questions asked over it; and the pieces that the dialogs' lists
// and forms share: the error line, the button rows, item rows with their enable box and tools, and
// number fields that keep what is typed.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { uiText } from '../i18n';
import type { DialogHost } from './DialogHost';
import { escapeRule } from './dialogs';

export interface DialogFrameProps {
  /** classes beside "dialog": "small", "wide" and the view's own */
  class?: string;
  /**
   * The face shown. Each face gets a box of its own, so that a new face takes the focus as a
   * dialog that opens does (its "autofocus" field, else its first field).
   */
  face?: string;
  /** what Escape does on this face: close the dialog, or go back to the face before */
  onEscape: () => void;
  /** makes the box a form: Enter in a field submits */
  onSubmit?: (e: Event) => void;
  /** over other overlays */
  top?: boolean;
  /** the questions asked over this dialog */
  host?: DialogHost;
  /** the dialog's name when it has no h2 */
  label?: string;
  /** the id of what names the dialog when it has no h2 (a question's text) */
  labelledBy?: string;
  /** the id of what describes the dialog beyond its name */
  describedBy?: string;
  children: ComponentChildren;
}

export function DialogFrame({
  class: cls,
  face = '',
  onEscape,
  onSubmit,
  top,
  host,
  label,
  labelledBy,
  describedBy,
  children,
}: DialogFrameProps) {
  const box = {
    class: cls ? `dialog ${cls}` : 'dialog',
    // a click on the box's text keeps the focus in the dialog, where Escape and Tab work
    tabIndex: -1,
    'aria-label': label,
    'aria-labelledby': labelledBy,
    'aria-describedby': describedBy,
  };
  return (
    <div class={top ? 'overlay top' : 'overlay'} onKeyDown={escapeRule(onEscape)}>
      {/* keyed by the face: a new face is a new box, which the dialog machinery gives the focus */}
      {onSubmit ? (
        <form key={face} {...box} onSubmit={onSubmit}>
          {children}
        </form>
      ) : (
        <div key={face} {...box}>
          {children}
        </div>
      )}
      {host?.element}
    </div>
  );
}

export function ErrorLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p class="error" role="alert">
      {text}
    </p>
  );
}

/** "Annuler" and the submit button of a form face. */
export function FormActions({
  onCancel,
  busy,
  disabled = false,
  submitLabel = 'Enregistrer',
  busyLabel,
  children,
}: {
  onCancel: () => void;
  busy: boolean;
  disabled?: boolean;
  /** French, as the table holds it */
  submitLabel?: string;
  /** what the submit button says while busy, when it says something else then */
  busyLabel?: string;
  /** shown at the left of the row */
  children?: ComponentChildren;
}) {
  return (
    <div class={children === undefined ? 'actions' : 'actions between'}>
      {children}
      <span class="actions">
        <button type="button" class="btn" onClick={onCancel}>
          {uiText('Annuler')}
        </button>
        <button type="submit" class="btn primary" disabled={disabled || busy}>
          {uiText(busy && busyLabel ? busyLabel : submitLabel)}
        </button>
      </span>
    </div>
  );
}

/** The "Fermer" row of a list face, after the face's own buttons. */
export function CloseActions({ onClose, children }: { onClose: () => void; children?: ComponentChildren }) {
  return (
    <div class="actions">
      {children}
      <button type="button" class="btn" onClick={onClose}>
        {uiText('Fermer')}
      </button>
    </div>
  );
}

export interface ItemRowProps {
  /** greyed: a disabled item */
  off?: boolean;
  /** before the icon: the enable box */
  lead?: ComponentChildren;
  icon: string;
  /** the first line: the item's name, and what stands beside it */
  name: ComponentChildren;
  /** the lines under the name */
  children?: ComponentChildren;
  tags?: ComponentChildren;
  tools: ComponentChildren;
}

/** A row of a dialog's list: the name over its summary lines, tags and tools at the right. */
export function ItemRow({ off = false, lead, icon, name, children, tags, tools }: ItemRowProps) {
  return (
    <div class={off ? 'al-row off' : 'al-row'}>
      {lead}
      <span class="al-icon" aria-hidden="true">
        {icon}
      </span>
      <div class="al-text">
        <div class="al-name">{name}</div>
        {children}
      </div>
      {tags && <span class="al-tags">{tags}</span>}
      <span class="al-tools">{tools}</span>
    </div>
  );
}

/** The enable box of a row: a change saves at once. */
export function EnableBox({
  name,
  enabled,
  busy,
  onChange,
}: {
  name: string;
  enabled: boolean;
  busy: boolean;
  onChange: (enabled: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      checked={enabled}
      disabled={busy}
      title={enabled ? uiText('Désactiver') : uiText('Activer')}
      aria-label={uiText('Activer {0}', name)}
      onChange={(e) => onChange(e.currentTarget.checked)}
    />
  );
}

/** "✎" and "🗑" of a row; deleting waits while a save runs. */
export function EditDeleteTools({
  busy,
  onEdit,
  onDelete,
}: {
  busy: boolean;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <>
      <button type="button" class="mini" title={uiText('Modifier')} aria-label={uiText('Modifier')} onClick={onEdit}>
        ✎
      </button>
      <button
        type="button"
        class="mini"
        title={uiText('Supprimer')}
        aria-label={uiText('Supprimer')}
        disabled={busy}
        onClick={onDelete}
      >
        🗑
      </button>
    </>
  );
}

export interface Saver {
  busy: boolean;
  error: string | null;
  setError: (text: string | null) => void;
  /** Clears the error and marks busy while the call runs; a failure's text becomes the error. */
  run: (call: () => Promise<void>) => Promise<boolean>;
}

/** The busy flag and error line of a dialog that saves as the user acts. */
export function useSaver(): Saver {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const run = async (call: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      return true;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return false;
    } finally {
      if (live.current) setBusy(false);
    }
  };
  return { busy, error, setError, run };
}

interface NumberFieldProps {
  value: number;
  /** the number a typed text stands for */
  read: (text: string) => number;
  onValue: (value: number) => void;
  min?: number;
  max?: number;
  /** "any" where the owner reads a fraction its own way (floored, truncated) */
  step?: number | 'any';
  'aria-label'?: string;
}

/**
 * A number field that keeps what is typed ("", a lone "-") while its owner holds the number that
 * text reads as; it shows the owner's value only when that is another number (new defaults).
 */
export function NumberField({ value, read, onValue, ...rest }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  return (
    <input
      {...rest}
      type="number"
      value={Object.is(read(text), value) ? text : String(value)}
      onInput={(e) => {
        const typed = e.currentTarget.value;
        setText(typed);
        onValue(read(typed));
      }}
    />
  );
}
