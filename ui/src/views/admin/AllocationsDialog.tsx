// The allocations of one node: the list (all or only free ones), a batch added from a ports
// text, and the deletion of a free allocation.

import { useEffect, useRef, useState } from 'preact/hooks';
import { adminAllocationDelete, adminAllocations, adminAllocationsCreate, errorText } from '../../bridge';
import type { AdminAllocation, AdminNode } from '../../bridge/types';
import { uiText } from '../../i18n';
import { CloseActions, DialogFrame, ErrorLine } from '../../frame/DialogFrame';
import { useDialogHost } from '../../frame/DialogHost';
import { allocationAddress, portsCount } from './adminLogic';

export interface AllocationsDialogProps {
  panelId: string;
  node: AdminNode;
  onClose: () => void;
}

export function AllocationsDialog({ panelId, node, onClose }: AllocationsDialogProps) {
  const [list, setList] = useState<AdminAllocation[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ip, setIp] = useState('');
  const [ports, setPorts] = useState('');
  const [alias, setAlias] = useState('');
  const [adding, setAdding] = useState(false);
  const [freeOnly, setFreeOnly] = useState(false);
  const typed = useRef(false);
  const request = useRef(0);
  const live = useRef(true);
  const host = useDialogHost();

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const load = async () => {
    const n = ++request.current;
    try {
      const answer = await adminAllocations(panelId, node.id);
      if (!live.current || n !== request.current) return;
      setList(answer);
      if (!typed.current && answer.length > 0) setIp(answer[0].ip);
    } catch (e) {
      if (live.current && n === request.current) setError(errorText(e));
    }
  };

  // one node per dialog: loaded once when it opens
  useEffect(() => {
    void load();
  }, []);

  const count = portsCount(ports);
  const canAdd = !adding && ip.trim() !== '' && count !== 'invalid';

  const add = async (e: Event) => {
    e.preventDefault();
    if (!canAdd) return;
    setAdding(true);
    setError(null);
    try {
      await adminAllocationsCreate(panelId, node.id, ip, ports, alias);
      if (!live.current) return;
      setPorts('');
      await load();
    } catch (err) {
      if (live.current) setError(errorText(err));
    } finally {
      if (live.current) setAdding(false);
    }
  };

  const remove = async (a: AdminAllocation) => {
    const question = uiText("Supprimer l'adresse {0} du nœud {1} ?", allocationAddress(a), node.name);
    if (!(await host.confirm(question, true))) return;
    try {
      await adminAllocationDelete(panelId, node.id, a.id);
      if (live.current) await load();
    } catch (err) {
      if (live.current) setError(errorText(err));
    }
  };

  const shown = list === null ? null : freeOnly ? list.filter((a) => !a.assigned) : list;
  const free = list?.filter((a) => !a.assigned).length ?? 0;

  let addLabel = uiText('＋ Ajouter');
  if (adding) addLabel = uiText('Ajout…');
  else if (count !== 'invalid') addLabel = uiText('＋ Ajouter {0} port{1}', count, count > 1 ? 's' : '');

  return (
    <DialogFrame class="wide admin-dialog" onEscape={onClose} host={host}>
      <h2>
        {uiText('Adresses de')} {node.name}
      </h2>
      <p class="hint">
        {uiText("Les adresses (IP + port) qu'un serveur peut utiliser sur ce nœud.")}
        {list !== null && ' ' + uiText('{0} au total, {1} libre(s).', list.length, free)}
      </p>
      <form class="admin-add-row" onSubmit={add}>
        <label>
          <span>IP</span>
          <input
            type="text"
            value={ip}
            placeholder="0.0.0.0"
            spellcheck={false}
            onInput={(e) => {
              typed.current = true;
              setIp(e.currentTarget.value);
            }}
          />
        </label>
        <label>
          <span>{uiText('Ports')}</span>
          <input
            type="text"
            value={ports}
            placeholder="25565, 25570-25580"
            spellcheck={false}
            onInput={(e) => setPorts(e.currentTarget.value)}
          />
        </label>
        <label>
          <span>{uiText('Alias — optionnel')}</span>
          <input
            type="text"
            value={alias}
            placeholder="play.example.com"
            spellcheck={false}
            onInput={(e) => setAlias(e.currentTarget.value)}
          />
        </label>
        <button type="submit" class="btn primary" disabled={!canAdd}>
          {addLabel}
        </button>
      </form>
      {ports !== '' && count === 'invalid' && (
        <p class="error">
          {uiText('Ports entre 1024 et 65535 : « 25565 » ou « 25570-25580 », séparés par des virgules.')}
        </p>
      )}
      <ErrorLine text={error} />
      <label class="check">
        <input type="checkbox" checked={freeOnly} onChange={(e) => setFreeOnly(e.currentTarget.checked)} />
        {uiText('Seulement les adresses libres')}
      </label>
      <div class="admin-alloc-list">
        {shown === null ? (
          !error && <p class="muted">{uiText('Chargement…')}</p>
        ) : shown.length === 0 ? (
          <p class="muted">{uiText('Aucune adresse.')}</p>
        ) : (
          shown.map((a) => (
            <div class="admin-alloc" key={a.id}>
              <span class="admin-alloc-address">
                <b>{a.ip}</b>:{a.port}
                {a.alias && <span class="muted"> · {a.alias}</span>}
              </span>
              {a.assigned ? (
                <span class="tag warn">{uiText('Utilisée')}</span>
              ) : (
                <span class="tag ok">{uiText('Libre')}</span>
              )}
              {!a.assigned && (
                <button
                  type="button"
                  class="btn small"
                  title={uiText('Supprimer')}
                  aria-label={uiText('Supprimer {0}', allocationAddress(a))}
                  onClick={() => void remove(a)}
                >
                  🗑
                </button>
              )}
            </div>
          ))
        )}
      </div>
      <CloseActions onClose={onClose} />
    </DialogFrame>
  );
}
