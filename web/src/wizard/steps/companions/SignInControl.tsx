import type { AuthStatus } from "../../../types";
import type { RunWithStatus } from "../../status";
import { ConnectControl } from "../../ui";

/** The texts of one sign-in: the three labels, then the banner texts of each action. */
export interface SignInTexts {
  connectLabel: string;
  connectedLabel: string;
  disconnectLabel: string;
  connecting: string;
  notDetected: string;
  connected: string;
  disconnecting: string;
  disconnected: string;
}

interface SignInControlProps {
  texts: SignInTexts;
  connected: boolean | null;
  setConnected: (connected: boolean) => void;
  disabled: boolean;
  runWithStatus: RunWithStatus;
  /** Runs the sign-in and returns whether the live check finds it connected. */
  signIn: () => Promise<boolean>;
  /** Stores what a confirmed sign-in changes. */
  store: () => Promise<unknown>;
  signOut: () => Promise<unknown>;
  check: () => Promise<AuthStatus>;
}

/**
 * Connect and disconnect of a companion's sign-in. Either way the live check decides the
 * state shown; a sign-in the check does not confirm fails before anything is stored.
 */
export function SignInControl(props: SignInControlProps) {
  const { texts, connected, setConnected, disabled, runWithStatus, ...actions } = props;
  return (
    <ConnectControl
      connected={connected === true}
      connectLabel={texts.connectLabel}
      connectedLabel={texts.connectedLabel}
      disconnectLabel={texts.disconnectLabel}
      disabled={disabled}
      onConnect={() =>
        runWithStatus(texts.connecting, async () => {
          const signedIn = await actions.signIn();
          setConnected(signedIn);
          if (!signedIn) throw new Error(texts.notDetected);
          await actions.store();
          return texts.connected;
        })
      }
      onDisconnect={() =>
        runWithStatus(texts.disconnecting, async () => {
          await actions.signOut();
          const [stillConnected] = await actions.check();
          setConnected(stillConnected);
          return texts.disconnected;
        })
      }
    />
  );
}
