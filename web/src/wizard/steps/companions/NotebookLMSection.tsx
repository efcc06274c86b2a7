import { useState } from "react";
import { api } from "../../../api";
import { Badge, Button } from "../../ui";
import type { SectionProps } from "./settings";
import { SignInControl, type SignInTexts } from "./SignInControl";

/** Whether the NotebookLM tools are installed and the Google login is valid (unknown at first). */
export function useNotebookLMStatus() {
  const [installed, setInstalled] = useState(false);
  const [signedIn, setSignedIn] = useState<boolean | null>(null);
  return { installed, setInstalled, signedIn, setSignedIn };
}

export type NotebookLMStatus = ReturnType<typeof useNotebookLMStatus>;

const texts: SignInTexts = {
  connectLabel: "Connect Google / NotebookLM",
  connectedLabel: "Google / NotebookLM Connected",
  disconnectLabel: "Disconnect Google / NotebookLM",
  connecting: "Opening Google login...",
  notDetected: "NotebookLM login was not detected.",
  connected: "NotebookLM login looks valid.",
  disconnecting: "Disconnecting NotebookLM...",
  disconnected: "NotebookLM disconnected.",
};

const login = async () => {
  await api.runNotebooklmLogin();
  const [valid] = await api.checkNotebooklmAuth();
  return valid;
};

export function NotebookLMSection({ status, busy, runWithStatus }: SectionProps & { status: NotebookLMStatus }) {
  const install = () =>
    runWithStatus("Installing NotebookLM MCP...", async () => {
      await api.installDependencies(true);
      status.setInstalled(true);
      return "NotebookLM MCP installed.";
    });
  return (
    <section className="setup-section">
      <h3 className="setup-section__title">NotebookLM</h3>
      <div className="button-row">
        {status.installed ? (
          <Badge tone="success">NotebookLM MCP installed</Badge>
        ) : (
          <Button disabled={busy} onClick={install}>
            Install / Repair NotebookLM MCP
          </Button>
        )}
      </div>
      <SignInControl
        texts={texts}
        connected={status.signedIn}
        setConnected={status.setSignedIn}
        disabled={busy || !status.installed}
        runWithStatus={runWithStatus}
        signIn={login}
        store={() => api.saveCompanionConfig()}
        signOut={() => api.disconnectNotebooklmAuth()}
        check={() => api.checkNotebooklmAuth()}
      />
    </section>
  );
}
