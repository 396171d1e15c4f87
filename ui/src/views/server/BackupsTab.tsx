// The backups tab of the server screen: the server's panel backups with their state, and
// creating, locking, downloading, restoring and deleting them.

import { useId, useState } from 'preact/hooks';
import {
  backupsCreate,
  backupsDelete,
  backupsDownload,
  backupsList,
  backupsRestore,
  backupsToggleLock,
  errorText,
  failureText,
  saveDialog,
  serverDetails,
} from '../../bridge';
import type { Backup } from '../../bridge/types';
import { DialogFrame, ErrorLine, FormActions } from '../../frame/DialogFrame';
import { useDialogHost } from '../../frame/DialogHost';
import { fmt } from '../../frame/fmt';
import { CANCEL_TEXT, transfers } from '../../frame/transfers';
import { uiText } from '../../i18n';
import {
  backupLimitText,
  backupStatus,
  backupTransferName,
  createTitle,
  downloadFileName,
  exclusionsText,
  STATUS_TAGS,
} from './backupsLogic';
import { countText, shortDateTime, useBusyRunner, useRepeat, useTabLoader } from './tabKit';
import './manage.css';

const RUNNING_RELOAD_MS = 4_000;
const MAX_NAME_CHARS = 191;

export interface BackupsTabProps {
  panelId: string;
  identifier: string;
  serverName: string;
}

export function BackupsTab({ panelId, identifier, serverName }: BackupsTabProps) {
  const key = `${panelId}/${identifier}`;
  const list = useTabLoader(() => backupsList(panelId, identifier), key);
  const details = useTabLoader(() => serverDetails(panelId, identifier), key);
  const runner = useBusyRunner();
  const dialogs = useDialogHost();
  const [creating, setCreating] = useState(false);
  const [restoring, setRestoring] = useState<Backup | null>(null);

  const backups = list.data ?? [];
  const limit = details.data?.featureLimits?.backups;
  const limitText = backupLimitText(limit, backups.length);
  const anyRunning = backups.some((b) => backupStatus(b) === 'running');
  useRepeat(anyRunning, RUNNING_RELOAD_MS, list.reload);

  const toggleLock = (b: Backup) =>
    runner.run(b.uuid, async () => {
      const answer = await backupsToggleLock(panelId, identifier, b.uuid);
      list.replace((all) => all && all.map((x) => (x.uuid === b.uuid ? { ...x, isLocked: answer.isLocked } : x)));
    });

  const remove = async (b: Backup) => {
    if (!(await dialogs.confirm(uiText('Supprimer définitivement la sauvegarde « {0} » ?', b.name), true))) return;
    if (await runner.run(b.uuid, () => backupsDelete(panelId, identifier, b.uuid))) list.reload();
  };

  const download = async (b: Backup) => {
    try {
      const dest = await saveDialog({
        defaultPath: downloadFileName(serverName, b),
        filters: [{ name: 'Archive', extensions: ['gz'] }],
      });
      if (dest === null) return;
      // the download shows in the transfers dock, whose id names it to the native side's progress
      // events; the tab does not wait for the file
      const list = transfers();
      const id = list.add('download', backupTransferName(b), `vers ${dest}`, b.bytes || null);
      backupsDownload(panelId, identifier, b.uuid, dest, id).then(
        () => list.finish(id),
        (e) => {
          list.finish(id, e);
          // a cancel was the user's own, from the dock; the native text is compared, not its translation
          if (failureText(e) !== CANCEL_TEXT) runner.setError(errorText(e));
        },
      );
    } catch (e) {
      runner.setError(errorText(e));
    }
  };

  const restore = (b: Backup, truncate: boolean) => {
    setRestoring(null);
    void runner.run(b.uuid, () => backupsRestore(panelId, identifier, b.uuid, truncate));
  };

  const create = async (name: string, ignored: string, locked: boolean) => {
    const ok = await runner.run('create', async () => {
      const made = await backupsCreate(panelId, identifier, name, ignored, locked);
      list.replace((all) => [made, ...(all ?? [])]);
    });
    if (ok) setCreating(false);
  };

  const error = runner.error ?? list.error;
  let body;
  if (list.data === null) {
    body = list.error ? null : <p class="muted">{uiText('Chargement…')}</p>;
  } else if (backups.length === 0) {
    body = (
      <p class="muted">
        {uiText("Aucune sauvegarde pour l'instant.")}
        {limitText && ` ${limitText}.`}
      </p>
    );
  } else {
    body = (
      <table class="table">
        <thead>
          <tr>
            <th>{uiText('Nom')}</th>
            <th>{uiText('État')}</th>
            <th>{uiText('Taille')}</th>
            <th>{uiText('Créée le')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {backups.map((b) => (
            <BackupRow
              key={b.uuid}
              backup={b}
              busy={runner.isBusy(b.uuid)}
              onDownload={() => void download(b)}
              onRestore={() => setRestoring(b)}
              onToggleLock={() => void toggleLock(b)}
              onDelete={() => void remove(b)}
            />
          ))}
        </tbody>
      </table>
    );
  }

  return (
    <div class="manage backups-tab">
      <div class="manage-bar">
        <b>{uiText('Sauvegardes')}</b>
        <span class="muted">{countText(backups.length, limit)}</span>
        <span class="manage-tools">
          <button type="button" class="btn" disabled={list.loading} onClick={list.reload}>
            {uiText('↻ Actualiser')}
          </button>
          <button
            type="button"
            class="btn primary"
            disabled={limitText !== null || anyRunning}
            title={createTitle(limitText, anyRunning)}
            onClick={() => {
              runner.setError(null);
              setCreating(true);
            }}
          >
            {uiText('+ Nouvelle sauvegarde')}
          </button>
        </span>
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
      {body}
      {creating && (
        <CreateDialog
          busy={runner.isBusy('create')}
          error={runner.error}
          onCancel={() => setCreating(false)}
          onCreate={(n, i, l) => void create(n, i, l)}
        />
      )}
      {restoring && (
        <RestoreDialog
          backup={restoring}
          serverName={serverName}
          onCancel={() => setRestoring(null)}
          onRestore={(truncate) => restore(restoring, truncate)}
        />
      )}
      {dialogs.element}
    </div>
  );
}

interface RowProps {
  backup: Backup;
  busy: boolean;
  onDownload: () => void;
  onRestore: () => void;
  onToggleLock: () => void;
  onDelete: () => void;
}

function BackupRow({ backup: b, busy, onDownload, onRestore, onToggleLock, onDelete }: RowProps) {
  const status = backupStatus(b);
  const tag = STATUS_TAGS[status];
  const ok = status === 'ok';
  const patterns = b.ignoredFiles ?? [];
  return (
    <tr>
      <td>
        {b.isLocked && (
          <span class="backup-lock" title={uiText('Verrouillée : ne peut pas être supprimée')}>
            🔒{' '}
          </span>
        )}
        {b.name}
        {patterns.length > 0 && (
          <div class="hint" title={patterns.join('\n')}>
            {exclusionsText(patterns.length)}
          </div>
        )}
      </td>
      <td>
        <span class={`tag ${tag.look}`}>{uiText(tag.text)}</span>
      </td>
      <td>{ok ? fmt.size(b.bytes) : '—'}</td>
      <td>{shortDateTime(b.createdAt)}</td>
      <td class="manage-row-tools">
        <button type="button" class="btn small" disabled={!ok} onClick={onDownload}>
          {uiText('⬇ Télécharger')}
        </button>
        <button type="button" class="btn small" disabled={!ok || busy} onClick={onRestore}>
          {uiText('Restaurer')}
        </button>
        <button
          type="button"
          class="btn small"
          disabled={status === 'running' || busy}
          title={uiText(b.isLocked ? 'Déverrouiller' : 'Verrouiller (empêche la suppression)')}
          onClick={onToggleLock}
        >
          {b.isLocked ? '🔓' : '🔒'}
        </button>
        <button
          type="button"
          class="btn small danger"
          disabled={b.isLocked || busy || status === 'running'}
          title={uiText(b.isLocked ? "Déverrouille-la d'abord" : 'Supprimer')}
          onClick={onDelete}
        >
          {uiText('Supprimer')}
        </button>
      </td>
    </tr>
  );
}

interface CreateProps {
  busy: boolean;
  error: string | null;
  onCancel: () => void;
  onCreate: (name: string, ignored: string, locked: boolean) => void;
}

function CreateDialog({ busy, error, onCancel, onCreate }: CreateProps) {
  const [name, setName] = useState('');
  const [ignored, setIgnored] = useState('');
  const [locked, setLocked] = useState(false);
  const submit = (e: Event) => {
    e.preventDefault();
    if (!busy) onCreate(name, ignored, locked);
  };
  return (
    <DialogFrame onEscape={onCancel} onSubmit={submit}>
      <h2>{uiText('Nouvelle sauvegarde')}</h2>
      <label>
        <span>{uiText('Nom (facultatif)')}</span>
        <input
          type="text"
          value={name}
          maxLength={MAX_NAME_CHARS}
          placeholder={uiText('Avant la mise à jour')}
          autofocus
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <label>
        <span>{uiText('Fichiers à exclure (un motif par ligne, facultatif)')}</span>
        <textarea
          rows={4}
          value={ignored}
          placeholder={'*.log\ncache/'}
          spellcheck={false}
          onInput={(e) => setIgnored(e.currentTarget.value)}
        />
      </label>
      <label class="check">
        <input type="checkbox" checked={locked} onChange={(e) => setLocked(e.currentTarget.checked)} />
        {uiText('Verrouiller (ne pourra pas être supprimée sans être déverrouillée)')}
      </label>
      <ErrorLine text={error} />
      <FormActions onCancel={onCancel} busy={busy} submitLabel="Lancer la sauvegarde" busyLabel="Lancement…" />
    </DialogFrame>
  );
}

interface RestoreProps {
  backup: Backup;
  serverName: string;
  onCancel: () => void;
  onRestore: (truncate: boolean) => void;
}

function RestoreDialog({ backup, serverName, onCancel, onRestore }: RestoreProps) {
  const [truncate, setTruncate] = useState(false);
  // no heading: the question names the dialog, the hint under it describes it
  const questionId = useId();
  const hintId = useId();
  return (
    <DialogFrame
      class="small"
      labelledBy={questionId}
      describedBy={hintId}
      onEscape={onCancel}
      onSubmit={(e) => {
        e.preventDefault();
        onRestore(truncate);
      }}
    >
      <p id={questionId}>
        {uiText('Restaurer «')} {backup.name}
        {' » ('}
        {shortDateTime(backup.createdAt)}
        {uiText(') sur')} <b>{serverName}</b> ?
      </p>
      <p class="hint" id={hintId}>
        {uiText(
          'Le serveur sera arrêté pendant la restauration. Les fichiers de la sauvegarde remplacent ceux du serveur.',
        )}
      </p>
      <label class="check">
        <input type="checkbox" checked={truncate} onChange={(e) => setTruncate(e.currentTarget.checked)} />
        {uiText("Supprimer d'abord tous les fichiers actuels du serveur")}
      </label>
      <div class="actions">
        <button type="button" class="btn" onClick={onCancel}>
          {uiText('Annuler')}
        </button>
        <button type="submit" class="btn danger" data-autofocus="">
          {uiText('Restaurer')}
        </button>
      </div>
    </DialogFrame>
  );
}
