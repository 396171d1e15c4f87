// Small records for the page's tests.
import type { ServerView } from '../src/bridge/types';

/** A server view with no figures and no limits, changed by `over`. */
export function serverView(identifier: string, state: ServerView['state'], over: Partial<ServerView> = {}): ServerView {
  return {
    allocations: [],
    identifier,
    name: identifier.toUpperCase(),
    node: 'node-' + identifier,
    description: null,
    address: null,
    state,
    cpuAbsolute: 0,
    cpuLimit: 0,
    memoryBytes: 0,
    memoryLimitMb: 0,
    diskBytes: 0,
    diskLimitMb: 0,
    ...over,
  };
}
