import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../src/bridge';

// Every command the native side offers, by name.
const COMMANDS = `app_info test_notification update_check update_install
list_panels add_panel remove_panel set_admin_key remove_admin_key get_settings save_settings get_layout
save_layout get_shortcuts save_shortcuts
console_connect console_send console_disconnect console_window
server_details server_rename server_reinstall server_activity account_username permission_groups
backups_list backups_create backups_toggle_lock backups_restore backups_delete backups_download
startup_get startup_set_variable startup_set_image databases_list databases_create databases_rotate
databases_delete schedules_list schedules_save schedules_delete schedules_run tasks_save tasks_delete
subusers_list subusers_save subusers_delete allocations_list allocations_add allocations_notes
allocations_primary allocations_delete
files_list files_read files_write files_rename files_delete files_mkdir files_compress files_decompress
files_move files_chmod files_pull files_download files_upload files_upload_bytes files_cancel files_walk_local
alerts_get alerts_save webhook_test automations_get automations_save automation_run automation_stop
set_local_offset
admin_overview admin_eggs admin_allocations admin_allocations_create admin_allocation_delete
admin_server_create admin_server_suspend
export_backup import_backup overview list_servers power_action recent_events player_history
query_players`.split(/\s+/);

// Wrappers are the exported functions whose name is a command's name in camelCase.
const camel = (name: string) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());

let calls: { url: string; init: RequestInit }[] = [];

// The test host's event stream, faked: the test pushes native messages through it.
class FakeEventSource {
  static last: FakeEventSource | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, fn: () => void) {
    if (type === 'open') queueMicrotask(fn);
  }
  push(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
}
vi.stubGlobal('EventSource', FakeEventSource);

beforeEach(() => {
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return new Response('null', { status: 200 });
    }),
  );
});

function sentArgs(): Record<string, unknown> {
  return JSON.parse(calls[0].init.body as string);
}

describe('command wrappers', () => {
  it('exist for all 91 commands and each calls its own command', async () => {
    expect(new Set(COMMANDS).size).toBe(91);
    const wrappers = bridge as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    for (const name of COMMANDS) {
      const wrapper = wrappers[camel(name)];
      expect(wrapper, camel(name)).toBeTypeOf('function');
      calls = [];
      await wrapper('p1', 's1', 'x', 'y', 'z', 'w');
      expect(calls.map((c) => c.url)).toEqual([`/ipc/${name}`]);
    }
  });

  it('authorise every call with the token of the page address', async () => {
    await bridge.appInfo();
    expect((calls[0].init.headers as Record<string, string>).Authorization).toBe('Bearer tok-123');
    expect(calls[0].init.method).toBe('POST');
  });

  it.each([
    ['overview()', () => bridge.overview(), { fresh: false }],
    ['overview(true)', () => bridge.overview(true), { fresh: true }],
    ['listServers without fresh', () => bridge.listServers('p1', 'own'), { panelId: 'p1', scope: 'own', fresh: false }],
    ['recentEvents()', () => bridge.recentEvents(), { panelId: null, limit: 30 }],
    ['recentEvents(panel, 60)', () => bridge.recentEvents('p1', 60), { panelId: 'p1', limit: 60 }],
    [
      'queryPlayers without a method',
      () => bridge.queryPlayers([{ host: 'mc.example', port: 25565 }]),
      { targets: [{ host: 'mc.example', port: 25565 }], method: null },
    ],
    ['a command without arguments', () => bridge.listPanels(), {}],
    [
      'addPanel without an admin key leaves it out',
      () => bridge.addPanel('A', 'https://a', 'k'),
      { name: 'A', baseUrl: 'https://a', apiKey: 'k' },
    ],
    [
      'addPanel with an admin key',
      () => bridge.addPanel('A', 'https://a', 'k', 'ak'),
      { name: 'A', baseUrl: 'https://a', apiKey: 'k', adminKey: 'ak' },
    ],
  ] as [string, () => Promise<unknown>, object][])('%s sends %j', async (_label, run, expected) => {
    await run();
    expect(sentArgs()).toEqual(expected);
  });

  it('put the server target first, then the command keys', async () => {
    await bridge.backupsRestore('p1', 's1', 'u-1', true);
    expect(Object.keys(sentArgs())).toEqual(['panelId', 'identifier', 'uuid', 'truncate']);
    calls = [];
    await bridge.tasksSave('p1', 's1', 7, null, {
      action: 'command',
      payload: 'say hi',
      timeOffset: 0,
      continueOnFailure: false,
    });
    expect(Object.keys(sentArgs())).toEqual(['panelId', 'identifier', 'schedule', 'taskId', 'input']);
  });

  it('hand update progress to the caller as done and total', async () => {
    const progress: [number, number | null][] = [];
    await bridge.updateInstall((done, total) => progress.push([done, total]));
    const channel = (sentArgs().onProgress as { __channel: string }).__channel;
    // the stream and the calls carry the same page name
    const page = /^\/events\?token=tok-123&page=([0-9a-f]{18})$/.exec(FakeEventSource.last?.url ?? '')?.[1];
    expect(page).toBeDefined();
    expect((calls[0].init.headers as Record<string, string>)['X-Vorn-Page']).toBe(page);
    FakeEventSource.last?.push({ type: 'channel', channel, index: 1, message: { done: 20, total: null } });
    FakeEventSource.last?.push({ type: 'channel', channel, index: 0, message: { done: 10, total: null } });
    expect(progress).toEqual([
      [10, null],
      [20, null],
    ]);
  });
});

describe('shell operations', () => {
  it.each([
    [
      'openDialog',
      () => bridge.openDialog({ directory: true }),
      '/shell/dialog_open',
      { multiple: false, directory: true, filters: [] },
    ],
    [
      'saveDialog',
      () => bridge.saveDialog({ defaultPath: 'a.vorn' }),
      '/shell/dialog_save',
      { defaultPath: 'a.vorn', filters: [] },
    ],
    ['setAlwaysOnTop', () => bridge.setAlwaysOnTop(true), '/shell/set_always_on_top', { value: true }],
    ['openUrl', () => bridge.openUrl('https://example.org/'), '/shell/open_url', { url: 'https://example.org/' }],
  ] as [string, () => Promise<unknown>, string, object][])('%s', async (_label, run, url, body) => {
    await run();
    expect(calls[0].url).toBe(url);
    expect(sentArgs()).toEqual(body);
  });
});
