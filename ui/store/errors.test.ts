// Backend failures reduced to status, message and data, and the classes the offline queue acts on.
import { ClientResponseError } from "pocketbase";
import { describe, expect, it } from "vitest";
import { formatPbError, isNetworkError, isNotFound, isRejected } from "./errors";

describe("formatPbError", () => {
  it.each([
    {
      name: "server refusal",
      error: new ClientResponseError({
        status: 400,
        response: { message: "Failed to create record.", data: { id: { code: "x" } } },
      }),
      reduced: {
        status: 400,
        message: "Failed to create record.",
        data: { message: "Failed to create record.", data: { id: { code: "x" } } },
      },
      network: false,
    },
    {
      name: "not found",
      error: new ClientResponseError({ status: 404, response: { message: "The requested resource wasn't found." } }),
      reduced: {
        status: 404,
        message: "The requested resource wasn't found.",
        data: { message: "The requested resource wasn't found." },
      },
      network: false,
    },
    {
      name: "no answer",
      error: new ClientResponseError(new TypeError("fetch failed")),
      reduced: { status: 0, message: "Something went wrong.", data: {} },
      network: true,
    },
    {
      name: "plain error",
      error: new Error("NetworkError when attempting to fetch"),
      reduced: { status: 0, message: "NetworkError when attempting to fetch", data: {} },
      network: true,
    },
    {
      name: "status 503 with Network in the message",
      error: { status: 503, message: "Network down" },
      reduced: { status: 503, message: "Network down", data: {} },
      network: true,
    },
    { name: "text", error: "boom", reduced: { status: 0, message: "boom", data: {} }, network: true },
    {
      name: "nothing",
      error: undefined,
      reduced: { status: 0, message: "Something went wrong.", data: {} },
      network: true,
    },
  ])("$name", ({ error, reduced, network }) => {
    expect(formatPbError(error)).toEqual(reduced);
    expect(Object.keys(formatPbError(error))).toEqual(["status", "message", "data"]);
    expect(isNetworkError(error)).toBe(network);
  });

  it("classifies 404 and 400", () => {
    expect(isNotFound({ status: 404 })).toBe(true);
    expect(isRejected({ status: 400 })).toBe(true);
    expect(isNotFound({ status: 400 })).toBe(false);
  });
});
