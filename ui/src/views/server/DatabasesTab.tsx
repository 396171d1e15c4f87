// The databases tab of the server screen: the server's panel databases as cards with their
// connection details, and creating, rotating the password of and deleting them.

import { useState } from 'preact/hooks';
import { databasesCreate, databasesDelete, databasesList, databasesRotate, serverDetails } from '../../bridge';
import type { Database } from '../../bridge/types';
import { useDialogHost } from '../../frame/DialogHost';
import { DialogFrame, ErrorLine, FormActions } from '../../frame/DialogFrame';
import { uiText } from '../../i18n';
import {
  connectionUrl,
  copyKey,
  databaseLimitText,
  databaseNameValid,
  MAX_DATABASE_NAME,
  type CopyItem,
} from './databasesLogic';
import { countText, useBusyRunner, useCopyMark, useTabLoader } from './tabKit';
import './manage.css';

const HIDDEN_PASSWORD = '•'.repeat(12);

export interface DatabasesTabProps {
  panelId: string;
  identifier: string;
}

export function DatabasesTab({ panelId, identifier }: DatabasesTabProps) {
  const key = `${panelId}/${identifier}`;
  const list = useTabLoader(() => databasesList(panelId, identifier), key);
  const details = useTabLoader(() => serverDetails(panelId, identifier), key);
  const runner = useBusyRunner();
  const dialogs = useDialogHost();
  const [creating, setCreating] = useState(false);
  const [shown, setShown] = useState<ReadonlySet<string>>(new Set());
  const { copied, copy: copyText } = useCopyMark();

  const databases = list.data ?? [];
  const limit = details.data?.featureLimits?.databases;
  const limitText = databaseLimitText(limit, databases.length);

  const show = (id: string, on: boolean) =>
    setShown((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const copy = async (id: string, item: CopyItem, text: string) => {
    if (!(await copyText(copyKey(id, item), text))) runner.setError(uiText('Copie impossible'));
  };

  const rotate = async (db: Database) => {
    const question = uiText(
      "Générer un nouveau mot de passe pour « {0} » ? Les applications qui utilisent l'ancien ne pourront plus se connecter.",
      db.name,
    );
    if (!(await dialogs.confirm(question, true))) return;
    await runner.run(db.id, async () => {
      const fresh = await databasesRotate(panelId, identifier, db.id);
      list.replace((all) => all && all.map((x) => (x.id === db.id ? fresh : x)));
      show(fresh.id, true);
    });
  };

  const remove = async (db: Database) => {
    const question = uiText('Supprimer définitivement la base « {0} » et toutes ses données ?', db.name);
    if (!(await dialogs.confirm(question, true))) return;
    if (await runner.run(db.id, () => databasesDelete(panelId, identifier, db.id))) list.reload();
  };

  const create = async (name: string, remote: string) => {
    const ok = await runner.run('create', async () => {
      const made = await databasesCreate(panelId, identifier, name.trim(), remote);
      list.replace((all) => [...(all ?? []), made]);
      show(made.id, true);
    });
    if (ok) setCreating(false);
  };

  const error = runner.error ?? list.error;
  let body;
  if (list.data === null) {
    body = list.error ? null : <p class="muted">{uiText('Chargement…')}</p>;
  } else if (databases.length === 0) {
    body = (
      <p class="muted">
        {uiText('Aucune base de données.')}
        {limitText && ` ${limitText}.`}
      </p>
    );
  } else {
    body = (
      <div class="manage-cards">
        {databases.map((db) => (
          <DatabaseCard
            key={db.id}
            db={db}
            busy={runner.isBusy(db.id)}
            passwordShown={shown.has(db.id)}
            copied={copied}
            onShow={(on) => show(db.id, on)}
            onCopy={(item, text) => void copy(db.id, item, text)}
            onRotate={() => void rotate(db)}
            onDelete={() => void remove(db)}
          />
        ))}
      </div>
    );
  }

  return (
    <div class="manage databases-tab">
      <div class="manage-bar">
        <b>{uiText('Bases de données')}</b>
        <span class="muted">{countText(databases.length, limit)}</span>
        <span class="manage-tools">
          <button type="button" class="btn" disabled={list.loading} onClick={list.reload}>
            {uiText('↻ Actualiser')}
          </button>
          <button
            type="button"
            class="btn primary"
            disabled={limitText !== null}
            title={limitText ?? ''}
            onClick={() => {
              runner.setError(null);
              setCreating(true);
            }}
          >
            {uiText('+ Nouvelle base')}
          </button>
        </span>
      </div>
      <ErrorLine text={error} />
      {body}
      {creating && (
        <CreateDialog
          busy={runner.isBusy('create')}
          error={runner.error}
          onCancel={() => setCreating(false)}
          onCreate={(name, remote) => void create(name, remote)}
        />
      )}
      {dialogs.element}
    </div>
  );
}

interface CardProps {
  db: Database;
  busy: boolean;
  passwordShown: boolean;
  copied: string | null;
  onShow: (on: boolean) => void;
  onCopy: (item: CopyItem, text: string) => void;
  onRotate: () => void;
  onDelete: () => void;
}

function DatabaseCard({ db, busy, passwordShown, copied, onShow, onCopy, onRotate, onDelete }: CardProps) {
  const marked = (item: CopyItem) => copied === copyKey(db.id, item);
  const copyButton = (item: CopyItem, text: string) => (
    <button type="button" class="btn small" title={uiText('Copier')} onClick={() => onCopy(item, text)}>
      {marked(item) ? '✓' : '⧉'}
    </button>
  );
  const address = `${db.host}:${db.port}`;
  const url = passwordShown ? connectionUrl(db) : null;
  return (
    <div class="card manage-card">
      <div class="manage-card-head">
        <b>{db.name}</b>
        <span class="manage-tools">
          <button type="button" class="btn small" disabled={busy} onClick={onRotate}>
            {uiText('Nouveau mot de passe')}
          </button>
          <button type="button" class="btn small danger" disabled={busy} onClick={onDelete}>
            {uiText('Supprimer')}
          </button>
        </span>
      </div>
      <dl class="db-details">
        <dt>{uiText('Adresse')}</dt>
        <dd>
          <code>{address}</code>
          {copyButton('host', address)}
        </dd>
        <dt>{uiText('Utilisateur')}</dt>
        <dd>
          <code>{db.username}</code>
          {copyButton('user', db.username)}
        </dd>
        <dt>{uiText('Mot de passe')}</dt>
        <dd>
          {db.password === null ? (
            <span class="muted">{uiText('non visible avec ce compte')}</span>
          ) : (
            <>
              <code>{passwordShown ? db.password : HIDDEN_PASSWORD}</code>
              <button
                type="button"
                class="btn small"
                title={uiText(passwordShown ? 'Masquer' : 'Afficher')}
                onClick={() => onShow(!passwordShown)}
              >
                {passwordShown ? '🙈' : '👁'}
              </button>
              {copyButton('pw', db.password)}
            </>
          )}
        </dd>
        <dt>{uiText('Connexions depuis')}</dt>
        <dd>
          <code>{db.connectionsFrom}</code>
          {db.maxConnections > 0 && (
            <span class="muted">
              {' '}
              {'· '}
              {db.maxConnections} {uiText('max')}
            </span>
          )}
        </dd>
      </dl>
      {url !== null && (
        <button type="button" class="link" onClick={() => onCopy('url', url)}>
          {marked('url') ? uiText('✓ URL copiée') : uiText("Copier l'URL de connexion (mysql://…)")}
        </button>
      )}
    </div>
  );
}

interface CreateProps {
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onCreate: (name: string, remote: string) => void;
}

function CreateDialog({ busy, error, onCancel, onCreate }: CreateProps) {
  const [name, setName] = useState('');
  const [remote, setRemote] = useState('%');
  const valid = databaseNameValid(name);
  const submit = (e: Event) => {
    e.preventDefault();
    if (valid && !busy) onCreate(name, remote);
  };
  return (
    <DialogFrame onEscape={onCancel} onSubmit={submit}>
      <h2>{uiText('Nouvelle base de données')}</h2>
      <label>
        <span>{uiText('Nom')}</span>
        <input
          type="text"
          value={name}
          maxLength={MAX_DATABASE_NAME}
          placeholder={uiText('joueurs')}
          autofocus
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <p class="hint">{uiText('Le panel ajoute un préfixe (s1_…). Lettres, chiffres, _ - . uniquement.')}</p>
      <label>
        <span>{uiText('Connexions autorisées depuis')}</span>
        <input type="text" value={remote} placeholder="%" onInput={(e) => setRemote(e.currentTarget.value)} />
      </label>
      <p class="hint">{uiText('« % » = partout. Pour restreindre : une IP (1.2.3.4) ou un motif (192.168.1.%).')}</p>
      <ErrorLine text={error} />
      <FormActions onCancel={onCancel} busy={busy} disabled={!valid} submitLabel="Créer" busyLabel="Création…" />
    </DialogFrame>
  );
}
