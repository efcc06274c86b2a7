// The wizard's fixed data: companions, the Welcome list, sample prompts, defaults.

import { authors, links } from "./constants";
import type { CompanionId, TavrinSettings } from "./types";

export const optionalCompanionIds: CompanionId[] = ["notebooklm", "foundry", "notion", "obsidian"];

export interface SourceLink {
  label: string;
  url: string;
}

export interface CompanionEntry {
  id: CompanionId | "quorvel";
  displayName: string;
  description: string;
  whyInstall: string;
  author: string;
  logoFile: string;
  sourceLinks: SourceLink[];
}

export const companionCatalogue: CompanionEntry[] = [
  {
    id: "quorvel",
    displayName: "Quorvel AI",
    description: "Campaign memory for tabletop role-playing groups.",
    whyInstall: "",
    author: "Quorvel",
    logoFile: "quorvel.png",
    sourceLinks: [],
  },
  {
    id: "notebooklm",
    displayName: "NotebookLM",
    description: "Google NotebookLM audio overviews, infographics, and notebooks via a community CLI.",
    whyInstall: "Turn campaign notes into AI-generated podcast episodes from Claude.",
    author: authors.notebooklm,
    logoFile: "notebooklm.svg",
    sourceLinks: [{ label: "GitHub — notebooklm-mcp-cli", url: links.notebooklmRepo }],
  },
  {
    id: "foundry",
    displayName: "Foundry VTT",
    description: "Read and manage your Foundry world — journals, actors, scenes, and compendiums.",
    whyInstall: "Let Claude work with your live Foundry campaign data and create in-world content.",
    author: authors.foundry,
    logoFile: "foundry.svg",
    sourceLinks: [
      { label: "GitHub — foundry-vtt-mcp", url: links.foundryRepo },
      { label: "Foundry module listing", url: links.foundryModuleListing },
    ],
  },
  {
    id: "notion",
    displayName: "Notion",
    description: "Official Notion MCP — read and write pages in your Notion workspace.",
    whyInstall: "Sync campaign wikis, session notes, and planning docs between Claude and Notion.",
    author: authors.notion,
    logoFile: "notion.svg",
    sourceLinks: [{ label: "Notion MCP docs", url: links.notionMcpDocs }],
  },
  {
    id: "obsidian",
    displayName: "Obsidian",
    description: "Connect local Obsidian vaults so Claude can search and edit your markdown notes.",
    whyInstall: "Use Claude with your personal knowledge base and campaign notes on disk.",
    author: authors.obsidian,
    logoFile: "obsidian.svg",
    sourceLinks: [
      { label: "GitHub — mcpvault", url: links.mcpvaultRepo },
      { label: "MCP filesystem server (fallback)", url: links.filesystemServer },
    ],
  },
];

export function catalogueEntry(id: CompanionEntry["id"]): CompanionEntry {
  return companionCatalogue.find((entry) => entry.id === id)!;
}

export function logoUrl(entry: CompanionEntry): string {
  return `/companion-logos/${entry.logoFile}`;
}

/** The back end's default settings, the absent `version` held as null (contract.test.ts checks them). */
export const defaultSettings: TavrinSettings = {
  companions: { notebooklm: false, foundry: false, notion: false, obsidian: false },
  obsidian: { vaults: [], prefer_mcpvault: true },
  foundry: { host: "localhost", port: 31415, mode: "local", checklist_acknowledged: false, version: null },
  notion: { connected: false },
  managed_server_keys: ["quorvel-ai"],
};

/** The port the bridge field falls back to: the default settings' own. */
export const defaultFoundryPort = defaultSettings.foundry.port;

export interface SamplePrompt {
  id: string;
  title: string;
  subtitle: string;
  requires?: CompanionId[];
  prompt: string;
}

export const samplePrompts: SamplePrompt[] = [
  {
    id: "notebooklm-podcast",
    title: "NotebookLM audio overview",
    subtitle: "Quorvel + NotebookLM",
    requires: ["notebooklm"],
    prompt: [
      "Use Quorvel MCP and NotebookLM together to turn my latest session into an audio overview.",
      "",
      "Steps:",
      "1. From Quorvel, fetch timeline events, NPC interactions, and open plot threads for my most recent session.",
      "2. Confirm the campaign and session with me if more than one is available.",
      "3. In NotebookLM, create an Audio Overview that:",
      "   - Walks through events in chronological order",
      "   - Highlights party decisions and emotional beats",
      "   - Ends with 2–3 unresolved hooks as teasers",
      "",
      "Constraints:",
      "- Do not add plot points that are not in Quorvel.",
      "- Keep the tone like a recap podcast for players who were at the table.",
      "- Tell me when the overview is ready and summarize what you included.",
    ].join("\n"),
  },
  {
    id: "foundry-prep",
    title: "Foundry session recon",
    subtitle: "Quorvel + Foundry VTT",
    requires: ["foundry"],
    prompt: [
      "Help me prep Foundry VTT for my next session using Quorvel and Foundry MCP.",
      "",
      "Steps:",
      "1. From Quorvel, pull NPCs, locations, items, and active quests relevant to my upcoming session.",
      "2. Using Foundry MCP, search my world for matching actors, scenes, journal entries, and compendium items.",
      "3. Report what already exists vs. what is missing in Foundry.",
      "4. Read-only first—do not create, edit, or delete anything in Foundry until I explicitly approve.",
      "",
      "Output:",
      '- "Ready in Foundry" (matches found)',
      '- "Missing or mismatched" (needs setup)',
      '- "Suggested open tabs" (scenes/journals to have ready)',
      "",
      "If the Foundry bridge is offline, tell me how to enable the module in my world.",
    ].join("\n"),
  },
  {
    id: "notion-wiki",
    title: "Sync campaign wiki to Notion",
    subtitle: "Quorvel + Notion",
    requires: ["notion"],
    prompt: [
      "Use Quorvel MCP and Notion MCP to update my campaign wiki from session data.",
      "",
      "Steps:",
      "1. From Quorvel, gather NPC profiles, location notes, and plot updates from my latest session.",
      "2. Search Notion for existing pages about those entities (campaign hub, character pages, session log).",
      "3. Propose specific page updates as a checklist—title, section, and exact change—for my approval.",
      "4. Only write to Notion after I confirm each batch of edits.",
      "",
      "Constraints:",
      "- Preserve my existing Notion structure; append or update sections rather than replacing whole pages.",
      "- Call out anything Quorvel has that is missing from Notion entirely.",
      "- Never delete Notion content without explicit confirmation.",
    ].join("\n"),
  },
  {
    id: "obsidian-export",
    title: "Export lore to Obsidian",
    subtitle: "Quorvel + Obsidian",
    requires: ["obsidian"],
    prompt: [
      "Use Quorvel MCP and Obsidian MCP to mirror session lore into my vault.",
      "",
      "Steps:",
      "1. From Quorvel, pull new or updated facts from my latest session: NPCs, locations, items, and plot beats.",
      "2. Search my Obsidian vault for existing notes on those entities.",
      "3. Propose markdown updates or new notes with wikilinks where connections exist.",
      "4. Show me a preview of every file change before writing anything.",
      "",
      "Constraints:",
      "- Match my vault's naming patterns if you can infer them from existing notes.",
      "- Use frontmatter only if nearby notes already do.",
      "- Prefer small, linked atomic notes over one giant dump.",
    ].join("\n"),
  },
];
