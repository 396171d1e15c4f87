// The new-server form: owner, node and its free primary address, egg with its image, start-up
// command and variables, resources. Checked on every change; the first problem blocks creation.

import { useEffect, useRef, useState } from 'preact/hooks';
import { adminAllocations, adminServerCreate, errorText } from '../../bridge';
import type { AdminAllocation, AdminOverview, AdminServer, Egg, NewServer } from '../../bridge/types';
import { uiText } from '../../i18n';
import { DialogFrame, ErrorLine, NumberField } from '../../frame/DialogFrame';
import {
  allocationAddress,
  chooseEgg,
  EMPTY_FORM,
  formProblem,
  freeAllocations,
  groupEggs,
  imageOptions,
  initialNode,
  isRequired,
  numberField,
} from './adminLogic';

export interface NewServerFormProps {
  panelId: string;
  overview: AdminOverview;
  eggs: Egg[];
  onCreated: (server: AdminServer) => void;
  onClose: () => void;
}

type NumberKey = 'memoryMb' | 'diskMb' | 'cpuPct' | 'swapMb' | 'databases' | 'backups' | 'allocations';

const RESOURCES: { key: NumberKey; label: string; hint?: string; min?: number }[] = [
  { key: 'memoryMb', label: 'Mémoire (Mo)', hint: '0 = illimitée' },
  { key: 'diskMb', label: 'Disque (Mo)', hint: '0 = illimité' },
  { key: 'cpuPct', label: 'CPU (%)', hint: '100 = un cœur · 0 = illimité' },
  { key: 'swapMb', label: 'Swap (Mo)', hint: '-1 = illimité · 0 = aucun', min: -1 },
  { key: 'databases', label: 'Bases de données' },
  { key: 'backups', label: 'Sauvegardes' },
  { key: 'allocations', label: 'Adresses en plus' },
];

export function NewServerForm({ panelId, overview, eggs, onCreated, onClose }: NewServerFormProps) {
  const [form, setForm] = useState<NewServer>({ ...EMPTY_FORM });
  const [nodeId, setNodeId] = useState<number | null>(() => initialNode(overview.nodes)?.id ?? null);
  const [free, setFree] = useState<AdminAllocation[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const request = useRef(0);
  const live = useRef(true);

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  // a node's free allocations; an answer for a node chosen earlier is dropped
  useEffect(() => {
    const n = ++request.current;
    setFree(null);
    setForm((f) => ({ ...f, allocationId: 0, extraAllocations: [] }));
    if (nodeId === null) {
      setFree([]);
      return;
    }
    adminAllocations(panelId, nodeId).then(
      (list) => {
        if (!live.current || n !== request.current) return;
        const open = freeAllocations(list);
        setFree(open);
        setForm((f) => ({ ...f, allocationId: open[0]?.id ?? 0, extraAllocations: [] }));
      },
      (e) => {
        if (!live.current || n !== request.current) return;
        setFree([]);
        setError(errorText(e));
      },
    );
  }, [panelId, nodeId]);

  const egg = eggs.find((e) => e.id === form.eggId);
  const problem = formProblem(form, eggs);
  const set = <K extends keyof NewServer>(key: K, value: NewServer[K]) => setForm((f) => ({ ...f, [key]: value }));

  const submit = async (e: Event) => {
    e.preventDefault();
    if (problem || creating) return;
    setCreating(true);
    setError(null);
    try {
      const server = await adminServerCreate(panelId, form);
      if (live.current) onCreated(server);
    } catch (err) {
      if (!live.current) return;
      setError(errorText(err));
      setCreating(false);
    }
  };

  return (
    <DialogFrame class="wide admin-dialog" onEscape={onClose} onSubmit={submit}>
      <h2>{uiText('Nouveau serveur')}</h2>
      <div class="admin-grid">
        <label>
          <span>{uiText('Nom')}</span>
          <input
            type="text"
            value={form.name}
            maxLength={191}
            autofocus
            onInput={(e) => set('name', e.currentTarget.value)}
          />
        </label>
        <label>
          <span>{uiText('Propriétaire')}</span>
          <select value={String(form.userId)} onChange={(e) => set('userId', Number(e.currentTarget.value))}>
            <option value="0">{uiText('— choisir —')}</option>
            {overview.users.map((u) => (
              <option key={u.id} value={String(u.id)}>
                {u.email ? `${u.username} (${u.email})` : u.username}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{uiText('Nœud')}</span>
          <select
            value={nodeId === null ? '' : String(nodeId)}
            onChange={(e) => setNodeId(Number(e.currentTarget.value))}
          >
            {overview.nodes.map((n) => (
              <option key={n.id} value={String(n.id)}>
                {n.maintenance ? `${n.name} (maintenance)` : n.name}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{uiText('Adresse principale')}</span>
          <select
            value={String(form.allocationId)}
            disabled={free === null}
            onChange={(e) => set('allocationId', Number(e.currentTarget.value))}
          >
            {free === null ? (
              <option value="0">{uiText('Chargement…')}</option>
            ) : free.length === 0 ? (
              <option value="0">{uiText('Aucune adresse libre sur ce nœud')}</option>
            ) : (
              free.map((a) => (
                <option key={a.id} value={String(a.id)}>
                  {allocationAddress(a)}
                </option>
              ))
            )}
          </select>
        </label>
      </div>

      <div class="section">
        <h3>Egg</h3>
        <label>
          <span>Egg</span>
          <select
            value={String(form.eggId)}
            onChange={(e) => {
              const id = Number(e.currentTarget.value);
              setForm((f) =>
                chooseEgg(
                  f,
                  eggs.find((x) => x.id === id),
                ),
              );
            }}
          >
            <option value="0">{uiText('— choisir —')}</option>
            {groupEggs(eggs).map((g) => (
              <optgroup key={g.nest} label={g.nest}>
                {g.eggs.map((x) => (
                  <option key={x.id} value={String(x.id)}>
                    {x.name}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
        {egg && (
          <>
            {egg.description && <p class="hint">{egg.description}</p>}
            <label>
              <span>{uiText('Image Docker')}</span>
              <select value={form.dockerImage} onChange={(e) => set('dockerImage', e.currentTarget.value)}>
                {imageOptions(egg, form.dockerImage).map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>{uiText('Commande de démarrage')}</span>
              <input
                type="text"
                class="mono"
                value={form.startup}
                spellcheck={false}
                onInput={(e) => set('startup', e.currentTarget.value)}
              />
            </label>
            {egg.variables.length > 0 && (
              <div class="admin-grid">
                {egg.variables.map((v) => (
                  <label key={v.env} title={v.description}>
                    <span>
                      {v.name || v.env}
                      {isRequired(v.rules) && ' *'}
                    </span>
                    <input
                      type="text"
                      value={form.environment[v.env] ?? ''}
                      onInput={(e) => {
                        const value = e.currentTarget.value;
                        setForm((f) => ({ ...f, environment: { ...f.environment, [v.env]: value } }));
                      }}
                    />
                    <small class="mono muted">{v.env}</small>
                  </label>
                ))}
              </div>
            )}
          </>
        )}
      </div>

      <div class="section">
        <h3>{uiText('Ressources')}</h3>
        <div class="admin-grid">
          {RESOURCES.map((r) => (
            <label key={r.key}>
              <span>{r.key === 'cpuPct' ? r.label : uiText(r.label)}</span>
              <NumberField value={form[r.key]} min={r.min ?? 0} read={numberField} onValue={(v) => set(r.key, v)} />
              {r.hint && <small class="muted">{uiText(r.hint)}</small>}
            </label>
          ))}
        </div>
        <label class="check">
          <input
            type="checkbox"
            checked={form.startOnCompletion}
            onChange={(e) => set('startOnCompletion', e.currentTarget.checked)}
          />
          {uiText("Démarrer le serveur après l'installation")}
        </label>
      </div>

      <ErrorLine text={error} />
      <div class="admin-form-foot">
        <span class={problem ? 'muted admin-problem' : 'ok-text admin-problem'}>
          {problem
            ? uiText(problem.text, ...(problem.args ?? []))
            : uiText('Prêt : le panel installera le serveur sur le nœud choisi.')}
        </span>
        <div class="actions">
          <button type="button" class="btn" onClick={onClose}>
            {uiText('Annuler')}
          </button>
          <button type="submit" class="btn primary" disabled={problem !== null || creating}>
            {creating ? uiText('Création…') : uiText('Créer le serveur')}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
