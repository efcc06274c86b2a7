import { api } from "../../../api";
import type { TavrinSettings } from "../../../types";
import type { RunWithStatus } from "../../status";

export type { ReplaceSettings } from "../../storedSettings";

/** What every companion section gets from the wizard to run its actions. */
export interface SectionProps {
  busy: boolean;
  runWithStatus: RunWithStatus;
}

/** Saves the settings, then writes the companions' entries into Claude Desktop's configuration. */
export async function saveAndConfigure(settings: TavrinSettings) {
  await api.saveSelections(settings);
  await api.saveCompanionConfig();
}
