import { describe, expect, it } from 'vitest';
import type { Bucket } from '../src/bridge/types';
import {
  attendance,
  checkModName,
  checkSourceForm,
  cleanReason,
  GAME_ACTIONS,
  guessGame,
  moderationCommand,
  queryTargets,
} from '../src/views/server/playersData';

const allocs = [
  { host: '10.0.0.5', port: 27015, isDefault: true },
  { host: '10.0.0.5', port: 27016, isDefault: false },
];

describe('query targets', () => {
  it('come from the source and the allocations', () => {
    expect(queryTargets(allocs, { kind: 'auto', host: null, port: null })).toEqual([
      { host: '10.0.0.5', port: 27015 },
      { host: '10.0.0.5', port: 27016 },
    ]);
    expect(queryTargets(allocs, { kind: 'a2s', host: ' 192.0.2.1 ', port: null })).toEqual([
      { host: '192.0.2.1', port: 27015 },
      { host: '192.0.2.1', port: 27016 },
    ]);
    expect(queryTargets(allocs, { kind: 'auto', host: '  ', port: 25565 })).toEqual([
      { host: '10.0.0.5', port: 25565 },
    ]);
    expect(queryTargets([], { kind: 'auto', host: null, port: 25565 })).toEqual([]);
    expect(queryTargets([], { kind: 'auto', host: 'h', port: 25565 })).toEqual([{ host: 'h', port: 25565 }]);
  });
});

describe('the source dialog', () => {
  it('checks the port and the host', () => {
    for (const port of ['0', '70000', '1.5', '-1', 'x'])
      expect(checkSourceForm('auto', '', port)).toEqual({ error: 'Port invalide (1 à 65535)' });
    expect(checkSourceForm('a2s', 'bad host', '')).toEqual({
      error: 'Hôte invalide : un nom de domaine ou une adresse IP',
    });
    expect(checkSourceForm('a2s', ' mc.example.org ', ' 25565 ')).toEqual({
      source: { kind: 'a2s', host: 'mc.example.org', port: 25565 },
    });
    expect(checkSourceForm('auto', '', '')).toEqual({ source: { kind: 'auto', host: null, port: null } });
  });
});

describe('moderation', () => {
  it('checks names', () => {
    expect(checkModName('rust', '  ')).toBe('Indique un pseudo');
    expect(checkModName('rust', 'x'.repeat(65))).toBe('Pseudo trop long');
    for (const bad of ['a"b', "a'b", 'a;b', 'a\\b', 'a`b', 'a\nb'])
      expect(checkModName('rust', bad)).toBe(
        "Ce pseudo contient des caractères qu'on ne peut pas envoyer à la console",
      );
    expect(checkModName('minecraft', 'Bob Smith')).toBe(
      'Pseudo Minecraft invalide (lettres, chiffres, _ et . seulement)',
    );
    expect(checkModName('bedrock', 'Bob Smith')).toBeNull();
  });

  it('builds each command', () => {
    const cases: [Parameters<typeof moderationCommand>, string][] = [
      [['minecraft', 'kick', ' Alex ', ''], 'kick Alex'],
      [['minecraft', 'ban', 'Alex', ' griefing  the base '], 'ban Alex griefing the base'],
      [['minecraft', 'unban', 'Alex', 'x'], 'pardon Alex'],
      [['minecraft', 'whitelistAdd', 'Alex', ''], 'whitelist add Alex'],
      [['minecraft', 'whitelistRemove', 'Alex', ''], 'whitelist remove Alex'],
      [['bedrock', 'kick', 'Bob Smith', 'afk'], 'kick "Bob Smith" afk'],
      [['bedrock', 'whitelistAdd', 'Bob', ''], 'allowlist add Bob'],
      [['bedrock', 'whitelistRemove', 'Bob Smith', ''], 'allowlist remove "Bob Smith"'],
      [['rust', 'kick', 'Big Bob', 'said "hi"; bye'], 'kick "Big Bob" "said hi bye"'],
      [['rust', 'ban', 'Bob', ''], 'ban "Bob"'],
      [['rust', 'unban', 'Bob', ''], 'unban "Bob"'],
      [['source', 'kick', 'Bob', 'ignored'], 'kick "Bob"'],
    ];
    for (const [args, command] of cases) expect(moderationCommand(...args)).toEqual({ command });
    expect(moderationCommand('bedrock', 'ban', 'Bob', '')).toEqual({ error: 'Action impossible' });
    expect(moderationCommand('source', 'ban', 'Bob', '')).toEqual({ error: 'Action impossible' });
    expect(moderationCommand('rust', 'kick', '', '')).toEqual({ error: 'Indique un pseudo' });
    expect(GAME_ACTIONS.bedrock).not.toContain('ban');
    expect(GAME_ACTIONS.source).toEqual(['kick']);
  });

  it('cleans reasons', () => {
    expect(cleanReason('  a\tb\u0007c  ')).toBe('a b c');
    expect(cleanReason('x'.repeat(200))).toHaveLength(120);
  });

  it('guesses the game', () => {
    expect(guessGame('rust', 'mcquery')).toBe('rust');
    expect(guessGame(null, 'mcslp')).toBe('minecraft');
    expect(guessGame(null, 'bedrock')).toBe('bedrock');
    expect(guessGame(null, 'a2s')).toBeNull();
    expect(guessGame(null, null)).toBeNull();
  });
});

describe('attendance', () => {
  const H = 3600;
  const now = 1_700_000_000 - (1_700_000_000 % H) + 1800; // half past an hour
  const start = now - 1800;
  const b = (hour: number, peak: number, sum = peak, samples = 1): Bucket => ({ hour, peak, sum, samples, max: 20 });

  it('draws the last 24 hours and 7 days', () => {
    const a = attendance([b(start - 23 * H, 4), b(start, 2), b(start - 24 * H, 9)], now, 0);
    expect(a.day).toHaveLength(24);
    expect(a.day[0]).toEqual({ at: start - 23 * H, value: 4 });
    expect(a.day[23]).toEqual({ at: start, value: 2 });
    expect(a.day[5].value).toBeNull();
    expect(a.peak24).toEqual({ value: 4, hour: start - 23 * H });
    expect(a.peak7).toEqual({ value: 9, hour: start - 24 * H });
    expect(a.week).toHaveLength(7);
    const dayStart = now - (now % 86400);
    expect(a.week[6].at).toBe(dayStart);
    expect(a.week[0].at).toBe(dayStart - 6 * 86400);
  });

  it('averages over 7 days and finds the busiest local hour', () => {
    const a = attendance([b(start, 4, 12, 3), b(start - H, 10, 10, 1), b(start - 200 * H, 50, 50, 1)], now, 3600);
    expect(a.average7).toBeCloseTo(22 / 4);
    // Every bucket counts for the busiest hour, not only the last 7 days.
    expect(a.busiestHour).toBe(Math.floor((start - 200 * H + 3600) / H) % 24);
    expect(attendance([b(start, 0, 0, 2), b(start - H, 0, 0, 1)], now, 0).busiestHour).toBeNull();
    expect(attendance([], now, 0)).toMatchObject({ peak24: null, peak7: null, average7: null, busiestHour: null });
  });

  it('places week bars on local days', () => {
    // 23:30 UTC is already the next day two hours east.
    const late = Date.UTC(2024, 0, 10, 23, 30) / 1000;
    const a = attendance([b(late - 1800, 7)], late, 7200);
    expect(a.week[6].value).toBe(7);
    expect(a.week[6].at).toBe(Date.UTC(2024, 0, 10, 22, 0) / 1000);
  });
});
