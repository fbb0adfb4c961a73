// The web view's network state as the store sees it, and the moments at which work waiting for the network runs:
// once at load when the web view is online, and every time it says the network is back.

// The part of the page's window that the moments listen on (tests pass their own).
export type NetworkEvents = Pick<EventTarget, "addEventListener" | "removeEventListener">;

// The page's window; none in a Node test, which starts its runs itself.
export const pageWindow = (): NetworkEvents | undefined => (globalThis as { window?: EventTarget }).window;

// The web view says it is offline; where there is no such report (Node), the network is taken as present and the
// requests themselves tell.
export function reportsOffline(): boolean {
  const nav = (globalThis as { navigator?: { onLine?: boolean } }).navigator;
  return nav?.onLine === false;
}

// Runs `atLoad` now if online and `online` at every "online" event. Returns the function that stops listening.
export function onNetworkMoments(
  { atLoad, online }: { atLoad: () => void; online: () => void },
  target: NetworkEvents | undefined = pageWindow(),
): () => void {
  if (!target) return () => undefined;
  if (!reportsOffline()) atLoad();
  target.addEventListener("online", online);
  return () => target.removeEventListener("online", online);
}
