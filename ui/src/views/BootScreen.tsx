// The boot screen: the logo traced in, the product word letter by letter, and the frame's
// four start-up steps with a progress bar. The page's document (index.html) carries its first state
// as markup, drawn before any script runs; the first render takes those very elements over, so
// that their animations go on undisturbed.

import { uiText } from '../i18n';

export type StepState = 'pending' | 'running' | 'done';
export interface BootStep {
  label: string;
  args?: (string | number)[];
  state: StepState;
}

const LOGO_PATHS = [
  'M10 104 C 28 82 50 74 72 80 C 56 98 34 108 10 104 Z',
  'M36 76 C 54 54 76 46 98 52 C 82 70 60 80 36 76 Z',
  'M62 48 C 80 26 100 16 122 18 C 108 38 86 52 62 48 Z',
];

export function VornLogo({ size = 132 }: { size?: number }) {
  return (
    <svg class="vorn-logo" viewBox="0 0 130 120" width={size} height={(size * 120) / 130} aria-hidden="true">
      <defs>
        <linearGradient id="boot-g" gradientUnits="userSpaceOnUse" x1="8" y1="112" x2="122" y2="8">
          <stop offset="0" stop-color="#6c93ff" />
          <stop offset="1" stop-color="#a78bfa" />
        </linearGradient>
        <filter id="boot-glow" x="-100%" y="-100%" width="300%" height="300%">
          <feDropShadow dx="0" dy="0" stdDeviation="24" flood-color="#6c93ff" flood-opacity="0.35" />
        </filter>
      </defs>
      <g filter="url(#boot-glow)">
        <g fill="url(#boot-g)" stroke="url(#boot-g)" stroke-width="2.2" stroke-linejoin="round">
          {LOGO_PATHS.map((d, i) => (
            <path key={i} class={`boot-shape boot-shape-${i}`} d={d} pathLength={1} />
          ))}
        </g>
        <circle class="boot-dot" cx="104" cy="22" r="3.5" fill="#ffffff" />
      </g>
    </svg>
  );
}

export function BootScreen({ steps, leaving }: { steps: BootStep[]; leaving: boolean }) {
  const done = steps.filter((s) => s.state === 'done').length;
  return (
    <div class={leaving ? 'boot leaving' : 'boot'} role="status" aria-live="polite">
      <VornLogo />
      <h1 class="boot-word" aria-label="Vorn">
        {Array.from('Vorn').map((ch, i) => (
          <span key={i} class="boot-letter">
            {ch}
          </span>
        ))}
      </h1>
      <p class="boot-tagline">{uiText('Tes serveurs Pterodactyl, sur ton bureau')}</p>
      <div class="boot-bar">
        {/* empty, the stylesheet's width 0 holds, as in the page's document */}
        <span style={done > 0 ? { width: `${(done / steps.length) * 100}%` } : undefined} />
      </div>
      <ol class="boot-steps">
        {steps.map((s, i) => (
          <li key={i} class={`boot-step ${s.state}`}>
            <span class="boot-mark" aria-hidden="true" />
            <span class="boot-label">{uiText(s.label, ...(s.args ?? []))}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}
