// The open document's pane of the files tab: its bar (state, text size, full screen, reload,
// save), its error and the code editor, whose script loads the first time a document shows.

import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { CodeEditorProps } from '../../editor/CodeEditor';
import { failureText } from '../../bridge';
import { uiText } from '../../i18n';
import { EDITOR_FONT_MAX, EDITOR_FONT_MIN } from '../../storage';
import { FONT_DEFAULT, isDirty, type FileDoc } from './filesDocs';

type Editor = ComponentType<CodeEditorProps>;
let editorLoad: Promise<Editor> | null = null;

/** The code editor's own script, loaded once for the page. */
export function loadEditor(): Promise<Editor> {
  editorLoad ??= import('../../editor/CodeEditor').then(
    (m) => m.default,
    (e) => {
      editorLoad = null; // a later document tries again
      throw e;
    },
  );
  return editorLoad;
}

function useEditor(): { Editor: Editor | null; error: string | null } {
  const [state, setState] = useState<{ Editor: Editor | null; error: string | null }>({ Editor: null, error: null });
  useEffect(() => {
    let live = true;
    loadEditor().then(
      (E) => live && setState({ Editor: E, error: null }),
      (e) => live && setState({ Editor: null, error: failureText(e) }),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

export interface DocumentPaneProps {
  doc: FileDoc;
  fontSize: number;
  fullscreen: boolean;
  onFont: (px: number) => void;
  onFullscreen: (on: boolean) => void;
  onChange: (text: string) => void;
  onSave: () => void;
  onReload: () => void;
}

export function DocumentPane(p: DocumentPaneProps) {
  const { doc, fontSize } = p;
  const { Editor, error } = useEditor();
  const dirty = isDirty(doc);
  const state = doc.saving ? 'Enregistrement…' : dirty ? 'Modifié' : 'Enregistré';
  return (
    <div class="doc-pane">
      <div class="doc-bar">
        <span class="doc-path muted">{doc.path}</span>
        <span class={`doc-state${dirty ? ' dirty' : ''}`}>{uiText(state)}</span>
        <span class="doc-tools">
          <span class="seg" role="group" aria-label={uiText('Taille du texte')}>
            <button
              type="button"
              title={uiText('Réduire le texte (Ctrl -)')}
              disabled={fontSize <= EDITOR_FONT_MIN}
              onClick={() => p.onFont(fontSize - 1)}
            >
              A−
            </button>
            <button type="button" title={uiText('Taille par défaut (Ctrl 0)')} onClick={() => p.onFont(FONT_DEFAULT)}>
              {fontSize}px
            </button>
            <button
              type="button"
              title={uiText('Agrandir le texte (Ctrl +)')}
              disabled={fontSize >= EDITOR_FONT_MAX}
              onClick={() => p.onFont(fontSize + 1)}
            >
              A+
            </button>
          </span>
          {p.fullscreen ? (
            <button
              type="button"
              class="btn small"
              title={uiText('Quitter le plein écran (Échap)')}
              onClick={() => p.onFullscreen(false)}
            >
              {uiText('⤡ Réduire')}
            </button>
          ) : (
            <button
              type="button"
              class="btn small"
              title={uiText('Éditer en plein écran')}
              onClick={() => p.onFullscreen(true)}
            >
              {uiText('⤢ Plein écran')}
            </button>
          )}
          <button
            type="button"
            class="btn small"
            title={uiText('Relire le fichier sur le serveur')}
            onClick={p.onReload}
          >
            {uiText('↻ Recharger')}
          </button>
          <button type="button" class="btn small primary" disabled={doc.saving || !dirty} onClick={p.onSave}>
            {uiText('Enregistrer')} <kbd>Ctrl+S</kbd>
          </button>
        </span>
      </div>
      {doc.error && (
        <div class="error doc-error" role="alert">
          {doc.error}
        </div>
      )}
      <div class="doc-editor">
        {Editor ? (
          <Editor
            key={`${doc.key}#${doc.version}`}
            initial={doc.value}
            lang={doc.lang}
            fontSize={fontSize}
            onChange={p.onChange}
            onSave={p.onSave}
          />
        ) : error ? (
          <p class="error">{uiText(error)}</p>
        ) : (
          <p class="muted">{uiText("Chargement de l'éditeur…")}</p>
        )}
      </div>
    </div>
  );
}
