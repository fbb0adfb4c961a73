// @vitest-environment jsdom
// Live queries as screens use them: a component following the current workspace and the business's workspaces is
// rendered again with the new result whenever the workspaces table changes.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { db } from "./db";
import { useBusinessWorkspaces, useWorkspace } from "./queries";

function UserMenu({ businessId, workspaceId }: { businessId: string; workspaceId: string }) {
  const current = useWorkspace(workspaceId);
  const all = useBusinessWorkspaces(businessId);
  return (
    <div>
      <p data-testid="current">{current ? String(current.name) : "aucun"}</p>
      <p data-testid="all">{all ? all.map((w) => String(w.name)).join(", ") : "chargement"}</p>
    </div>
  );
}

beforeEach(async () => {
  await db.workspaces.clear();
});
afterEach(() => cleanup());

describe("live queries for screens", () => {
  it("re-render on every change of the tables they read", async () => {
    await db.workspaces.bulkPut([
      { id: "w1", businessId: "b1", name: "Boutique" },
      { id: "w9", businessId: "b9", name: "Ailleurs" },
    ]);
    render(<UserMenu businessId="b1" workspaceId="w1" />);
    await waitFor(() => expect(screen.getByTestId("all").textContent).toBe("Boutique"));
    expect(screen.getByTestId("current").textContent).toBe("Boutique");

    await act(() => db.workspaces.put({ id: "w2", businessId: "b1", name: "Dépôt" }));
    await waitFor(() => expect(screen.getByTestId("all").textContent).toBe("Boutique, Dépôt"));

    await act(() => db.workspaces.update("w1", { name: "Boutique centrale" }));
    await waitFor(() => expect(screen.getByTestId("current").textContent).toBe("Boutique centrale"));
    expect(screen.getByTestId("all").textContent).toBe("Boutique centrale, Dépôt");

    await act(() => db.workspaces.delete("w1"));
    await waitFor(() => expect(screen.getByTestId("current").textContent).toBe("aucun"));
    expect(screen.getByTestId("all").textContent).toBe("Dépôt");
  });
});
