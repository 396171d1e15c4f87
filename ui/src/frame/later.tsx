// Code that the first frame does not need: its module is fetched once, in the background right
// after the boot screen is drawn or when a view first needs it, and its views render nothing until
// it has come. The boot screen lasts long enough for every module to be there before it leaves.

import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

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
    const m = module.loaded;
    const [, setCame] = useState(false);
    useEffect(() => {
      if (m) return;
      let live = true;
      module.load().then(
        () => live && setCame(true),
        () => {},
      );
      return () => {
        live = false;
      };
    }, [m]);
    if (!m) return null;
    const View = pick(m);
    return <View {...props} />;
  };
}

/**
 * Fetches the modules one after another once the current frame is on screen, each in an idle
 * moment, so that the boot screen keeps its pace. Answers when all have come (or failed).
 */
export function loadAfterFirstFrame(modules: Later<unknown>[]): Promise<void> {
  const nextFrame = () =>
    new Promise<void>((resolve) => {
      // a frame may never come in a hidden window: the timer takes over then
      const timer = setTimeout(resolve, 100);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        setTimeout(resolve, 0);
      });
    });
  return (async () => {
    for (const m of modules) {
      await nextFrame();
      await m.load().catch(() => {});
    }
  })();
}
