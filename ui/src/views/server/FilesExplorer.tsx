// The files tab's explorer over the server's files: list, navigate, select, sort, filter, the
// operations, drag and drop inside the list, drops from the desktop and downloads. Its folder is
// kept in the server's memory; documents it opens go there too.

import type { JSX } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  errorText,
  filesChmod,
  filesCompress,
  filesDecompress,
  filesDelete,
  filesDownload,
  filesList,
  filesMkdir,
  filesMove,
  filesPull,
  filesRename,
  filesWrite,
  openDialog,
  saveDialog,
} from '../../bridge';
import type { FileEntry } from '../../bridge/types';
import { useDialogHost } from '../../frame/DialogHost';
import { escapeRule, topmostOverlay } from '../../frame/dialogs';
import { fmt } from '../../frame/fmt';
import { transfers } from '../../frame/transfers';
import { pageLocale, uiText } from '../../i18n';
import { desktopUploads } from './filesDrops';
import { useServerFiles, type ServerFiles } from './filesDocs';
import {
  actionNames,
  baseName,
  breadcrumbs,
  DEFAULT_SORT,
  DRAG_TYPE,
  filterEntries,
  iconOf,
  isArchive,
  isEditable,
  isPullAddress,
  joinPath,
  languageOf,
  menuPlace,
  modeDigits,
  modeText,
  modifiedText,
  movedPath,
  moveTarget,
  nameProblem,
  nextSort,
  parentPath,
  renamedPath,
  sortEntries,
  type Sort,
  type SortKey,
} from './filesLogic';

interface Menu {
  x: number;
  y: number;
  entry: FileEntry;
}

/** Keys typed into a text field (an input or the code editor) belong to it. */
function typedInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.isContentEditable || el.closest('input, textarea, select, .cm-editor, [contenteditable]') !== null;
}

const label = (names: readonly string[]) =>
  names.length === 1 ? `« ${names[0]} »` : uiText('{0} éléments', names.length);

export interface FilesExplorerProps {
  panelId: string;
  identifier: string;
  files: ServerFiles;
  /** a document shows in its place: the explorer keeps its state but takes no keys */
  hidden: boolean;
}

export function FilesExplorer({ panelId, identifier, files, hidden }: FilesExplorerProps) {
  const cwd = useServerFiles(files, (m) => m.cwd);
  const [entries, setEntries] = useState<FileEntry[] | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [filter, setFilter] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [desktopOver, setDesktopOver] = useState(false);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [pullOpen, setPullOpen] = useState(false);
  const dialogs = useDialogHost();

  const live = useRef(true);
  const listRequest = useRef(0);
  // the latest folder, for replies and key handlers that outlive a render
  const cwdRef = useRef(cwd);
  cwdRef.current = cwd;
  const setCwd = (dir: string) => files.setCwd(dir);

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  // ---- listing
  const list = useCallback(
    async (dir: string) => {
      const n = ++listRequest.current;
      setError(null);
      try {
        const answer = await filesList(panelId, identifier, dir);
        if (!live.current || n !== listRequest.current) return;
        setEntries(answer);
        setSelection(new Set());
      } catch (e) {
        if (!live.current || n !== listRequest.current) return;
        setError(errorText(e));
        setEntries([]);
      }
    },
    [panelId, identifier],
  );

  useEffect(() => {
    setEntries(null);
    setFilter('');
    void list(cwd);
  }, [cwd, list]);

  const relist = () => void list(cwdRef.current);

  /** Runs one operation with its busy text; a message it answers becomes the success message. */
  const run = async (busyText: string, op: () => Promise<string | void>): Promise<boolean> => {
    setBusy(busyText);
    setMessage(null);
    setError(null);
    try {
      const msg = await op();
      if (!live.current) return true;
      if (msg) setMessage(msg);
      relist();
      return true;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return false;
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const refuse = (problem: string) => {
    setMessage(null);
    setError(uiText(problem));
  };

  // ---- documents
  const openDoc = async (path: string) => {
    if (files.isOpen(path)) {
      files.setActive(path);
      return;
    }
    setBusy(uiText('Ouverture de {0}…', baseName(path)));
    setMessage(null);
    setError(null);
    try {
      await files.open(path, languageOf(baseName(path)));
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  // ---- operations
  const download = async (entry: FileEntry) => {
    const dir = cwdRef.current;
    let dest: string | null;
    try {
      dest = await saveDialog({ defaultPath: entry.name });
    } catch (e) {
      if (live.current) setError(errorText(e));
      return;
    }
    if (!dest) return;
    const list = transfers();
    const id = list.add('download', entry.name, `vers ${dest}`, entry.size);
    filesDownload(panelId, identifier, joinPath(dir, entry.name), dest, id).then(
      () => list.finish(id),
      (e) => list.finish(id, e),
    );
  };

  const open = async (entry: FileEntry) => {
    if (!entry.isFile) {
      setCwd(joinPath(cwdRef.current, entry.name));
      return;
    }
    if (isEditable(entry)) {
      await openDoc(joinPath(cwdRef.current, entry.name));
      return;
    }
    const ask = uiText(
      "« {0} » ne s'ouvre pas dans l'éditeur ({1}). Le télécharger ?",
      entry.name,
      fmt.size(entry.size),
    );
    if (await dialogs.confirm(ask)) await download(entry);
  };

  const rename = async (entry: FileEntry) => {
    const answer = await dialogs.prompt(uiText('Renommer « {0} »', entry.name), entry.name);
    if (answer === null) return;
    const to = answer.trim();
    if (to === '' || to === entry.name) return;
    const problem = nameProblem(to);
    if (problem) return refuse(problem);
    const root = cwdRef.current;
    // the documents follow the new name whether or not the tab is still shown when it answers
    if (await run(uiText('Renommage…'), () => filesRename(panelId, identifier, root, entry.name, to).then(() => {})))
      files.remap((p) => renamedPath(p, root, entry.name, to));
  };

  const remove = async (names: string[]) => {
    if (names.length === 0) return;
    const what = label(names);
    if (!(await dialogs.confirm(uiText("Supprimer {0} ? C'est définitif sur le serveur.", what), true))) return;
    const root = cwdRef.current;
    await run(uiText('Suppression…'), async () => {
      await filesDelete(panelId, identifier, root, names);
      return uiText('{0} supprimé(s).', what);
    });
  };

  const compress = async (names: string[]) => {
    const root = cwdRef.current;
    await run(uiText('Compression…'), async () => {
      const archive = await filesCompress(panelId, identifier, root, names);
      return uiText('Archive créée : {0}', archive.name);
    });
  };

  const decompress = async (entry: FileEntry) => {
    const root = cwdRef.current;
    await run(uiText('Décompression de {0}…', entry.name), async () => {
      await filesDecompress(panelId, identifier, root, entry.name);
      return uiText('{0} décompressé.', entry.name);
    });
  };

  const mkdir = async () => {
    const answer = await dialogs.prompt(uiText('Nom du nouveau dossier'));
    if (answer === null || answer.trim() === '') return;
    const problem = nameProblem(answer);
    if (problem) return refuse(problem);
    const root = cwdRef.current;
    await run(uiText('Création du dossier…'), () =>
      filesMkdir(panelId, identifier, root, answer.trim()).then(() => {}),
    );
  };

  const newFile = async () => {
    const answer = await dialogs.prompt(uiText('Nom du nouveau fichier'), 'nouveau.txt');
    if (answer === null) return;
    const problem = nameProblem(answer);
    if (problem) return refuse(problem);
    const path = joinPath(cwdRef.current, answer.trim());
    if (await run(uiText('Création du fichier…'), () => filesWrite(panelId, identifier, path, '').then(() => {})))
      await openDoc(path);
  };

  const move = async (names: string[], target: string) => {
    const root = cwdRef.current;
    if (target === root || names.length === 0) return;
    const what = label(names);
    const ok = await run(uiText('Déplacement…'), async () => {
      await filesMove(panelId, identifier, root, names, target);
      return uiText('{0} déplacé(s) dans {1}.', what, target);
    });
    if (ok) files.remap((p) => movedPath(p, root, names, target));
  };

  const moveTyped = async (names: string[]) => {
    if (names.length === 0) return;
    const root = cwdRef.current;
    const answer = await dialogs.prompt(
      uiText('Déplacer {0} vers (chemin, « .. » = dossier parent)', label(names)),
      root,
    );
    if (answer === null) return;
    const target = moveTarget(answer, root);
    if ('error' in target) return refuse(target.error);
    await move(names, target.path);
  };

  const chmod = async (names: string[], clicked: FileEntry | null) => {
    const initial = (clicked && modeDigits(clicked.mode)) ?? '644';
    const answer = await dialogs.prompt(
      uiText('Permissions de {0} (ex. 644 fichier, 755 dossier ou script)', label(names)),
      initial,
    );
    if (answer === null || answer.trim() === '') return;
    const digits = answer.trim();
    const text = modeText(digits);
    if (text === null) return refuse('Trois chiffres de 0 à 7, par ex. 644 ou 755');
    const root = cwdRef.current;
    await run(uiText('Changement des permissions…'), async () => {
      await filesChmod(panelId, identifier, root, names, digits);
      return uiText('Permissions {0} ({1}) appliquées.', digits, text);
    });
  };

  const pull = async (url: string, name: string) => {
    setPullOpen(false);
    const dir = cwdRef.current;
    await run(uiText('Demande envoyée au serveur…'), async () => {
      await filesPull(panelId, identifier, url.trim(), dir, name.trim());
      return uiText('Le serveur télécharge le fichier en arrière-plan : actualise dans quelques instants.');
    });
  };

  // ---- uploads
  const uploads = desktopUploads(panelId, identifier, {
    busy: (text) => {
      if (!live.current) return;
      setBusy(text);
      if (text !== null) {
        setMessage(null);
        setError(null);
      }
    },
    fail: (text) => {
      if (!live.current) return;
      setMessage(null);
      setError(text);
    },
    changed: (dir) => {
      if (live.current && cwdRef.current === dir) relist();
    },
  });

  const uploadFromDialog = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({ multiple: true });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (chosen === null) return;
    await uploads.uploadPaths(Array.isArray(chosen) ? chosen : [chosen], cwdRef.current);
  };

  const onDesktopDrop = (e: DragEvent) => {
    setDesktopOver(false);
    if (e.dataTransfer && uploads.drop(e.dataTransfer, cwdRef.current)) e.preventDefault();
  };

  // ---- selection
  const shown = useMemo(
    () => (entries === null ? [] : filterEntries(sortEntries(entries, sort, pageLocale), filter)),
    [entries, sort, filter],
  );
  const byName = useMemo(() => new Map((entries ?? []).map((e) => [e.name, e])), [entries]);
  const selected = [...selection].filter((n) => byName.has(n));

  const toggle = (name: string) =>
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  const allShown = shown.length > 0 && shown.every((e) => selection.has(e.name));

  const rowClick = (e: MouseEvent, entry: FileEntry) => {
    if (e.ctrlKey || e.metaKey) toggle(entry.name);
    else setSelection(new Set([entry.name]));
  };

  const rowMenu = (e: MouseEvent, entry: FileEntry) => {
    e.preventDefault();
    if (!selection.has(entry.name)) setSelection(new Set([entry.name]));
    const at = menuPlace(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
    setMenu({ ...at, entry });
  };

  // ---- drag and drop inside the list
  const dragStart = (e: DragEvent, entry: FileEntry) => {
    const names = selection.has(entry.name) ? [...selection] : [entry.name];
    if (!selection.has(entry.name)) setSelection(new Set([entry.name]));
    if (!e.dataTransfer) return;
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(names));
  };

  const targetProps = (path: string) => ({
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      setDropTarget(path);
    },
    onDragLeave: () => setDropTarget((t) => (t === path ? null : t)),
    onDrop: (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      e.stopPropagation();
      setDropTarget(null);
      let names: unknown;
      try {
        names = JSON.parse(e.dataTransfer.getData(DRAG_TYPE));
      } catch {
        return;
      }
      if (!Array.isArray(names)) return;
      const root = cwdRef.current;
      const moving = names.filter((n): n is string => typeof n === 'string' && joinPath(root, n) !== path);
      void move(moving, path);
    },
  });

  // ---- keys
  const keyState = useRef({ selected, entries: byName, hidden });
  keyState.current = { selected, entries: byName, hidden };
  const actions = useRef({ remove, rename });
  actions.current = { remove, rename };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if (s.hidden) return;
      if (e.defaultPrevented || topmostOverlay() || typedInField(e.target) || e.ctrlKey || e.metaKey || e.altKey)
        return;
      if (e.key === 'Delete' && s.selected.length > 0) {
        e.preventDefault();
        void actions.current.remove(s.selected);
      } else if (e.key === 'F2' && s.selected.length === 1) {
        const entry = s.entries.get(s.selected[0]);
        if (!entry) return;
        e.preventDefault();
        void actions.current.rename(entry);
      } else if (e.key === 'Backspace' && cwdRef.current !== '/') {
        e.preventDefault();
        files.setCwd(parentPath(cwdRef.current));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [files]);

  // the context menu closes on a press or a key anywhere else, from the moment it shows: an Escape
  // pressed right after the right click is heard
  const menuRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (!menu) return;
    const outside = (e: Event) => {
      const escape = e instanceof KeyboardEvent && e.key === 'Escape';
      if (!escape && menuRef.current && e.target instanceof Node && menuRef.current.contains(e.target)) return;
      setMenu(null);
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('keydown', outside, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('keydown', outside, true);
    };
  }, [menu]);

  // ---- what shows
  const crumbs = breadcrumbs(cwd);
  const sortHead = (key: SortKey, text: string) => (
    <th
      class="sortable"
      onClick={() => setSort((s) => nextSort(s, key))}
      aria-sort={sort.key === key ? (sort.dir === 1 ? 'ascending' : 'descending') : undefined}
    >
      {uiText(text)}
      {sort.key === key ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );
  const now = new Date();
  let listing: JSX.Element;
  if (entries === null) listing = <p class="muted files-note">{uiText('Chargement…')}</p>;
  else if (entries.length === 0)
    listing = <p class="muted files-note">{uiText('Dossier vide — glisse des fichiers ici pour les envoyer.')}</p>;
  else if (shown.length === 0) listing = <p class="muted files-note">{uiText('Aucun résultat.')}</p>;
  else
    listing = (
      <table class="table files-table">
        <thead>
          <tr>
            <th class="files-check">
              <input
                type="checkbox"
                aria-label={uiText('Tout sélectionner')}
                title={uiText('Tout sélectionner')}
                checked={allShown}
                onChange={() =>
                  setSelection((s) => {
                    const next = new Set(s);
                    for (const e of shown) {
                      if (allShown) next.delete(e.name);
                      else next.add(e.name);
                    }
                    return next;
                  })
                }
              />
            </th>
            {sortHead('name', 'Nom')}
            {sortHead('size', 'Taille')}
            {sortHead('modified', 'Modifié')}
          </tr>
        </thead>
        <tbody>
          {shown.map((entry) => {
            const path = joinPath(cwd, entry.name);
            const isSel = selection.has(entry.name);
            const accepts = !entry.isFile && !isSel;
            const cls = ['pickable', isSel ? 'selected' : '', dropTarget === path ? 'drop-target' : '']
              .filter(Boolean)
              .join(' ');
            return (
              <tr
                key={entry.name}
                class={cls}
                data-name={entry.name}
                aria-selected={isSel}
                draggable
                onClick={(e) => rowClick(e, entry)}
                onDblClick={() => void open(entry)}
                onContextMenu={(e) => rowMenu(e, entry)}
                onDragStart={(e) => dragStart(e, entry)}
                {...(accepts ? targetProps(path) : {})}
              >
                <td class="files-check" onClick={(e) => e.stopPropagation()}>
                  <input
                    type="checkbox"
                    aria-label={uiText('Sélectionner {0}', entry.name)}
                    checked={isSel}
                    onChange={() => toggle(entry.name)}
                  />
                </td>
                <td class="files-name">
                  <span class="files-icon" aria-hidden="true">
                    {iconOf(entry)}
                  </span>
                  <a
                    href="#"
                    class="link"
                    draggable={false}
                    onClick={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      void open(entry);
                    }}
                  >
                    {entry.name}
                  </a>
                  {entry.isSymlink && ' ↪'}
                </td>
                <td class="s">{entry.isFile ? fmt.size(entry.size) : '—'}</td>
                <td class="s">{modifiedText(entry.modifiedAt, now, pageLocale, uiText("à l'instant"))}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    );

  const one = selected.length === 1 ? byName.get(selected[0]) : undefined;
  const menuEntry = menu?.entry;
  const menuNames = menuEntry ? actionNames(selection, menuEntry.name) : [];
  const act = (fn: () => unknown) => () => {
    setMenu(null);
    void fn();
  };

  return (
    <div
      class={desktopOver ? 'files-explorer desktop-over' : 'files-explorer'}
      hidden={hidden}
      onDragOver={(e) => {
        const types = e.dataTransfer?.types;
        if (!types || types.includes(DRAG_TYPE) || !types.includes('Files')) return;
        e.preventDefault();
        setDesktopOver(true);
      }}
      onDragLeave={(e) => {
        const to = e.relatedTarget as Node | null;
        if (to && (e.currentTarget as HTMLElement).contains(to)) return;
        setDesktopOver(false);
      }}
      onDrop={onDesktopDrop}
    >
      <div class="files-bar">
        <nav class="crumbs" aria-label={uiText('Chemin')}>
          {crumbs.map((c, i) => {
            const current = c.path === cwd;
            return (
              <span key={c.path}>
                {i > 0 && <span class="crumb-sep">/</span>}
                <button
                  type="button"
                  class={`crumb${current ? ' current' : ''}${dropTarget === c.path ? ' drop-target' : ''}`}
                  disabled={current}
                  onClick={() => setCwd(c.path)}
                  {...(current ? {} : targetProps(c.path))}
                >
                  {i === 0 ? uiText(c.label) : c.label}
                </button>
              </span>
            );
          })}
        </nav>
        <input
          class="search files-filter"
          type="search"
          placeholder={uiText('Filtrer…')}
          aria-label={uiText('Filtrer…')}
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
        />
        <button
          type="button"
          class="btn small"
          title={uiText('Dossier parent (Retour arrière)')}
          disabled={cwd === '/'}
          onClick={() => setCwd(parentPath(cwd))}
        >
          ⬆
        </button>
        <button type="button" class="btn small" title={uiText('Actualiser')} onClick={relist}>
          ↻
        </button>
        <button type="button" class="btn small" onClick={() => void mkdir()}>
          {uiText('＋ Dossier')}
        </button>
        <button type="button" class="btn small" onClick={() => void newFile()}>
          {uiText('＋ Fichier')}
        </button>
        <button type="button" class="btn small" onClick={() => void uploadFromDialog()}>
          {uiText('⤒ Envoyer')}
        </button>
        <button
          type="button"
          class="btn small"
          title={uiText('Le serveur télécharge lui-même un fichier depuis Internet')}
          onClick={() => setPullOpen(true)}
        >
          {uiText('🌐 Depuis une URL')}
        </button>
      </div>
      {selected.length > 0 && (
        <div class="files-selbar">
          <span>
            {selected.length} {uiText('sélectionné(s)')}
          </span>
          <button type="button" class="btn small" onClick={() => void compress(selected)}>
            {uiText('🗜 Compresser')}
          </button>
          <button type="button" class="btn small" onClick={() => void moveTyped(selected)}>
            {uiText('↪ Déplacer')}
          </button>
          {one?.isFile && (
            <button type="button" class="btn small" onClick={() => void download(one)}>
              {uiText('⤓ Télécharger')}
            </button>
          )}
          <button type="button" class="btn small danger" onClick={() => void remove(selected)}>
            {uiText('🗑 Supprimer')}
          </button>
          <button type="button" class="mini" onClick={() => setSelection(new Set())}>
            ✕
          </button>
        </div>
      )}
      {(error || busy || message) && (
        <div class={`files-status${error ? ' error' : busy ? ' busy' : ' ok'}`} role={error ? 'alert' : 'status'}>
          <span>{error ?? busy ?? message}</span>
          {!busy && (
            <button
              type="button"
              class="mini"
              title={uiText('Fermer')}
              onClick={() => {
                setError(null);
                setMessage(null);
              }}
            >
              ✕
            </button>
          )}
        </div>
      )}
      <div class="files-list">{listing}</div>
      {desktopOver && (
        <div class="files-drop-hint">
          {uiText('Déposer pour envoyer dans')} {cwd}
        </div>
      )}
      {menu && menuEntry && (
        <div class="menu files-menu" ref={menuRef} style={{ left: `${menu.x}px`, top: `${menu.y}px` }}>
          <div class="menu-title">« {menuEntry.name} »</div>
          <button type="button" onClick={act(() => open(menuEntry))}>
            {uiText(!menuEntry.isFile ? '📂 Ouvrir' : isEditable(menuEntry) ? '✎ Éditer' : '⤓ Télécharger')}
          </button>
          {menuEntry.isFile && isEditable(menuEntry) && (
            <button type="button" onClick={act(() => download(menuEntry))}>
              {uiText('⤓ Télécharger')}
            </button>
          )}
          <button type="button" onClick={act(() => rename(menuEntry))}>
            {uiText('✎ Renommer')}
          </button>
          <button type="button" onClick={act(() => moveTyped(menuNames))}>
            {uiText('↪ Déplacer…')}
          </button>
          <button type="button" onClick={act(() => chmod(menuNames, menuEntry))}>
            {uiText('🔐 Permissions (')}
            {modeDigits(menuEntry.mode) ?? '?'})
          </button>
          <button type="button" onClick={act(() => compress(menuNames))}>
            {uiText('🗜 Compresser')}
          </button>
          {isArchive(menuEntry) && (
            <button type="button" onClick={act(() => decompress(menuEntry))}>
              {uiText('📦 Décompresser ici')}
            </button>
          )}
          <div class="menu-sep" />
          <button type="button" class="danger" onClick={act(() => remove(menuNames))}>
            {uiText('🗑 Supprimer')}
          </button>
        </div>
      )}
      {pullOpen && <PullDialog cwd={cwd} onCancel={() => setPullOpen(false)} onPull={(u, n) => void pull(u, n)} />}
      {dialogs.element}
    </div>
  );
}

function PullDialog({
  cwd,
  onCancel,
  onPull,
}: {
  cwd: string;
  onCancel: () => void;
  onPull: (url: string, name: string) => void;
}) {
  const [url, setUrl] = useState('');
  const [name, setName] = useState('');
  const nameOk = name.trim() === '' || nameProblem(name) === null;
  const ok = isPullAddress(url) && nameOk;
  return (
    <div class="overlay" onKeyDown={escapeRule(onCancel)}>
      <form
        class="dialog"
        onSubmit={(e) => {
          e.preventDefault();
          if (ok) onPull(url, name);
        }}
      >
        <h2>{uiText('Télécharger depuis une URL')}</h2>
        <label>
          {uiText('Adresse')}
          <input
            type="url"
            data-autofocus
            placeholder="https://example.com/plugins/plugin.jar"
            value={url}
            onInput={(e) => setUrl(e.currentTarget.value)}
          />
        </label>
        <label>
          {uiText('Nom du fichier (facultatif)')}
          <input
            type="text"
            placeholder={uiText("déduit de l'adresse")}
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
          />
        </label>
        <p class="hint">
          {uiText('Le serveur télécharge directement dans')} <code>{cwd}</code>
          {uiText(
            ", sans passer par ton PC. L'administrateur du nœud doit avoir autorisé les téléchargements distants.",
          )}
        </p>
        <div class="actions">
          <button type="button" class="btn" onClick={onCancel}>
            {uiText('Annuler')}
          </button>
          <button type="submit" class="btn primary" disabled={!ok}>
            {uiText('Télécharger')}
          </button>
        </div>
      </form>
    </div>
  );
}
