// The files tab: a strip of tabs over the explorer and the open documents of the server, whose
// folder and documents live in the server's memory (they outlive the tab and take every answer).

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useDialogHost } from '../../frame/DialogHost';
import { topmostOverlay } from '../../frame/dialogs';
import { uiText } from '../../i18n';
import { readEditorFontSize, writeEditorFontSize } from '../../storage';
import { DocumentPane } from './FileDocuments';
import { FilesExplorer } from './FilesExplorer';
import { clampFont, FONT_DEFAULT, isDirty, serverFiles, useServerFiles, type FileDoc } from './filesDocs';
import { baseName } from './filesLogic';
import type { ServerTabProps } from './tabs';
import './files.css';

/** One tab per server: another server's tab starts from that server's own memory. */
export function FilesTab({ panelId, identifier }: ServerTabProps) {
  return <FilesPane key={`${panelId}/${identifier}`} panelId={panelId} identifier={identifier} />;
}

function FilesPane({ panelId, identifier }: ServerTabProps) {
  const files = useMemo(() => serverFiles(panelId, identifier), [panelId, identifier]);
  const { docs, active } = useServerFiles(files);
  const [fullscreen, setFullscreen] = useState(false);
  const [fontSize, setFontSize] = useState(readEditorFontSize);
  const dialogs = useDialogHost();

  const activeDoc = active === null ? null : (docs.find((d) => d.path === active) ?? null);
  // the same element while nothing it takes changes: typing in a document leaves the listing alone
  const hidden = activeDoc !== null;
  const explorer = useMemo(
    () => <FilesExplorer panelId={panelId} identifier={identifier} files={files} hidden={hidden} />,
    [panelId, identifier, files, hidden],
  );

  const changeFont = (px: number) => {
    const next = clampFont(px);
    setFontSize(next);
    writeEditorFontSize(next);
  };

  const closeDocument = async (doc: FileDoc) => {
    await files.close(doc.key, () =>
      dialogs.confirm(uiText('Fermer « {0} » sans enregistrer ?', baseName(doc.path)), true),
    );
    if (files.get().active === null) setFullscreen(false);
  };

  const reloadDocument = (doc: FileDoc) =>
    files.reload(doc.key, () =>
      dialogs.confirm(uiText('Abandonner les modifications et recharger le fichier ?'), true),
    );

  // keys while a document shows: the text size, and Escape leaves full screen
  const keys = useRef({ shown: false, fontSize, changeFont, fullscreen });
  keys.current = { shown: activeDoc !== null, fontSize, changeFont, fullscreen };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (!k.shown) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey) {
        let to: number | null = null;
        if (e.key === '=' || e.key === '+') to = k.fontSize + 1;
        else if (e.key === '-') to = k.fontSize - 1;
        else if (e.key === '0') to = FONT_DEFAULT;
        if (to !== null) {
          e.preventDefault();
          k.changeFont(to);
          return;
        }
      }
      if (e.key === 'Escape' && k.fullscreen && !topmostOverlay() && !document.querySelector('.cm-search'))
        setFullscreen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class={fullscreen && activeDoc ? 'files-tab fullscreen' : 'files-tab'}>
      <div class="subtabs files-strip" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={activeDoc === null}
          class={activeDoc === null ? 'tab on' : 'tab'}
          onClick={() => files.setActive(null)}
        >
          {uiText('📂 Explorateur')}
        </button>
        {docs.map((d) => (
          <span class={d.path === active ? 'tab doc-tab on' : 'tab doc-tab'} key={d.key} title={d.path}>
            <button
              type="button"
              role="tab"
              aria-selected={d.path === active}
              class="doc-tab-name"
              onClick={() => files.setActive(d.path)}
            >
              {baseName(d.path)}
              {isDirty(d) && <span class="doc-dirty"> ●</span>}
            </button>
            <button type="button" class="mini doc-close" title={uiText('Fermer')} onClick={() => void closeDocument(d)}>
              ×
            </button>
          </span>
        ))}
      </div>
      {explorer}
      {activeDoc && (
        <DocumentPane
          doc={activeDoc}
          fontSize={fontSize}
          fullscreen={fullscreen}
          onFont={changeFont}
          onFullscreen={setFullscreen}
          onChange={(text) => files.patchDoc(activeDoc.key, { value: text })}
          onSave={() => void files.save(activeDoc.key)}
          onReload={() => void reloadDocument(activeDoc)}
        />
      )}
      {dialogs.element}
    </div>
  );
}
