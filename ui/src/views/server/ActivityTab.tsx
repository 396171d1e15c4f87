// The activity tab: the panel's activity log of one server, newest first, 50 entries a page,
// older pages appended on demand, with a filter over what is loaded.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, serverActivity } from '../../bridge';
import type { ActivityItem } from '../../bridge/types';
import { uiText } from '../../i18n';
import { detailText, eventIcon, filterEntries, knownSentence } from './activityText';
import { shortDateTime } from './tabKit';
import type { ServerTabProps } from './tabs';
import './tabLook.css';

export const sentenceOf = (event: string): string => {
  const known = knownSentence(event);
  return known === null ? event : uiText(known);
};

export function ActivityTab({ panelId, identifier }: ServerTabProps) {
  const [entries, setEntries] = useState<ActivityItem[] | null>(null);
  const [lastPage, setLastPage] = useState(1);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const request = useRef(0);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const load = async (page: number) => {
    const n = ++request.current;
    setLoading(true);
    setError(null);
    try {
      const answer = await serverActivity(panelId, identifier, page);
      if (!live.current || n !== request.current) return;
      setEntries((old) => (page === 1 ? answer.items : [...(old ?? []), ...answer.items]));
      setHasMore(answer.hasMore);
      setLastPage(page);
    } catch (e) {
      if (!live.current || n !== request.current) return;
      setError(errorText(e));
      if (page === 1) setEntries([]);
    } finally {
      if (live.current && n === request.current) setLoading(false);
    }
  };

  useEffect(() => {
    setEntries(null);
    setFilter('');
    void load(1);
  }, [panelId, identifier]);

  const shown = entries ? filterEntries(entries, filter, sentenceOf) : [];
  const empty = filter.trim() !== '' ? uiText('Aucun résultat.') : uiText('Aucune activité.');

  return (
    <div class="mg act">
      <div class="mg-bar">
        <b>{uiText('Activité')}</b>
        <span class="muted">{uiText('qui a fait quoi sur ce serveur')}</span>
        <span class="mg-tools">
          <input
            type="search"
            class="search"
            placeholder={uiText('Filtrer…')}
            value={filter}
            onInput={(e) => setFilter(e.currentTarget.value)}
          />
          <button type="button" class="btn" disabled={loading} onClick={() => void load(1)}>
            {uiText('↻ Actualiser')}
          </button>
        </span>
      </div>
      {error !== null && <p class="error">{error}</p>}
      {entries === null ? (
        <p class="muted">{uiText('Chargement…')}</p>
      ) : (
        shown.length === 0 && error === null && <p class="muted">{empty}</p>
      )}
      {shown.length > 0 && (
        <div class="act-list">
          {shown.map((e, i) => {
            const detail = detailText(e.properties);
            return (
              <div class="act-row" key={`${e.id}-${i}`}>
                <span class="act-icon">{eventIcon(e.event)}</span>
                <div class="act-text">
                  <div>
                    <b>{e.actor ?? uiText('Système')}</b> {sentenceOf(e.event)}
                    {e.isApi && (
                      <>
                        {' '}
                        <span class="tag info" title={uiText('Action faite par une clé API (Vorn ou autre outil)')}>
                          API
                        </span>
                      </>
                    )}
                  </div>
                  {detail !== '' && (
                    <div class="act-detail muted" title={detail}>
                      {detail}
                    </div>
                  )}
                </div>
                <div class="act-when">
                  <span>{shortDateTime(e.timestamp)}</span>
                  {e.ip && <span class="s muted">{e.ip}</span>}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {hasMore && entries !== null && (
        <button type="button" class="btn" disabled={loading} onClick={() => void load(lastPage + 1)}>
          {loading ? uiText('Chargement…') : uiText('Plus ancien')}
        </button>
      )}
    </div>
  );
}
