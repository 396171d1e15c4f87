// The server screen's tabs, in display order: each tab's label (French, shown through uiText)
// and the component that renders its pane. A tab whose pane is null shows only its frame.
// To add a tab's pane: write ui/src/views/server/<Name>Tab.tsx taking the props named for its id
// below, import it here and put it in its entry's `pane`.

import type { ComponentType } from 'preact';
import type { ServerView } from '../../bridge/types';
import { AccessTab } from './AccessTab';
import { ActivityTab } from './ActivityTab';
import { BackupsTab } from './BackupsTab';
import { ConsoleTab, type ConsoleTabProps } from './ConsoleTab';
import { DatabasesTab } from './DatabasesTab';
import { FilesTab } from './FilesTab';
import { NetworkTab } from './NetworkTab';
import { PlayersTab, type PlayersTabProps } from './PlayersTab';
import { SchedulesTab } from './SchedulesTab';
import { SettingsTab } from './SettingsTab';
import { StartupTab } from './StartupTab';

/** What most server tabs get: the server target. */
export interface ServerTabProps {
  panelId: string;
  identifier: string;
}

export interface BackupsTabProps extends ServerTabProps {
  serverName: string;
}

export interface NetworkTabProps extends ServerTabProps {
  /** refreshes the server list at once */
  changed: () => void;
}

export interface SettingsTabProps {
  panelId: string;
  server: ServerView;
  changed: () => void;
}

export interface TabPropsById {
  console: ConsoleTabProps;
  players: PlayersTabProps;
  files: ServerTabProps;
  backups: BackupsTabProps;
  schedules: ServerTabProps;
  databases: ServerTabProps;
  network: NetworkTabProps;
  startup: ServerTabProps;
  users: ServerTabProps;
  activity: ServerTabProps;
  settings: SettingsTabProps;
}

export type TabId = keyof TabPropsById;

export interface TabEntry<K extends TabId> {
  label: string;
  pane: ComponentType<TabPropsById[K]> | null;
}

// One entry per tab, each on lines of its own so that tabs added side by side merge cleanly.
export const TABS: { [K in TabId]: TabEntry<K> } = {
  console: {
    label: 'Console',
    pane: ConsoleTab,
  },
  players: {
    label: 'Joueurs',
    pane: PlayersTab,
  },
  files: {
    label: 'Fichiers',
    pane: FilesTab,
  },
  backups: {
    label: 'Sauvegardes',
    pane: BackupsTab,
  },
  schedules: {
    label: 'Tâches',
    pane: SchedulesTab,
  },
  databases: {
    label: 'Bases',
    pane: DatabasesTab,
  },
  network: {
    label: 'Réseau',
    pane: NetworkTab,
  },
  startup: {
    label: 'Démarrage',
    pane: StartupTab,
  },
  users: {
    label: 'Accès',
    pane: AccessTab,
  },
  activity: {
    label: 'Activité',
    pane: ActivityTab,
  },
  settings: {
    label: 'Paramètres',
    pane: SettingsTab,
  },
};

export const TAB_IDS = Object.keys(TABS) as TabId[];

export const isTabId = (id: string): id is TabId => Object.prototype.hasOwnProperty.call(TABS, id);
