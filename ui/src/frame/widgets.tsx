// Small display pieces of the dashboards: progress circle, animated number, sparkline, state
// bar, folder icon and the event timeline.

import { useEffect, useRef, useState } from 'preact/hooks';
import type { VornEvent } from '../bridge/types';
import { uiText } from '../i18n';
import { EVENT_MARKS, sparklinePaths, SPARK_H, SPARK_W } from './format';
import { fmt } from './fmt';

export const prefersReducedMotion = (): boolean =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

const RING_R = 26;
const RING_C = 2 * Math.PI * RING_R;

export function ProgressCircle({ value, total, tone = 'ok' }: { value: number; total: number; tone?: string }) {
  const target = total > 0 ? Math.min(1, value / total) : 0;
  const [shown, setShown] = useState(0);
  useEffect(() => {
    // one frame later, so that the change from the last fraction animates
    const id = requestAnimationFrame(() => setShown(target));
    return () => cancelAnimationFrame(id);
  }, [target]);
  return (
    <svg class={`ring ${tone}`} viewBox="0 0 64 64" width="58" height="58" aria-hidden="true">
      <circle class="ring-bg" cx="32" cy="32" r={RING_R} />
      <circle
        class="ring-fg"
        cx="32"
        cy="32"
        r={RING_R}
        stroke-dasharray={`${RING_C} ${RING_C}`}
        stroke-dashoffset={RING_C * (1 - shown)}
        transform="rotate(-90 32 32)"
      />
    </svg>
  );
}

const NUMBER_MS = 800;
const roundInt = (v: number) => String(Math.round(v));

export function AnimatedNumber({ value, format = roundInt }: { value: number; format?: (v: number) => string }) {
  const still = prefersReducedMotion();
  const [shown, setShown] = useState(0);
  const current = useRef(0);
  useEffect(() => {
    if (still) {
      current.current = value;
      return;
    }
    const from = current.current;
    const start = performance.now();
    let id = 0;
    const step = (now: number) => {
      const p = Math.min(1, Math.max(0, (now - start) / NUMBER_MS));
      const v = from + (value - from) * (1 - (1 - p) ** 3);
      current.current = v;
      setShown(v);
      if (p < 1) id = requestAnimationFrame(step);
    };
    id = requestAnimationFrame(step);
    return () => cancelAnimationFrame(id);
  }, [value, still]);
  // without motion the figure is right from its first frame, never a 0 that a frame later corrects
  return <>{format(still ? value : shown)}</>;
}

export function Sparkline({ values, max, span = 60 }: { values: number[]; max?: number; span?: number | 'fit' }) {
  const paths = sparklinePaths(values, max, span);
  return (
    <svg class="spark" viewBox={`0 0 ${SPARK_W} ${SPARK_H}`} preserveAspectRatio="none" aria-hidden="true">
      {paths ? (
        <>
          <path class="spark-area" d={paths.area} />
          <path class="spark-line" d={paths.line} vector-effect="non-scaling-stroke" />
        </>
      ) : (
        <line
          class="spark-base"
          x1="0"
          y1={SPARK_H - 0.5}
          x2={SPARK_W}
          y2={SPARK_H - 0.5}
          vector-effect="non-scaling-stroke"
        />
      )}
    </svg>
  );
}

export function StateBar({ online, starting, offline }: { online: number; starting: number; offline: number }) {
  const t = online + starting + offline || 1;
  const pct = (n: number) => `${(n / t) * 100}%`;
  return (
    <div class="statebar" aria-hidden="true">
      <span class="sb-on" style={{ width: pct(online) }} />
      <span class="sb-st" style={{ width: pct(starting) }} />
      <span class="sb-off" style={{ width: pct(offline) }} />
    </div>
  );
}

export function FolderIcon({ color }: { color?: string | null }) {
  return (
    <svg class="folder-icon" viewBox="0 0 20 16" width="20" height="16" aria-hidden="true">
      <path
        d="M1.5 3.2A1.7 1.7 0 0 1 3.2 1.5h4.2l1.8 2h7.6a1.7 1.7 0 0 1 1.7 1.7v8.6a1.7 1.7 0 0 1-1.7 1.7H3.2a1.7 1.7 0 0 1-1.7-1.7z"
        fill={color || '#e8b84a'}
        stroke="rgb(0 0 0 / 25%)"
        stroke-width="1"
      />
      <path d="M1.8 6h16.4" stroke="rgb(255 255 255 / 35%)" stroke-width="1" />
    </svg>
  );
}

export function EventTimeline({ events, showPanel }: { events: VornEvent[]; showPanel: boolean }) {
  if (events.length === 0)
    return <p class="muted">{uiText("Rien pour l'instant : arrêts, démarrages et actions apparaîtront ici.")}</p>;
  return (
    <div class="timeline">
      {events.map((e, i) => {
        const mark = EVENT_MARKS[e.kind] ?? { icon: '•', tone: 'info' };
        return (
          <div class="ev" key={`${e.at}-${i}`}>
            <span class="ev-time">{fmt.eventTime(e.at)}</span>
            <span class={`ev-icon tone-${mark.tone}`}>{mark.icon}</span>
            <span class="ev-text">
              <b>{e.serverName}</b> {fmt.eventText(e)}
              {showPanel && <span class="muted"> · {e.panelName}</span>}
            </span>
          </div>
        );
      })}
    </div>
  );
}
