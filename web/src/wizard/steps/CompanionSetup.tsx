import { useEffect, useRef, useState } from "react";
import { api } from "../../api";
import type { CompanionId, ObsidianVault, TavrinSettings } from "../../types";
import type { Readiness } from "../logic";
import type { RunWithStatus } from "../status";
import { Badge, Button, Card, Field } from "../ui";
import { manualVault, portFromInput, readinessFor, vaultsToSave, withPath } from "./companionSetupLogic";
import { NotebookLMSection, useNotebookLMStatus } from "./companions/NotebookLMSection";
import { NotionSection, useNotionStatus } from "./companions/NotionSection";
import { saveAndConfigure, saveQuietly, useLatestSettings } from "./companions/settings";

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

const mark = (done: boolean | null) => (done === true ? "✓" : "○");

export function CompanionSetup({ chosen, settings, setSettings, busy, runWithStatus, onReadyChange }: CompanionSetupProps) {
  const notebooklm = useNotebookLMStatus();
  const notion = useNotionStatus();
  const [serverInstalled, setServerInstalled] = useState(false);
  const [moduleInstalled, setModuleInstalled] = useState(false);
  const [dataDetected, setDataDetected] = useState<boolean | null>(null);
  const [dataFolder, setDataFolder] = useState<string | null>(null);
  const [manualPath, setManualPath] = useState("");
  const [selection, setSelection] = useState<string[]>(() =>
    settings.obsidian.vaults.reduce<string[]>((paths, vault) => withPath(paths, vault.path), []),
  );
  const [vaults, setVaults] = useState<ObsidianVault[]>([]);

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
      setServerInstalled(await api.checkFoundryInstalled());
      setModuleInstalled(await api.checkFoundryModuleInstalled());
      const [found, folder] = await api.checkFoundryDataDetected();
      setDataDetected(found);
      setDataFolder(folder);
    }
    if (has("obsidian") && vaults.length === 0) {
      const detected = await api.detectObsidianVaults();
      setVaults(detected);
      if (latest.current.obsidian.vaults.length === 0 && detected.length > 0) {
        setSelection(detected.filter((vault) => vault.exists).map((vault) => vault.path));
      }
    }
  };
  const refreshRef = useRef(refresh);
  refreshRef.current = refresh;
  useEffect(() => {
    refreshRef.current().catch(() => undefined);
  }, [settings.foundry.version, settings.obsidian.vaults.length, vaults.length]);

  useEffect(() => {
    onReadyChange(
      readinessFor(chosen, settings, {
        notebooklmInstalled: notebooklm.installed,
        notebooklmSignedIn: notebooklm.signedIn,
        notionConnected: notion.connected,
        serverInstalled,
        moduleInstalled,
      }),
    );
  }, [
    chosen.join(),
    settings,
    notebooklm.installed,
    notebooklm.signedIn,
    notion.connected,
    serverInstalled,
    moduleInstalled,
  ]);

  const sections = [
    has("notebooklm") && (
      <NotebookLMSection key="notebooklm" status={notebooklm} busy={busy} runWithStatus={runWithStatus} />
    ),
    has("notion") && (
      <NotionSection
        key="notion"
        status={notion}
        replaceSettings={replaceSettings}
        busy={busy}
        runWithStatus={runWithStatus}
      />
    ),
    has("foundry") && (
      <section key="foundry" className="setup-section">
        <h3 className="setup-section__title">Foundry VTT</h3>
        <p className="muted">
          Tavrin installs two pieces: the MCP server on this computer (for Claude) and the Foundry MCP Bridge module
          inside Foundry VTT. The MCP server only needs Node.js. The module install needs Foundry launched at least once
          so Tavrin can find your Foundry data folder.
        </p>
        <div className="button-row">
          {serverInstalled ? (
            <Badge tone="success">MCP server installed</Badge>
          ) : (
            <Button
              disabled={busy}
              onClick={() =>
                runWithStatus("Installing Foundry MCP server...", async () => {
                  await api.installDependencies(false);
                  const [, version] = await api.installFoundryMcp();
                  setServerInstalled(true);
                  await saveAndConfigure(
                    replaceSettings((current) => ({ ...current, foundry: { ...current.foundry, version } })),
                  );
                  return `Foundry MCP server v${version} installed and configured.`;
                })
              }
            >
              Install Foundry MCP Server
            </Button>
          )}
          {moduleInstalled ? (
            <Badge tone="success">Foundry module installed</Badge>
          ) : (
            <Button
              disabled={busy || dataDetected === false}
              onClick={() =>
                runWithStatus("Installing Foundry module...", async () => {
                  const message = await api.installFoundryModule();
                  setModuleInstalled(true);
                  return message;
                })
              }
            >
              Install Foundry Module
            </Button>
          )}
        </div>
        <ol className="checklist muted">
          <li>{mark(serverInstalled)} MCP server installed on this computer</li>
          <li>
            {mark(dataDetected)} Foundry VTT data folder detected
            {dataFolder && <span className="small muted"> ({dataFolder})</span>}
          </li>
          <li>{mark(moduleInstalled)} Foundry MCP Bridge module installed in Foundry</li>
          <li>
            Enable the bridge in <strong>Module Management</strong> for each world you want connected, then launch that
            world with Foundry running
          </li>
        </ol>
        {dataDetected === false && (
          <p className="text-error">Install Foundry VTT and launch it once before installing the MCP Bridge module.</p>
        )}
        <label className="check-line">
          <input
            type="checkbox"
            checked={settings.foundry.checklist_acknowledged}
            onChange={(event) => {
              const checked = event.target.checked;
              saveQuietly(
                replaceSettings((current) => ({
                  ...current,
                  foundry: { ...current.foundry, checklist_acknowledged: checked },
                })),
              );
            }}
          />
          I understand the Foundry MCP Bridge module must be enabled per world
        </label>
        <details className="advanced">
          <summary>Advanced — hosted Foundry</summary>
          <Field label="Bridge host" hint="Default localhost for local Foundry">
            <input
              type="text"
              value={settings.foundry.host}
              onChange={(event) => {
                const host = event.target.value;
                replaceSettings((current) => ({ ...current, foundry: { ...current.foundry, host } }));
              }}
            />
          </Field>
          <Field label="Bridge port">
            <input
              type="number"
              value={settings.foundry.port}
              onChange={(event) => {
                const port = portFromInput(event.target.value);
                replaceSettings((current) => ({ ...current, foundry: { ...current.foundry, port } }));
              }}
            />
          </Field>
        </details>
      </section>
    ),
    has("obsidian") && (
      <section key="obsidian" className="setup-section">
        <h3 className="setup-section__title">Obsidian</h3>
        <p className="muted">
          Select vaults to connect via mcpvault (filesystem fallback if mcpvault is unavailable). Back up your vault
          before enabling write tools.
        </p>
        <div className="button-row">
          <Button
            disabled={busy}
            onClick={() =>
              runWithStatus("Detecting Obsidian vaults...", async () => {
                setVaults(await api.detectObsidianVaults());
                return "Vault list refreshed.";
              })
            }
          >
            Detect Vaults
          </Button>
        </div>
        <ul className="vault-list">
          {/* Paths added by hand are not checked against the list, so an id may repeat. */}
          {vaults.map((vault, index) => (
            <li key={`${index}:${vault.id}`} className="vault-list__item">
              <label className="check-line">
                <input
                  type="checkbox"
                  checked={selection.includes(vault.path)}
                  onChange={(event) => {
                    const checked = event.target.checked;
                    setSelection((current) =>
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
        <Field label="Add vault path manually">
          <input
            type="text"
            placeholder="/Users/you/Documents/MyVault"
            value={manualPath}
            onChange={(event) => setManualPath(event.target.value)}
          />
        </Field>
        <label className="check-line">
          <input
            type="checkbox"
            checked={settings.obsidian.prefer_mcpvault}
            onChange={(event) => {
              const prefer = event.target.checked;
              saveQuietly(
                replaceSettings((current) => ({ ...current, obsidian: { ...current.obsidian, prefer_mcpvault: prefer } })),
              );
            }}
          />
          Use mcpvault (uncheck for filesystem server fallback)
        </label>
        <div className="button-row">
          <Button
            variant="ghost"
            disabled={manualPath.trim() === ""}
            onClick={() => {
              const vault = manualVault(manualPath.trim());
              setVaults((current) => [...current, vault]);
              setSelection((current) => withPath(current, vault.path));
              setManualPath("");
            }}
          >
            Add Vault
          </Button>
          <Button
            variant="primary"
            disabled={busy || selection.length === 0}
            onClick={() =>
              runWithStatus("Saving Obsidian vaults...", async () => {
                const saved = vaultsToSave(selection, vaults);
                await saveAndConfigure(
                  replaceSettings((current) => ({ ...current, obsidian: { ...current.obsidian, vaults: saved } })),
                );
              })
            }
          >
            Save Vault Connections
          </Button>
        </div>
      </section>
    ),
  ].filter(Boolean);

  return (
    <div className="companion-setup">
      {sections.flatMap((section, index) => (index === 0 ? [section] : [<hr key={`rule-${index}`} className="rule" />, section]))}
    </div>
  );
}
