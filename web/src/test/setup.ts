import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

// jsdom lays nothing out and has no scrollIntoView; tests that care spy on this stand-in.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  cleanup();
  delete window.__TAVRIN__;
});
