// One wrapper per native command: each argument object is built here and nowhere else, with
// the server target (panelId, identifier) first for per-server commands.

import { getBridge } from './instance';
import type {
  ActivityPage,
  AdminAllocation,
  AdminOverview,
  AdminServer,
  AlertsReply,
  AppInfo,
  Automation,
  AutomationsReply,
  Backup,
  Bucket,
  ConsoleEvent,
  Database,
  Egg,
  ExportReply,
  FileEntry,
  ImportReply,
  Layout,
  LocalWalk,
  MonitorViews,
  NetworkAllocation,
  NewServer,
  PanelProfile,
  PermissionGroup,
  PlayerQueryResult,
  PowerSignal,
  QueryMethod,
  QueryTarget,
  Rule,
  ScheduleInput,
  ScheduleTask,
  Scope,
  ServerDetails,
  ServerSchedule,
  ServerView,
  Settings,
  ShortcutBook,
  StartupInfo,
  StartupVariable,
  Subuser,
  TaskInput,
  UpdateInfo,
  VornEvent,
  WebhookInput,
} from './types';

function call<T>(command: string, args: object = {}): Promise<T> {
  return getBridge().invoke<T>(command, args);
}

// ---- application shell
export const appInfo = () => call<AppInfo>('app_info');
export const testNotification = () => call<null>('test_notification');
export const updateCheck = () => call<UpdateInfo | null>('update_check');
export function updateInstall(onProgress: (done: number, total: number | null) => void): Promise<null> {
  const channel = getBridge().channel<{ done: number; total: number | null }>((m) => onProgress(m.done, m.total));
  return call('update_install', { onProgress: channel });
}

// ---- panels, settings, layouts, shortcuts
export const listPanels = () => call<PanelProfile[]>('list_panels');
// no admin key: the key is left out of the arguments
export const addPanel = (name: string, baseUrl: string, apiKey: string, adminKey: string | null = null) =>
  call<PanelProfile>('add_panel', adminKey === null ? { name, baseUrl, apiKey } : { name, baseUrl, apiKey, adminKey });
export const removePanel = (panelId: string) => call<null>('remove_panel', { panelId });
export const setAdminKey = (panelId: string, apiKey: string) =>
  call<PanelProfile>('set_admin_key', { panelId, apiKey });
export const removeAdminKey = (panelId: string) => call<PanelProfile>('remove_admin_key', { panelId });
export const getSettings = () => call<Settings>('get_settings');
export const saveSettings = (settings: Settings) => call<null>('save_settings', { settings });
export const getLayout = (panelId: string) => call<Layout>('get_layout', { panelId });
export const saveLayout = (panelId: string, layout: Layout) => call<null>('save_layout', { panelId, layout });
export const getShortcuts = (panelId: string) => call<ShortcutBook>('get_shortcuts', { panelId });
export const saveShortcuts = (panelId: string, book: ShortcutBook) => call<null>('save_shortcuts', { panelId, book });

// ---- live console
export function consoleConnect(
  panelId: string,
  identifier: string,
  onEvent: (event: ConsoleEvent) => void,
): Promise<number> {
  const channel = getBridge().channel<ConsoleEvent>(onEvent);
  return call('console_connect', { panelId, identifier, onEvent: channel });
}
export const consoleSend = (sessionId: number, command: string) => call<null>('console_send', { sessionId, command });
export const consoleDisconnect = (sessionId: number) => call<null>('console_disconnect', { sessionId });
export const consoleWindow = (panelId: string, identifier: string, title: string) =>
  call<null>('console_window', { panelId, identifier, title });

// ---- server management
export const serverDetails = (panelId: string, identifier: string) =>
  call<ServerDetails>('server_details', { panelId, identifier });
export const serverRename = (panelId: string, identifier: string, name: string, description: string) =>
  call<null>('server_rename', { panelId, identifier, name, description });
export const serverReinstall = (panelId: string, identifier: string) =>
  call<null>('server_reinstall', { panelId, identifier });
export const serverActivity = (panelId: string, identifier: string, page: number) =>
  call<ActivityPage>('server_activity', { panelId, identifier, page });
export const accountUsername = (panelId: string) => call<string>('account_username', { panelId });
export const permissionGroups = (panelId: string) => call<PermissionGroup[]>('permission_groups', { panelId });

export const backupsList = (panelId: string, identifier: string) =>
  call<Backup[]>('backups_list', { panelId, identifier });
export const backupsCreate = (panelId: string, identifier: string, name: string, ignored: string, locked: boolean) =>
  call<Backup>('backups_create', { panelId, identifier, name, ignored, locked });
export const backupsToggleLock = (panelId: string, identifier: string, uuid: string) =>
  call<Backup>('backups_toggle_lock', { panelId, identifier, uuid });
export const backupsRestore = (panelId: string, identifier: string, uuid: string, truncate: boolean) =>
  call<null>('backups_restore', { panelId, identifier, uuid, truncate });
export const backupsDelete = (panelId: string, identifier: string, uuid: string) =>
  call<null>('backups_delete', { panelId, identifier, uuid });
export const backupsDownload = (panelId: string, identifier: string, uuid: string, dest: string, transferId: string) =>
  call<number>('backups_download', { panelId, identifier, uuid, dest, transferId });

export const startupGet = (panelId: string, identifier: string) =>
  call<StartupInfo>('startup_get', { panelId, identifier });
export const startupSetVariable = (panelId: string, identifier: string, key: string, value: string) =>
  call<StartupVariable>('startup_set_variable', { panelId, identifier, key, value });
export const startupSetImage = (panelId: string, identifier: string, image: string) =>
  call<null>('startup_set_image', { panelId, identifier, image });

export const databasesList = (panelId: string, identifier: string) =>
  call<Database[]>('databases_list', { panelId, identifier });
export const databasesCreate = (panelId: string, identifier: string, name: string, remote: string) =>
  call<Database>('databases_create', { panelId, identifier, name, remote });
export const databasesRotate = (panelId: string, identifier: string, id: string) =>
  call<Database>('databases_rotate', { panelId, identifier, id });
export const databasesDelete = (panelId: string, identifier: string, id: string) =>
  call<null>('databases_delete', { panelId, identifier, id });

export const schedulesList = (panelId: string, identifier: string) =>
  call<ServerSchedule[]>('schedules_list', { panelId, identifier });
export const schedulesSave = (panelId: string, identifier: string, id: number | null, input: ScheduleInput) =>
  call<ServerSchedule>('schedules_save', { panelId, identifier, id, input });
export const schedulesDelete = (panelId: string, identifier: string, id: number) =>
  call<null>('schedules_delete', { panelId, identifier, id });
export const schedulesRun = (panelId: string, identifier: string, id: number) =>
  call<null>('schedules_run', { panelId, identifier, id });
export const tasksSave = (
  panelId: string,
  identifier: string,
  schedule: number,
  taskId: number | null,
  input: TaskInput,
) => call<ScheduleTask>('tasks_save', { panelId, identifier, schedule, taskId, input });
export const tasksDelete = (panelId: string, identifier: string, schedule: number, taskId: number) =>
  call<null>('tasks_delete', { panelId, identifier, schedule, taskId });

export const subusersList = (panelId: string, identifier: string) =>
  call<Subuser[]>('subusers_list', { panelId, identifier });
export const subusersSave = (
  panelId: string,
  identifier: string,
  uuid: string | null,
  email: string,
  permissions: string[],
) => call<Subuser>('subusers_save', { panelId, identifier, uuid, email, permissions });
export const subusersDelete = (panelId: string, identifier: string, uuid: string) =>
  call<null>('subusers_delete', { panelId, identifier, uuid });

export const allocationsList = (panelId: string, identifier: string) =>
  call<NetworkAllocation[]>('allocations_list', { panelId, identifier });
export const allocationsAdd = (panelId: string, identifier: string) =>
  call<NetworkAllocation>('allocations_add', { panelId, identifier });
export const allocationsNotes = (panelId: string, identifier: string, id: number, notes: string) =>
  call<NetworkAllocation>('allocations_notes', { panelId, identifier, id, notes });
export const allocationsPrimary = (panelId: string, identifier: string, id: number) =>
  call<NetworkAllocation>('allocations_primary', { panelId, identifier, id });
export const allocationsDelete = (panelId: string, identifier: string, id: number) =>
  call<null>('allocations_delete', { panelId, identifier, id });

// ---- files and transfers
export const filesList = (panelId: string, identifier: string, dir: string) =>
  call<FileEntry[]>('files_list', { panelId, identifier, dir });
export const filesRead = (panelId: string, identifier: string, path: string) =>
  call<string>('files_read', { panelId, identifier, path });
export const filesWrite = (panelId: string, identifier: string, path: string, content: string) =>
  call<null>('files_write', { panelId, identifier, path, content });
export const filesRename = (panelId: string, identifier: string, root: string, from: string, to: string) =>
  call<null>('files_rename', { panelId, identifier, root, from, to });
export const filesDelete = (panelId: string, identifier: string, root: string, names: string[]) =>
  call<null>('files_delete', { panelId, identifier, root, names });
export const filesMkdir = (panelId: string, identifier: string, root: string, name: string) =>
  call<null>('files_mkdir', { panelId, identifier, root, name });
export const filesCompress = (panelId: string, identifier: string, root: string, names: string[]) =>
  call<FileEntry>('files_compress', { panelId, identifier, root, names });
export const filesDecompress = (panelId: string, identifier: string, root: string, name: string) =>
  call<null>('files_decompress', { panelId, identifier, root, name });
export const filesMove = (panelId: string, identifier: string, root: string, names: string[], dest: string) =>
  call<null>('files_move', { panelId, identifier, root, names, dest });
export const filesChmod = (panelId: string, identifier: string, root: string, names: string[], mode: string) =>
  call<null>('files_chmod', { panelId, identifier, root, names, mode });
export const filesPull = (panelId: string, identifier: string, url: string, dir: string, filename: string) =>
  call<null>('files_pull', { panelId, identifier, url, dir, filename });
export const filesDownload = (panelId: string, identifier: string, path: string, dest: string, transferId: string) =>
  call<number>('files_download', { panelId, identifier, path, dest, transferId });
export const filesUpload = (panelId: string, identifier: string, dir: string, paths: string[], transferId: string) =>
  call<number>('files_upload', { panelId, identifier, dir, paths, transferId });
export const filesUploadBytes = (
  panelId: string,
  identifier: string,
  dir: string,
  name: string,
  transferId: string,
  bytes: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>,
) =>
  getBridge().invokeBytes<number>('files_upload_bytes', bytes, {
    panel: panelId,
    server: identifier,
    dir,
    name,
    transfer: transferId,
  });
export const filesCancel = (transferId: string) => call<boolean>('files_cancel', { transferId });
/** What lies below local paths dropped from the desktop (the web view gives their paths only). */
export const filesWalkLocal = (paths: string[]) => call<LocalWalk>('files_walk_local', { paths });

// ---- alerts and automations
export const alertsGet = () => call<AlertsReply>('alerts_get');
export const alertsSave = (rules: Rule[], webhooks: WebhookInput[]) =>
  call<AlertsReply>('alerts_save', { rules, webhooks });
export const webhookTest = (id: string) => call<null>('webhook_test', { id });
export const automationsGet = () => call<AutomationsReply>('automations_get');
export const automationsSave = (automations: Automation[]) =>
  call<AutomationsReply>('automations_save', { automations });
export const automationRun = (id: string) => call<null>('automation_run', { id });
export const automationStop = (id: string) => call<boolean>('automation_stop', { id });
export const setLocalOffset = (minutes: number) => call<null>('set_local_offset', { minutes });

// ---- panel administration
export const adminOverview = (panelId: string) => call<AdminOverview>('admin_overview', { panelId });
export const adminEggs = (panelId: string) => call<Egg[]>('admin_eggs', { panelId });
export const adminAllocations = (panelId: string, nodeId: number) =>
  call<AdminAllocation[]>('admin_allocations', { panelId, nodeId });
export const adminAllocationsCreate = (panelId: string, nodeId: number, ip: string, ports: string, alias: string) =>
  call<null>('admin_allocations_create', { panelId, nodeId, ip, ports, alias });
export const adminAllocationDelete = (panelId: string, nodeId: number, allocationId: number) =>
  call<null>('admin_allocation_delete', { panelId, nodeId, allocationId });
export const adminServerCreate = (panelId: string, server: NewServer) =>
  call<AdminServer>('admin_server_create', { panelId, server });
export const adminServerSuspend = (panelId: string, serverId: number, suspended: boolean) =>
  call<null>('admin_server_suspend', { panelId, serverId, suspended });

// ---- settings backup
export const exportBackup = (path: string, passphrase: string) =>
  call<ExportReply>('export_backup', { path, passphrase });
export const importBackup = (path: string, passphrase: string) =>
  call<ImportReply>('import_backup', { path, passphrase });

// ---- monitoring
export const overview = (fresh = false) => call<MonitorViews>('overview', { fresh });
export const listServers = (panelId: string, scope: Scope, fresh = false) =>
  call<ServerView[]>('list_servers', { panelId, scope, fresh });
export const powerAction = (panelId: string, identifier: string, signal: PowerSignal) =>
  call<null>('power_action', { panelId, identifier, signal });
export const recentEvents = (panelId: string | null = null, limit = 30) =>
  call<VornEvent[]>('recent_events', { panelId, limit });
export const playerHistory = (panelId: string, identifier: string) =>
  call<Bucket[]>('player_history', { panelId, identifier });
export const queryPlayers = (targets: QueryTarget[], method: QueryMethod | null = null) =>
  call<PlayerQueryResult>('query_players', { targets, method });
