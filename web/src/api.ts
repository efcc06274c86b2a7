// The page's one link to the native side: the command client `api` and the event
// subscription, as a thin adapter over the shell's bridge script.
//
// The bridge script is injected by the window shell before the page's own script runs and
// installs `window.__TAVRIN__`; the page uses two of its functions (`TavrinBridge` below):
//
//   invoke(command, args)   sends one command with its argument object; the promise
//                           resolves with the parsed JSON answer, or rejects with the
//                           error string the command (or the shell) answered.
//   listen(event, handler)  subscribes to an event from any target through
//                           "plugin:event|listen"; every event of that name then calls the
//                           handler with `{ event, id, payload }`. The promise resolves with
//                           an async function that ends the subscription through
//                           "plugin:event|unlisten".

import type {
  AuthStatus,
  ClaudeDesktopStatus,
  ConfigWriteResult,
  DependencyInstallResult,
  DependencyStatus,
  FoundryDataStatus,
  FoundryServerInstall,
  LogTail,
  ObsidianVault,
  SystemInfo,
  TavrinSettings,
  VerifyReport,
} from "./types";

export interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

export interface TavrinBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: EventMessage<unknown>) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __TAVRIN__?: TavrinBridge;
  }
}

function bridge(): TavrinBridge {
  const found = window.__TAVRIN__;
  if (!found) throw new Error("The command bridge is not available.");
  return found;
}

/** Invokes one command; resolves with its JSON answer, rejects with its error text. */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

/**
 * Subscribes to an event from any target; the handler gets each event's payload. Resolves
 * with a function that stops the handler at once and asks the shell to end the
 * subscription. A failure of that last call is dropped: the page has nothing to do about it.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const unlisten = await bridge().listen(event, (message) => handler(message.payload as T));
  return () => void unlisten().catch(() => undefined);
}

/** One method per command of the program. */
export const api = {
  detectPlatform: () => invoke<string>("detect_platform"),
  getSystemInfo: () => invoke<SystemInfo>("get_system_info"),
  checkClaudeDesktop: () => invoke<ClaudeDesktopStatus>("check_claude_desktop"),
  openClaudeDownload: () => invoke<null>("open_claude_download"),
  restartClaudeDesktop: () => invoke<null>("restart_claude_desktop"),
  getSelections: () => invoke<TavrinSettings>("get_selections"),
  saveSelections: (selections: TavrinSettings) => invoke<TavrinSettings>("save_selections", { selections }),
  installDependencies: (installNotebooklm: boolean) =>
    invoke<DependencyInstallResult>("install_dependencies", { installNotebooklm }),
  getDependencyStatus: () => invoke<DependencyStatus>("get_dependency_status"),
  runQuorvelOauth: () => invoke<string>("run_quorvel_oauth"),
  checkQuorvelOauth: () => invoke<AuthStatus>("check_quorvel_oauth"),
  disconnectQuorvelOauth: () => invoke<null>("disconnect_quorvel_oauth"),
  runNotionOauth: () => invoke<string>("run_notion_oauth"),
  checkNotionOauth: () => invoke<AuthStatus>("check_notion_oauth"),
  disconnectNotionOauth: () => invoke<null>("disconnect_notion_oauth"),
  runNotebooklmLogin: () => invoke<string>("run_notebooklm_login"),
  checkNotebooklmAuth: () => invoke<AuthStatus>("check_notebooklm_auth"),
  disconnectNotebooklmAuth: () => invoke<null>("disconnect_notebooklm_auth"),
  detectObsidianVaults: () => invoke<ObsidianVault[]>("detect_obsidian_vaults"),
  installFoundryMcp: () => invoke<FoundryServerInstall>("install_foundry_mcp"),
  installFoundryModule: () => invoke<string>("install_foundry_module"),
  checkFoundryInstalled: () => invoke<boolean>("check_foundry_installed"),
  checkFoundryModuleInstalled: () => invoke<boolean>("check_foundry_module_installed"),
  checkFoundryDataDetected: () => invoke<FoundryDataStatus>("check_foundry_data_detected"),
  saveCompanionConfig: () => invoke<ConfigWriteResult>("save_companion_config"),
  saveQuorvelConfig: () => invoke<ConfigWriteResult>("save_quorvel_config"),
  repairInstallation: () => invoke<ConfigWriteResult>("repair_installation"),
  removeManagedEntries: () => invoke<string>("remove_managed_entries"),
  verifySetup: () => invoke<VerifyReport>("verify_setup"),
  getLogs: () => invoke<LogTail>("get_logs"),
  getLogTail: (offset: number) => invoke<LogTail>("get_log_tail", { offset }),
  openLogsFolder: () => invoke<null>("open_logs_folder"),
  openExternalUrl: (url: string) => invoke<null>("open_external_url", { url }),
};

export type Api = typeof api;
