// Timed polls that never stack: calls of one kind are tracked, and while one is under way (a poll or any
// other call) the next poll of that kind is skipped, so that a slow panel cannot gather a queue of
// identical calls.

export interface PollGate {
  /** Runs the call, counting it as under way until it settles. */
  track<T>(call: () => Promise<T>): Promise<T>;
  busy(): boolean;
}

export function pollGate(): PollGate {
  let underWay = 0;
  const track = <T>(call: () => Promise<T>): Promise<T> => {
    underWay++;
    let p: Promise<T>;
    try {
      p = call();
    } catch (e) {
      underWay--;
      return Promise.reject(e);
    }
    return p.finally(() => {
      underWay--;
    });
  };
  return { track, busy: () => underWay > 0 };
}
