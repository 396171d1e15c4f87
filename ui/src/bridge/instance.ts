// The page's one bridge, made on first use for the host the page runs in.

import { createBridge, type Bridge } from './core';
import { detectTransport } from './transport';

let bridge: Bridge | null = null;

export function getBridge(): Bridge {
  return (bridge ??= createBridge(detectTransport()));
}
