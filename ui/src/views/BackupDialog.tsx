// The settings backup dialog: export everything to one encrypted ".vorn" file, or restore such a file.

import { useState } from 'preact/hooks';
import { errorText, exportBackup, importBackup, openDialog, saveDialog } from '../bridge';
import type { DialogFilter, ExportReply, ImportReply } from '../bridge/types';
import { uiText } from '../i18n';
import { DialogFrame, ErrorLine } from '../frame/DialogFrame';

export const MIN_PASSWORD = 10;
export const BACKUP_FILTER: DialogFilter[] = [{ name: 'Sauvegarde Vorn', extensions: ['vorn'] }];
export const PROPOSED_NAME = 'vorn-sauvegarde.vorn';

export type BackupMode = 'export' | 'import';

export interface BackupDialogProps {
  mode: BackupMode;
  onClose: () => void;
  onImported?: () => void;
}

/** The page's own checks before any command: the first failure's message, or null. */
export function backupFormError(
  mode: BackupMode,
  password: string,
  confirmation: string,
  path: string | null,
): string | null {
  if (mode === 'export') {
    // counted in characters, as the export counts them
    if ([...password].length < MIN_PASSWORD)
      return uiText('Le mot de passe doit faire au moins {0} caractères', MIN_PASSWORD);
    if (password !== confirmation) return uiText('Les deux mots de passe ne correspondent pas');
    return null;
  }
  if (path === null) return uiText("Choisis d'abord un fichier de sauvegarde");
  return null;
}

export function BackupDialog({ mode, onClose, onImported }: BackupDialogProps) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [path, setPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [exported, setExported] = useState<ExportReply | null>(null);
  const [imported, setImported] = useState<ImportReply | null>(null);

  const choose = async () => {
    try {
      const picked = await openDialog({ multiple: false, directory: false, filters: BACKUP_FILTER });
      const chosen = Array.isArray(picked) ? (picked[0] ?? null) : picked;
      if (chosen) {
        setPath(chosen);
        setError(null);
      }
    } catch (e) {
      setError(errorText(e));
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    setError(null);
    const refused = backupFormError(mode, password, confirmation, path);
    if (refused) {
      setError(refused);
      return;
    }
    setBusy(true);
    try {
      if (mode === 'export') {
        const target = await saveDialog({ defaultPath: PROPOSED_NAME, filters: BACKUP_FILTER });
        if (!target) return;
        setExported(await exportBackup(target, password));
      } else {
        setImported(await importBackup(path as string, password));
        onImported?.();
      }
      setPassword('');
      setConfirmation('');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const heading = mode === 'export' ? uiText('Exporter une sauvegarde') : uiText('Restaurer une sauvegarde');
  let body;
  if (exported || imported) {
    body = (
      <>
        {exported && (
          <p class="backup-result">
            {uiText('Sauvegarde créée :')} {exported.panels}{' '}
            {uiText('panel(s) avec leurs clés, dossiers et raccourcis.')}
            {exported.withoutKey > 0 &&
              uiText(
                " Attention : la clé de {0} panel(s) n'a pas pu être lue dans le coffre et n'est pas incluse.",
                exported.withoutKey,
              )}
          </p>
        )}
        {imported && (
          <p class="backup-result">
            {uiText('Restauration terminée :')} {imported.added} {uiText('panel(s) ajouté(s),')} {imported.updated}{' '}
            {uiText('mis à jour.')}
          </p>
        )}
        <div class="actions">
          <button type="button" class="btn primary" autofocus data-autofocus onClick={onClose}>
            {uiText('Fermer')}
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <form onSubmit={submit}>
        <p class="hint">
          {mode === 'export'
            ? uiText(
                "Contient tes panels, tes clés API (client et admin), l'organisation en dossiers et les raccourcis de commandes. Le fichier est chiffré : sans le mot de passe, il est illisible — et irrécupérable si tu l'oublies.",
              )
            : uiText(
                'Les panels de la sauvegarde sont ajoutés ; ceux déjà présents sont mis à jour. Les clés API sont remises dans le coffre de cet ordinateur.',
              )}
        </p>
        {mode === 'import' && (
          <div class="file-row">
            <button type="button" class="btn" disabled={busy} onClick={() => void choose()}>
              {uiText('Choisir le fichier .vorn…')}
            </button>
            <span class={path ? 'file-path' : 'muted'}>{path ?? uiText('Aucun fichier choisi')}</span>
          </div>
        )}
        <label>
          <span>
            {uiText('Mot de passe')}
            {mode === 'export' && uiText(' ({0} caractères minimum)', MIN_PASSWORD)}
          </span>
          <input
            type="password"
            required
            autocomplete="off"
            autofocus={mode === 'export'}
            data-autofocus={mode === 'export' ? true : undefined}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        {mode === 'export' && (
          <label>
            <span>{uiText('Confirmer le mot de passe')}</span>
            <input
              type="password"
              required
              autocomplete="off"
              value={confirmation}
              onInput={(e) => setConfirmation(e.currentTarget.value)}
            />
          </label>
        )}
        <ErrorLine text={error} />
        <div class="actions">
          <button type="button" class="btn" disabled={busy} onClick={onClose}>
            {uiText('Annuler')}
          </button>
          <button type="submit" class="btn primary" disabled={busy}>
            {busy
              ? uiText('Chiffrement…')
              : mode === 'export'
                ? uiText("Choisir l'emplacement et exporter")
                : uiText('Restaurer')}
          </button>
        </div>
      </form>
    );
  }

  return (
    <DialogFrame top class="backup-dialog" onEscape={onClose} label={heading}>
      <h2>{heading}</h2>
      {body}
    </DialogFrame>
  );
}
