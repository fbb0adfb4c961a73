// Server calls that the entity operations start without waiting for them ("in the background"). They are tracked
// so that a test, a benchmark or a caller that must know the uploads are done can wait until none is left.
export interface BackgroundWork {
  // Starts following `work`; its failure is the caller's to handle before handing it here.
  track(work: Promise<unknown>): void;
  // Resolves once no tracked work is left, including work started while waiting.
  settle(): Promise<void>;
  // How many tracked calls are still running.
  readonly pending: number;
}

export function createBackgroundWork(): BackgroundWork {
  const running = new Set<Promise<unknown>>();
  return {
    track(work) {
      const tracked = work.then(
        () => undefined,
        () => undefined,
      );
      running.add(tracked);
      void tracked.then(() => running.delete(tracked));
    },
    async settle() {
      while (running.size > 0) await Promise.allSettled([...running]);
    },
    get pending() {
      return running.size;
    },
  };
}
