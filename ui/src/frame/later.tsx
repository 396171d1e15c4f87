// Code that the first frame does not need: its module is fetched once, in the background (see
// laterViews for when) or when a view first needs it, and its views render nothing until it has come.
// The boot waits for what shows once it leaves, long before its floor in practice.

import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

export interface Later<M> {
  /** The module once it has come. */
  readonly loaded: M | undefined;
  /** Fetches the module (once); a failed fetch is tried again on the next call. */
  load(): Promise<M>;
}

export function later<M>(fetchModule: () => Promise<M>): Later<M> {
  let loaded: M | undefined;
  let pending: Promise<M> | undefined;
  return {
    get loaded() {
      return loaded;
    },
    load() {
      pending ??= fetchModule().then(
        (m) => (loaded = m),
        (e: unknown) => {
          pending = undefined;
          throw e;
        },
      );
      return pending;
    },
  };
}

/** A view of a later module: nothing until the module has come, then the module's own view. */
export function laterView<M, P extends object>(
  module: Later<M>,
  pick: (m: M) => ComponentType<P>,
): FunctionComponent<P> {
  return function LaterView(props: P) {
    const [, setCame] = useState(false);
    const live = useRef(true);
    useEffect(
      () => () => {
        live.current = false;
      },
      [],
    );
    const m = module.loaded;
    if (!m) {
      // asked for here rather than in an effect, so that nothing but the fetch itself is waited for
      module.load().then(
        () => live.current && setCame(true),
        () => {},
      );
      return null;
    }
    const View = pick(m);
    return <View {...props} />;
  };
}

/** Fetches the modules one after another; answers when all have come (or failed). */
export async function loadInOrder(modules: Later<unknown>[]): Promise<void> {
  for (const m of modules) await m.load().catch(() => {});
}
