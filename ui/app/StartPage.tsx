import { useState } from "react";
import { desktopHost } from "../host/desktop";
import { makeTestPdf, toBase64 } from "../src/testPdf";

type PrintState = { kind: "idle" } | { kind: "busy" } | { kind: "done" } | { kind: "error"; message: string };

export function StartPage() {
  const [state, setState] = useState<PrintState>({ kind: "idle" });
  const host = desktopHost();

  async function printTestPage() {
    if (!host) return;
    setState({ kind: "busy" });
    const pdf = makeTestPdf(["Quillo Gestion", "Page d'essai de l'imprimante", new Date().toISOString()]);
    try {
      await host.invoke("print_pdf", { pdfBase64: toBase64(pdf), fileName: "essai_quillo.pdf" });
      setState({ kind: "done" });
    } catch (error) {
      setState({ kind: "error", message: String(error) });
    }
  }

  return (
    <main className="start">
      <h1>Quillo Gestion</h1>
      <p>La gestion de votre commerce, même sans connexion.</p>
      {host ? (
        <button type="button" id="print-test" onClick={printTestPage} disabled={state.kind === "busy"}>
          Imprimer une page d'essai
        </button>
      ) : (
        <p className="note">L'impression directe est disponible dans l'application de bureau.</p>
      )}
      <p id="print-status" role="status">
        {state.kind === "busy" && "Impression en cours…"}
        {state.kind === "done" && "Impression lancée"}
        {state.kind === "error" && `Échec de l'impression : ${state.message}`}
      </p>
    </main>
  );
}
