// When the page's upload queue runs on its own: once at load when the web view is online (after repairing local
// addresses whose images were already hosted), and every time the network comes back.
import { onNetworkMoments, pageWindow, type NetworkEvents } from "../sync/network";
import type { ImageService } from "./service";

export function installUploadMoments(
  images: Pick<ImageService, "processUploadQueue" | "repairLocalUrls">,
  target: NetworkEvents | undefined = pageWindow(),
): () => void {
  const run = () => {
    images.processUploadQueue().catch((e) => console.error("[ImageSync] Upload queue run failed:", e));
  };
  return onNetworkMoments({ atLoad: () => void images.repairLocalUrls().then(run), online: run }, target);
}
