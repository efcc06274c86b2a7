import { Shell } from "./Shell";

/** The set-up wizard. */
export function Wizard() {
  return <Shell step={0} />;
}
