// When the page's upload queue runs on its own: once at load when the web view is online (after repairing local
// addresses whose images were already hosted), every time the network comes back, and every few minutes while the
// page is open, so that an image saved during a run or refused by a passing failure does not wait for the next
// start or network change. A run while offline or during another run returns at once.
import { onNetworkMoments, pageWindow, type NetworkEvents } from "../sync/network";
import type { ImageService } from "./service";

export const RETRY_INTERVAL_MS = 5 * 60 * 1000;

export function installUploadMoments(
  images: Pick<ImageService, "processUploadQueue" | "repairLocalUrls">,
  target: NetworkEvents | undefined = pageWindow(),
): () => void {
  if (!target) return () => undefined;
  const run = () => {
    images.processUploadQueue().catch((e) => console.error("[ImageSync] Upload queue run failed:", e));
  };
  const stopListening = onNetworkMoments(
    { atLoad: () => void images.repairLocalUrls().then(run), online: run },
    target,
  );
  const timer = setInterval(run, RETRY_INTERVAL_MS);
  return () => {
    stopListening();
    clearInterval(timer);
  };
}
