import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Wizard } from "./Wizard";

describe("frame", () => {
  it("shows the logo and the product title as the main heading", () => {
    const { container } = render(<Wizard />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quorvel Tavrin");
    expect(container.querySelector("img.shell__logo")?.getAttribute("src")).toBe("/logo.png");
  });
});
