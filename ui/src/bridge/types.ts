// Records exchanged with the native side. Stored records (Settings, Layout, ShortcutBook,
// PanelProfile, Rule, Webhook, the schedule cron) keep their snake_case keys; everything else
// is camelCase.

// ---- shell and updates
export interface AppInfo {
  name: string;
  version: string;
  os: string;
}

export interface UpdateInfo {
  version: string;
  current: string;
  notes?: string | null;
}

// ---- panels, settings, layouts, shortcuts
export interface PanelProfile {
  id: string;
  name: string;
  base_url: string;
  has_admin: boolean;
}

export type PlayerSourceKind = 'auto' | 'a2s' | 'mcquery' | 'mcslp' | 'bedrock' | 'console';

export interface PlayerSource {
  kind: PlayerSourceKind;
  host?: string | null;
  port?: number | null;
}

export interface Settings {
  notify_stopped: boolean;
  notify_started: boolean;
  close_to_tray: boolean;
  muted: string[];
  player_sources: Record<string, PlayerSource>;
  pinned: string[];
  theme: string;
  language: string;
}

export interface Folder {
  id: string;
  name: string;
  collapsed: boolean;
  servers: string[];
  color: string | null;
}

export interface Layout {
  folders: Folder[];
  hidden: string[];
}

export interface Shortcut {
  id: string;
  label: string;
  commands: string[];
  confirm: boolean;
}

export interface ShortcutBook {
  servers: Record<string, Shortcut[]>;
}

// ---- monitoring
export type ServerState = 'running' | 'starting' | 'stopping' | 'offline' | 'suspended' | 'installing' | 'unknown';

export interface ServerAllocation {
  host: string;
  port: number;
  isDefault: boolean;
}

export interface ServerView {
  allocations: ServerAllocation[];
  identifier: string;
  name: string;
  node: string;
  description: string | null;
  address: string | null;
  state: ServerState;
  /** null when the panel's figure is not a number */
  cpuAbsolute: number | null;
  cpuLimit: number;
  memoryBytes: number;
  memoryLimitMb: number;
  diskBytes: number;
  diskLimitMb: number;
}

export interface PlayerCount {
  online: number;
  max: number;
}

export interface PanelView {
  panelId: string;
  name: string;
  baseUrl: string;
  hasAdmin: boolean;
  servers: ServerView[];
  players: Record<string, PlayerCount>;
  error: string | null;
  ageSecs: number | null;
  stops7d: number;
}

export interface Sample {
  at: number;
  online: number;
  total: number;
  cpu: number;
  memoryBytes: number;
  players: number;
}

export interface MonitorViews {
  panels: PanelView[];
  alerts: string[];
  history: Sample[];
  stops24h: number;
}

export type Scope = 'own' | 'all';
export type PowerSignal = 'start' | 'stop' | 'restart' | 'kill';
export type EventKind = 'stopped' | 'started' | 'action' | 'alert' | 'resolved' | 'automation';

export interface VornEvent {
  at: number;
  panelId: string;
  panelName: string;
  identifier: string;
  serverName: string;
  kind: EventKind;
  detail?: string | null;
}

export interface Bucket {
  hour: number;
  peak: number;
  sum: number;
  samples: number;
  max: number;
}

export type QueryMethod = 'a2s' | 'mcquery' | 'mcslp' | 'bedrock';

export interface QueryTarget {
  host: string;
  port: number;
}

export interface QueryPlayer {
  name: string;
  score: number | null;
  durationSecs: number | null;
}

export interface PlayerQueryResult {
  method: QueryMethod;
  host: string;
  port: number;
  players: QueryPlayer[];
  online: number;
  max: number;
  namesComplete: boolean;
  serverName: string | null;
}

// ---- console
export type ConnectionState = 'connecting' | 'connected' | 'reconnecting' | 'closed';

export type ConsoleEvent =
  | { event: 'connection'; state: ConnectionState; detail?: string }
  | { event: 'output'; line: string }
  | { event: 'status'; state: string }
  | {
      event: 'stats';
      state: string;
      cpuAbsolute: number;
      memoryBytes: number;
      memoryLimitBytes: number;
      diskBytes: number;
      networkRxBytes: number;
      networkTxBytes: number;
      uptimeMs: number;
    };

// ---- server management
export interface Backup {
  uuid: string;
  name: string;
  ignoredFiles: string[];
  bytes: number;
  createdAt: string | null;
  completedAt: string | null;
  isSuccessful: boolean;
  isLocked: boolean;
}

export interface Database {
  id: string;
  name: string;
  username: string;
  host: string;
  port: number;
  connectionsFrom: string;
  maxConnections: number;
  password: string | null;
}

export interface Cron {
  minute: string;
  hour: string;
  day_of_month: string;
  month: string;
  day_of_week: string;
}

export interface ScheduleTask {
  id: number;
  sequenceId: number;
  action: string;
  payload: string;
  timeOffset: number;
  continueOnFailure: boolean;
  isQueued: boolean;
}

export interface ServerSchedule {
  id: number;
  name: string;
  cron: Cron;
  isActive: boolean;
  isProcessing: boolean;
  onlyWhenOnline: boolean;
  lastRunAt: string | null;
  nextRunAt: string | null;
  tasks: ScheduleTask[];
}

export interface ScheduleInput {
  name: string;
  cron: Cron;
  isActive: boolean;
  onlyWhenOnline: boolean;
}

export interface TaskInput {
  action: string;
  payload: string;
  timeOffset: number;
  continueOnFailure: boolean;
  sequenceId?: number | null;
}

export interface StartupVariable {
  name: string;
  description: string;
  envVariable: string;
  defaultValue: string;
  serverValue: string;
  isEditable: boolean;
  rules: string;
}

export interface StartupInfo {
  variables: StartupVariable[];
  command: string;
  rawCommand: string;
  dockerImages: Record<string, string>;
}

export interface ServerDetails {
  /** each limit null when the panel gives no usable figure */
  featureLimits: { databases: number | null; allocations: number | null; backups: number | null };
  dockerImage: string;
  sftpHost: string | null;
  sftpPort: number | null;
}

export interface Subuser {
  username: string;
  email: string;
  twoFactor: boolean;
  uuid: string;
  createdAt: string | null;
  permissions: string[];
}

export interface PermissionGroup {
  key: string;
  description: string;
  permissions: Record<string, string>;
}

export interface ActivityItem {
  id: string;
  event: string;
  isApi: boolean;
  ip: string | null;
  timestamp: string | null;
  /** the entry's properties as the panel sent them (any JSON value), null when absent */
  properties: unknown;
  actor: string | null;
}

export interface ActivityPage {
  items: ActivityItem[];
  hasMore: boolean;
}

export interface NetworkAllocation {
  id: number;
  ip: string;
  ipAlias: string | null;
  port: number;
  notes: string | null;
  isDefault: boolean;
}

// ---- files and transfers
export interface FileEntry {
  name: string;
  size: number;
  isFile: boolean;
  isSymlink: boolean;
  mimetype: string;
  modifiedAt: string | null;
  mode: string;
}

/** The files below dropped local paths, as a folder upload takes them. */
export interface LocalWalk {
  /** one of the dropped paths is a folder */
  folder: boolean;
  files: { rel: string; path: string; size: number }[];
  /** relative paths of the folders that hold nothing */
  empty: string[];
  /** more files than a folder upload takes: the walk stopped early */
  over: boolean;
}

export interface TransferProgress {
  id: string;
  done: number;
  total: number | null;
}

// ---- alerts and automations
export type RuleMetric = 'cpu' | 'memory' | 'disk' | 'empty' | 'stopped' | 'join' | 'leave';

export interface Rule {
  id: string;
  name: string;
  enabled: boolean;
  metric: RuleMetric;
  threshold: number;
  for_mins: number;
  cooldown_mins: number;
  all_servers: boolean;
  servers: string[];
  desktop: boolean;
  webhooks: string[];
  notify_resolved: boolean;
  names: string[];
}

export type WebhookKind = 'discord' | 'http';

export interface Webhook {
  id: string;
  name: string;
  kind: WebhookKind;
  hint: string;
}

export interface WebhookInput {
  id: string;
  name: string;
  kind: WebhookKind;
  url?: string | null;
}

export interface DeliveryStatus {
  ok: boolean;
  at: number;
  error: string | null;
}

export interface AlertsReply {
  rules: Rule[];
  webhooks: Webhook[];
  status: Record<string, DeliveryStatus>;
}

export interface Target {
  panelId: string;
  identifier: string;
}

export type Trigger =
  { kind: 'manual' } | { kind: 'schedule'; time: string; days: number[] } | { kind: 'alert'; ruleId: string };

export type Step =
  | { kind: 'command'; target: Target; command: string }
  | { kind: 'power'; target: Target; signal: PowerSignal }
  | { kind: 'wait'; seconds: number }
  | { kind: 'waitFor'; target: Target; state: 'offline' | 'running'; timeoutSecs: number }
  | { kind: 'webhook'; webhookId: string; message: string }
  | { kind: 'notify'; message: string };

export interface Automation {
  id: string;
  name: string;
  enabled: boolean;
  trigger: Trigger;
  steps: Step[];
}

export interface RunStatus {
  at: number;
  running: boolean;
  ok: boolean;
  step: number | null;
  message: string;
  reason: string;
}

export interface AutomationsReply {
  automations: Automation[];
  status: Record<string, RunStatus>;
}

// ---- panel administration
export interface AdminNode {
  id: number;
  name: string;
  fqdn: string;
  scheme: string;
  memoryMb: number;
  memoryOverallocate: number;
  memoryAllocatedMb: number;
  diskMb: number;
  diskOverallocate: number;
  diskAllocatedMb: number;
  maintenance: boolean;
}

export interface AdminUser {
  id: number;
  username: string;
  email: string;
  name: string;
  rootAdmin: boolean;
  twoFactor: boolean;
}

export interface AdminServer {
  id: number;
  identifier: string;
  name: string;
  userId: number;
  nodeId: number;
  suspended: boolean;
  memoryMb: number;
  diskMb: number;
}

export interface AdminOverview {
  nodes: AdminNode[];
  users: AdminUser[];
  servers: AdminServer[];
}

export interface EggVariable {
  name: string;
  description: string;
  env: string;
  defaultValue: string;
  userEditable: boolean;
  rules: string;
}

export interface Egg {
  id: number;
  name: string;
  nestId: number;
  nestName: string;
  description: string;
  dockerImage: string;
  dockerImages: Record<string, string>;
  startup: string;
  variables: EggVariable[];
}

export interface AdminAllocation {
  id: number;
  ip: string;
  alias: string | null;
  port: number;
  assigned: boolean;
}

export interface NewServer {
  name: string;
  description: string;
  userId: number;
  eggId: number;
  dockerImage: string;
  startup: string;
  environment: Record<string, string>;
  memoryMb: number;
  swapMb: number;
  diskMb: number;
  cpuPct: number;
  io: number;
  databases: number;
  allocations: number;
  backups: number;
  allocationId: number;
  extraAllocations: number[];
  startOnCompletion: boolean;
}

// ---- settings backup
export interface ExportReply {
  panels: number;
  withoutKey: number;
}

export interface ImportReply {
  added: number;
  updated: number;
}

// ---- shell operations
export interface DialogFilter {
  name: string;
  extensions: string[];
}
