// The network tab: the server's allocations (address and port) with copy, notes, the primary
// address and removal, and a port added by the panel within the server's allocation limit.

import {
  allocationsAdd,
  allocationsDelete,
  allocationsList,
  allocationsNotes,
  allocationsPrimary,
  serverDetails,
} from '../../bridge';
import type { NetworkAllocation } from '../../bridge/types';
import { uiText } from '../../i18n';
import { useDialogHost } from '../../frame/DialogHost';
import { addressText, allocationLimit, limitReached } from './networkLogic';
import { countText, useBusyRunner, useCopyMark, useTabLoader } from './tabKit';
import type { NetworkTabProps } from './tabs';
import './tabLook.css';

export function NetworkTab({ panelId, identifier, changed }: NetworkTabProps) {
  const key = `${panelId}/${identifier}`;
  const list = useTabLoader(() => allocationsList(panelId, identifier), key);
  const details = useTabLoader(() => serverDetails(panelId, identifier), key);
  const runner = useBusyRunner();
  const { copied, copy } = useCopyMark();
  const dialogs = useDialogHost();

  const allocations = list.data ?? [];
  const limit = allocationLimit(details.data);
  const full = limitReached(allocations.length, limit);
  const busy = runner.isBusy;

  const add = async () => {
    const answer: { added?: NetworkAllocation } = {};
    const ok = await runner.run('add', async () => {
      answer.added = await allocationsAdd(panelId, identifier);
    });
    const fresh = answer.added;
    if (!ok || !fresh) return;
    list.replace((l) => [...(l ?? []), fresh]);
    changed();
  };

  const editNote = async (a: NetworkAllocation) => {
    const text = await dialogs.prompt(
      uiText('Note pour {0} (ex. « Dynmap », « RCON »)', addressText(a)),
      a.notes ?? '',
    );
    if (text === null) return;
    const answer: { updated?: NetworkAllocation } = {};
    const ok = await runner.run(`n-${a.id}`, async () => {
      answer.updated = await allocationsNotes(panelId, identifier, a.id, text);
    });
    const fresh = answer.updated;
    if (!ok || !fresh) return;
    list.replace((l) => (l ?? []).map((x) => (x.id === a.id ? fresh : x)));
  };

  const makePrimary = async (a: NetworkAllocation) => {
    const question = uiText(
      "Faire de {0} l'adresse principale ? Les joueurs se connecteront sur ce port après le prochain redémarrage.",
      addressText(a),
    );
    if (!(await dialogs.confirm(question))) return;
    if (!(await runner.run(`p-${a.id}`, () => allocationsPrimary(panelId, identifier, a.id)))) return;
    void list.reload();
    changed();
  };

  const remove = async (a: NetworkAllocation) => {
    if (!(await dialogs.confirm(uiText('Retirer le port {0} de ce serveur ?', addressText(a)), true))) return;
    if (!(await runner.run(`d-${a.id}`, () => allocationsDelete(panelId, identifier, a.id)))) return;
    void list.reload();
  };

  const error = runner.error ?? list.error;
  return (
    <div class="mg net">
      <div class="mg-bar">
        <b>{uiText('Réseau')}</b>
        <span class="muted">
          {countText(allocations.length, limit)} {uiText('adresse(s)')}
        </span>
        <span class="mg-tools">
          <button type="button" class="btn" disabled={list.loading} onClick={() => void list.reload()}>
            {uiText('↻ Actualiser')}
          </button>
          <button
            type="button"
            class="btn primary"
            disabled={full || busy('add')}
            title={
              full
                ? uiText("Limite d'adresses atteinte")
                : uiText("Le panel choisit un port libre (si l'administrateur l'a activé)")
            }
            onClick={() => void add()}
          >
            {uiText('+ Ajouter un port')}
          </button>
        </span>
      </div>
      {error !== null && <p class="error">{error}</p>}
      {list.data === null && error === null && <p class="muted">{uiText('Chargement…')}</p>}
      {allocations.length > 0 && (
        <table class="table">
          <thead>
            <tr>
              <th>{uiText('Adresse')}</th>
              <th>{uiText('Note')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {allocations.map((a) => {
              const address = addressText(a);
              return (
                <tr key={a.id}>
                  <td>
                    <span class="mono">{address}</span>{' '}
                    <button
                      type="button"
                      class="link-plain"
                      title={uiText('Copier')}
                      onClick={() => void copy(String(a.id), address)}
                    >
                      {copied === String(a.id) ? '✓' : '⧉'}
                    </button>
                    {a.isDefault && (
                      <>
                        {' '}
                        <span class="tag ok">{uiText('Principale')}</span>
                      </>
                    )}
                    {a.ipAlias && (
                      <div class="s muted">
                        {uiText('IP réelle :')} {a.ip}
                      </div>
                    )}
                  </td>
                  <td>
                    <button
                      type="button"
                      class="link-note"
                      disabled={busy(`n-${a.id}`)}
                      onClick={() => void editNote(a)}
                    >
                      {a.notes ?? <span class="muted">{uiText('+ ajouter une note')}</span>}
                    </button>
                  </td>
                  <td class="mg-actions">
                    {!a.isDefault && (
                      <>
                        <button
                          type="button"
                          class="btn small"
                          disabled={busy(`p-${a.id}`)}
                          onClick={() => void makePrimary(a)}
                        >
                          {uiText('Définir principale')}
                        </button>{' '}
                        <button
                          type="button"
                          class="btn small danger"
                          disabled={busy(`d-${a.id}`)}
                          onClick={() => void remove(a)}
                        >
                          {uiText('Retirer')}
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <p class="hint">
        {uiText(
          'Les ports supplémentaires servent aux plugins (carte web, RCON, voix…). Pense à les déclarer dans leur configuration.',
        )}
      </p>
      {dialogs.element}
    </div>
  );
}
