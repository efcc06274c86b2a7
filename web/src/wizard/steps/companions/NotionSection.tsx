import { useState } from "react";
import { api } from "../../../api";
import { hostedSignIn } from "../../signin";
import { saveAndConfigure, type ReplaceSettings, type SectionProps } from "./settings";
import { SignInControl, type SignInTexts } from "./SignInControl";

/** Whether the live check finds Notion signed in; the stored `notion.connected` is not consulted. */
export function useNotionStatus() {
  const [connected, setConnected] = useState<boolean | null>(null);
  return { connected, setConnected };
}

export type NotionStatus = ReturnType<typeof useNotionStatus>;

const texts: SignInTexts = {
  connectLabel: "Connect Notion",
  connectedLabel: "Notion Connected",
  disconnectLabel: "Disconnect Notion",
  connecting: "Connecting Notion...",
  notDetected: "Notion OAuth was not detected.",
  connected: "Notion connected.",
  disconnecting: "Disconnecting Notion...",
  disconnected: "Notion disconnected.",
};

interface NotionSectionProps extends SectionProps {
  status: NotionStatus;
  replaceSettings: ReplaceSettings;
}

// A disconnect leaves the stored flag as it is; readiness follows the live check.
export function NotionSection({ status, replaceSettings, busy, runWithStatus }: NotionSectionProps) {
  const store = () =>
    saveAndConfigure(replaceSettings((current) => ({ ...current, notion: { ...current.notion, connected: true } })));
  return (
    <section className="setup-section">
      <h3 className="setup-section__title">Notion</h3>
      <p className="muted">
        Connect via official Notion MCP OAuth. Claude Pro or Max may be required for OAuth MCP servers.
      </p>
      <SignInControl
        texts={texts}
        connected={status.connected}
        setConnected={status.setConnected}
        disabled={busy}
        runWithStatus={runWithStatus}
        signIn={() => hostedSignIn(api.runNotionOauth, api.checkNotionOauth)}
        store={store}
        signOut={() => api.disconnectNotionOauth()}
        check={() => api.checkNotionOauth()}
      />
    </section>
  );
}
