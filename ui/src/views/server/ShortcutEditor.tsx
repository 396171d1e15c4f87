// The shortcut editor of one server and its copy dialog. Every change hands a new book to the
// owner at once; there is no save button for the book.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Layout, ServerView, Shortcut, ShortcutBook } from '../../bridge/types';
import { uiText } from '../../i18n';
import { CloseActions, DialogFrame } from '../../frame/DialogFrame';
import {
  checkForm,
  copyShortcuts,
  deleteShortcut,
  LABEL_MAX,
  moveShortcut,
  newShortcutId,
  saveForm,
  shortcutsOf,
  targetGroups,
  type ShortcutForm,
} from './shortcutBook';

export interface ShortcutEditorProps {
  server: ServerView;
  servers: ServerView[];
  layout: Layout;
  book: ShortcutBook;
  onBook: (book: ShortcutBook) => void;
  confirm: (message: string, danger?: boolean) => Promise<boolean>;
  onClose: () => void;
  /** for tests: a fresh shortcut id */
  newId?: () => string;
}

const EMPTY_FORM: ShortcutForm = { id: null, label: '', commands: '', confirm: false };

export function ShortcutEditor(props: ShortcutEditorProps) {
  const { server, servers, layout, book, onBook, confirm, onClose, newId = newShortcutId } = props;
  const self = server.identifier;
  const list = shortcutsOf(book, self);
  const [form, setForm] = useState<ShortcutForm | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [copying, setCopying] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  // The form opens inside the open dialog, not as a dialog of its own: its name takes the focus as it
  // shows (from "＋ Nouveau raccourci", which goes, or from a row's "✎", which stays), and again for
  // another shortcut's "✎".
  const nameField = useRef<HTMLInputElement>(null);
  const editing = form === null ? null : (form.id ?? '');
  useLayoutEffect(() => {
    if (editing !== null) nameField.current?.focus();
  }, [editing]);

  const others = servers.filter((s) => s.identifier !== self);
  const importable = others.filter((s) => shortcutsOf(book, s.identifier).length > 0);

  const submit = (e: Event) => {
    e.preventDefault();
    if (!form) return;
    const problem = checkForm(form, list.length);
    if (problem) {
      setFormError(problem.french ? problem.text : uiText(problem.text, ...problem.args));
      return;
    }
    onBook(saveForm(book, self, form, newId));
    setForm(null);
    setFormError(null);
  };

  const remove = async (s: Shortcut) => {
    if (!(await confirm(uiText('Supprimer le raccourci « {0} » ?', s.label), true))) return;
    onBook(deleteShortcut(book, self, s.id));
  };

  const importFrom = (identifier: string) => {
    const result = copyShortcuts(book, shortcutsOf(book, identifier), [self], 'add', newId);
    onBook(result.book);
    const skipped = result.skipped > 0 ? uiText(', {0} ignoré(s) (déjà présents)', result.skipped) : '';
    setMessage(uiText('{0} raccourci(s) importé(s){1}.', result.added, skipped));
  };

  if (copying)
    return (
      <CopyDialog
        server={server}
        shortcuts={list}
        groups={targetGroups(layout, servers, self)}
        book={book}
        onCancel={() => setCopying(false)}
        onCopy={(chosen, targets, mode) => {
          const result = copyShortcuts(book, chosen, targets, mode, newId);
          onBook(result.book);
          setCopying(false);
          const skipped =
            result.skipped > 0 ? uiText(', {0} ignoré(s) (déjà présents ou limite atteinte)', result.skipped) : '';
          setMessage(
            uiText('{0} raccourci(s) copié(s) vers {1} serveur(s){2}.', result.added, targets.length, skipped),
          );
        }}
      />
    );

  return (
    <DialogFrame class="wide sc-editor" onEscape={onClose}>
      <h2>
        {uiText('Raccourcis de commandes')} <span class="muted">{server.name}</span>
      </h2>
      {list.length === 0 && !form && (
        <p class="hint">
          {uiText(
            'Aucun raccourci. Un raccourci envoie une ou plusieurs commandes à la console en un clic, par exemple « Sauvegarder » →',
          )}{' '}
          <code>save-all</code>.
        </p>
      )}
      {list.length > 0 && (
        <div class="sc-list">
          {list.map((s, i) => (
            <div class="sc-row" key={s.id}>
              <div class="sc-text">
                <b>{s.label}</b>
                {s.confirm && <span class="tag warn">{uiText('Confirmation')}</span>}
                <div class="sc-commands mono">{s.commands.join('  ⏎  ')}</div>
              </div>
              <div class="sc-tools">
                <button
                  type="button"
                  class="mini"
                  title={uiText('Monter')}
                  disabled={i === 0}
                  onClick={() => onBook(moveShortcut(book, self, s.id, -1))}
                >
                  ↑
                </button>
                <button
                  type="button"
                  class="mini"
                  title={uiText('Descendre')}
                  disabled={i === list.length - 1}
                  onClick={() => onBook(moveShortcut(book, self, s.id, 1))}
                >
                  ↓
                </button>
                <button
                  type="button"
                  class="mini"
                  title={uiText('Modifier')}
                  onClick={() => {
                    setForm({ id: s.id, label: s.label, commands: s.commands.join('\n'), confirm: s.confirm });
                    setFormError(null);
                  }}
                >
                  ✎
                </button>
                <button type="button" class="mini" title={uiText('Supprimer')} onClick={() => void remove(s)}>
                  🗑
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
      {form ? (
        <form class="sc-form section" onSubmit={submit}>
          <h3>{uiText(form.id === null ? 'Nouveau raccourci' : 'Modifier le raccourci')}</h3>
          <label>
            <span>{uiText('Nom')}</span>
            <input
              type="text"
              value={form.label}
              maxLength={LABEL_MAX}
              placeholder={uiText('Sauvegarder le monde')}
              ref={nameField}
              data-autofocus=""
              onInput={(e) => setForm({ ...form, label: e.currentTarget.value })}
            />
          </label>
          <label>
            <span>
              {uiText('Commandes — une par ligne (max')} 20{uiText("), envoyées dans l'ordre")}
            </span>
            <textarea
              rows={4}
              spellcheck={false}
              value={form.commands}
              placeholder={uiText('say Sauvegarde en cours…\nsave-all')}
              onInput={(e) => setForm({ ...form, commands: e.currentTarget.value })}
            />
          </label>
          <label class="check">
            <input
              type="checkbox"
              checked={form.confirm}
              onChange={(e) => setForm({ ...form, confirm: e.currentTarget.checked })}
            />
            {uiText("Demander confirmation avant l'envoi")}
          </label>
          {formError && <p class="error">{formError}</p>}
          <div class="actions">
            <button
              type="button"
              class="btn"
              onClick={() => {
                setForm(null);
                setFormError(null);
              }}
            >
              {uiText('Annuler')}
            </button>
            <button type="submit" class="btn primary">
              {uiText('Enregistrer')}
            </button>
          </div>
        </form>
      ) : (
        <div class="actions between">
          <button
            type="button"
            class="btn primary"
            onClick={() => {
              setForm(EMPTY_FORM);
              setFormError(null);
            }}
          >
            {uiText('＋ Nouveau raccourci')}
          </button>
          <span class="sc-more">
            <button
              type="button"
              class="btn"
              disabled={list.length === 0 || others.length === 0}
              onClick={() => setCopying(true)}
            >
              {uiText("Copier vers d'autres serveurs…")}
            </button>
            {importable.length > 0 && (
              <select
                aria-label={uiText('Importer depuis un autre serveur')}
                value=""
                onChange={(e) => {
                  const id = e.currentTarget.value;
                  e.currentTarget.value = '';
                  if (id !== '') importFrom(id);
                }}
              >
                <option value="">{uiText('Importer depuis…')}</option>
                {importable.map((s) => (
                  <option key={s.identifier} value={s.identifier}>
                    {s.name} ({shortcutsOf(book, s.identifier).length})
                  </option>
                ))}
              </select>
            )}
          </span>
        </div>
      )}
      {message && <p class="ok-text">{message}</p>}
      <CloseActions onClose={onClose} />
    </DialogFrame>
  );
}

interface CopyDialogProps {
  server: ServerView;
  shortcuts: Shortcut[];
  groups: ReturnType<typeof targetGroups>;
  book: ShortcutBook;
  onCancel: () => void;
  onCopy: (shortcuts: Shortcut[], targets: string[], mode: 'add' | 'replace') => void;
}

function CopyDialog({ server, shortcuts, groups, book, onCancel, onCopy }: CopyDialogProps) {
  const [targets, setTargets] = useState<Set<string>>(new Set());
  const [chosen, setChosen] = useState<Set<string>>(new Set(shortcuts.map((s) => s.id)));
  const [mode, setMode] = useState<'add' | 'replace'>('add');

  const toggle = (set: Set<string>, ids: string[], on: boolean) => {
    const next = new Set(set);
    for (const id of ids) {
      if (on) next.add(id);
      else next.delete(id);
    }
    return next;
  };

  const ordered = groups.flatMap((g) => g.servers.map((s) => s.identifier)).filter((id) => targets.has(id));
  const picked = shortcuts.filter((s) => chosen.has(s.id));

  return (
    <DialogFrame
      class="wide sc-copy"
      onEscape={onCancel}
      onSubmit={(e) => {
        e.preventDefault();
        if (ordered.length > 0 && picked.length > 0) onCopy(picked, ordered, mode);
      }}
    >
      <h2>
        {uiText('Copier les raccourcis de «')} {server.name} »
      </h2>
      <div class="section">
        <h3>{uiText('Raccourcis à copier')}</h3>
        {shortcuts.map((s) => (
          <label class="check" key={s.id}>
            <input
              type="checkbox"
              checked={chosen.has(s.id)}
              onChange={(e) => setChosen(toggle(chosen, [s.id], e.currentTarget.checked))}
            />
            {s.label}
          </label>
        ))}
      </div>
      <div class="section targets">
        <h3>{uiText('Serveurs de destination')}</h3>
        {groups.map((g) => {
          const ids = g.servers.map((s) => s.identifier);
          const all = ids.every((id) => targets.has(id));
          return (
            <div class="sc-group" key={g.name}>
              <label class="check strong">
                <input
                  type="checkbox"
                  checked={all}
                  onChange={(e) => setTargets(toggle(targets, ids, e.currentTarget.checked))}
                />
                {g.untitled ? uiText(g.name) : g.name} ({ids.length})
              </label>
              {g.servers.map((s) => {
                const count = shortcutsOf(book, s.identifier).length;
                return (
                  <label class="check indent" key={s.identifier}>
                    <input
                      type="checkbox"
                      checked={targets.has(s.identifier)}
                      onChange={(e) => setTargets(toggle(targets, [s.identifier], e.currentTarget.checked))}
                    />
                    {s.name}
                    {count > 0 && (
                      <span class="muted">
                        {' '}
                        · {count} {uiText('existant(s)')}
                      </span>
                    )}
                  </label>
                );
              })}
            </div>
          );
        })}
      </div>
      <div class="section">
        <label class="check">
          <input type="radio" name="sc-mode" checked={mode === 'add'} onChange={() => setMode('add')} />
          {uiText('Ajouter aux raccourcis existants (les doublons exacts sont ignorés)')}
        </label>
        <label class="check">
          <input type="radio" name="sc-mode" checked={mode === 'replace'} onChange={() => setMode('replace')} />
          {uiText('Remplacer tous leurs raccourcis')}
        </label>
      </div>
      <div class="actions">
        <button type="button" class="btn" onClick={onCancel}>
          {uiText('Annuler')}
        </button>
        <button type="submit" class="btn primary" disabled={ordered.length === 0 || picked.length === 0}>
          {uiText('Copier vers')} {ordered.length} {uiText('serveur(s)')}
        </button>
      </div>
    </DialogFrame>
  );
}
