import { useEffect, useMemo, type RefObject } from "react";
import type { CompanionId, TavrinSettings } from "../../types";
import { chosenCompanions, type Readiness } from "../logic";
import type { RunWithStatus } from "../status";
import type { ReplaceSettings } from "../storedSettings";
import { Card } from "../ui";
import { readinessFor } from "./companionSetupLogic";
import { FoundrySection, useFoundryStatus } from "./companions/FoundrySection";
import { NotebookLMSection, useNotebookLMStatus } from "./companions/NotebookLMSection";
import { NotionSection, useNotionStatus } from "./companions/NotionSection";
import { ObsidianSection, useObsidianVaults } from "./companions/ObsidianSection";
import { useStatusRefresh } from "./companions/refresh";

interface CompanionSetupProps {
  settings: TavrinSettings;
  replaceSettings: ReplaceSettings;
  /** The settings last set, for what a refresh decides after its answers come in. */
  latest: RefObject<TavrinSettings>;
  busy: boolean;
  runWithStatus: RunWithStatus;
  onReadyChange: (readiness: Readiness) => void;
}

/** Step 4: the card around the set-up sections of the chosen companions. */
export function CompanionSetupStep(props: CompanionSetupProps) {
  return (
    <Card title="Companion setup">
      {chosenCompanions(props.settings.companions).length === 0 ? (
        <p className="muted">No optional companions selected. Continue to verify Quorvel only.</p>
      ) : (
        <CompanionSetup {...props} />
      )}
    </Card>
  );
}

/**
 * The sections of the chosen companions, one thin rule between each two. Each section's state
 * is made here because one refresh fills them all in a fixed order and the readiness reads them all.
 */
export function CompanionSetup({ settings, replaceSettings, latest, busy, runWithStatus, onReadyChange }: CompanionSetupProps) {
  const chosen = useMemo(() => chosenCompanions(settings.companions), [settings.companions]);
  const notebooklm = useNotebookLMStatus();
  const notion = useNotionStatus();
  const foundry = useFoundryStatus();
  const obsidian = useObsidianVaults(settings);
  const has = (id: CompanionId) => chosen.includes(id);

  useStatusRefresh(chosen, settings, latest, { notebooklm, notion, foundry, obsidian });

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
    onReadyChange,
    chosen,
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
