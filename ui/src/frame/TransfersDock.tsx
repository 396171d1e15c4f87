// The box over the main window that shows the page's uploads and downloads while they run and
// shortly after, with progress, speed and time left, and cancel or close buttons.

import { useEffect, useState } from 'preact/hooks';
import { translateMessage, uiText } from '../i18n';
import './transfers-dock.css';
import { fmt } from './fmt';
import type { Formats } from './format';
import { transferPercent, transferRate, transferRemaining, transfers, useTransfers, type Transfer } from './transfers';

export const DOCK_SHOWN = 6;
const TICK_MS = 500;

type Text = (fr: string, ...args: unknown[]) => string;

/** The line under a transfer's bar; `message` translates a native failure text. */
export function transferLine(
  t: Transfer,
  now: number,
  f: Pick<Formats, 'size' | 'rate' | 'duration'>,
  tr: Text,
  message: (text: string) => string,
): string {
  const known = t.total !== null && t.total !== 0;
  const amount = known ? `${f.size(t.done)} / ${f.size(t.total as number)}` : f.size(t.done);
  switch (t.status) {
    case 'done':
      return tr('Terminé · {0}', amount);
    case 'cancelled':
      return tr('Annulé');
    case 'error':
      return t.error ? message(t.error) : tr('Échec');
  }
  const parts = [amount];
  const rate = transferRate(t, now);
  if (rate > 0) parts.push(f.rate(rate));
  const left = transferRemaining(t, now);
  if (left !== null) parts.push(`${f.duration(left * 1000)} restant(es)`);
  return parts.join(' · ');
}

export function TransfersDock() {
  const list = useTransfers();
  const [now, setNow] = useState(() => Date.now());
  const running = list.some((t) => t.status === 'running');

  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const id = window.setInterval(() => setNow(Date.now()), TICK_MS);
    return () => window.clearInterval(id);
  }, [running]);

  if (list.length === 0) return null;
  return (
    <div class="transfers-dock" role="status" aria-live="polite">
      <div class="transfers-title">{uiText('Transferts')}</div>
      {list.slice(0, DOCK_SHOWN).map((t) => {
        const pct = transferPercent(t);
        const fill = t.status === 'done' ? 100 : (pct ?? 0);
        const isRunning = t.status === 'running';
        const line = transferLine(t, now, fmt, uiText, translateMessage);
        return (
          <div class={`transfer ${t.status}`} key={t.id}>
            <div class="transfer-head">
              <span class="transfer-kind" aria-hidden="true">
                {t.kind === 'download' ? '⤓' : '⤒'}
              </span>
              <span class="transfer-name" title={`${t.name} — ${t.where}`}>
                {t.name}
              </span>
              {isRunning ? (
                <button
                  type="button"
                  class="btn small"
                  title={uiText('Annuler')}
                  onClick={() => void transfers().cancel(t.id)}
                >
                  {uiText('Annuler')}
                </button>
              ) : (
                <button type="button" class="mini" title={uiText('Fermer')} onClick={() => transfers().remove(t.id)}>
                  ×
                </button>
              )}
            </div>
            {isRunning && pct === null ? (
              <div class="bar transfer-bar indeterminate">
                <span class="fill" />
              </div>
            ) : (
              <div class="bar transfer-bar">
                <span class="fill" style={{ width: `${fill}%` }} />
              </div>
            )}
            <div class="transfer-line">
              {isRunning && pct !== null && <b>{Math.floor(pct)} % · </b>}
              {line}
            </div>
            <div class="transfer-where muted">{t.where}</div>
          </div>
        );
      })}
    </div>
  );
}
