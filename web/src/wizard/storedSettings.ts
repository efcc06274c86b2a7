import { useEffect, useRef, useState } from "react";
import { api } from "../api";
import { defaultSettings } from "../catalogue";
import type { TavrinSettings } from "../types";

/**
 * The page's copy of the settings, which every step shares. The stored selections replace the
 * defaults once at start; when they cannot be read the defaults stay and nothing is shown.
 * `latest` lets a save that starts now send the settings of now rather than of the last render.
 */
export function useStoredSettings() {
  const [settings, setSettings] = useState<TavrinSettings>(defaultSettings);
  const latest = useRef(settings);
  latest.current = settings;
  useEffect(() => {
    let stopped = false;
    api.getSelections().then(
      (stored) => !stopped && setSettings(stored),
      () => undefined,
    );
    return () => {
      stopped = true;
    };
  }, []);
  return { settings, setSettings, latest };
}
