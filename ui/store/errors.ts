// Failures of the backend client reduced to what the store acts on and logs: the HTTP status (0 when no answer
// came), the server's message and the body of its answer.
export interface BackendError {
  status: number;
  message: string;
  data: unknown;
}

const GENERIC_MESSAGE = "Something went wrong.";

// Reduces any thrown value (an SDK ClientResponseError, a network TypeError, anything) to exactly three fields.
export function formatPbError(error: unknown): BackendError {
  if (error !== null && typeof error === "object") {
    const e = error as { status?: unknown; message?: unknown; response?: unknown; data?: unknown };
    const status = typeof e.status === "number" ? e.status : 0;
    const message = typeof e.message === "string" && e.message !== "" ? e.message : GENERIC_MESSAGE;
    const body = e.response ?? e.data;
    const data = body !== null && typeof body === "object" ? body : {};
    return { status, message, data };
  }
  if (typeof error === "string" && error !== "") return { status: 0, message: error, data: {} };
  return { status: 0, message: GENERIC_MESSAGE, data: {} };
}

export function errorStatus(error: unknown): number {
  return formatPbError(error).status;
}

// No network: no answer came, or the transport said so. The offline queue stops and keeps its entries.
export function isNetworkError(error: unknown): boolean {
  const { status, message } = formatPbError(error);
  return status === 0 || message.includes("Network");
}

export const isNotFound = (error: unknown): boolean => errorStatus(error) === 404;
export const isRejected = (error: unknown): boolean => errorStatus(error) === 400;
