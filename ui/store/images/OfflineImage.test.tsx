// @vitest-environment jsdom
// The image element over the page's image store: unknown local images show "Image non disponible", kept local
// images and hosted images with a local copy show from in-memory addresses (released when no longer shown), hosted
// images without a copy show from their address, and a new address starts afresh.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { db } from "../db";
import { imageService } from "../imageService";
import { OfflineImage } from "./OfflineImage";

let made = 0;
const created: string[] = [];
const revoked: string[] = [];

beforeEach(async () => {
  await Promise.all([db.localImages.clear(), db.imageUploadQueue.clear()]);
  // jsdom has no in-memory addresses of its own.
  URL.createObjectURL = vi.fn(() => {
    made += 1;
    const address = `blob:http://localhost/${made}`;
    created.push(address);
    return address;
  });
  URL.revokeObjectURL = vi.fn((address: string) => void revoked.push(address));
  created.length = 0;
  revoked.length = 0;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function keep(id: string, cloudinaryUrl?: string) {
  await db.localImages.put({
    id,
    blob: new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }),
    fileName: "p.png",
    fileSize: 3,
    uploadStatus: cloudinaryUrl ? "uploaded" : "pending",
    cloudinaryUrl,
    createdAt: Date.now(),
  });
}

describe("OfflineImage", () => {
  it.each([
    ["an unknown local image", "local://introuvable"],
    ["an empty address", ""],
  ])("shows 'Image non disponible' for %s", async (_case, src) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = render(<OfflineImage src={src} alt="Photo" width={80} height={60} />);
    expect(await screen.findByText("Image non disponible")).toBeTruthy();
    expect(container.querySelector("img")).toBeNull();
    const box = container.firstElementChild as HTMLElement;
    expect([box.style.width, box.style.height]).toEqual(["80px", "60px"]);
  });

  it("shows a pulsing placeholder while a local image is read, then the image from its bytes", async () => {
    await keep("img-1");
    const { container } = render(<OfflineImage src="local://img-1" alt="Sac" fill />);
    expect(container.querySelector(".animate-pulse")).not.toBeNull();
    const img = await screen.findByAltText("Sac");
    expect(img.getAttribute("src")).toBe(created[0]);
    expect(img.getAttribute("sizes")).toBe("100vw");
    expect(img.style.position).toBe("absolute");
  });

  it("shows a hosted image from its local copy when there is one, else from its address", async () => {
    await keep("img-2", "https://images.example/v1/a.png");
    render(<OfflineImage src="https://images.example/v1/a.png" alt="copie" />);
    render(<OfflineImage src="https://images.example/v1/b.png" alt="distante" sizes="50vw" />);
    await waitFor(() => expect(screen.getByAltText("copie").getAttribute("src")).toBe(created[0]));
    const remote = screen.getByAltText("distante");
    expect(remote.getAttribute("src")).toBe("https://images.example/v1/b.png");
    expect(remote.getAttribute("sizes")).toBe("50vw");
  });

  it("releases its in-memory address when the address changes or it goes away, and starts afresh", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await keep("img-3");
    const view = render(<OfflineImage src="local://absent" alt="x" />);
    expect(await screen.findByText("Image non disponible")).toBeTruthy();

    view.rerender(<OfflineImage src="local://img-3" alt="x" />);
    await waitFor(() => expect(screen.getByAltText("x").getAttribute("src")).toBe(created[0]));
    expect(screen.queryByText("Image non disponible")).toBeNull();

    await act(async () => view.unmount());
    expect(revoked).toEqual([created[0]]);
  });

  it("shows 'Image non disponible' when resolving fails, with the log line", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(imageService, "resolveImageUrl").mockRejectedValue(new Error("base fermée"));
    render(<OfflineImage src="local://x" alt="x" />);
    expect(await screen.findByText("Image non disponible")).toBeTruthy();
    expect(errors.mock.calls.map((c) => c[0])).toContain("Failed to resolve image:");
  });
});
