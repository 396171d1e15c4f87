// The page's bridge to the native side.

import { getBridge } from './instance';

export { Channel, createBridge, type Bridge, type Json } from './core';
export { errorText, failureText } from './errors';
export { getBridge } from './instance';
export * from './commands';
export * from './shell';
export type * from './types';

export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  return getBridge().invoke<T>(command, args);
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return getBridge().listen<T>(event, handler);
}
