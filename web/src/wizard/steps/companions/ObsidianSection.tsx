import { useState } from "react";
import { api } from "../../../api";
import type { ObsidianVault, TavrinSettings } from "../../../types";
import { Button, Field } from "../../ui";
import { manualVault, vaultsToSave, withPath } from "../companionSetupLogic";
import { SavedCheckbox } from "./SavedCheckbox";
import { saveAndConfigure, type ReplaceSettings, type SectionProps } from "./settings";

/** The vaults listed for choosing and the paths chosen to save, which start as the saved vaults. */
export function useObsidianVaults(settings: TavrinSettings) {
  const [selection, setSelection] = useState<string[]>(() =>
    settings.obsidian.vaults.reduce<string[]>((paths, vault) => withPath(paths, vault.path), []),
  );
  const [vaults, setVaults] = useState<ObsidianVault[]>([]);
  return { vaults, setVaults, selection, setSelection };
}

export type ObsidianVaults = ReturnType<typeof useObsidianVaults>;

interface ObsidianSectionProps extends SectionProps {
  state: ObsidianVaults;
  settings: TavrinSettings;
  replaceSettings: ReplaceSettings;
}

export function ObsidianSection({ state, settings, replaceSettings, busy, runWithStatus }: ObsidianSectionProps) {
  const [manualPath, setManualPath] = useState("");
  // Detection replaces the list but leaves the selection as it is.
  const detect = () =>
    runWithStatus("Detecting Obsidian vaults...", async () => {
      state.setVaults(await api.detectObsidianVaults());
      return "Vault list refreshed.";
    });
  return (
    <section className="setup-section">
      <h3 className="setup-section__title">Obsidian</h3>
      <p className="muted">
        Select vaults to connect via mcpvault (filesystem fallback if mcpvault is unavailable). Back up your vault
        before enabling write tools.
      </p>
      <div className="button-row">
        <Button disabled={busy} onClick={detect}>
          Detect Vaults
        </Button>
      </div>
      <VaultList state={state} />
      <Field label="Add vault path manually">
        <input
          type="text"
          placeholder="/Users/you/Documents/MyVault"
          value={manualPath}
          onChange={(event) => setManualPath(event.target.value)}
        />
      </Field>
      <SavedCheckbox
        checked={settings.obsidian.prefer_mcpvault}
        change={(current, prefer) => ({ ...current, obsidian: { ...current.obsidian, prefer_mcpvault: prefer } })}
        replaceSettings={replaceSettings}
      >
        Use mcpvault (uncheck for filesystem server fallback)
      </SavedCheckbox>
      <VaultButtons
        state={state}
        manualPath={manualPath}
        clearManualPath={() => setManualPath("")}
        replaceSettings={replaceSettings}
        busy={busy}
        runWithStatus={runWithStatus}
      />
    </section>
  );
}

function VaultList({ state }: { state: ObsidianVaults }) {
  return (
    <ul className="vault-list">
      {/* Paths added by hand are not checked against the list, so an id may repeat. */}
      {state.vaults.map((vault, index) => (
        <li key={`${index}:${vault.id}`} className="vault-list__item">
          <label className="check-line">
            <input
              type="checkbox"
              checked={state.selection.includes(vault.path)}
              onChange={(event) => {
                const checked = event.target.checked;
                state.setSelection((current) =>
                  checked ? withPath(current, vault.path) : current.filter((path) => path !== vault.path),
                );
              }}
            />
            <span>
              <strong>{vault.name}</strong>
              {!vault.exists && " (missing)"}
              <code className="vault-list__path">{vault.path}</code>
            </span>
          </label>
        </li>
      ))}
    </ul>
  );
}

interface VaultButtonsProps extends SectionProps {
  state: ObsidianVaults;
  manualPath: string;
  clearManualPath: () => void;
  replaceSettings: ReplaceSettings;
}

/** "Add Vault" lists and selects the typed path; the save stores the selection as the vaults. */
function VaultButtons({ state, manualPath, clearManualPath, replaceSettings, busy, runWithStatus }: VaultButtonsProps) {
  const add = () => {
    const vault = manualVault(manualPath.trim());
    state.setVaults((current) => [...current, vault]);
    state.setSelection((current) => withPath(current, vault.path));
    clearManualPath();
  };
  const save = () =>
    runWithStatus("Saving Obsidian vaults...", async () => {
      const saved = vaultsToSave(state.selection, state.vaults);
      await saveAndConfigure(
        replaceSettings((current) => ({ ...current, obsidian: { ...current.obsidian, vaults: saved } })),
      );
    });
  return (
    <div className="button-row">
      <Button variant="ghost" disabled={manualPath.trim() === ""} onClick={add}>
        Add Vault
      </Button>
      <Button variant="primary" disabled={busy || state.selection.length === 0} onClick={save}>
        Save Vault Connections
      </Button>
    </div>
  );
}
