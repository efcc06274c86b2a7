import { useState } from "react";
import { api } from "../../../api";
import type { TavrinSettings } from "../../../types";
import { Badge, Button, Field } from "../../ui";
import { portFromInput } from "../companionSetupLogic";
import { SavedCheckbox } from "./SavedCheckbox";
import { saveAndConfigure, type ReplaceSettings, type SectionProps } from "./settings";

/** The two Foundry pieces and the data folder, as the refresh and the installs find them. */
export function useFoundryStatus() {
  const [serverInstalled, setServerInstalled] = useState(false);
  const [moduleInstalled, setModuleInstalled] = useState(false);
  const [dataDetected, setDataDetected] = useState<boolean | null>(null);
  const [dataFolder, setDataFolder] = useState<string | null>(null);
  return {
    serverInstalled,
    setServerInstalled,
    moduleInstalled,
    setModuleInstalled,
    dataDetected,
    setDataDetected,
    dataFolder,
    setDataFolder,
  };
}

export type FoundryStatus = ReturnType<typeof useFoundryStatus>;

interface FoundrySectionProps extends SectionProps {
  status: FoundryStatus;
  settings: TavrinSettings;
  replaceSettings: ReplaceSettings;
}

export function FoundrySection({ status, settings, replaceSettings, busy, runWithStatus }: FoundrySectionProps) {
  return (
    <section className="setup-section">
      <h3 className="setup-section__title">Foundry VTT</h3>
      <p className="muted">
        Tavrin installs two pieces: the MCP server on this computer (for Claude) and the Foundry MCP Bridge module
        inside Foundry VTT. The MCP server only needs Node.js. The module install needs Foundry launched at least once
        so Tavrin can find your Foundry data folder.
      </p>
      <FoundryInstalls status={status} replaceSettings={replaceSettings} busy={busy} runWithStatus={runWithStatus} />
      <FoundryChecklist status={status} />
      {status.dataDetected === false && (
        <p className="text-error">Install Foundry VTT and launch it once before installing the MCP Bridge module.</p>
      )}
      <SavedCheckbox
        checked={settings.foundry.checklist_acknowledged}
        change={(current, checked) => ({ ...current, foundry: { ...current.foundry, checklist_acknowledged: checked } })}
        replaceSettings={replaceSettings}
      >
        I understand the Foundry MCP Bridge module must be enabled per world
      </SavedCheckbox>
      <HostedFoundry settings={settings} replaceSettings={replaceSettings} />
    </section>
  );
}

type FoundryInstallsProps = SectionProps & { status: FoundryStatus; replaceSettings: ReplaceSettings };

/** The install buttons of the server and the module, each a badge once installed. */
function FoundryInstalls({ status, replaceSettings, busy, runWithStatus }: FoundryInstallsProps) {
  const installServer = () =>
    runWithStatus("Installing Foundry MCP server...", async () => {
      await api.installDependencies(false);
      const [, version] = await api.installFoundryMcp();
      status.setServerInstalled(true);
      await saveAndConfigure(replaceSettings((current) => ({ ...current, foundry: { ...current.foundry, version } })));
      return `Foundry MCP server v${version} installed and configured.`;
    });
  const installModule = () =>
    runWithStatus("Installing Foundry module...", async () => {
      const message = await api.installFoundryModule();
      status.setModuleInstalled(true);
      return message;
    });
  return (
    <div className="button-row">
      {status.serverInstalled ? (
        <Badge tone="success">MCP server installed</Badge>
      ) : (
        <Button disabled={busy} onClick={installServer}>
          Install Foundry MCP Server
        </Button>
      )}
      {status.moduleInstalled ? (
        <Badge tone="success">Foundry module installed</Badge>
      ) : (
        // Still usable while the data folder is unknown; only a folder known to be missing stops it.
        <Button disabled={busy || status.dataDetected === false} onClick={installModule}>
          Install Foundry Module
        </Button>
      )}
    </div>
  );
}

const mark = (done: boolean | null) => (done === true ? "✓" : "○");

function FoundryChecklist({ status }: { status: FoundryStatus }) {
  return (
    <ol className="checklist muted">
      <li>{mark(status.serverInstalled)} MCP server installed on this computer</li>
      <li>
        {mark(status.dataDetected)} Foundry VTT data folder detected
        {status.dataFolder && <span className="small muted"> ({status.dataFolder})</span>}
      </li>
      <li>{mark(status.moduleInstalled)} Foundry MCP Bridge module installed in Foundry</li>
      <li>
        Enable the bridge in <strong>Module Management</strong> for each world you want connected, then launch that
        world with Foundry running
      </li>
    </ol>
  );
}

/** Bridge host and port; they change the page's settings only and are stored by the next save. */
function HostedFoundry({ settings, replaceSettings }: { settings: TavrinSettings; replaceSettings: ReplaceSettings }) {
  return (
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
  );
}
