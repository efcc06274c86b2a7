// Addresses and names the page shows or links to. They are fixed when the page is built.

/** Host of the maker's web application, where the Quorvel sign-in happens. */
export const quorvelWebHost = "app.quorvelhq.ai";

/** Claude Desktop's download page, as shown (host and path) on the Claude Desktop step. */
export const claudeDownloadShortAddress = "claude.ai/download";

/** Outside links of the companion catalogue. */
export const links = {
  notebooklmRepo: "https://github.com/jacob-bd/notebooklm-mcp-cli",
  foundryRepo: "https://github.com/adambdooley/foundry-vtt-mcp",
  foundryModuleListing: "https://foundryvtt.com/packages/foundry-mcp-bridge",
  notionMcpDocs: "https://developers.notion.com/guides/mcp/overview",
  mcpvaultRepo: "https://github.com/bitbonsai/mcpvault",
  filesystemServer: "https://github.com/modelcontextprotocol/servers/tree/main/src/filesystem",
} as const;

/** Authors named on the companion cards. */
export const authors = {
  notebooklm: "jacob-bd (notebooklm-mcp-cli, MIT)",
  foundry: "Adam Dooley (foundry-vtt-mcp)",
  notion: "Notion",
  obsidian: "bitbonsai (mcpvault)",
} as const;
