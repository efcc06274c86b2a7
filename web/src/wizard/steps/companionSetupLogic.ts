// Decisions of the Companion setup step.

import { defaultFoundryPort } from "../../catalogue";
import type { CompanionId, ObsidianVault, ObsidianVaultSelection, TavrinSettings } from "../../types";
import type { Readiness } from "../logic";

export interface SetupStatus {
  notebooklmInstalled: boolean;
  notebooklmSignedIn: boolean | null;
  notionConnected: boolean | null;
  serverInstalled: boolean;
  moduleInstalled: boolean;
}

/** Readiness of each chosen companion (no entry for the others). */
export function readinessFor(chosen: CompanionId[], settings: TavrinSettings, status: SetupStatus): Readiness {
  const ready: Record<CompanionId, boolean> = {
    notebooklm: status.notebooklmInstalled && status.notebooklmSignedIn === true,
    notion: status.notionConnected === true,
    foundry: status.serverInstalled && status.moduleInstalled && settings.foundry.checklist_acknowledged,
    obsidian: settings.obsidian.vaults.length > 0,
  };
  return Object.fromEntries(chosen.map((id) => [id, ready[id]]));
}

/** The port a typed value stands for; empty, zero or not a number mean the default. */
export function portFromInput(text: string): number {
  const value = Number(text);
  return text.trim() === "" || Number.isNaN(value) || value === 0 ? defaultFoundryPort : value;
}

/** A vault entered by hand: named after the text after its last "/". */
export function manualVault(path: string): ObsidianVault {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return { id: path, path, name: name === "" ? "Vault" : name, exists: true };
}

/** The vaults to save: one per selected path, named after the first listed vault with it. */
export function vaultsToSave(selection: string[], listed: ObsidianVault[]): ObsidianVaultSelection[] {
  return selection.map((path) => {
    const found = listed.find((vault) => vault.path === path);
    return found ? { path, name: found.name } : { path };
  });
}

/** Adds a path to the selection unless it is there already. */
export function withPath(selection: string[], path: string): string[] {
  return selection.includes(path) ? selection : [...selection, path];
}
