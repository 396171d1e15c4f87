// Code that the first frame does not need: its module is fetched once, in the background (see
// laterViews for when) or when a view first needs it, and its views render nothing until it has come.
// The boot waits for what shows once it leaves, long before its floor in practice.
// A fetch that fails is tried a few times more; after the last try the module stays failed (no view
// fetches it again on its own), and the views that fill a part of the window say so, with a reload.

import type { ComponentType, FunctionComponent, VNode } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { uiText } from '../i18n';

/** Tries of one fetch, the first included. */
export const LOAD_TRIES = 3;
/** The pause before the second try; it doubles for each further one. */
export const RETRY_PAUSE_MS = 500;

export interface Later<M> {
  /** The module once it has come. */
  readonly loaded: M | undefined;
  /** True once every try has failed. */
  readonly failed: boolean;
  /** Fetches the module (once, with its tries); answers the last failure when all have failed. */
  load(): Promise<M>;
}

const pause = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

export function later<M>(fetchModule: () => Promise<M>): Later<M> {
  let loaded: M | undefined;
  let failure: { error: unknown } | undefined;
  let pending: Promise<M> | undefined;
  const fetchWithTries = async (): Promise<M> => {
    for (let tried = 1; ; tried++) {
      try {
        return (loaded = await fetchModule());
      } catch (e) {
        if (tried >= LOAD_TRIES) {
          failure = { error: e };
          throw e;
        }
      }
      await pause(RETRY_PAUSE_MS * 2 ** (tried - 1));
    }
  };
  return {
    get loaded() {
      return loaded;
    },
    get failed() {
      return failure !== undefined;
    },
    load() {
      if (failure) return Promise.reject(failure.error);
      pending ??= fetchWithTries();
      return pending;
    },
  };
}

/** What a view whose module failed shows in its place. */
export function LaterFailure() {
  return (
    <div class="later-failure" role="alert">
      <p>{uiText("Une partie de l'interface n'a pas pu être chargée.")}</p>
      <button type="button" class="btn primary" onClick={() => window.location.reload()}>
        {uiText('↻ Recharger')}
      </button>
    </div>
  );
}

/** In place of a view that fills the frame's last column (a home, the server screen). */
export const failedContent = () => (
  <main class="content later-failed">
    <LaterFailure />
  </main>
);
/** In place of a view that stands in the flow of its parent. */
export const failedInline = () => <LaterFailure />;

/**
 * A view of a later module: nothing until the module has come, then the module's own view. Once the
 * module has failed, `failed` gives what stands in its place (nothing by default).
 */
export function laterView<M, P extends object>(
  module: Later<M>,
  pick: (m: M) => ComponentType<P>,
  failed?: (props: P) => VNode | null,
): FunctionComponent<P> {
  return function LaterView(props: P) {
    const [, redraw] = useState(0);
    const live = useRef(true);
    useEffect(
      () => () => {
        live.current = false;
      },
      [],
    );
    const m = module.loaded;
    if (!m) {
      if (module.failed) return failed ? failed(props) : null;
      // asked for here rather than in an effect, so that nothing but the fetch itself is waited for
      const settled = () => live.current && redraw((n) => n + 1);
      module.load().then(settled, settled);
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
