// The Admin view of one panel, over its Application API: nodes with their allocated memory and
// disk, users, servers (suspension and reactivation) and eggs; the allocations dialog of a node
// and the new-server form.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { adminEggs, adminOverview, adminServerSuspend, errorText } from '../../bridge';
import type { AdminNode, AdminOverview, AdminServer, Egg } from '../../bridge/types';
import { uiText } from '../../i18n';
import { fmt } from '../../frame/fmt';
import { useDialogHost } from '../../frame/DialogHost';
import { DialogFrame, ErrorLine } from '../../frame/DialogFrame';
import {
  barWidth,
  diskUsage,
  groupEggs,
  matchEgg,
  matchServer,
  matchUser,
  memoryUsage,
  searchKey,
  usageTone,
  type Usage,
} from './adminLogic';
import { AllocationsDialog } from './AllocationsDialog';
import { NewServerForm } from './NewServerForm';
import './admin.css';

export type AdminTab = 'nodes' | 'users' | 'servers' | 'eggs';

export interface AdminViewProps {
  panelId: string;
  onServersChanged: () => void;
}

export function UsageBar({
  allocated,
  size,
  overallocate,
  use,
}: {
  allocated: number;
  size: number;
  overallocate: number;
  use: Usage;
}) {
  return (
    <div class="admin-usage">
      <div class="bar">
        <span class={`fill ${usageTone(use.share)}`} style={{ width: barWidth(use.share) }} />
      </div>
      <div class="s">
        {fmt.mebibytes(allocated)} / {fmt.mebibytes(size)}
        {overallocate !== 0 && (
          <span class="muted">
            {' '}
            {uiText('· sur-alloc.')} {overallocate < 0 ? uiText('illimitée') : `${overallocate} %`}
          </span>
        )}
        {!use.unlimited && use.share > 0 && ` · ${Math.round(use.share)} %`}
      </div>
    </div>
  );
}

export function AdminView({ panelId, onServersChanged }: AdminViewProps) {
  const [overview, setOverview] = useState<AdminOverview | null>(null);
  const [eggs, setEggs] = useState<Egg[] | null>(null);
  const [eggsError, setEggsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [tab, setTab] = useState<AdminTab>('nodes');
  const [search, setSearch] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const [allocNode, setAllocNode] = useState<AdminNode | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const host = useDialogHost();
  const request = useRef(0);
  const eggRequest = useRef(0);
  const eggsLoading = useRef(false);
  const live = useRef(true);

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const loadOverview = async () => {
    const n = ++request.current;
    setLoading(true);
    try {
      const o = await adminOverview(panelId);
      if (!live.current || n !== request.current) return;
      setOverview(o);
      setError(null);
    } catch (e) {
      if (live.current && n === request.current) setError(errorText(e));
    } finally {
      if (live.current && n === request.current) setLoading(false);
    }
  };

  const loadEggs = async () => {
    const n = ++eggRequest.current;
    eggsLoading.current = true;
    try {
      const list = await adminEggs(panelId);
      if (!live.current || n !== eggRequest.current) return;
      setEggs(list);
      setEggsError(null);
    } catch (e) {
      if (live.current && n === eggRequest.current) setEggsError(errorText(e));
    } finally {
      if (n === eggRequest.current) eggsLoading.current = false;
    }
  };

  // a new panel starts from nothing
  useEffect(() => {
    setOverview(null);
    setEggs(null);
    setEggsError(null);
    setError(null);
    setAllocNode(null);
    setFormOpen(false);
    eggRequest.current++; // an answer for the previous panel is dropped
    eggsLoading.current = false;
    void loadOverview();
  }, [panelId]);

  // the eggs, once, when the eggs tab or the form wants them
  useEffect(() => {
    if (eggs === null && !eggsLoading.current && (tab === 'eggs' || formOpen)) void loadEggs();
  }, [tab, formOpen, eggs, panelId]);

  const refresh = () => {
    void loadOverview();
    if (eggs !== null) void loadEggs();
  };

  const toggleSuspend = async (s: AdminServer) => {
    const question = s.suspended
      ? uiText('Réactiver « {0} » ? Son propriétaire pourra de nouveau le démarrer.', s.name)
      : uiText('Suspendre « {0} » ? Il sera arrêté et son propriétaire ne pourra plus le démarrer.', s.name);
    if (!(await host.confirm(question, !s.suspended))) return;
    try {
      await adminServerSuspend(panelId, s.id, !s.suspended);
      if (!live.current) return;
      setOverview((o) =>
        o ? { ...o, servers: o.servers.map((x) => (x.id === s.id ? { ...x, suspended: !s.suspended } : x)) } : o,
      );
      onServersChanged();
    } catch (e) {
      if (live.current) setError(errorText(e));
    }
  };

  const created = (server: AdminServer) => {
    setFormOpen(false);
    setTab('servers');
    setOverview((o) => (o ? { ...o, servers: [...o.servers, server] } : o));
    setNotice(
      uiText("« {0} » est créé : le panel l'installe, il apparaîtra dans ta liste dans un instant.", server.name),
    );
    onServersChanged();
  };

  const key = searchKey(search);
  const users = useMemo(() => overview?.users.filter((u) => matchUser(u, key)) ?? [], [overview, key]);
  const servers = useMemo(
    () => (overview ? overview.servers.filter((s) => matchServer(s, key, overview)) : []),
    [overview, key],
  );
  const shownEggs = useMemo(() => eggs?.filter((e) => matchEgg(e, key)) ?? [], [eggs, key]);

  const counts: Record<AdminTab, number | null> = {
    nodes: overview?.nodes.length ?? null,
    users: overview?.users.length ?? null,
    servers: overview?.servers.length ?? null,
    eggs: eggs?.length ?? null,
  };
  const tabs: { id: AdminTab; label: string }[] = [
    { id: 'nodes', label: uiText('Nœuds') },
    { id: 'users', label: uiText('Utilisateurs') },
    { id: 'servers', label: uiText('Serveurs') },
    { id: 'eggs', label: uiText('Eggs') },
  ];

  const owned = (userId: number) => overview?.servers.filter((s) => s.userId === userId).length ?? 0;
  const userName = (id: number) => overview?.users.find((u) => u.id === id)?.username ?? `#${id}`;
  const nodeName = (id: number) => overview?.nodes.find((n) => n.id === id)?.name ?? `#${id}`;

  let body = null;
  if (error !== null && overview === null) {
    body = null;
  } else if (overview === null) {
    body = <p class="muted">{uiText('Chargement…')}</p>;
  } else if (tab === 'nodes') {
    body = (
      <table class="table">
        <thead>
          <tr>
            <th>{uiText('Nœud')}</th>
            <th>{uiText('Mémoire allouée')}</th>
            <th>{uiText('Disque alloué')}</th>
            <th>{uiText('État')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {overview.nodes.map((n) => (
            <tr key={n.id}>
              <td>
                <b>{n.name}</b>
                <div class="s">
                  {n.scheme}://{n.fqdn}
                </div>
              </td>
              <td>
                <UsageBar
                  allocated={n.memoryAllocatedMb}
                  size={n.memoryMb}
                  overallocate={n.memoryOverallocate}
                  use={memoryUsage(n)}
                />
              </td>
              <td>
                <UsageBar
                  allocated={n.diskAllocatedMb}
                  size={n.diskMb}
                  overallocate={n.diskOverallocate}
                  use={diskUsage(n)}
                />
              </td>
              <td>
                {n.maintenance ? (
                  <span class="tag warn">{uiText('Maintenance')}</span>
                ) : (
                  <span class="tag ok">{uiText('Actif')}</span>
                )}
              </td>
              <td>
                <button type="button" class="btn small" onClick={() => setAllocNode(n)}>
                  {uiText('Adresses…')}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  } else if (tab === 'users') {
    body = (
      <table class="table">
        <thead>
          <tr>
            <th>{uiText('Utilisateur')}</th>
            <th>E-mail</th>
            <th>{uiText('Rôle')}</th>
            <th>2FA</th>
            <th>{uiText('Serveurs')}</th>
          </tr>
        </thead>
        <tbody>
          {users.map((u) => (
            <tr key={u.id}>
              <td>
                <b>{u.username}</b>
                {u.name !== '' && <div class="s">{u.name}</div>}
              </td>
              <td>{u.email}</td>
              <td>
                {u.rootAdmin ? (
                  <span class="tag warn">{uiText('Admin')}</span>
                ) : (
                  <span class="tag">{uiText('Utilisateur')}</span>
                )}
              </td>
              <td>{u.twoFactor ? '✓' : <span class="muted">—</span>}</td>
              <td>{owned(u.id)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  } else if (tab === 'servers') {
    body = (
      <table class="table">
        <thead>
          <tr>
            <th>{uiText('Serveur')}</th>
            <th>{uiText('Propriétaire')}</th>
            <th>{uiText('Nœud')}</th>
            <th>{uiText('Mémoire')}</th>
            <th>{uiText('Disque')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {servers.map((s) => (
            <tr key={s.id}>
              <td>
                <b>{s.name}</b>
                {s.suspended && (
                  <>
                    {' '}
                    <span class="tag bad">{uiText('Suspendu')}</span>
                  </>
                )}
                <div class="s">{s.identifier}</div>
              </td>
              <td>{userName(s.userId)}</td>
              <td>{nodeName(s.nodeId)}</td>
              <td>{fmt.limit(s.memoryMb)}</td>
              <td>{fmt.limit(s.diskMb)}</td>
              <td>
                {s.suspended ? (
                  <button type="button" class="btn small" onClick={() => void toggleSuspend(s)}>
                    {uiText('Réactiver')}
                  </button>
                ) : (
                  <button type="button" class="btn small danger" onClick={() => void toggleSuspend(s)}>
                    {uiText('Suspendre')}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    );
  } else {
    body = (
      <>
        <ErrorLine text={eggsError} />
        {eggs === null
          ? !eggsError && <p class="muted">{uiText('Chargement…')}</p>
          : groupEggs(shownEggs).map((g) => (
              <div class="admin-nest" key={g.nest}>
                <h3>{g.nest}</h3>
                <table class="table">
                  <tbody>
                    {g.eggs.map((e) => (
                      <tr key={e.id}>
                        <td>
                          <b>{e.name}</b>
                          {e.description !== '' && <div class="s">{e.description}</div>}
                        </td>
                        <td>
                          {Object.keys(e.dockerImages).length} {uiText('image(s) ·')} {e.variables.length}{' '}
                          {uiText('variable(s)')}
                        </td>
                        <td class="mono">{e.startup}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ))}
      </>
    );
  }

  return (
    <main class="content admin-view">
      <header class="admin-head">
        <div>
          <h1>{uiText('🛡 Administration')}</h1>
          <p class="muted">{uiText('API Application · clé admin')}</p>
        </div>
        <div class="hero-tools">
          <button type="button" class="btn primary" disabled={overview === null} onClick={() => setFormOpen(true)}>
            {uiText('＋ Nouveau serveur')}
          </button>
          <button type="button" class="btn" disabled={loading} onClick={refresh}>
            {loading ? uiText('Chargement…') : uiText('↻ Actualiser')}
          </button>
        </div>
      </header>
      <div class="tabs" role="tablist">
        {tabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            class={tab === t.id ? 'tab on' : 'tab'}
            aria-selected={tab === t.id}
            onClick={() => setTab(t.id)}
          >
            {t.label}
            {counts[t.id] !== null && (
              <>
                {' '}
                <span class="pill">{counts[t.id]}</span>
              </>
            )}
          </button>
        ))}
      </div>
      <div class="admin-body">
        <ErrorLine text={error} />
        {notice && (
          <div class="notice" role="status" onClick={() => setNotice(null)}>
            {notice}
          </div>
        )}
        {tab !== 'nodes' && overview !== null && (
          <input
            type="search"
            class="search wide"
            placeholder={uiText('Rechercher…')}
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
          />
        )}
        {body}
      </div>
      {allocNode && <AllocationsDialog panelId={panelId} node={allocNode} onClose={() => setAllocNode(null)} />}
      {formOpen && overview && eggs && (
        <NewServerForm
          panelId={panelId}
          overview={overview}
          eggs={eggs}
          onCreated={created}
          onClose={() => setFormOpen(false)}
        />
      )}
      {formOpen && eggs === null && eggsError && (
        <DialogFrame onEscape={() => setFormOpen(false)}>
          <h2>{uiText('Nouveau serveur')}</h2>
          <p class="error" role="alert">
            {eggsError}
          </p>
          <div class="actions">
            <button type="button" class="btn" onClick={() => setFormOpen(false)}>
              {uiText('Fermer')}
            </button>
          </div>
        </DialogFrame>
      )}
      {host.element}
    </main>
  );
}
