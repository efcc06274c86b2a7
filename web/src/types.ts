// The records the page exchanges with the native side, in their JSON forms.

export type CompanionId = "notebooklm" | "foundry" | "notion" | "obsidian";

export type CompanionFlags = Record<CompanionId, boolean>;

export interface ObsidianVaultSelection {
  path: string;
  name?: string | null;
  use_mcpvault?: boolean | null;
}

export interface TavrinSettings {
  companions: CompanionFlags;
  obsidian: { vaults: ObsidianVaultSelection[]; prefer_mcpvault: boolean };
  foundry: {
    host: string;
    port: number;
    mode: string;
    checklist_acknowledged: boolean;
    version?: string | null;
  };
  notion: { connected: boolean };
  managed_server_keys: string[];
}

export interface ClaudeDesktopStatus {
  installed: boolean;
  config_path: string | null;
  download_url: string;
}

export interface SystemInfo {
  platform: string;
  claude_installed: boolean;
  claude_config_path: string | null;
  claude_download_url: string;
}

export interface DependencyStatus {
  node_ready: boolean;
  npx_path: string | null;
  uv_ready: boolean;
  uv_path: string | null;
  notebooklm_ready: boolean;
  notebooklm_mcp_path: string | null;
  nlm_path: string | null;
  details: string[];
}

export interface DependencyInstallResult {
  status: DependencyStatus;
  messages: string[];
}

export interface ConfigWriteResult {
  config_path: string;
  backup_path: string | null;
  created: boolean;
}

export interface ObsidianVault {
  id: string;
  path: string;
  name: string;
  exists: boolean;
}

export interface VerifyCheck {
  id: string;
  label: string;
  passed: boolean;
  detail: string | null;
  fix_hint: string | null;
  blocking: boolean;
}

export interface VerifyReport {
  all_passed: boolean;
  checks: VerifyCheck[];
  config_path: string | null;
}

export interface LogTail {
  content: string;
  offset: number;
  path: string | null;
}

/** [connected, message] */
export type AuthStatus = [boolean, string];
/** [found, Foundry data folder] */
export type FoundryDataStatus = [boolean, string | null];
/** [server script path, version] */
export type FoundryServerInstall = [string, string];
