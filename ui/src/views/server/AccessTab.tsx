// The access tab: the server's sub-users, the invitation of a new one by e-mail, the permissions
// dialog over the panel's permission groups, and the removal of a sub-user.

import { useEffect, useRef, useState } from 'preact/hooks';
import { permissionGroups, subusersDelete, subusersList, subusersSave } from '../../bridge';
import type { PermissionGroup, Subuser } from '../../bridge/types';
import { uiText } from '../../i18n';
import { useDialogHost } from '../../frame/DialogHost';
import { DialogFrame } from '../../frame/DialogFrame';
import {
  chosenInGroup,
  CONSOLE_PERMISSION,
  emailLooksValid,
  groupCheck,
  groupTitle,
  INVITATION_PERMISSIONS,
  permissionLabel,
  shownGroups,
  sortedPermissions,
  withGroup,
  withPermission,
} from './accessLogic';
import { shortDateTime, useBusyRunner, useTabLoader, type BusyRunner } from './tabKit';
import type { ServerTabProps } from './tabs';
import './tabLook.css';

type Editing = { kind: 'invite' } | { kind: 'subuser'; subuser: Subuser };

function GroupBox({
  group,
  chosen,
  setChosen,
}: {
  group: PermissionGroup;
  chosen: Set<string>;
  setChosen: (next: Set<string>) => void;
}) {
  const box = useRef<HTMLInputElement>(null);
  const check = groupCheck(group, chosen);
  useEffect(() => {
    if (box.current) box.current.indeterminate = check === 'some';
  }, [check]);
  const keys = Object.keys(group.permissions);
  return (
    <fieldset class="perm-group">
      <legend>
        <label class="check">
          <input
            ref={box}
            type="checkbox"
            checked={check === 'all'}
            onChange={(e) => setChosen(withGroup(chosen, group, e.currentTarget.checked))}
          />
          {groupTitle(group, uiText)}{' '}
          <span class="muted">
            {chosenInGroup(group, chosen)}/{keys.length}
          </span>
        </label>
      </legend>
      {keys.map((key) => (
        <label class="check perm-item" key={key} title={group.permissions[key]}>
          <input
            type="checkbox"
            checked={chosen.has(key)}
            onChange={(e) => setChosen(withPermission(chosen, key, e.currentTarget.checked))}
          />
          {permissionLabel(key, group.permissions[key], uiText)}
        </label>
      ))}
    </fieldset>
  );
}

function PermissionsDialog({
  editing,
  groups,
  runner,
  onSave,
  onClose,
}: {
  editing: Editing;
  groups: PermissionGroup[];
  runner: BusyRunner;
  onSave: (email: string, permissions: string[]) => void;
  onClose: () => void;
}) {
  const invite = editing.kind === 'invite';
  const [email, setEmail] = useState(invite ? '' : editing.subuser.email);
  const [chosen, setChosen] = useState<Set<string>>(
    () => new Set(invite ? INVITATION_PERMISSIONS : editing.subuser.permissions),
  );
  const saving = runner.isBusy('save');
  const ready = (!invite || emailLooksValid(email)) && !saving;

  const submit = (e: Event) => {
    e.preventDefault();
    if (ready) onSave(email.trim(), sortedPermissions(chosen));
  };

  return (
    <DialogFrame class="wide perms-dialog" onEscape={onClose} onSubmit={submit}>
      <h2>{invite ? uiText('Inviter un sous-utilisateur') : uiText('Permissions de {0}', editing.subuser.email)}</h2>
      {invite && (
        <>
          <label>
            <span>E-mail</span>
            <input
              type="email"
              placeholder="joueur@exemple.fr"
              value={email}
              data-autofocus=""
              onInput={(e) => setEmail(e.currentTarget.value)}
            />
          </label>
          <p class="hint">
            {uiText(
              "S'il n'a pas encore de compte sur le panel, un compte est créé et il reçoit un e-mail pour choisir son mot de passe.",
            )}
          </p>
        </>
      )}
      {!chosen.has(CONSOLE_PERMISSION) && (
        <p class="notice">
          {uiText("Sans « Console en direct », il ne pourra ni voir la console ni l'état du serveur.")}
        </p>
      )}
      <div class="perm-groups">
        {shownGroups(groups).map((g) => (
          <GroupBox key={g.key} group={g} chosen={chosen} setChosen={setChosen} />
        ))}
      </div>
      {runner.error !== null && <p class="error">{runner.error}</p>}
      <div class="actions">
        <span class="muted perm-count">
          {chosen.size} {uiText('permission(s)')}
        </span>
        <button type="button" class="btn" onClick={onClose}>
          {uiText('Annuler')}
        </button>
        <button type="submit" class="btn primary" disabled={!ready}>
          {saving ? uiText('Enregistrement…') : invite ? uiText('Inviter') : uiText('Enregistrer')}
        </button>
      </div>
    </DialogFrame>
  );
}

export function AccessTab({ panelId, identifier }: ServerTabProps) {
  const list = useTabLoader(() => subusersList(panelId, identifier), `${panelId}/${identifier}`);
  const groups = useTabLoader(() => permissionGroups(panelId), panelId);
  const runner = useBusyRunner();
  const dialogs = useDialogHost();
  const [editing, setEditing] = useState<Editing | null>(null);

  const close = () => {
    setEditing(null);
    runner.clearError();
  };

  const save = async (email: string, permissions: string[]) => {
    if (editing === null) return;
    const uuid = editing.kind === 'subuser' ? editing.subuser.uuid : null;
    if (!(await runner.run('save', () => subusersSave(panelId, identifier, uuid, email, permissions)))) return;
    setEditing(null);
    void list.reload();
  };

  const remove = async (s: Subuser) => {
    if (!(await dialogs.confirm(uiText("Retirer l'accès de {0} à ce serveur ?", s.email), true))) return;
    if (await runner.run(s.uuid, () => subusersDelete(panelId, identifier, s.uuid))) void list.reload();
  };

  const subusers = list.data ?? [];
  const error = runner.error ?? list.error ?? groups.error;
  const noGroups = groups.data === null;

  return (
    <div class="mg access">
      <div class="mg-bar">
        <b>{uiText('Accès')}</b>
        {list.data !== null && (
          // the plural mark stays French in both languages
          <span class="muted">
            {subusers.length} {uiText('sous-utilisateur')}
            {subusers.length >= 2 ? 's' : ''}
          </span>
        )}
        <span class="mg-tools">
          <button type="button" class="btn" disabled={list.loading} onClick={() => void list.reload()}>
            {uiText('↻ Actualiser')}
          </button>
          <button
            type="button"
            class="btn primary"
            disabled={noGroups}
            onClick={() => {
              runner.clearError();
              setEditing({ kind: 'invite' });
            }}
          >
            {uiText('+ Inviter')}
          </button>
        </span>
      </div>
      {error !== null && <p class="error">{error}</p>}
      {list.data === null && list.error === null && <p class="muted">{uiText('Chargement…')}</p>}
      {list.data !== null && subusers.length === 0 && (
        <p class="muted">
          {uiText("Personne d'autre n'a accès à ce serveur. Invite quelqu'un par son e-mail de compte sur le panel.")}
        </p>
      )}
      {subusers.length > 0 && (
        <table class="table">
          <thead>
            <tr>
              <th>{uiText('Utilisateur')}</th>
              <th>2FA</th>
              <th>{uiText('Permissions')}</th>
              <th>{uiText('Ajouté le')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {subusers.map((s) => (
              <tr key={s.uuid}>
                <td>
                  {s.email}
                  {s.username !== '' && <div class="s muted">{s.username}</div>}
                </td>
                <td>
                  {s.twoFactor ? (
                    <span class="tag ok">{uiText('Activée')}</span>
                  ) : (
                    <span class="tag warn">{uiText('Non')}</span>
                  )}
                </td>
                <td>{s.permissions.length}</td>
                <td>{shortDateTime(s.createdAt)}</td>
                <td class="mg-actions">
                  <button
                    type="button"
                    class="btn small"
                    disabled={noGroups}
                    onClick={() => {
                      runner.clearError();
                      setEditing({ kind: 'subuser', subuser: s });
                    }}
                  >
                    {uiText('Permissions')}
                  </button>{' '}
                  <button
                    type="button"
                    class="btn small danger"
                    disabled={runner.isBusy(s.uuid)}
                    onClick={() => void remove(s)}
                  >
                    {uiText('Retirer')}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {editing !== null && groups.data !== null && (
        <PermissionsDialog
          editing={editing}
          groups={groups.data}
          runner={runner}
          onSave={(email, permissions) => void save(email, permissions)}
          onClose={close}
        />
      )}
      {dialogs.element}
    </div>
  );
}
