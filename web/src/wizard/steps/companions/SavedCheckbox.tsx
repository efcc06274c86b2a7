import type { ReactNode } from "react";
import { api } from "../../../api";
import type { TavrinSettings } from "../../../types";
import type { ReplaceSettings } from "./settings";

interface SavedCheckboxProps {
  checked: boolean;
  /** Returns the settings with the flag set as ticked. */
  change: (current: TavrinSettings, checked: boolean) => TavrinSettings;
  replaceSettings: ReplaceSettings;
  children: ReactNode;
}

/**
 * A checkbox for one settings flag. A change is saved at once and not awaited: it shows no
 * banner and reports nothing, so two saves may be under way together.
 */
export function SavedCheckbox({ checked, change, replaceSettings, children }: SavedCheckboxProps) {
  return (
    <label className="check-line">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => {
          const ticked = event.target.checked;
          const next = replaceSettings((current) => change(current, ticked));
          void api.saveSelections(next).catch(() => undefined);
        }}
      />
      {children}
    </label>
  );
}
