import { useEffect, useRef } from "react";
import { api } from "../../api";
import type { CompanionId, TavrinSettings } from "../../types";
import type { Readiness } from "../logic";
import type { RunWithStatus } from "../status";
import { Card } from "../ui";
import { readinessFor } from "./companionSetupLogic";
import { FoundrySection, useFoundryStatus } from "./companions/FoundrySection";
import { NotebookLMSection, useNotebookLMStatus } from "./companions/NotebookLMSection";
import { NotionSection, useNotionStatus } from "./companions/NotionSection";
import { ObsidianSection, useObsidianVaults } from "./companions/ObsidianSection";
import { useLatestSettings } from "./companions/settings";

interface CompanionSetupProps {
  chosen: CompanionId[];
  settings: TavrinSettings;
  setSettings: (settings: TavrinSettings) => void;
  busy: boolean;
  runWithStatus: RunWithStatus;
  onReadyChange: (readiness: Readiness) => void;
}

/** Step 4: the card around the set-up sections of the chosen companions. */
export function CompanionSetupStep(props: CompanionSetupProps) {
  return (
    <Card title="Companion setup">
      {props.chosen.length === 0 ? (
        <p className="muted">No optional companions selected. Continue to verify Quorvel only.</p>
      ) : (
        <CompanionSetup {...props} />
      )}
    </Card>
  );
}

/** The sections of the chosen companions, one thin rule between each two. */
export function CompanionSetup({ chosen, settings, setSettings, busy, runWithStatus, onReadyChange }: CompanionSetupProps) {
  const notebooklm = useNotebookLMStatus();
  const notion = useNotionStatus();
  const foundry = useFoundryStatus();
  const obsidian = useObsidianVaults(settings);
  const { latest, replaceSettings } = useLatestSettings(settings, setSettings);
  const has = (id: CompanionId) => chosen.includes(id);

  // Status refresh; a rejection ends it quietly, keeping what was set before.
  const refresh = async () => {
    const status = await api.getDependencyStatus();
    notebooklm.setInstalled(status.notebooklm_ready);
    if (status.notebooklm_ready) {
      notebooklm.setSignedIn(await api.checkNotebooklmAuth().then(([valid]) => valid, () => false));
    } else {
      notebooklm.setSignedIn(null);
    }
    const [connected] = await api.checkNotionOauth();
    notion.setConnected(connected);
    if (has("foundry")) {
      foundry.setServerInstalled(await api.checkFoundryInstalled());
      foundry.setModuleInstalled(await api.checkFoundryModuleInstalled());
      const [found, folder] = await api.checkFoundryDataDetected();
      foundry.setDataDetected(found);
      foundry.setDataFolder(folder);
    }
    if (has("obsidian") && obsidian.vaults.length === 0) {
      const detected = await api.detectObsidianVaults();
      obsidian.setVaults(detected);
      if (latest.current.obsidian.vaults.length === 0 && detected.length > 0) {
        obsidian.setSelection(detected.filter((vault) => vault.exists).map((vault) => vault.path));
      }
    }
  };
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  useEffect(() => {
    refreshRef.current().catch(() => undefined);
  }, [settings.foundry.version, settings.obsidian.vaults.length, obsidian.vaults.length]);

  useEffect(() => {
    onReadyChange(
      readinessFor(chosen, settings, {
        notebooklmInstalled: notebooklm.installed,
        notebooklmSignedIn: notebooklm.signedIn,
        notionConnected: notion.connected,
        serverInstalled: foundry.serverInstalled,
        moduleInstalled: foundry.moduleInstalled,
      }),
    );
  }, [
    chosen.join(),
    settings,
    notebooklm.installed,
    notebooklm.signedIn,
    notion.connected,
    foundry.serverInstalled,
    foundry.moduleInstalled,
  ]);

  const actions = { busy, runWithStatus };
  const edits = { settings, replaceSettings };
  const sections = [
    has("notebooklm") && <NotebookLMSection key="notebooklm" status={notebooklm} {...actions} />,
    has("notion") && <NotionSection key="notion" status={notion} replaceSettings={replaceSettings} {...actions} />,
    has("foundry") && <FoundrySection key="foundry" status={foundry} {...edits} {...actions} />,
    has("obsidian") && <ObsidianSection key="obsidian" state={obsidian} {...edits} {...actions} />,
  ].filter(Boolean);

  return (
    <div className="companion-setup">
      {sections.flatMap((section, index) => (index === 0 ? [section] : [<hr key={`rule-${index}`} className="rule" />, section]))}
    </div>
  );
}
