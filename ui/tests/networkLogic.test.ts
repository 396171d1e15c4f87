import { describe, expect, it } from 'vitest';
import type { NetworkAllocation, ServerDetails } from '../src/bridge/types';
import { addressText, allocationLimit, canRename, limitReached, sftpValues } from '../src/views/server/networkLogic';
import { countText } from '../src/views/server/tabKit';

const allocation = (over: Partial<NetworkAllocation>): NetworkAllocation => ({
  id: 1,
  ip: '10.0.0.5',
  ipAlias: null,
  port: 25565,
  notes: null,
  isDefault: false,
  ...over,
});
const details = (over: Record<string, unknown>): ServerDetails =>
  ({
    featureLimits: { databases: null, allocations: null, backups: null },
    dockerImage: 'java:21',
    sftpHost: 'node.example',
    sftpPort: 2022,
    ...over,
  }) as unknown as ServerDetails;

describe('allocations', () => {
  it('writes the alias when there is one', () => {
    expect(addressText(allocation({}))).toBe('10.0.0.5:25565');
    expect(addressText(allocation({ ipAlias: 'play.example' }))).toBe('play.example:25565');
  });

  it.each([
    [2, 2, true, '2 / 2'],
    [1, 2, false, '1 / 2'],
    [3, null, false, '3'],
    [0, 0, true, '0 / 0'],
  ])('%i listed, limit %s', (count, limit, reached, text) => {
    expect(limitReached(count, limit)).toBe(reached);
    expect(countText(count, limit)).toBe(text);
  });

  it('reads the limit only when the panel gives a number', () => {
    expect(allocationLimit(details({ featureLimits: { allocations: 2 } }))).toBe(2);
    expect(allocationLimit(details({}))).toBeNull();
    expect(allocationLimit(details({ featureLimits: null }))).toBeNull();
    expect(allocationLimit(null)).toBeNull();
  });
});

describe('SFTP values', () => {
  it.each([
    [
      details({}),
      'ada',
      { server: 'node.example:2022', user: 'ada.abcd1234', full: 'sftp://ada.abcd1234@node.example:2022' },
    ],
    [
      details({ sftpPort: null }),
      'ada',
      { server: 'node.example:2022', user: 'ada.abcd1234', full: 'sftp://ada.abcd1234@node.example:2022' },
    ],
    [details({ sftpPort: 2200 }), null, { server: 'node.example:2200', user: null, full: null }],
    [details({ sftpHost: null }), 'ada', { server: null, user: 'ada.abcd1234', full: null }],
    [null, null, { server: null, user: null, full: null }],
  ])('case %#', (d, user, values) => {
    expect(sftpValues(d, user, 'abcd1234')).toEqual(values);
  });
});

describe('rename', () => {
  const server = { name: 'Survie', description: null };
  it.each([
    [{ name: 'Survie', description: '' }, false],
    [{ name: ' Survie ', description: '  ' }, false],
    [{ name: 'Survie', description: 'Vanilla' }, true],
    [{ name: 'Créatif', description: '' }, true],
    [{ name: '   ', description: '' }, false],
  ])('%j', (form, savable) => {
    expect(canRename(form, server, false)).toBe(savable);
  });

  it('waits for a running rename', () => {
    expect(canRename({ name: 'Créatif', description: '' }, server, true)).toBe(false);
  });
});
