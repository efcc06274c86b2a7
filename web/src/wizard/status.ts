import { useCallback, useEffect, useState } from "react";
import { listen } from "../api";
import { errorText, successText, type Banner } from "./logic";

/** Runs one user action against the back end with the busy state and the banner. */
export type RunWithStatus = (startText: string, action: () => Promise<unknown>) => Promise<void>;

/**
 * The busy state and the status banner, with `runWithStatus`: the one way a user action
 * that talks to the back end is run. It shows the start text, then the action's answer
 * (or "Done.") or its error, and is busy in between.
 */
export function useStatus() {
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<Banner | null>(null);
  const runWithStatus = useCallback<RunWithStatus>(async (startText, action) => {
    setBusy(true);
    setBanner({ kind: "info", message: startText });
    try {
      const answer = await action();
      setBanner({ kind: "success", message: successText(answer) });
    } catch (error) {
      setBanner({ kind: "error", message: errorText(error) });
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, banner, setBanner, runWithStatus };
}

/** Shows each "install-progress" event's text as an info banner, from the first render until the last. */
export function useProgressBanner(setBanner: (banner: Banner) => void) {
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen<string>("install-progress", (payload) => setBanner({ kind: "info", message: String(payload) })).then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      () => undefined,
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [setBanner]);
}
