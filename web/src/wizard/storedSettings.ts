import { useCallback, useRef, useState, type RefObject } from "react";
import { api } from "../api";
import { defaultSettings } from "../catalogue";
import type { TavrinSettings } from "../types";
import { useAnswerAtStart } from "./answerAtStart";

/** Replaces the page's settings with a change of the latest ones and returns the result. */
export type ReplaceSettings = (change: (current: TavrinSettings) => TavrinSettings) => TavrinSettings;

/**
 * The page's copy of the settings, which every step shares. The stored selections replace the
 * defaults once at start; when they cannot be read the defaults stay and nothing is shown.
 *
 * Every change goes through `setSettings` or `replaceSettings`, which keep `latest` equal to
 * the settings last set. A save that starts now reads `latest`, so it sends the settings of
 * now rather than those of the last render; a long action that outlives edits made meanwhile
 * (the Advanced fields stay usable while busy) builds what it stores from them through
 * `replaceSettings`.
 */
export function useStoredSettings(): {
  settings: TavrinSettings;
  setSettings: (settings: TavrinSettings) => void;
  replaceSettings: ReplaceSettings;
  latest: RefObject<TavrinSettings>;
} {
  const [settings, setShown] = useState<TavrinSettings>(defaultSettings);
  const latest = useRef(settings);
  const setSettings = useCallback((next: TavrinSettings) => {
    latest.current = next;
    setShown(next);
  }, []);
  const replaceSettings = useCallback<ReplaceSettings>(
    (change) => {
      const next = change(latest.current);
      setSettings(next);
      return next;
    },
    [setSettings],
  );
  useAnswerAtStart(api.getSelections, setSettings);
  return { settings, setSettings, replaceSettings, latest };
}
