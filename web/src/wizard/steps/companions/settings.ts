import { useRef, type RefObject } from "react";
import { api } from "../../../api";
import type { TavrinSettings } from "../../../types";
import type { RunWithStatus } from "../../status";

/** What every companion section gets from the wizard to run its actions. */
export interface SectionProps {
  busy: boolean;
  runWithStatus: RunWithStatus;
}

/** Replaces the page's settings with a change of the latest ones and returns the result. */
export type ReplaceSettings = (change: (current: TavrinSettings) => TavrinSettings) => TavrinSettings;

/**
 * The latest settings and the one way the sections change them. Long actions may outlive
 * edits made meanwhile (the Advanced fields stay usable while busy), so what they store is
 * built from the latest settings, not from the click's.
 */
export function useLatestSettings(
  settings: TavrinSettings,
  setSettings: (settings: TavrinSettings) => void,
): { latest: RefObject<TavrinSettings>; replaceSettings: ReplaceSettings } {
  const latest = useRef(settings);
  latest.current = settings;
  const replaceSettings: ReplaceSettings = (change) => {
    const next = change(latest.current);
    latest.current = next;
    setSettings(next);
    return next;
  };
  return { latest, replaceSettings };
}

/** Saves the settings, then writes the companions' entries into Claude Desktop's configuration. */
export async function saveAndConfigure(settings: TavrinSettings) {
  await api.saveSelections(settings);
  await api.saveCompanionConfig();
}
