// The command palette: type, move with the arrow keys, run with Enter. It only picks; the
// frame carries the action out.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { pageLocale, uiText } from '../i18n';
import { matchItems, type PaletteItem } from './paletteData';

export interface PaletteProps {
  items: PaletteItem[];
  onRun: (item: PaletteItem) => void;
  onClose: () => void;
}

export function Palette({ items, onRun, onClose }: PaletteProps) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [awaiting, setAwaiting] = useState<PaletteItem | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const results = useMemo(() => matchItems(items, query, pageLocale), [items, query]);

  useEffect(() => {
    list.current?.querySelector('.pal-item.active')?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const choose = (item: PaletteItem | undefined) => {
    if (!item) return;
    if (item.confirm && awaiting?.id !== item.id) {
      setAwaiting(item);
      return;
    }
    onRun(item);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    switch (e.key) {
      case 'Escape':
        e.preventDefault();
        e.stopPropagation();
        if (awaiting) setAwaiting(null);
        else onClose();
        return;
      case 'ArrowDown':
      case 'ArrowUp': {
        e.preventDefault();
        const last = Math.max(0, results.length - 1);
        setActive((i) => Math.min(last, Math.max(0, i + (e.key === 'ArrowDown' ? 1 : -1))));
        setAwaiting(null);
        return;
      }
      case 'Enter':
        e.preventDefault();
        choose(awaiting ?? results[active]);
        return;
    }
  };

  return (
    <div
      class="overlay top pal-overlay"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        class="dialog palette"
        tabIndex={-1}
        aria-label={uiText('Palette de commandes')}
        onKeyDown={onKeyDown}
        onMouseDown={(e) => {
          // a click on an item or a hint leaves the focus in the field, where Enter and Escape are heard
          if (e.target !== input.current) e.preventDefault();
        }}
      >
        <input
          ref={input}
          class="pal-input"
          type="text"
          autofocus
          data-autofocus
          value={query}
          placeholder={uiText('Aller à un serveur, un onglet, lancer une action…')}
          aria-label={uiText('Rechercher')}
          onInput={(e) => {
            setQuery(e.currentTarget.value);
            setActive(0);
            setAwaiting(null);
          }}
        />
        {awaiting && (
          <div class="pal-confirm">
            <span>
              {awaiting.icon} <b>{awaiting.label}</b> ?
            </span>
            <span class="hint">{uiText('Entrée pour confirmer · Échap pour annuler')}</span>
          </div>
        )}
        <div class="pal-list" role="listbox" ref={list}>
          {results.length === 0 ? (
            <p class="pal-empty muted">{uiText('Aucun résultat')}</p>
          ) : (
            results.map((item, i) => (
              <div
                key={item.id}
                role="option"
                aria-selected={i === active}
                class={i === active ? 'pal-item active' : 'pal-item'}
                onPointerMove={() => i !== active && setActive(i)}
                onClick={() => choose(item)}
              >
                <span class="pal-icon">{item.icon}</span>
                <span class="pal-label">{item.label}</span>
                {item.hint !== '' && <span class="pal-hint">{item.hint}</span>}
              </div>
            ))
          )}
        </div>
        <div class="pal-foot">
          <span>
            <kbd>↑</kbd>
            <kbd>↓</kbd> {uiText('naviguer')}
          </span>
          <span>
            <kbd>{uiText('Entrée')}</kbd> {uiText('ouvrir')}
          </span>
          <span>
            <kbd>{uiText('Échap')}</kbd> {uiText('fermer')}
          </span>
        </div>
      </div>
    </div>
  );
}
