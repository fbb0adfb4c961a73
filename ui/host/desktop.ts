// The desktop shell injects `window.__QUILLO_HOST__` at document start; its presence tells us we run inside it.
export interface DesktopHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __QUILLO_HOST__?: DesktopHost;
  }
}

export function desktopHost(): DesktopHost | undefined {
  return typeof window === "undefined" ? undefined : window.__QUILLO_HOST__;
}
