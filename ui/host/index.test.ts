// Host detection by the objects each shell puts in the page (the mobile shell's bridge is stood in for here: the
// mobile shell cannot run in these tests).
import { afterEach, describe, expect, it, vi } from "vitest";
import { detectHost } from "./index";

const invoke = async (): Promise<unknown> => null;
const native = (answer: boolean) => (): boolean => answer;

afterEach(() => vi.unstubAllGlobals());

describe("detectHost (mobile bridge simulated)", () => {
  it.each([
    { name: "plain page", window: {}, userAgent: "Mozilla/5.0 (X11; Linux x86_64)", host: "browser" },
    { name: "desktop bridge", window: { __QUILLO_HOST__: { invoke } }, userAgent: "", host: "desktop" },
    {
      name: "desktop wins over a mobile bridge",
      window: { __QUILLO_HOST__: { invoke }, Capacitor: { isNativePlatform: native(true) } },
      userAgent: "",
      host: "desktop",
    },
    {
      name: "mobile bridge, native",
      window: { Capacitor: { isNativePlatform: native(true) } },
      userAgent: "",
      host: "mobile",
    },
    {
      name: "mobile bridge library on the web",
      window: { Capacitor: { isNativePlatform: native(false) } },
      userAgent: "",
      host: "browser",
    },
    {
      name: "mobile marker in user agent",
      window: {},
      userAgent: "Mozilla/5.0 (Linux; Android 14) QuilloMobile/2",
      host: "mobile",
    },
  ])("$name -> $host", ({ window, userAgent, host }) => {
    vi.stubGlobal("window", window);
    vi.stubGlobal("navigator", { userAgent });
    expect(detectHost()).toBe(host);
  });

  it("is a browser outside any page (Node)", () => {
    expect(detectHost()).toBe("browser");
  });
});
