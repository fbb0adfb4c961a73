// The page's image store `imageService` (./images/service.ts) over the shared database and sync service, and the
// display element `OfflineImage`. Uploads run when the page loads online and whenever the network comes back; after
// an upload or a repair the offline queue is replayed so that the new addresses reach the server.
import { db } from "./db";
import { installUploadMoments } from "./images/moments";
import { createImageService } from "./images/service";
import { pb } from "./pb";
import { syncService } from "./syncService";

export { createImageService, LOCAL_PREFIX } from "./images/service";
export type { ImageService, ImageHostSettings, ImageServiceOptions } from "./images/service";

export const imageService = createImageService({ db, pb }, syncService);

imageService.onSyncRequired = () => syncService.syncToCloud();
installUploadMoments(imageService);
