// The image element of every screen: shows a picture from any stored address ("local://<id>", a hosted address,
// or anything else passed through), from the local copy whenever there is one, so that pictures show offline.
// While a local image is being read it shows a pulsing placeholder; an image that cannot be had shows
// "Image non disponible".
import { useEffect, useState, type CSSProperties, type ImgHTMLAttributes } from "react";
import { imageService } from "../imageService";
import { LOCAL_PREFIX } from "./service";

export interface OfflineImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src" | "width" | "height"> {
  src: string;
  alt?: string;
  fill?: boolean;
  width?: number;
  height?: number;
  sizes?: string;
}

const isLocal = (address: string | undefined) => !!address && address.startsWith(LOCAL_PREFIX);

// What is drawn before the address is resolved: a local image is being read; any other address shows as it is.
function startView(src: string) {
  return { src, shown: isLocal(src) ? undefined : src || undefined, loading: isLocal(src), failed: false };
}

export function OfflineImage({
  src,
  alt = "",
  fill = false,
  width,
  height,
  sizes,
  className,
  style,
  ...rest
}: OfflineImageProps) {
  const [view, setView] = useState(() => startView(src));
  // A new address starts afresh (the previous one's failure or image must not stay).
  if (view.src !== src) setView(startView(src));
  const { shown, loading, failed } = view;

  useEffect(() => {
    if (!src) return;
    let current = true;
    // An in-memory address made for this element holds the image bytes until it is released.
    let made: string | undefined;
    const release = (address: string | undefined) => {
      if (address && address.startsWith("blob:") && address !== src) URL.revokeObjectURL(address);
    };
    imageService.resolveImageUrl(src).then(
      (address) => {
        if (!current) return release(address);
        made = address;
        setView({ src, shown: address, loading: false, failed: !address });
      },
      (e: unknown) => {
        console.error("Failed to resolve image:", e);
        if (current) setView((v) => ({ ...v, loading: false, failed: true }));
      },
    );
    return () => {
      current = false;
      release(made);
    };
  }, [src]);

  const box: CSSProperties = fill
    ? { position: "absolute", inset: 0, width: "100%", height: "100%" }
    : { width, height };

  if (loading) {
    return (
      <div
        aria-hidden="true"
        className={`animate-pulse rounded-md bg-muted ${className ?? ""}`}
        style={{ ...box, ...style }}
      />
    );
  }
  if (failed || !shown) {
    return (
      <div
        className={`flex items-center justify-center rounded-md bg-muted ${className ?? ""}`}
        style={{ ...box, ...style }}
      >
        <span className="text-xs text-muted-foreground">Image non disponible</span>
      </div>
    );
  }
  if (isLocal(shown)) {
    return (
      <div
        aria-hidden="true"
        className={`animate-pulse rounded-md bg-muted ${className ?? ""}`}
        style={{ ...box, ...style }}
      />
    );
  }
  // No image optimiser stands between the page and the file: every address is shown as it is.
  return (
    <img
      {...rest}
      src={shown}
      alt={alt}
      sizes={sizes ?? (fill ? "100vw" : undefined)}
      width={fill ? undefined : width}
      height={fill ? undefined : height}
      className={className}
      style={fill ? { ...box, ...style } : style}
    />
  );
}
