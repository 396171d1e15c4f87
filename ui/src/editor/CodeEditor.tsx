// The code editor, in a script of its own that the page loads the first time a document is
// shown. It takes Preact from the main script.

import { useEffect, useRef } from 'preact/hooks';
import { basicSetup } from 'codemirror';
import { Prec, type Extension } from '@codemirror/state';
import { EditorView, keymap } from '@codemirror/view';
import { StreamLanguage } from '@codemirror/language';
import { oneDark } from '@codemirror/theme-one-dark';
import { json } from '@codemirror/lang-json';
import { yaml } from '@codemirror/lang-yaml';
import { javascript } from '@codemirror/lang-javascript';
import { xml } from '@codemirror/lang-xml';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { java } from '@codemirror/lang-java';
import { python } from '@codemirror/lang-python';
import { markdown } from '@codemirror/lang-markdown';
import { sql } from '@codemirror/lang-sql';
import { properties } from '@codemirror/legacy-modes/mode/properties';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { lua } from '@codemirror/legacy-modes/mode/lua';

export type EditorLanguage =
  | 'json'
  | 'yaml'
  | 'javascript'
  | 'typescript'
  | 'xml'
  | 'html'
  | 'css'
  | 'java'
  | 'python'
  | 'markdown'
  | 'sql'
  | 'properties'
  | 'toml'
  | 'shell'
  | 'lua'
  | 'text';

function languageSupport(lang: EditorLanguage): Extension {
  switch (lang) {
    case 'json':
      return json();
    case 'yaml':
      return yaml();
    case 'javascript':
      return javascript({ jsx: true });
    case 'typescript':
      return javascript({ jsx: true, typescript: true });
    case 'xml':
      return xml();
    case 'html':
      return html();
    case 'css':
      return css();
    case 'java':
      return java();
    case 'python':
      return python();
    case 'markdown':
      return markdown();
    case 'sql':
      return sql();
    case 'properties':
      return StreamLanguage.define(properties);
    case 'toml':
      return StreamLanguage.define(toml);
    case 'shell':
      return StreamLanguage.define(shell);
    case 'lua':
      return StreamLanguage.define(lua);
    default:
      return [];
  }
}

// Dark unless the system says it prefers light.
function prefersDark(): boolean {
  return !window.matchMedia?.('(prefers-color-scheme: light)').matches;
}

const ownStyle = EditorView.theme({
  '&': { height: '100%', fontSize: 'inherit' },
  '.cm-scroller': {
    fontFamily: '"Cascadia Mono", "Consolas", "Courier New", monospace',
    lineHeight: '1.5',
  },
  '.cm-gutters': { borderRight: '1px solid var(--border)' },
});

export interface CodeEditorProps {
  initial: string;
  lang: EditorLanguage;
  fontSize: number;
  onChange: (text: string) => void;
  onSave: () => void;
}

export default function CodeEditor({ initial, lang, fontSize, onChange, onSave }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  // the editor is built once; the latest callbacks are read through these
  const change = useRef(onChange);
  const save = useRef(onSave);
  change.current = onChange;
  save.current = onSave;

  useEffect(() => {
    if (!host.current) return;
    const view = new EditorView({
      doc: initial,
      parent: host.current,
      extensions: [
        basicSetup,
        Prec.highest(
          keymap.of([
            {
              key: 'Mod-s',
              preventDefault: true,
              run: () => {
                save.current();
                return true;
              },
            },
          ]),
        ),
        languageSupport(lang),
        prefersDark() ? oneDark : [],
        ownStyle,
        EditorView.updateListener.of((u) => {
          if (u.docChanged) change.current(u.state.doc.toString());
        }),
      ],
    });
    view.focus();
    return () => view.destroy();
    // built once per mount: the owner remounts it for another document or a reload
  }, []);

  return <div class="code-editor" ref={host} style={{ height: '100%', fontSize: `${fontSize}px` }} />;
}
