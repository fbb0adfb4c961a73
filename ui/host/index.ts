// Which host runs the interface: the desktop shell (its script bridge `window.__QUILLO_HOST__`), the mobile shell
// (its bridge object answering the native-platform query, or its marker word in the user-agent text) or a plain
// browser. Checked in that order, at call time, so tests can install or remove the objects.
import { config } from "../config";
import { desktopHost } from "./desktop";

export type HostKind = "desktop" | "mobile" | "browser";

// The mobile shell's bridge object, as far as the interface uses it.
export interface MobileBridge {
  isNativePlatform?: () => boolean;
  getPlatform?: () => string;
}

declare global {
  interface Window {
    Capacitor?: MobileBridge;
  }
}

export function mobileBridge(): MobileBridge | undefined {
  return typeof window === "undefined" ? undefined : window.Capacitor;
}

export function isMobileShell(): boolean {
  const bridge = mobileBridge();
  if (bridge && (typeof bridge.isNativePlatform !== "function" || bridge.isNativePlatform())) return true;
  const marker = config.mobileUserAgentMarker;
  return marker !== "" && typeof navigator !== "undefined" && (navigator.userAgent ?? "").includes(marker);
}

export function detectHost(): HostKind {
  if (desktopHost()) return "desktop";
  if (isMobileShell()) return "mobile";
  return "browser";
}

export { desktopHost, type DesktopHost } from "./desktop";
