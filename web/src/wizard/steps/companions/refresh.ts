import { useEffect, useEffectEvent, type RefObject } from "react";
import { api } from "../../../api";
import type { CompanionId, TavrinSettings } from "../../../types";
import type { FoundryStatus } from "./FoundrySection";
import type { NotebookLMStatus } from "./NotebookLMSection";
import type { NotionStatus } from "./NotionSection";
import type { ObsidianVaults } from "./ObsidianSection";

/** The states the refresh fills, one per companion section. */
export interface CompanionStates {
  notebooklm: NotebookLMStatus;
  notion: NotionStatus;
  foundry: FoundryStatus;
  obsidian: ObsidianVaults;
}

/**
 * Asks the back end for every companion's state, one command after the other. NotebookLM and
 * Notion are asked for whether chosen or not; a rejection ends the refresh quietly, keeping
 * what was set before.
 */
async function refreshStates(chosen: CompanionId[], states: CompanionStates, latest: RefObject<TavrinSettings>) {
  const { notebooklm, notion, foundry, obsidian } = states;
  const status = await api.getDependencyStatus();
  notebooklm.setInstalled(status.notebooklm_ready);
  if (status.notebooklm_ready) {
    notebooklm.setSignedIn(await api.checkNotebooklmAuth().then(([valid]) => valid, () => false));
  } else {
    notebooklm.setSignedIn(null);
  }
  const [connected] = await api.checkNotionOauth();
  notion.setConnected(connected);
  if (chosen.includes("foundry")) {
    foundry.setServerInstalled(await api.checkFoundryInstalled());
    foundry.setModuleInstalled(await api.checkFoundryModuleInstalled());
    const [found, folder] = await api.checkFoundryDataDetected();
    foundry.setDataDetected(found);
    foundry.setDataFolder(folder);
  }
  // The first detection preselects the vaults found on disk when none is saved.
  if (chosen.includes("obsidian") && obsidian.vaults.length === 0) {
    const detected = await api.detectObsidianVaults();
    obsidian.setVaults(detected);
    if (latest.current.obsidian.vaults.length === 0 && detected.length > 0) {
      obsidian.setSelection(detected.filter((vault) => vault.exists).map((vault) => vault.path));
    }
  }
}

/**
 * Runs the refresh when the step is shown, and again whenever the Foundry server version, the
 * number of saved vaults or the number of listed vaults changes.
 */
export function useStatusRefresh(
  chosen: CompanionId[],
  settings: TavrinSettings,
  latest: RefObject<TavrinSettings>,
  states: CompanionStates,
) {
  // The refresh reads the chosen companions and the states of the render it runs after; only
  // the three values below start it.
  const refresh = useEffectEvent(() => refreshStates(chosen, states, latest));
  useEffect(() => {
    refresh().catch(() => undefined);
  }, [settings.foundry.version, settings.obsidian.vaults.length, states.obsidian.vaults.length]);
}
