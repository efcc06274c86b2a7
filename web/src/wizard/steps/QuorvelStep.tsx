import { useEffect } from "react";
import { api } from "../../api";
import { hostedSignIn } from "../signin";
import { quorvelWebHost } from "../../constants";
import type { RunWithStatus } from "../status";
import { Badge, Card, ConnectControl, InfoNotice } from "../ui";

interface QuorvelStepProps {
  connected: boolean;
  setConnected: (connected: boolean) => void;
  busy: boolean;
  runWithStatus: RunWithStatus;
}

export function QuorvelStep({ connected, setConnected, busy, runWithStatus }: QuorvelStepProps) {
  // Each time the step opens, ask whether the account is connected; a failed check keeps what was known.
  useEffect(() => {
    api.checkQuorvelOauth().then(
      ([now]) => setConnected(now),
      () => undefined,
    );
  }, [setConnected]);
  const connect = () =>
    runWithStatus("Connecting Quorvel account...", async () => {
      const now = await hostedSignIn(api.runQuorvelOauth, api.checkQuorvelOauth);
      setConnected(now);
      if (!now) throw new Error("Quorvel sign-in was not detected. Complete login in your browser and try again.");
      return "Quorvel account connected.";
    });
  const disconnect = () =>
    runWithStatus("Disconnecting Quorvel account...", async () => {
      await api.disconnectQuorvelOauth();
      const [now] = await api.checkQuorvelOauth();
      setConnected(now);
      return "Quorvel account disconnected.";
    });
  return (
    <>
      <Card
        title="Quorvel MCP"
        aside={connected ? <Badge tone="success">Connected</Badge> : <Badge tone="neutral">Not connected</Badge>}
      >
        <p className="muted">
          Sign in with your Quorvel account. OAuth tokens stay on this computer — no API key required.
        </p>
        <ConnectControl
          connected={connected}
          connectLabel="Connect Quorvel Account"
          connectedLabel="Quorvel Account Connected"
          disconnectLabel="Disconnect Quorvel Account"
          disabled={busy}
          onConnect={connect}
          onDisconnect={disconnect}
        />
      </Card>
      <InfoNotice>
        Quorvel uses OAuth at {quorvelWebHost}. Your credentials are not stored by Tavrin — only MCP config is written
        after a backup is created.
      </InfoNotice>
    </>
  );
}
