// The server sidebar: the selected panel's servers, searchable, in coloured folders that fold,
// reordered by drag and drop, hidden and shown. Every change is a new layout for the frame.

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Folder, Layout, PanelProfile, PlayerCount, Scope, ServerView } from '../bridge/types';
import { uiText } from '../i18n';
import { stateDot } from '../frame/format';
import { useDialogHost } from '../frame/DialogHost';
import { FolderIcon } from '../frame/widgets';
import {
  addFolder,
  DEFAULT_FOLDER_COLOR,
  deleteFolder,
  folderOf,
  FOLDER_COLORS,
  moveFolder,
  moveServer,
  renameFolder,
  setColor,
  setHidden,
  toggleFolder,
} from './layoutEdits';

export interface SidebarProps {
  panel: PanelProfile;
  servers: ServerView[];
  layout: Layout;
  selected: string | null;
  loading: boolean;
  showEmpty: boolean;
  scope: Scope;
  adminOpen: boolean;
  players: Record<string, PlayerCount> | null;
  onLayout: (layout: Layout) => void;
  onSelect: (identifier: string) => void;
  onRefresh: () => void;
  onSettings: () => void;
  onScope: (scope: Scope) => void;
  onToggleAdmin: () => void;
}

type Drag = { kind: 'server' | 'folder'; id: string };
type MenuAt = { left: number; top: number };

const DRAG_TYPE = 'application/x-vorn-drag';

export function serverMenuPosition(box: DOMRect, w: number, h: number): MenuAt {
  return { left: Math.max(8, Math.min(box.right - 200, w - 216)), top: Math.min(box.bottom + 4, h - 260) };
}

export function colorMenuPosition(box: DOMRect, w: number, h: number): MenuAt {
  return { left: Math.max(8, Math.min(box.left, w - 216)), top: Math.min(box.bottom + 4, h - 170) };
}

export function Sidebar(props: SidebarProps) {
  const { panel, servers, layout, selected, loading, showEmpty, scope, adminOpen, players, onLayout } = props;
  const [search, setSearch] = useState('');
  const [showHidden, setShowHidden] = useState(false);
  const [serverMenu, setServerMenu] = useState<({ id: string } & MenuAt) | null>(null);
  const [colorMenu, setColorMenu] = useState<({ id: string } & MenuAt) | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const host = useDialogHost();

  const hiddenSet = new Set(layout.hidden);
  const visible = showHidden ? servers : servers.filter((s) => !hiddenSet.has(s.identifier));
  const visibleById = new Map(visible.map((s) => [s.identifier, s]));
  const hiddenCount = servers.filter((s) => hiddenSet.has(s.identifier)).length;
  const query = search.trim().toLowerCase();
  const matches = (s: ServerView) =>
    query === '' || s.name.toLowerCase().includes(query) || (s.address?.toLowerCase().includes(query) ?? false);

  const closeMenus = () => {
    setServerMenu(null);
    setColorMenu(null);
  };

  // from the moment a menu shows, so that an Escape or a press right after the click that opened it closes it
  useLayoutEffect(() => {
    if (!serverMenu && !colorMenu) return;
    const onDown = (e: PointerEvent) => {
      if (e.target instanceof Element && e.target.closest('.menu')) return;
      closeMenus();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeMenus();
    };
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [serverMenu, colorMenu]);

  // A server moved into a folder made from its menu is drawn anew in that folder: its "⋯", which opened
  // the menu, takes the focus back there once the frame hands the new layout down.
  const refocus = useRef<{ identifier: string; layout: Layout } | null>(null);
  const aside = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const wanted = refocus.current;
    if (!wanted || wanted.layout !== layout) return;
    refocus.current = null;
    const row = Array.from(aside.current?.querySelectorAll<HTMLElement>('.srv') ?? []).find(
      (el) => el.dataset.id === wanted.identifier,
    );
    const active = document.activeElement;
    if (!active || active === document.body) row?.querySelector<HTMLElement>('.srv-more')?.focus();
  });

  const newFolder = async (moving?: string) => {
    const name = await host.prompt(uiText('Nom du nouveau dossier'));
    if (!name) return;
    const added = addFolder(layout, name);
    const next = moving ? moveServer(added.layout, moving, added.id, null) : added.layout;
    if (moving) refocus.current = { identifier: moving, layout: next };
    onLayout(next);
  };

  const rename = async (f: Folder) => {
    const name = await host.prompt(uiText('Renommer le dossier'), f.name);
    if (name) onLayout(renameFolder(layout, f.id, name));
  };

  const remove = async (f: Folder) => {
    const question = uiText(
      'Supprimer le dossier « {0} » ? Les serveurs ne sont pas supprimés, ils repassent sans dossier.',
      f.name,
    );
    if (await host.confirm(question, true)) onLayout(deleteFolder(layout, f.id));
  };

  // ---- drag and drop
  const endDrag = () => {
    setDrag(null);
    setTarget(null);
  };
  const startDrag = (e: DragEvent, d: Drag) => {
    e.stopPropagation();
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData(DRAG_TYPE, d.id);
      e.dataTransfer.setData('text/plain', d.id);
    }
    setDrag(d);
  };
  const over = (e: DragEvent, mark: string) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    if (target !== mark) setTarget(mark);
  };
  const dropOn = (e: DragEvent, apply: (d: Drag) => Layout | null) => {
    e.preventDefault();
    e.stopPropagation();
    const d = drag;
    endDrag();
    if (!d) return;
    const next = apply(d);
    if (next) onLayout(next);
  };

  const folderDropHandlers = (f: Folder) => ({
    onDragOver: (e: DragEvent) => drag && over(e, 'f:' + f.id),
    onDrop: (e: DragEvent) =>
      dropOn(e, (d) => (d.kind === 'server' ? moveServer(layout, d.id, f.id, null) : moveFolder(layout, d.id, f.id))),
  });

  const row = (s: ServerView) => {
    const isHidden = hiddenSet.has(s.identifier);
    const p = players?.[s.identifier];
    const cls = ['srv'];
    if (s.identifier === selected) cls.push('selected');
    if (isHidden) cls.push('hidden');
    if (drag?.kind === 'server' && drag.id === s.identifier) cls.push('dragging');
    if (target === 's:' + s.identifier) cls.push('drop-before');
    return (
      <div
        key={s.identifier}
        data-id={s.identifier}
        class={cls.join(' ')}
        role="button"
        tabIndex={0}
        draggable
        onClick={() => props.onSelect(s.identifier)}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            props.onSelect(s.identifier);
          }
        }}
        onDragStart={(e) => startDrag(e, { kind: 'server', id: s.identifier })}
        onDragEnd={endDrag}
        onDragOver={(e) => {
          // a folder dragged over a row is left to the section around it
          if (drag?.kind === 'server') over(e, 's:' + s.identifier);
        }}
        onDrop={(e) => {
          if (drag?.kind !== 'server') return;
          dropOn(e, (d) => {
            if (d.id === s.identifier) return null;
            return moveServer(layout, d.id, folderOf(layout, s.identifier)?.id ?? null, s.identifier);
          });
        }}
      >
        <span class={`dot ${stateDot(s.state)}`} />
        <div class="srv-text">
          <div class="srv-name">
            <span class="srv-label">{s.name}</span>
            {isHidden && <span class="tag">{uiText('masqué')}</span>}
          </div>
          <div class="srv-detail">
            <span>{s.address ?? s.node}</span>
            {s.state === 'running' && p && (
              <span class="srv-players" title={uiText('Joueurs connectés')}>
                👥 {p.online}/{p.max}
              </span>
            )}
          </div>
        </div>
        <button
          type="button"
          class="srv-more"
          title={uiText('Déplacer, masquer…')}
          aria-label={uiText('Actions pour {0}', s.name)}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            const box = e.currentTarget.getBoundingClientRect();
            setColorMenu(null);
            setServerMenu({ id: s.identifier, ...serverMenuPosition(box, window.innerWidth, window.innerHeight) });
          }}
        >
          ⋯
        </button>
      </div>
    );
  };

  const filed = new Set(layout.folders.flatMap((f) => f.servers));
  const unfiled = visible.filter((s) => !filed.has(s.identifier) && matches(s));
  const menuServer = serverMenu ? visibleById.get(serverMenu.id) : undefined;
  const menuFolder = colorMenu ? layout.folders.find((f) => f.id === colorMenu.id) : undefined;
  const hasAnyMatch = visible.some(matches);

  return (
    <aside class="list" ref={aside}>
      <header class="list-head">
        <div class="list-title">
          <b>{panel.name}</b>
          <span class="pill">{servers.length - hiddenCount}</span>
        </div>
        <input
          class="search"
          type="search"
          placeholder={uiText('Rechercher…')}
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
        />
        <div class="list-tools">
          {hiddenCount > 0 && (
            <button
              type="button"
              class={showHidden ? 'mini active' : 'mini'}
              aria-pressed={showHidden}
              title={
                showHidden ? uiText('Ne plus afficher les serveurs masqués') : uiText('Afficher les serveurs masqués')
              }
              onClick={() => setShowHidden(!showHidden)}
            >
              👁 {hiddenCount}
            </button>
          )}
          <button type="button" class="mini" title={uiText('Actualiser')} disabled={loading} onClick={props.onRefresh}>
            {loading ? '…' : '↻'}
          </button>
          <button type="button" class="mini" title={uiText('Nouveau dossier')} onClick={() => newFolder()}>
            ＋📁
          </button>
          <button type="button" class="mini" title={uiText('Réglages du panel')} onClick={props.onSettings}>
            ⚙
          </button>
        </div>
        {panel.has_admin && (
          <div class="list-scope">
            <div class="seg" role="group" aria-label={uiText('Portée')}>
              <button
                type="button"
                class={scope === 'own' ? 'on' : ''}
                aria-pressed={scope === 'own'}
                onClick={() => props.onScope('own')}
              >
                {uiText('Mes serveurs')}
              </button>
              <button
                type="button"
                class={scope === 'all' ? 'on' : ''}
                aria-pressed={scope === 'all'}
                onClick={() => props.onScope('all')}
              >
                {uiText('Tous')}
              </button>
            </div>
            <button
              type="button"
              class={adminOpen ? 'mini active' : 'mini'}
              aria-pressed={adminOpen}
              title={uiText('Nœuds, utilisateurs, tous les serveurs')}
              onClick={props.onToggleAdmin}
            >
              {uiText('🛡 Admin')}
            </button>
          </div>
        )}
      </header>

      <div class="srvs">
        {layout.folders.map((f) => {
          const own = f.servers.map((id) => visibleById.get(id)).filter((s): s is ServerView => s !== undefined);
          const matching = own.filter(matches);
          if (query !== '' && matching.length === 0) return null;
          const open = query !== '' || !f.collapsed;
          const running = own.filter((s) => s.state === 'running').length;
          const cls = ['folder'];
          if (f.color) cls.push('colored');
          if (target === 'f:' + f.id) cls.push('drop-target');
          if (drag?.kind === 'folder' && drag.id === f.id) cls.push('dragging');
          return (
            <section
              key={f.id}
              class={cls.join(' ')}
              style={f.color ? { '--folder': f.color } : undefined}
              {...folderDropHandlers(f)}
            >
              <div
                class="folder-head"
                draggable
                onDragStart={(e) => startDrag(e, { kind: 'folder', id: f.id })}
                onDragEnd={endDrag}
              >
                <button
                  type="button"
                  class="folder-toggle"
                  aria-expanded={open}
                  onClick={() => onLayout(toggleFolder(layout, f.id))}
                >
                  <span class="folder-caret">{open ? '▾' : '▸'}</span>
                  <FolderIcon color={f.color} />
                  <span class="folder-name">{f.name}</span>
                  <span class="pill">
                    {running}/{own.length}
                  </span>
                </button>
                <span class="folder-tools">
                  <button
                    type="button"
                    class="folder-tool"
                    title={uiText('Couleur du dossier')}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      const box = e.currentTarget.getBoundingClientRect();
                      setServerMenu(null);
                      setColorMenu({ id: f.id, ...colorMenuPosition(box, window.innerWidth, window.innerHeight) });
                    }}
                  >
                    🎨
                  </button>
                  <button type="button" class="folder-tool" title={uiText('Renommer')} onClick={() => rename(f)}>
                    ✎
                  </button>
                  <button
                    type="button"
                    class="folder-tool"
                    title={uiText('Supprimer le dossier')}
                    onClick={() => remove(f)}
                  >
                    🗑
                  </button>
                </span>
              </div>
              {open && (
                <div class="folder-body">
                  {matching.map(row)}
                  {own.length === 0 && <p class="folder-empty">{uiText('Glisse des serveurs ici.')}</p>}
                </div>
              )}
            </section>
          );
        })}

        <section
          class={target === 'unfiled' ? 'unfiled drop-target' : 'unfiled'}
          onDragOver={(e) => drag && over(e, 'unfiled')}
          onDrop={(e) =>
            dropOn(e, (d) =>
              d.kind === 'server' ? moveServer(layout, d.id, null, null) : moveFolder(layout, d.id, null),
            )
          }
        >
          {layout.folders.length > 0 && (
            <h4 class="unfiled-head">
              {uiText('Sans dossier ·')} {unfiled.length}
            </h4>
          )}
          {unfiled.map(row)}
          {showEmpty && servers.length === 0 && <p class="muted list-note">{uiText('Aucun serveur.')}</p>}
          {servers.length > 0 && visible.length === 0 && (
            <p class="muted list-note">
              {uiText('Tous les serveurs sont masqués.')}{' '}
              <button type="button" class="link" onClick={() => setShowHidden(true)}>
                {uiText('Les afficher')}
              </button>
            </p>
          )}
          {query !== '' && visible.length > 0 && !hasAnyMatch && (
            <p class="muted list-note">{uiText('Aucun résultat.')}</p>
          )}
        </section>
      </div>

      {serverMenu && menuServer && (
        <div class="menu" style={{ left: `${serverMenu.left}px`, top: `${serverMenu.top}px` }}>
          <div class="menu-title">« {menuServer.name} »</div>
          <button
            type="button"
            onClick={() => {
              closeMenus();
              onLayout(setHidden(layout, menuServer.identifier, !hiddenSet.has(menuServer.identifier)));
            }}
          >
            {hiddenSet.has(menuServer.identifier) ? uiText('👁 Réafficher ce serveur') : uiText('🙈 Masquer ce serveur')}
          </button>
          <div class="menu-sep" />
          <div class="menu-title">{uiText('Déplacer vers')}</div>
          {layout.folders.map((f) => {
            const current = folderOf(layout, menuServer.identifier)?.id === f.id;
            return (
              <button
                type="button"
                key={f.id}
                onClick={() => {
                  closeMenus();
                  onLayout(moveServer(layout, menuServer.identifier, f.id, null));
                }}
              >
                {current && '✓ '}
                <FolderIcon color={f.color} /> {f.name}
              </button>
            );
          })}
          {folderOf(layout, menuServer.identifier) && (
            <button
              type="button"
              onClick={() => {
                closeMenus();
                onLayout(moveServer(layout, menuServer.identifier, null, null));
              }}
            >
              {uiText('Sans dossier')}
            </button>
          )}
          <button
            type="button"
            onClick={() => {
              const id = menuServer.identifier;
              closeMenus();
              void newFolder(id);
            }}
          >
            {uiText('＋ Nouveau dossier…')}
          </button>
        </div>
      )}

      {colorMenu && menuFolder && (
        <div class="menu color-menu" style={{ left: `${colorMenu.left}px`, top: `${colorMenu.top}px` }}>
          <div class="menu-title">
            {uiText('Couleur de «')} {menuFolder.name} »
          </div>
          <div class="swatches">
            {FOLDER_COLORS.map((c) => (
              <button
                type="button"
                key={c}
                class={menuFolder.color === c ? 'swatch on' : 'swatch'}
                style={{ background: c }}
                title={c}
                aria-label={uiText('Couleur {0}', c)}
                onClick={() => {
                  closeMenus();
                  onLayout(setColor(layout, menuFolder.id, c));
                }}
              />
            ))}
          </div>
          <label class="custom-color">
            {uiText('Personnalisée')}
            <input
              type="color"
              value={menuFolder.color ?? DEFAULT_FOLDER_COLOR}
              onChange={(e) => {
                const c = e.currentTarget.value;
                closeMenus();
                onLayout(setColor(layout, menuFolder.id, c));
              }}
            />
          </label>
          <button
            type="button"
            onClick={() => {
              closeMenus();
              onLayout(setColor(layout, menuFolder.id, null));
            }}
          >
            {uiText('Couleur par défaut')}
          </button>
        </div>
      )}
      {host.element}
    </aside>
  );
}
