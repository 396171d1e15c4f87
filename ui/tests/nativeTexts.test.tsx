// In English, the texts that the native side sends ready-made (a panel's failure) show in English where
// the dashboards show them, not half in French.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { MonitorViews, PanelProfile, PanelView } from '../src/bridge/types';
import { serverView } from './fixtures';

const FAILURE = 'Connexion impossible : error sending request';

const profile: PanelProfile = { id: 'p1', name: 'Forge', base_url: 'https://forge.example', has_admin: false };
const panelView: PanelView = {
  panelId: 'p1',
  name: 'Forge',
  baseUrl: 'https://forge.example',
  hasAdmin: false,
  servers: [serverView('a', 'running')],
  players: {},
  error: FAILURE,
  ageSecs: 40,
  stops7d: 0,
};
const overview: MonitorViews = { panels: [panelView], alerts: [], history: [], stops24h: 0 };

/** The dashboards as an English page loads them. */
async function englishViews() {
  vi.resetModules();
  localStorage.setItem('vorn.lang', 'en');
  return { ...(await import('../src/views/Home')), ...(await import('../src/views/PanelHome')) };
}

afterEach(async () => {
  const root = document.getElementById('root');
  if (root) act(() => render(null, root));
  document.body.innerHTML = '';
  localStorage.clear();
});

const noop = () => {};

describe('native texts in English', () => {
  it.each([
    [
      'the panel home banner',
      '.notice',
      ({ PanelHome }: Awaited<ReturnType<typeof englishViews>>) => (
        <PanelHome
          panel={profile}
          data={panelView}
          servers={panelView.servers}
          layout={{ folders: [], hidden: [] }}
          events={[]}
          alerts={0}
          refreshing={false}
          onOpenServer={noop}
          onRefresh={noop}
          onSettings={noop}
        />
      ),
      'Panel unreachable — Cannot connect: error sending request. The figures below',
    ],
    [
      "home's watch item",
      '.witem-text',
      ({ Home }: Awaited<ReturnType<typeof englishViews>>) => (
        <Home
          overview={overview}
          events={[]}
          panels={[profile]}
          pinned={[]}
          onOpenPanel={noop}
          onOpenServer={noop}
          onPower={async () => {}}
        />
      ),
      'ForgePanel unreachable · Cannot connect: error sending request',
    ],
  ])('%s', async (_where, selector, view, expected) => {
    const views = await englishViews();
    document.body.innerHTML = '<div id="root"></div>';
    const root = document.getElementById('root')!;
    act(() => render(view(views), root));
    expect(root.querySelector(selector)?.textContent).toContain(expected);
  });
});
