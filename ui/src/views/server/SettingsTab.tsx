// The settings tab: the server's name and description, the SFTP connection details and general
// information with copy buttons, and the reinstallation.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { accountUsername, serverDetails, serverRename, serverReinstall } from '../../bridge';
import { uiText } from '../../i18n';
import { useDialogHost } from '../../frame/DialogHost';
import { canRename, renameChanged, sftpValues } from './networkLogic';
import { useBusyRunner, useCopyMark, useTabLoader } from './tabKit';
import type { SettingsTabProps } from './tabs';
import './tabLook.css';

export const REINSTALL_REFRESH_MS = 1_500;
const NAME_MAX_CHARS = 191;

function Value({
  id,
  value,
  copied,
  copy,
}: {
  id: string;
  value: string | null;
  copied: string | null;
  copy: (key: string, text: string) => Promise<unknown>;
}) {
  if (value === null || value === '') return <span class="muted">—</span>;
  return (
    <>
      <span class="mono">{value}</span>{' '}
      <button type="button" class="link-plain" title={uiText('Copier')} onClick={() => void copy(id, value)}>
        {copied === id ? '✓' : '⧉'}
      </button>
    </>
  );
}

function Term({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </>
  );
}

export function SettingsTab({ panelId, server, changed }: SettingsTabProps) {
  const identifier = server.identifier;
  const details = useTabLoader(() => serverDetails(panelId, identifier), `${panelId}/${identifier}`);
  const account = useTabLoader(() => accountUsername(panelId), panelId);
  const runner = useBusyRunner();
  const { copied, copy } = useCopyMark();
  const dialogs = useDialogHost();
  const [name, setName] = useState(server.name);
  const [description, setDescription] = useState(server.description ?? '');
  const [saved, setSaved] = useState(false);
  const [reinstalled, setReinstalled] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const form = { name, description };
  const isChanged = renameChanged(form, server);
  const savable = canRename(form, server, runner.isBusy('rename'));

  const save = async () => {
    if (!savable) return;
    setSaved(false);
    if (await runner.run('rename', () => serverRename(panelId, identifier, name, description))) {
      setSaved(true);
      changed();
    }
  };

  const reinstall = async () => {
    const question = uiText(
      "Réinstaller « {0} » ? Le serveur est arrêté et le script d'installation de l'egg est relancé : selon l'egg, des fichiers peuvent être remplacés ou effacés. Fais une sauvegarde avant.",
      server.name,
    );
    if (!(await dialogs.confirm(question, true))) return;
    if (!(await runner.run('reinstall', () => serverReinstall(panelId, identifier)))) return;
    setReinstalled(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(changed, REINSTALL_REFRESH_MS);
  };

  const sftp = sftpValues(details.data, account.data, identifier);
  const error = runner.error ?? details.error;
  const shown = { copied, copy };

  return (
    <div class="mg settings">
      <div class="mg-bar">
        <b>{uiText('Paramètres')}</b>
      </div>
      {error !== null && <p class="error">{error}</p>}

      <section class="mg-card">
        <h3>{uiText('Nom et description')}</h3>
        <input
          type="text"
          maxLength={NAME_MAX_CHARS}
          placeholder={uiText('Nom')}
          value={name}
          onInput={(e) => {
            setName(e.currentTarget.value);
            setSaved(false);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void save();
            }
          }}
        />
        <textarea
          rows={2}
          placeholder={uiText('Description (facultative)')}
          value={description}
          onInput={(e) => {
            setDescription(e.currentTarget.value);
            setSaved(false);
          }}
        />
        <div class="mg-row">
          <button type="button" class="btn primary" disabled={!savable} onClick={() => void save()}>
            {uiText('Enregistrer')}
          </button>
          {saved && !isChanged && <span class="ok-text">{uiText('✓ Enregistré')}</span>}
        </div>
      </section>

      <section class="mg-card">
        <h3>{uiText('Connexion SFTP')}</h3>
        <dl class="mg-terms">
          <Term label={uiText('Serveur')}>
            <Value id="sftp-server" value={sftp.server} {...shown} />
          </Term>
          <Term label={uiText('Utilisateur')}>
            <Value id="sftp-user" value={sftp.user} {...shown} />
          </Term>
          <Term label={uiText('Adresse complète')}>
            <Value id="sftp-full" value={sftp.full} {...shown} />
          </Term>
          <Term label={uiText('Mot de passe')}>
            <span class="muted">{uiText('celui de ton compte sur le panel')}</span>
          </Term>
        </dl>
        <p class="hint">{uiText('À coller dans FileZilla, WinSCP… pour les gros transferts.')}</p>
      </section>

      <section class="mg-card">
        <h3>{uiText('Informations')}</h3>
        <dl class="mg-terms">
          <Term label={uiText('Identifiant')}>
            <Value id="identifier" value={identifier} {...shown} />
          </Term>
          <Term label={uiText('Nœud')}>
            <Value id="node" value={server.node} {...shown} />
          </Term>
          <Term label={uiText('Image Docker')}>
            <Value id="image" value={details.data?.dockerImage ?? null} {...shown} />
          </Term>
        </dl>
      </section>

      <section class="mg-card danger-zone">
        <h3>{uiText('Zone dangereuse')}</h3>
        <div class="mg-row">
          <button
            type="button"
            class="btn danger"
            disabled={runner.isBusy('reinstall')}
            onClick={() => void reinstall()}
          >
            {uiText('Réinstaller le serveur')}
          </button>
          {reinstalled ? (
            <span class="ok-text">{uiText('✓ Réinstallation lancée : suis-la dans la console.')}</span>
          ) : (
            <span class="hint">{uiText("Relance le script d'installation de l'egg.")}</span>
          )}
        </div>
      </section>
      {dialogs.element}
    </div>
  );
}
